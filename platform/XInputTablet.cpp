/*
 * Turns X input events into tablet packets and proximity changes for a CTabletManager. open picks
 * the enabled devices with a pressure valuator, selects their events on the window and registers
 * an SDL event watch. From then on watchEvents passes each X11 event to SImpl, which matches it to
 * a device and hands the result to the manager. The manager and SDL's X display must both stay
 * alive from open until close.
 */
#include "platform/XInputTablet.h"

#include "platform/TabletManager.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace qmplat
{
struct CXInputTablet::SImpl
{
    struct SOpenDevice
    {
        SPenDevice pen;
        // Null when the device could not be opened for proximity; its motion still counts, and
        // close skips it.
        XDevice* proximityDevice = nullptr;
    };

    Display* display = nullptr;
    Window window = 0;
    int opcode = 0;
    // The server assigns these event numbers at run time; -1 matches no X event until open fills
    // them in.
    int proximityInType = -1;
    int proximityOutType = -1;
    std::vector<SOpenDevice> devices;
    CTabletManager* manager = nullptr;
    // Shared by the tip and eraser devices: the pen counts as near whichever of them reported it.
    bool near = false;
    bool watching = false;
    int previousWmState = SDL_IGNORE;

    const SOpenDevice* find(int id) const
    {
        for (const SOpenDevice& d : devices)
            if (d.pen.id == id)
                return &d;
        return nullptr;
    }

    // Passes on changes only: three motion samples in a row give the manager one entering call.
    void setNear(bool entering)
    {
        if (near == entering)
            return;
        near = entering;
        manager->deliverProximity(entering);
    }

    void onMotion(const XIDeviceEvent& event)
    {
        // sourceid is the physical device that moved, while deviceid can name the master pointer
        // it is attached to, which open does not list.
        const SOpenDevice* device = find(event.sourceid);
        if (!device)
            return;
        // The values of the valuators set in the mask, in valuator order.
        double pressure = 0;
        // The values are packed, with an entry only for each valuator whose mask bit is set, so
        // the pointer moves on set bits alone. With bits 0 and 2 set and pressure at valuator 2,
        // the pressure is the second entry, not the third.
        const double* value = event.valuators.values;
        const int count = std::min(event.valuators.mask_len * 8, 64);
        for (int i = 0; i < count; ++i)
            if (XIMaskIsSet(event.valuators.mask, i))
            {
                if (i == device->pen.pressureValuator)
                    pressure = *value;
                ++value;
            }
        // Bit b stands for X button b, so bit 0 stays clear here and makePacket shifts it out. The
        // bound of 32 keeps the shift within uint32_t.
        uint32_t buttons = 0;
        for (int b = 1; b < std::min(event.buttons.mask_len * 8, 32); ++b)
            if (XIMaskIsSet(event.buttons.mask, b))
                buttons |= 1u << b;
        // A driver that sends no proximity events: the first sample brings the pen near.
        setNear(true);
        manager->deliverPacket(makePacket(device->pen, event.event_x, event.event_y, pressure, buttons));
    }

    void onEvent(XEvent& event)
    {
        // XI_Motion has its meaning only within this extension, hence the opcode check; the data
        // pointer is null when the event's data was not fetched.
        if (event.type == GenericEvent && event.xcookie.extension == opcode && event.xcookie.data &&
            event.xcookie.evtype == XI_Motion)
            onMotion(*static_cast<const XIDeviceEvent*>(event.xcookie.data));
        else if (event.type == proximityInType || event.type == proximityOutType)
        {
            const auto& notify = reinterpret_cast<const XProximityNotifyEvent&>(event);
            if (find(int(notify.deviceid)))
                setNear(event.type == proximityInType);
        }
    }
};

CXInputTablet::CXInputTablet() = default;

CXInputTablet::~CXInputTablet()
{
    close();
}

bool CXInputTablet::isPressureLabel(const std::string& label)
{
    return label == "Abs Pressure";
}

bool CXInputTablet::isEraserName(const std::string& name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("eraser") != std::string::npos;
}

STabletPacket CXInputTablet::makePacket(const SPenDevice& device, double x, double y, double rawPressure,
                                        uint32_t xButtonMask)
{
    STabletPacket packet;
    // floor and not a plain cast: -0.5 becomes -1, still outside the window, where a cast would
    // give 0.
    packet.x = int(std::floor(x));
    packet.y = int(std::floor(y));
    // An empty range would divide by zero; the packet then keeps its default pressure.
    const double range = device.pressureMax - device.pressureMin;
    if (range > 0)
    {
        // With a range of 0 to 2047, a raw 1024 gives 511.75 and rounds to 512. The clamp holds
        // readings outside the reported range within the packet's limits.
        const double scaled = (rawPressure - device.pressureMin) / range * CTabletManager::kMaxPressure;
        packet.pressure =
            uint32_t(std::lround(std::clamp(scaled, 0.0, double(CTabletManager::kMaxPressure))));
    }
    // X numbers the buttons from 1 (the tip); the packet from bit 0.
    packet.buttons = (xButtonMask >> 1) & 0xffffu;
    packet.eraser = device.eraser;
    return packet;
}

int CXInputTablet::deviceCount() const
{
    return m_impl ? int(m_impl->devices.size()) : 0;
}

// SDL calls a watch while the event is being added to its queue and ignores the result; self is
// the SImpl that open registered.
int CXInputTablet::watchEvents(void* self, SDL_Event* event)
{
    auto* impl = static_cast<SImpl*>(self);
    // The event data of an XInput2 event lives only while SDL hands the event over, so it is read here.
    if (event->type == SDL_SYSWMEVENT && event->syswm.msg && event->syswm.msg->subsystem == SDL_SYSWM_X11)
        impl->onEvent(event->syswm.msg->msg.x11.event);
    return 0;
}

bool CXInputTablet::open(SDL_Window* window, CTabletManager& manager)
{
    // An earlier reading ends first, so a call that fails leaves deviceCount at 0.
    close();
    SDL_SysWMinfo info;
    // SDL reads the version to know which layout of the structure the caller has, so it must be
    // set before the query.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    auto impl = std::make_unique<SImpl>();
    impl->display = info.info.x11.display;
    impl->window = info.info.x11.window;
    impl->manager = &manager;
    int event = 0, error = 0;
    // The version the program speaks, announced to the server before the other XInput2 requests;
    // the call overwrites both with what the server supports.
    int major = 2, minor = 2;
    if (!XQueryExtension(impl->display, "XInputExtension", &impl->opcode, &event, &error) ||
        XIQueryVersion(impl->display, &major, &minor) != Success)
        return false;

    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(impl->display, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i)
    {
        const XIDeviceInfo& d = devices[i];
        // Master pointers repeat the valuators of the devices attached to them, so only the slaves
        // are taken.
        if (d.use != XISlavePointer || !d.enabled)
            continue;
        SPenDevice pen;
        pen.id = d.deviceid;
        pen.eraser = isEraserName(d.name ? d.name : "");
        for (int c = 0; c < d.num_classes; ++c)
        {
            if (d.classes[c]->type != XIValuatorClass)
                continue;
            const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(d.classes[c]);
            char* label = valuator->label ? XGetAtomName(impl->display, valuator->label) : nullptr;
            // The min and max check keeps the range makePacket divides by above zero. If several
            // valuators match, the last one wins.
            if (label && isPressureLabel(label) && valuator->max > valuator->min)
            {
                pen.pressureValuator = valuator->number;
                pen.pressureMin = valuator->min;
                pen.pressureMax = valuator->max;
            }
            if (label)
                XFree(label);
        }
        // Still -1 when no pressure valuator was found: a mouse or a touchpad without one is left
        // out.
        if (pen.pressureValuator >= 0)
            impl->devices.push_back(SImpl::SOpenDevice{pen, nullptr});
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    // The last way to fail: no device has been opened and no watch registered yet, so there is
    // nothing to undo.
    if (impl->devices.empty())
        return false;

    // Motion only: the buttons held come with it, and a button selection would grab the device.
    std::vector<unsigned char> bits(XIMaskLen(XI_LASTEVENT), 0);
    XISetMask(bits.data(), XI_Motion);
    // Each mask points into the one bits buffer, which must stay alive and unresized until
    // XISelectEvents returns.
    std::vector<XIEventMask> masks;
    for (const SImpl::SOpenDevice& d : impl->devices)
        masks.push_back(XIEventMask{d.pen.id, int(bits.size()), bits.data()});
    XISelectEvents(impl->display, impl->window, masks.data(), int(masks.size()));

    // Proximity comes through the first version of the extension.
    std::vector<XEventClass> classes;
    for (SImpl::SOpenDevice& d : impl->devices)
    {
        d.proximityDevice = XOpenDevice(impl->display, XID(d.pen.id));
        if (!d.proximityDevice)
            continue;
        // A class of 0 means the device reports no such event, and it is not selected.
        XEventClass in = 0, out = 0;
        ProximityIn(d.proximityDevice, impl->proximityInType, in);
        ProximityOut(d.proximityDevice, impl->proximityOutType, out);
        if (in)
            classes.push_back(in);
        if (out)
            classes.push_back(out);
    }
    if (!classes.empty())
        XSelectExtensionEvent(impl->display, impl->window, classes.data(), int(classes.size()));
    XFlush(impl->display);

    // The previous state is kept for close to put back. The watch holds the raw SImpl pointer,
    // which stays valid when the unique_ptr moves into m_impl, since the object itself does not
    // move.
    impl->previousWmState = SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_AddEventWatch(&CXInputTablet::watchEvents, impl.get());
    impl->watching = true;
    m_impl = std::move(impl);
    return true;
}

void CXInputTablet::close()
{
    if (!m_impl)
        return;
    if (m_impl->watching)
    {
        // The watch goes before the SImpl it points to is freed; otherwise the next SDL event
        // would reach a dead object.
        SDL_DelEventWatch(&CXInputTablet::watchEvents, m_impl.get());
        SDL_EventState(SDL_SYSWMEVENT, m_impl->previousWmState);
    }
    for (SImpl::SOpenDevice& d : m_impl->devices)
        if (d.proximityDevice)
            XCloseDevice(m_impl->display, d.proximityDevice);
    m_impl.reset();
}
} // namespace qmplat
