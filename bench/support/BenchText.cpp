/*
 * Puts global state in place for text windows and takes it down again with the setup object. A
 * test defines a window class from XML first, since openWindow finds it by name. Tooltip wrapping
 * goes on to the input host that was installed before.
 */
#include "support/BenchText.h"

#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "render/DXCore.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <string>

const char* const kBenchWords[15] = {"the",   "ranger",  "draws", "an",     "arrow",
                                     "while", "goblins", "creep", "closer", "through",
                                     "wet",   "grass",   "and",   "old",    "stones"};

namespace
{
std::shared_ptr<CTextState> makeFont()
{
    std::string glyphs(4, '\0');
    // The counter is an int because a char could not reach 256. The 224 codes add 87 bytes each,
    // 19492 in all with the first four.
    for (int code = 32; code < 256; ++code)
    {
        glyphs += {char(code), char(7), char(12)};
        glyphs.append(84, char(255));
    }
    auto font = std::make_shared<CTextState>();
    font->loadGlyphBytes(glyphs);
    return font;
}
} // namespace

bool CBenchInputHost::getClientPixelRect(RECT& pixels)
{
    pixels = RECT{0, 0, 1024, 768};
    return true;
}

bool CBenchInputHost::wrapTooltipText(const std::string& font, const std::string& text, int wrapWidth,
                                      STooltipTextLayout& out)
{
    return m_program->wrapTooltipText(font, text, wrapWidth, out);
}

// The host installed so far is read before m_host replaces it; read afterwards, m_host would
// forward to itself.
CBenchTextSetup::CBenchTextSetup() : m_host(inputHostSeam().get())
{
    createScriptState();
    inputHostSeam().install(&m_host);
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768);
    gResourceTable.registerFont("benchfont", makeFont());
}

CBenchTextSetup::~CBenchTextSetup()
{
    clearKeyboardFocus();
    clearControlCreators();
    clearWindowClasses();
    gResourceTable.clear();
    gDXCore.releaseDevice();
    // The earlier host goes back in before m_host is destroyed, so the seam is not left pointing
    // at a dead member.
    inputHostSeam().install(m_host.program());
    closeScriptState();
}

void CBenchTextSetup::defineWindowClass(const char* xml)
{
    CWindowClass::parseDefinition(parseXmlText(xml, "bench.xml"), 3003, "bench.xml");
}

std::unique_ptr<CWindowInstance> CBenchTextSetup::openWindow(const char* className)
{
    auto window = std::make_unique<CWindowInstance>(findWindowClassShared(className));
    window->initialize(nullptr, false);
    return window;
}
