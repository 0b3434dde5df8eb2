// Windows of the concrete controls on the desktop's window stack, in the real script sandbox, over the
// recording drawing backend: every control class installed under its tag, a record node for fields,
// icons and fonts registered by name, and a settable clock and Control key.
#pragma once

#include "controls/ButtonControl.h"
#include "controls/GenericControl.h"
#include "controls/NumberControl.h"
#include "controls/PortraitSelectionControl.h"
#include "controls/ScrollbarControl.h"
#include "controls/ScrollerControl.h"
#include "controls/WindowContainerControl.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "platform/Clock.h"
#include "platform/GlRecorder.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "windows/WindowTestSupport.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

inline uint64_t& testClock()
{
    static uint64_t now = 0;
    return now;
}

inline bool& testControlKey()
{
    static bool down = false;
    return down;
}

class CControlsFixture : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        gUiScale = 1.0f;
        auto device = std::make_unique<qmplat::CRecordingDevice>();
        m_device = device.get();
        gDXCore.attachDevice(std::move(device), 1024, 768);
        clearDatabase();
        m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
        setControlCreator("genericcontrol", &CGenericControl::create);
        setControlCreator("buttoncontrol", &CButtonControl::create);
        setControlCreator("buttonfield", &CButtonControl::create);
        setControlCreator("numbercontrol", &CNumberControl::create);
        setControlCreator("numberfield", &CNumberControl::create);
        setControlCreator("scrollbarcontrol", &CScrollbarControl::create);
        setControlCreator("scrollercontrol", &CScrollerControl::create);
        setControlCreator("portraitselectioncontrol", &CPortraitSelectionControl::create);
        setControlCreator("subwindow", &CWindowContainerControl::create);
        testClock() = 100000;
        qmplat::setTickSource([] { return testClock(); });
        testControlKey() = false;
        m_inputHost->onIsKeyDown = [](uint32_t key) { return key == 0x11 && testControlKey(); };
    }
    void TearDown() override
    {
        gWindowStack.closeAllWindows();
        m_windows.clear();
        gResourceTable.clear();
        qmplat::setTickSource(nullptr);
        clearDatabase();
        gDXCore.releaseDevice();
        CWindowStackFixture::TearDown();
    }

    // Registers an icon of that size.
    CBitmap* addIcon(const std::string& name, int width, int height)
    {
        auto icon = std::make_shared<CBitmap>();
        icon->create(width, height, false, false);
        gResourceTable.registerIcon(name, icon);
        return icon.get();
    }
    void addFont(const std::string& name)
    {
        auto font = std::make_shared<CTextState>();
        font->setName(name);
        gResourceTable.registerFont(name, font);
    }

    // Defines a class of that name holding the controls, and opens it on the record (unbound without).
    CWindowInstance* openSheet(const std::string& sheet, bool bound = true, int version = 3003,
                               const std::string& name = "sheet")
    {
        defineClass("<windowclass name='" + name +
                        "'><placement><size width='300' height='300'/></placement><sheetdata>" + sheet +
                        "</sheetdata></windowclass>",
                    version);
        return openWindow(name, bound ? "sheet.one" : "");
    }

    template <class T> T* find(CWindowInstance* window, const std::string& name)
    {
        return dynamic_cast<T*>(window ? window->findControl(name) : nullptr);
    }

    // A point inside the control, on the desktop.
    static UiPoint pointIn(CWindowControl* control, int dx = 1, int dy = 1)
    {
        RECT desktop;
        control->getControlRectOnDesktop(desktop);
        return UiPoint{desktop.left + dx, desktop.top + dy};
    }

    // A left click through the desktop's mouse walk: press and release at the point.
    static void click(UiPoint point, int down = 513, int up = 514)
    {
        walkMouseButton(down, 0, point);
        walkMouseButton(up, 0, point);
        gCaptureTarget = nullptr;
    }

    // The pictures the control draws: "source width x height at left,top, drawn width, colour", in order.
    // The copy of the whole frame to the screen is left out.
    std::vector<std::string> drawnSprites(CWindowControl* control)
    {
        m_device->clearLog();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        control->draw(*g, nullptr);
        gDXCore.endFrame();
        std::vector<std::string> out;
        for (const qmplat::SRecordedDraw& d : m_device->draws())
        {
            if (d.kind != qmplat::ERecordedKind::kSprite || d.source[2] - d.source[0] >= 1024)
                continue;
            char text[80];
            std::snprintf(text, sizeof text, "%dx%d@%d,%d w%d %08x", int(d.source[2] - d.source[0]),
                          int(d.source[3] - d.source[1]), int(d.corners[0]), int(d.corners[1]),
                          int(d.corners[2] - d.corners[0]), d.argb);
            out.push_back(text);
        }
        return out;
    }

    // A button message straight to the control, as the mouse walk hands it to the target under the mouse
    // that holds the capture.
    static EMouseResult mouse(CWindowControl* control, int code, uint32_t keyFlags, UiPoint point)
    {
        setCurrentMouseTarget(control);
        gCaptureTarget = control;
        const EMouseResult result = control->onMouseButton(code, keyFlags, point);
        gCaptureTarget = nullptr;
        setCurrentMouseTarget(nullptr);
        return result;
    }

    // Sets a node's number and tells its observers, as a change from elsewhere would.
    static void setNodeNumber(CDataBaseNode* node, float number)
    {
        auto* value = static_cast<CNumberValue*>(node->getValue());
        if (value->setValue(number, true))
            value->notifyChanged(1, kNotifyDefault);
    }

    // Runs Lua in the window's scope, where its controls are globals by name; "" or the error text.
    std::string lua(CWindowInstance* window, const std::string& text) { return run(window, text); }
    // The error text of a call without the position of the calling line ("[string ...]:1: ").
    std::string scriptError(CWindowInstance* window, const std::string& text)
    {
        std::string error = run(window, text);
        if (error.rfind("[string ", 0) == 0)
        {
            const size_t end = error.find("]:");
            const size_t colon = end == std::string::npos ? end : error.find(": ", end + 2);
            if (colon != std::string::npos)
                error.erase(0, colon + 2);
        }
        return error;
    }

    CDataBaseNode* m_record = nullptr;
    qmplat::CRecordingDevice* m_device = nullptr;
};
