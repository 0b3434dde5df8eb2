// Touch gestures in the vocabulary the system speaks: two fingers on the window become pan, zoom and rotate
// gesture messages (WM_GESTURE with a record handle), as the Windows gesture functions deliver them. The
// fingers come from SDL's touch-finger events; SDL's multi-finger gesture event moves the gestures on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace qmplat
{
struct SMessage;

inline constexpr uint32_t kWmGesture = 0x0119;

// Gesture record flags and ids (the Windows values).
inline constexpr uint32_t kGestureFlagBegin = 0x1;
inline constexpr uint32_t kGestureFlagEnd = 0x4;
inline constexpr uint32_t kGestureZoom = 3;
inline constexpr uint32_t kGesturePan = 4;
inline constexpr uint32_t kGestureRotate = 5;

// What a gesture message's record holds: the position in screen points, and the argument: the distance
// between the two fingers in points for pan and zoom, the encoded angle for rotate.
struct SGestureRecord
{
    uint32_t flags = 0;
    uint32_t id = 0;
    int x = 0;
    int y = 0;
    uint64_t arguments = 0;
};

// The rotate argument of an angle in radians (-2 pi to 2 pi), and back, as Windows encodes it.
uint64_t rotateAngleToArgument(double radians);
double rotateAngleFromArgument(uint64_t argument);

class CGestureTracker
{
public:
    // Finger moves needed before a gesture starts, in points.
    static constexpr double kPanThreshold = 4.0;
    static constexpr double kZoomThreshold = 8.0;
    static constexpr double kRotateThreshold = 0.15; // radians
    // Records not closed by their reader are dropped beyond this many (the oldest first).
    static constexpr size_t kMaxOpenRecords = 256;

    // Takes the touch events (finger down, motion, up and the multi-finger gesture); false for others.
    bool translate(const SDL_Event& event, std::vector<SMessage>& out);
    // The record of a gesture message; false when the handle is unknown or closed.
    bool readRecord(uint64_t handle, SGestureRecord& out) const;
    void closeRecord(uint64_t handle);
    // Forgets the fingers and open gestures (the window lost the touch, or a test starts anew).
    void reset();
    size_t openRecordCount() const { return m_records.size(); }

private:
    struct SFinger
    {
        int64_t touchId = 0;
        int64_t fingerId = 0;
        double x = 0; // screen points
        double y = 0;
    };
    struct SOpenRecord
    {
        uint64_t handle = 0;
        SGestureRecord record;
    };

    SFinger* findFinger(int64_t touchId, int64_t fingerId);
    void fingerPosition(SDL_Window* window, float nx, float ny, double& x, double& y) const;
    // Centre and distance of the first two fingers.
    void measure(double& cx, double& cy, double& distance) const;
    void startTracking();
    void step(std::vector<SMessage>& out);
    void endGestures(std::vector<SMessage>& out);
    void emit(std::vector<SMessage>& out, uint32_t flags, uint32_t id, double cx, double cy,
              uint64_t arguments);

    SDL_Window* m_window = nullptr;
    std::vector<SFinger> m_fingers;
    // The two-finger interaction under way: where it started, and which gestures have begun.
    bool m_tracking = false;
    double m_startX = 0;
    double m_startY = 0;
    double m_startDistance = 0;
    double m_angle = 0;
    bool m_panning = false;
    bool m_zooming = false;
    bool m_rotating = false;
    double m_lastX = 0;
    double m_lastY = 0;
    double m_lastDistance = 0;
    double m_lastDirection = 0;
    std::deque<SOpenRecord> m_records;
    uint64_t m_nextHandle = 1;
};

// The tracker the event pump feeds; the window procedure reads and closes its records.
CGestureTracker& gestureTracker();
// Whether touch gestures can reach the program (the video subsystem is up).
bool gesturesAvailable();
} // namespace qmplat
