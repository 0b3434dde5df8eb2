#include "platform/TouchGestures.h"

#include "platform/Messages.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace qmplat
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// The angle turned from one direction to another, in -pi to pi.
double turn(double from, double to)
{
    double d = to - from;
    while (d > kPi)
        d -= 2 * kPi;
    while (d < -kPi)
        d += 2 * kPi;
    return d;
}
} // namespace

uint64_t rotateAngleToArgument(double radians)
{
    const double clamped = std::clamp(radians, -2 * kPi, 2 * kPi);
    return uint64_t(uint16_t((clamped + 2 * kPi) / (4 * kPi) * 65535.0));
}

double rotateAngleFromArgument(uint64_t argument)
{
    return double(uint16_t(argument)) / 65535.0 * 4 * kPi - 2 * kPi;
}

CGestureTracker::SFinger* CGestureTracker::findFinger(int64_t touchId, int64_t fingerId)
{
    for (SFinger& f : m_fingers)
        if (f.touchId == touchId && f.fingerId == fingerId)
            return &f;
    return nullptr;
}

void CGestureTracker::fingerPosition(SDL_Window* window, float nx, float ny, double& x, double& y) const
{
    // SDL gives finger positions from 0 to 1 across the window; the record holds screen points.
    int wx = 0, wy = 0, w = 0, h = 0;
    if (window)
    {
        SDL_GetWindowPosition(window, &wx, &wy);
        SDL_GetWindowSize(window, &w, &h);
    }
    x = wx + double(std::clamp(nx, 0.0f, 1.0f)) * w;
    y = wy + double(std::clamp(ny, 0.0f, 1.0f)) * h;
}

void CGestureTracker::measure(double& cx, double& cy, double& distance) const
{
    const SFinger& a = m_fingers[0];
    const SFinger& b = m_fingers[1];
    cx = (a.x + b.x) / 2;
    cy = (a.y + b.y) / 2;
    distance = std::hypot(b.x - a.x, b.y - a.y);
}

void CGestureTracker::emit(std::vector<SMessage>& out, uint32_t flags, uint32_t id, double cx, double cy,
                           uint64_t arguments)
{
    SOpenRecord open;
    open.handle = m_nextHandle++;
    open.record.flags = flags;
    open.record.id = id;
    open.record.x = int(std::lround(cx));
    open.record.y = int(std::lround(cy));
    open.record.arguments = arguments;
    m_records.push_back(open);
    while (m_records.size() > kMaxOpenRecords)
        m_records.pop_front();
    SMessage m;
    m.window = m_window;
    m.message = kWmGesture;
    m.lParam = int64_t(open.handle);
    out.push_back(m);
}

void CGestureTracker::startTracking()
{
    m_tracking = m_fingers.size() >= 2;
    if (!m_tracking)
        return;
    measure(m_startX, m_startY, m_startDistance);
    m_lastX = m_startX;
    m_lastY = m_startY;
    m_lastDistance = m_startDistance;
    m_angle = 0;
    m_lastDirection = std::atan2(m_fingers[1].y - m_fingers[0].y, m_fingers[1].x - m_fingers[0].x);
}

