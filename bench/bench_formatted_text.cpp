// Formatted text: laying out 1 MB of paragraphs with style runs, headings and lists against wrapping the
// same characters as plain text with the text field's layout (formatted_layout_vs_plain_ratio, goal at
// most 4); and typing one character, then drawing, in a 1 MB text against a 10 KB one
// (formatted_keystroke_1m_vs_10k_ratio, goal at most 3: only the paragraph typed into is laid out again).
#include "controls/FormattedTextControl.h"
#include "controls/FormattedTextLayout.h"
#include "controls/StringControl.h"
#include "database/FormattedTextValue.h"
#include "support/BenchText.h"
#include "windows/ControlFactorySeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/WindowInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

// Paragraphs of 300 to 700 characters with a bold and an italic run each, a heading every ten paragraphs
// and a short list every twenty, up to about the size in characters.
std::string makeXml(size_t size)
{
    std::string xml;
    size_t characters = 0;
    size_t word = 0;
    int paragraph = 0;
    auto words = [&](size_t count)
    {
        std::string out;
        for (size_t i = 0; i < count; ++i)
        {
            if (!out.empty())
                out += ' ';
            out += kBenchWords[word++ % std::size(kBenchWords)];
        }
        characters += out.size() + 1;
        return out;
    };
    while (characters < size)
    {
        if (paragraph % 10 == 0)
            xml += "<h>" + words(4) + "</h>";
        if (paragraph % 20 == 5)
            xml += "<list><li>" + words(6) + "</li><li>" + words(8) + "</li></list>";
        const size_t length = 50 + size_t(paragraph * 37 % 70);
        xml += "<p>" + words(length / 3) + " <b>" + words(3) + "</b> " + words(length / 3) + " <i>" +
               words(2) + "</i> " + words(length / 3) + "</p>";
        ++paragraph;
    }
    return xml;
}

// The notes window: a formatted text and a plain string field over each other.
class CBenchSetup : public CBenchTextSetup
{
public:
    CBenchSetup()
    {
        setControlCreator("formattedtextcontrol", &CFormattedTextControl::create);
        setControlCreator("stringcontrol", &CStringControl::create);
        defineWindowClass(
            "<windowclass name='notes'><placement><size width='520' height='420'/></placement>"
            "<sheetdata><formattedtextcontrol name='text'><bounds>10,10,500,400</bounds>"
            "<font normal='benchfont' bold='benchfont' italic='benchfont' bolditalic='benchfont' "
            "title='benchfont'/></formattedtextcontrol>"
            "<stringcontrol name='plain'><bounds>10,10,500,400</bounds><font>benchfont</font>"
            "<multilinespacing>12</multilinespacing></stringcontrol></sheetdata></windowclass>");
    }
    std::unique_ptr<CWindowInstance> openNotes() { return openWindow("notes"); }
};

void BM_FormattedLayoutVsPlain(benchmark::State& state)
{
    CBenchSetup setup;
    std::unique_ptr<CWindowInstance> window = setup.openNotes();
    auto* plain = dynamic_cast<CStringControl*>(window->findControl("plain"));
    auto* text = dynamic_cast<CFormattedTextControl*>(window->findControl("text"));
    CFormattedTextValue& value = *text->getValue();
    value.setXmlString(makeXml(1024 * 1024));
    plain->setText(value.getText(), true);
    SFormattedTextResources resources = text->resources();
    for (auto _ : state)
    {
        // The fastest of several runs each; the width changes every run so that both lay out everything.
        double plainTime = 1e9;
        double formattedTime = 1e9;
        for (int run = 0; run < 5; ++run)
        {
            const int width = 500 + run % 2;
            plain->m_rect.right = plain->m_rect.left + width;
            auto start = Clock::now();
            plain->updateLayout();
            plainTime = std::min(plainTime, std::chrono::duration<double>(Clock::now() - start).count());
            CFormattedTextLayout layout;
            start = Clock::now();
            layout.layout(value, width, resources, SFormattedTextView{});
            formattedTime =
                std::min(formattedTime, std::chrono::duration<double>(Clock::now() - start).count());
            benchmark::DoNotOptimize(layout.getContentHeight());
        }
        state.counters["plain_ms"] = plainTime * 1e3;
        state.counters["formatted_ms"] = formattedTime * 1e3;
        state.counters["formatted_layout_vs_plain_ratio"] = formattedTime / plainTime;
    }
}

void BM_FormattedKeystroke(benchmark::State& state)
{
    CBenchSetup setup;
    auto open = [&](size_t size, std::unique_ptr<CWindowInstance>& window)
    {
        window = setup.openNotes();
        auto* control = dynamic_cast<CFormattedTextControl*>(window->findControl("text"));
        control->getValue()->setXmlString(makeXml(size));
        control->onValueChanged();
        // In the middle of a paragraph in the middle of the text.
        const std::string& text = control->getValue()->getText();
        const size_t middle = text.find(' ', text.rfind('\n', text.size() / 2) + 20);
        control->setCaret(uint32_t(middle), false);
        return control;
    };
    std::unique_ptr<CWindowInstance> smallWindow;
    std::unique_ptr<CWindowInstance> largeWindow;
    CFormattedTextControl* small = open(10 * 1024, smallWindow);
    CFormattedTextControl* large = open(1024 * 1024, largeWindow);
    large->takeFocus();
    timeKeystrokes(*large, 200); // warm-up: fills the undo list
    small->takeFocus();
    timeKeystrokes(*small, 200);
    for (auto _ : state)
    {
        const SKeystrokeTimes times = fastestKeystrokes(
            *small, *large, [](CFormattedTextControl& control) { return timeKeystrokes(control, 400); });
        state.counters["keystroke_us_1m"] = times.large * 1e6;
        state.counters["keystroke_us_10k"] = times.small * 1e6;
        state.counters["formatted_keystroke_1m_vs_10k_ratio"] = times.large / times.small;
    }
    clearKeyboardFocus();
}
} // namespace

BENCHMARK(BM_FormattedLayoutVsPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FormattedKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
