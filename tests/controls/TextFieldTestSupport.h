// Text field tests: a fixed-width test font, a plain text field that keeps its text in a string, and a
// fixture that builds windows holding fields, with SDL's dummy video driver started for the clipboard.
#pragma once

#include "controls/TextField.h"
#include "platform/GlRecorder.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "render/DXCore.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "windows/ControlTestSupport.h"

#include <SDL.h>

#include <initializer_list>
#include <memory>
#include <string>

// Every character 32-255 is 10 pixels wide and 12 high, in white.
inline std::shared_ptr<CTextState> makeFixedTestFont()
{
    std::string glyphs(4, '\0');
    for (int code = 32; code < 256; ++code)
    {
        glyphs += {char(code), char(10), char(12)};
        glyphs.append(120, char(255));
    }
    auto font = std::make_shared<CTextState>();
    font->loadGlyphBytes(glyphs);
    return font;
}

// A field whose real text is a string; the placeholder shows while the text is empty and the field
// does not hold the focus.
class CTestTextField : public ITextField
{
public:
    explicit CTestTextField(CWindowInstance* window) : ITextField(window) {}

    const std::string* getTextPointer(bool noPlaceholder) override
    {
        if (!m_text.empty() || hasFocus())
            return &m_text;
        if (noPlaceholder || m_placeholder.empty())
            return nullptr;
        return &m_placeholder;
    }
    std::string getText(bool noPlaceholder) override
    {
        const std::string* text = getTextPointer(noPlaceholder);
        return text ? *text : std::string();
    }
    void setText(const std::string& text, bool edited) override
    {
        m_text = text;
        ++m_sets;
        if (edited)
            ++m_editedSets;
    }
    bool isEmpty() override { return m_text.empty(); }
    void onTextEdited() override { ++m_edits; }
    void redraw() override { ++m_redraws; }
    void draw(CGraphics& graphics, const RECT* clip) override
    {
        UiPoint origin;
        if (getWindow())
            getWindow()->getPosition(origin);
        drawText(graphics, clip, origin.x, origin.y, nullptr);
    }
    int onKey(uint32_t message, uint32_t key, uint32_t scanCode) override
    {
        onKeyMessage(message, key, scanCode);
        return 1;
    }
    const char* getTypeName() const override { return "stringcontrol"; }

    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version)
    {
        auto* field = new CTestTextField(&window);
        if (!field->readName(element, node))
        {
            delete field;
            return nullptr;
        }
        field->parseCommonAttributes(element, version);
        field->parseTextAttributes(element);
        if (const char* text = element.getChildText("text"))
            field->m_text = text;
        return field;
    }

    std::string m_text;
    std::string m_placeholder;
    int m_sets = 0;
    int m_editedSets = 0;
    int m_edits = 0;
    int m_redraws = 0;
};

// Modifier keys held while a key goes in.
enum class EMods : unsigned
{
    kNone = 0,
    kShift = 1,
    kCtrl = 2,
    kAlt = 4,
};
constexpr EMods operator|(EMods a, EMods b)
{
    return EMods(unsigned(a) | unsigned(b));
}
inline bool hasMod(EMods set, EMods mod)
{
    return (unsigned(set) & unsigned(mod)) != 0;
}

// The modifier keys that the input host reports as held.
inline EMods& heldModifiers()
{
    static EMods held = EMods::kNone;
    return held;
}
inline void holdModifiers(EMods mods)
{
    heldModifiers() = mods;
}
inline bool isModifierDown(uint32_t virtualKey)
{
    const EMods held = heldModifiers();
    return (virtualKey == qmplat::kVkShift && hasMod(held, EMods::kShift)) ||
           (virtualKey == qmplat::kVkControl && hasMod(held, EMods::kCtrl)) ||
           (virtualKey == qmplat::kVkMenu && hasMod(held, EMods::kAlt));
}

class CTextFieldFixture : public CWindowFixture
{
protected:
    // Video already started (by a suite drawing through OpenGL in the same process) is used as it is:
    // shutting it down would take that suite's context with it.
    static void SetUpTestSuite()
    {
        ownsVideo() = SDL_WasInit(SDL_INIT_VIDEO) == 0;
        if (!ownsVideo())
            return;
        const char* driver = getenv("SDL_VIDEODRIVER");
        previousDriver() = driver ? driver : "";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::string error;
        ASSERT_TRUE(qmplat::initVideo(error)) << error;
    }
    static void TearDownTestSuite()
    {
        if (!ownsVideo())
            return;
        qmplat::shutdownVideo();
        if (previousDriver().empty())
            unsetenv("SDL_VIDEODRIVER");
        else
            setenv("SDL_VIDEODRIVER", previousDriver().c_str(), 1);
    }
    static std::string& previousDriver()
    {
        static std::string driver;
        return driver;
    }
    static bool& ownsVideo()
    {
        static bool owns = false;
        return owns;
    }

    void SetUp() override
    {
        CWindowFixture::SetUp();
        // Glyph bitmaps need a device; the recording one needs no display.
        gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 800, 600);
        gResourceTable.registerFont("testfont", makeFixedTestFont());
        setControlCreator("stringcontrol", &CTestTextField::create);
        holdModifiers(EMods::kNone);
        m_inputHost->onIsKeyDown = &isModifierDown;
    }
    void TearDown() override
    {
        holdModifiers(EMods::kNone);
        clearKeyboardFocus();
        CWindowFixture::TearDown();
        gResourceTable.clear();
        gDXCore.releaseDevice();
    }

    // A window holding one test field "f" with the given definition children (bounds and font first).
    CTestTextField* openField(const std::string& children, const std::string& bounds = "0,0,100,24")
    {
        defineClass("<windowclass name='w'><sheetdata><stringcontrol name='f'><bounds>" + bounds +
                    "</bounds><font>testfont</font>" + children +
                    "</stringcontrol></sheetdata></windowclass>");
        CWindowInstance* window = open("w");
        return static_cast<CTestTextField*>(window->findControl("f"));
    }

    static void key(ITextField* field, uint32_t virtualKey, EMods mods = EMods::kNone)
    {
        holdModifiers(mods);
        field->onKey(hasMod(mods, EMods::kAlt) ? qmplat::kWmSysKeyDown : qmplat::kWmKeyDown, virtualKey, 0);
        holdModifiers(EMods::kNone);
    }
    static void type(ITextField* field, const std::string& text)
    {
        for (unsigned char c : text)
            field->onKey(qmplat::kWmChar, c, 0);
    }
    // A global of the control's script environment as text ("nil" when unset).
    static std::string scriptValue(CWindowControl* control, const char* name)
    {
        lua_State* L = gScriptState;
        if (!pushScriptHandler(L, control, name))
            return "nil";
        std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 2);
        return value;
    }
};