void CGestureTracker::step(std::vector<SMessage>& out)
{
    if (!m_tracking)
        return;
    double cx = 0, cy = 0, distance = 0;
    measure(cx, cy, distance);
    const double direction = std::atan2(m_fingers[1].y - m_fingers[0].y, m_fingers[1].x - m_fingers[0].x);
    m_angle += turn(m_lastDirection, direction);
    m_lastDirection = direction;
    m_lastX = cx;
    m_lastY = cy;
    m_lastDistance = distance;
    const uint64_t span = uint64_t(std::lround(distance));
    // Pan begins first, so the target under the fingers takes the interaction; zoom and rotate follow
    // once the fingers have spread or turned far enough, and their later messages go to that target.
    if (!m_panning &&
        (std::hypot(cx - m_startX, cy - m_startY) >= kPanThreshold ||
         std::fabs(distance - m_startDistance) >= kZoomThreshold || std::fabs(m_angle) >= kRotateThreshold))
    {
        m_panning = true;
        emit(out, kGestureFlagBegin, kGesturePan, cx, cy, span);
    }
    else if (m_panning)
        emit(out, 0, kGesturePan, cx, cy, span);
    if (!m_zooming && std::fabs(distance - m_startDistance) >= kZoomThreshold)
    {
        m_zooming = true;
        emit(out, kGestureFlagBegin, kGestureZoom, cx, cy, uint64_t(std::lround(m_startDistance)));
    }
    if (m_zooming)
        emit(out, 0, kGestureZoom, cx, cy, span);
    if (!m_rotating && std::fabs(m_angle) >= kRotateThreshold)
    {
        m_rotating = true;
        emit(out, kGestureFlagBegin, kGestureRotate, cx, cy, rotateAngleToArgument(0));
    }
    if (m_rotating)
        emit(out, 0, kGestureRotate, cx, cy, rotateAngleToArgument(m_angle));
}

void CGestureTracker::endGestures(std::vector<SMessage>& out)
{
    // As on Windows, the end of a pan or a zoom carries the fingers' last distance: a reader that takes
    // every zoom message as a distance keeps the zoom the fingers left.
    const uint64_t span = uint64_t(std::lround(m_lastDistance));
    if (m_zooming)
        emit(out, kGestureFlagEnd, kGestureZoom, m_lastX, m_lastY, span);
    if (m_rotating)
        emit(out, kGestureFlagEnd, kGestureRotate, m_lastX, m_lastY, rotateAngleToArgument(m_angle));
    if (m_panning)
        emit(out, kGestureFlagEnd, kGesturePan, m_lastX, m_lastY, span);
    m_tracking = m_panning = m_zooming = m_rotating = false;
}

bool CGestureTracker::translate(const SDL_Event& event, std::vector<SMessage>& out)
{
    switch (event.type)
    {
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
    {
        const SDL_TouchFingerEvent& f = event.tfinger;
        if (SDL_Window* window = SDL_GetWindowFromID(f.windowID))
            m_window = window;
        SFinger* finger = findFinger(f.touchId, f.fingerId);
        if (event.type == SDL_FINGERUP)
        {
            if (!finger)
                return true;
            const bool wasFirstTwo = finger - m_fingers.data() < 2;
            m_fingers.erase(m_fingers.begin() + (finger - m_fingers.data()));
            // The interaction ends when one of its two fingers lifts (a third finger changes nothing); two
            // fingers still down start a new one.
            if (wasFirstTwo && m_tracking)
            {
                endGestures(out);
                startTracking();
            }
            return true;
        }
        if (!finger)
        {
            // A touch device that loses its up events must not grow the table without end.
            if (m_fingers.size() >= 10)
                return true;
            m_fingers.push_back(SFinger{f.touchId, f.fingerId, 0, 0});
            finger = &m_fingers.back();
        }
        fingerPosition(m_window, f.x, f.y, finger->x, finger->y);
        if (!m_tracking && event.type == SDL_FINGERDOWN)
            startTracking();
        return true;
    }
    case SDL_MULTIGESTURE:
        // SDL reports a movement of several fingers after their own motion events, which placed them.
        if (event.mgesture.numFingers >= 2)
            step(out);
        return true;
    default:
        return false;
    }
}

bool CGestureTracker::readRecord(uint64_t handle, SGestureRecord& out) const
{
    for (const SOpenRecord& open : m_records)
        if (open.handle == handle)
        {
            out = open.record;
            return true;
        }
    return false;
}

void CGestureTracker::closeRecord(uint64_t handle)
{
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                   [handle](const SOpenRecord& open) { return open.handle == handle; }),
                    m_records.end());
}

void CGestureTracker::reset()
{
    m_fingers.clear();
    m_records.clear();
    m_tracking = m_panning = m_zooming = m_rotating = false;
    m_window = nullptr;
}

CGestureTracker& gestureTracker()
{
    static CGestureTracker tracker;
    return tracker;
}

bool gesturesAvailable()
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}
} // namespace qmplat
