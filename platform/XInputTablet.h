// The pen devices of an X display read through XInput2: every input device with a pressure valuator is
// a pen (the device whose name says "eraser" is its eraser end); its motion events become tablet packets
// and its proximity events the pen coming near or leaving. SDL hands the X events over as window-system
// events; nothing here runs on a display without such a device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct SDL_Window;
union SDL_Event;

namespace qmplat
{
class CTabletManager;
struct STabletPacket;

// What is known of one pen device: its pressure valuator's range, and whether it is the eraser end.
struct SPenDevice
{
    int id = 0;
    int pressureValuator = -1;
    double pressureMin = 0;
    double pressureMax = 0;
    bool eraser = false;
};

class CXInputTablet
{
public:
    CXInputTablet();
    ~CXInputTablet();
    CXInputTablet(const CXInputTablet&) = delete;
    CXInputTablet& operator=(const CXInputTablet&) = delete;

    // Finds the pen devices of the window's X display and starts reading them into the manager; false
    // (nothing changed) when the window is not on X, XInput2 is missing or no device reports pressure.
    bool open(SDL_Window* window, CTabletManager& manager);
    void close();
    int deviceCount() const;

    // A device that reads as a pen: a pressure valuator by its label; the eraser by its name.
    static bool isPressureLabel(const std::string& label);
    static bool isEraserName(const std::string& name);
    // One motion sample: window position, the raw pressure scaled from the device's range to 0-1023, and
    // the X button mask (button 1 the tip) as packet buttons (bit 0 the tip).
    static STabletPacket makePacket(const SPenDevice& device, double x, double y, double rawPressure,
                                    uint32_t xButtonMask);

private:
    struct SImpl;
    static int watchEvents(void* self, SDL_Event* event);
    std::unique_ptr<SImpl> m_impl;
};
} // namespace qmplat
