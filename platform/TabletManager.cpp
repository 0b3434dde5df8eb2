/*
 * Keeps pen samples in a queue under serial numbers and posts only the serial to the window;
 * onPacket later finds the packet and makes it the current pen state. The state therefore changes
 * when the window handles the message, not when the device delivers. Delivery needs both the
 * enabled and the active flag, which attach sets.
 */
#include "platform/TabletManager.h"

#include "platform/Messages.h"
#include "platform/XInputTablet.h"

namespace qmplat
{
CTabletManager gTabletManager;

CTabletManager::CTabletManager() = default;
CTabletManager::~CTabletManager() = default;

void CTabletManager::init(SDL_Window* window)
{
    shutdown();
    auto device = std::make_unique<CXInputTablet>();
    if (!device->open(window, *this))
        return;
    m_device = std::move(device);
    attach(window);
}

void CTabletManager::attach(SDL_Window* window)
{
    m_window = window;
    m_enabled = true;
    m_active = true;
}

void CTabletManager::shutdown()
{
    m_device.reset();
    m_enabled = false;
    m_window = nullptr;
    // m_nextSerial keeps counting, so a message left from before cannot match a later packet.
    m_queue.clear();
    m_inProximity = 0;
}

const STabletPacket* CTabletManager::onPacket(uint64_t serial)
{
    for (const SQueued& queued : m_queue)
        if (queued.serial == serial)
        {
            m_packet = queued.packet;
            m_pressure = m_packet.pressure;
            m_x = m_packet.x;
            m_y = m_packet.y;
            m_buttons = m_packet.buttons;
            m_eraser = m_packet.eraser;
            // Points into the manager: the next packet found overwrites it.
            return &m_packet;
        }
    return nullptr;
}

void CTabletManager::onProximity(int proximity)
{
    m_inProximity = uint32_t(proximity);
}

void CTabletManager::onActivate(bool active)
{
    if (!m_enabled)
        return;
    m_active = active;
}

int CTabletManager::strokeIntensity() const
{
    // Full pressure gives 1023 >> 2 = 255, the same as no pen; 512 gives 128.
    return m_inProximity ? int(m_pressure >> 2) : 255;
}

void CTabletManager::deliverPacket(const STabletPacket& packet)
{
    if (!m_enabled || !m_active)
        return;
    SQueued queued;
    queued.serial = m_nextSerial++;
    queued.packet = packet;
    if (queued.packet.pressure > kMaxPressure)
        queued.packet.pressure = kMaxPressure;
    m_queue.push_back(queued);
    // The 129th packet pushes out the oldest, whose message then gets null from onPacket.
    while (m_queue.size() > kQueueSize)
        m_queue.pop_front();
    postMessage(m_window, kWmTabletPacket, queued.serial, 0);
}

void CTabletManager::deliverProximity(bool entering)
{
    if (!m_enabled || !m_active)
        return;
    postMessage(m_window, kWmTabletProximity, 0, entering ? 1 : 0);
}
} // namespace qmplat
