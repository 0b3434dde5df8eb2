// The pen tablet as the system knows it from WinTab: pen samples become numbered packets announced to the
// main window by a packet message, the pen coming near or leaving by a proximity message, and the window
// procedure reads them back into the last pen state (pressure, position, buttons). On Linux the samples
// come from XInput2 devices that report pressure (platform/XInputTablet); without one the tablet is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

struct SDL_Window;

namespace qmplat
{
class CXInputTablet;

inline constexpr uint32_t kWmTabletPacket = 0x7FF0;
inline constexpr uint32_t kWmTabletProximity = 0x7FF5;

// One pen sample: position in window pixels, normal pressure 0-1023, the buttons held (bit 0 the tip),
// and whether the eraser end touches.
struct STabletPacket
{
    uint32_t buttons = 0;
    int x = 0;
    int y = 0;
    uint32_t pressure = 0;
    bool eraser = false;
};

class CTabletManager
{
public:
    // Packets kept for the window procedure to read; older ones are gone.
    static constexpr size_t kQueueSize = 128;
    static constexpr uint32_t kMaxPressure = 1023;

    CTabletManager();
    ~CTabletManager();
    CTabletManager(const CTabletManager&) = delete;
    CTabletManager& operator=(const CTabletManager&) = delete;

    // Looks for a pen device on the window's display; without one the tablet stays disabled, silently.
    void init(SDL_Window* window);
    // Stops reading the device (the window is going away).
    void shutdown();
    bool isEnabled() const { return m_enabled; }

    // The window procedure's side: reads a packet into the pen state, none when it is gone; the proximity
    // flag (non-zero = entering); activation turns delivery on and off with the window.
    const STabletPacket* onPacket(uint64_t serial);
    void onProximity(int proximity);
    void onActivate(bool active);

    bool isInProximity() const { return m_inProximity != 0; }
    uint32_t getPressure() const { return m_pressure; }
    int getX() const { return m_x; }
    int getY() const { return m_y; }
    uint32_t getButtons() const { return m_buttons; }
    bool isEraser() const { return m_eraser; }
    // The drawing tool's stroke intensity: the pressure / 4 while the pen is near, else 255.
    int strokeIntensity() const;

    // The device's side: a sample or a proximity change is queued and announced to the window. Nothing
    // is delivered while the window is inactive.
    void deliverPacket(const STabletPacket& packet);
    void deliverProximity(bool entering);
    // For a device reader opened elsewhere (tests): the window the messages go to, and the tablet enabled.
    void attach(SDL_Window* window);

private:
    struct SQueued
    {
        uint64_t serial = 0;
        STabletPacket packet;
    };

    bool m_enabled = false;
    bool m_active = true;
    uint32_t m_inProximity = 0;
    uint32_t m_pressure = 0;
    int m_x = 0;
    int m_y = 0;
    uint32_t m_buttons = 0;
    bool m_eraser = false;
    STabletPacket m_packet;
    SDL_Window* m_window = nullptr;
    std::deque<SQueued> m_queue;
    uint64_t m_nextSerial = 1;
    std::unique_ptr<CXInputTablet> m_device;
};

extern CTabletManager gTabletManager;
} // namespace qmplat
