// Typing into a multi-line string field: one character and the draw that follows, in a 100 KB text
// against a 1 KB one. Only the paragraph an edit touched is laid out again, so the goal is a ratio of at
// most 3 (keystroke_100k_vs_1k_ratio).
#include "controls/StringControl.h"
#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "platform/Messages.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace
{
// The program's input host with a 1024 by 768 client area and nothing to redraw.
class CBenchInputHost : public IInputHost
{
public:
    explicit CBenchInputHost(IInputHost* program) : m_program(program) {}
    void setTimer(int id, uint32_t milliseconds) override { m_program->setTimer(id, milliseconds); }
    void killTimer(int id) override { m_program->killTimer(id); }
    void invalidateRect(const RECT&) override {}
    void invalidateAll() override {}
    bool getClientPixelRect(RECT& pixels) override
    {
        pixels = RECT{0, 0, 1024, 768};
        return true;
    }
    bool isModalWindowShown() override { return m_program->isModalWindowShown(); }
    bool wrapTooltipText(const std::string& font, const std::string& text, int wrapWidth,
                         STooltipTextLayout& out) override
    {
        return m_program->wrapTooltipText(font, text, wrapWidth, out);
    }
    bool isKeyDown(uint32_t virtualKey) override { return m_program->isKeyDown(virtualKey); }
    bool isQuitting() override { return m_program->isQuitting(); }
    IInputHost* program() const { return m_program; }

private:
    IInputHost* m_program;
};

std::shared_ptr<CTextState> makeFont()
{
    std::string glyphs(4, '\0');
    for (int code = 32; code < 256; ++code)
    {
        glyphs += {char(code), char(7), char(12)};
        glyphs.append(84, char(255));
    }
    auto font = std::make_shared<CTextState>();
    font->loadGlyphBytes(glyphs);
    return font;
}

// Sentences of words in lines of about 70 characters, up to the size.
std::string makeText(size_t size)
{
    static const char* const kWords[] = {"the",   "ranger",  "draws", "an",     "arrow",
                                         "while", "goblins", "creep", "closer", "through",
                                         "wet",   "grass",   "and",   "old",    "stones"};
    std::string text;
    size_t word = 0;
    size_t lineLength = 0;
    while (text.size() < size)
    {
        const std::string next = kWords[word++ % std::size(kWords)];
        text += next;
        lineLength += next.size() + 1;
        if (lineLength > 70)
        {
            text += '\n';
            lineLength = 0;
        }
        else
            text += ' ';
    }
    text.resize(size);
    return text;
}

// Seconds per keystroke: a character typed in the middle of the text, then the field drawn; every other
// keystroke is a Backspace, so the text keeps its size.
double timeKeystrokes(CStringControl& field, int keystrokes)
{
    using clock = std::chrono::steady_clock;
    CGraphics graphics;
    const RECT clip{0, 0, 1024, 768};
    field.setCursorPosition(unsigned(field.getText(true).size() / 2), true);
    field.draw(graphics, &clip);
    const auto start = clock::now();
    for (int i = 0; i < keystrokes; ++i)
    {
        if (i % 2 == 0)
            field.onKey(qmplat::kWmChar, 'x', 0);
        else
            field.onKey(qmplat::kWmKeyDown, qmplat::kVkBack, 0);
        field.draw(graphics, &clip);
    }
    return std::chrono::duration<double>(clock::now() - start).count() / keystrokes;
}

void BM_TextFieldKeystroke(benchmark::State& state)
{
    createScriptState();
    CBenchInputHost host(inputHost().get());
    inputHost().install(&host);
    // Glyph bitmaps need a device; the recording one needs no display (nothing is drawn to it).
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768);
    gResourceTable.registerFont("benchfont", makeFont());
    setControlCreator("stringcontrol", &CStringControl::create);
    CWindowClass::parseDefinition(
        parseXmlText("<windowclass name='notes'><placement><size width='520' height='420'/></placement>"
                     "<sheetdata><stringcontrol name='text'><bounds>10,10,500,400</bounds>"
                     "<font>benchfont</font><multilinespacing>14</multilinespacing></stringcontrol>"
                     "</sheetdata></windowclass>",
                     "bench.xml"),
        3003, "bench.xml");
    auto openField = [](const std::string& text, std::unique_ptr<CWindowInstance>& window)
    {
        window = std::make_unique<CWindowInstance>(findWindowClassShared("notes"));
        window->initialize(nullptr, false);
        auto* field = dynamic_cast<CStringControl*>(window->findControl("text"));
        field->setText(text, true);
        field->takeFocus();
        return field;
    };
    std::unique_ptr<CWindowInstance> smallWindow;
    std::unique_ptr<CWindowInstance> largeWindow;
    CStringControl* small = openField(makeText(1024), smallWindow);
    CStringControl* large = openField(makeText(100 * 1024), largeWindow);
    timeKeystrokes(*large, 200); // warm-up: fills the undo list
    timeKeystrokes(*small, 200);
    for (auto _ : state)
    {
        // The fastest of several runs of each size: the machine is shared.
        double smallTime = 1e9;
        double largeTime = 1e9;
        for (int run = 0; run < 5; ++run)
        {
            small->takeFocus();
            smallTime = std::min(smallTime, timeKeystrokes(*small, 400));
            large->takeFocus();
            largeTime = std::min(largeTime, timeKeystrokes(*large, 400));
        }
        state.counters["keystroke_us_100k"] = largeTime * 1e6;
        state.counters["keystroke_us_1k"] = smallTime * 1e6;
        state.counters["keystroke_100k_vs_1k_ratio"] = largeTime / smallTime;
    }
    clearKeyboardFocus();
    largeWindow.reset();
    smallWindow.reset();
    clearControlCreators();
    clearWindowClasses();
    gResourceTable.clear();
    gDXCore.releaseDevice();
    inputHost().install(host.program());
    closeScriptState();
}
} // namespace

BENCHMARK(BM_TextFieldKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
