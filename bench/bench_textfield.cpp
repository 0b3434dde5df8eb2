// Typing into a multi-line string field: one character and the draw that follows, in a 100 KB text
// against a 1 KB one. Only the paragraph an edit touched is laid out again, so the goal is a ratio of at
// most 3 (keystroke_100k_vs_1k_ratio).
#include "controls/StringControl.h"
#include "support/BenchText.h"
#include "windows/ControlFactorySeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/WindowInstance.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>

namespace
{
// Sentences of words in lines of about 70 characters, up to the size.
std::string makeText(size_t size)
{
    std::string text;
    size_t word = 0;
    size_t lineLength = 0;
    while (text.size() < size)
    {
        const std::string next = kBenchWords[word++ % std::size(kBenchWords)];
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

// Seconds per keystroke in the middle of the field's text.
double timeFieldKeystrokes(CStringControl& field, int keystrokes)
{
    field.setCursorPosition(unsigned(field.getText(true).size() / 2), true);
    return timeKeystrokes(field, keystrokes);
}

void BM_TextFieldKeystroke(benchmark::State& state)
{
    CBenchTextSetup setup;
    setControlCreator("stringcontrol", &CStringControl::create);
    setup.defineWindowClass(
        "<windowclass name='notes'><placement><size width='520' height='420'/></placement>"
        "<sheetdata><stringcontrol name='text'><bounds>10,10,500,400</bounds>"
        "<font>benchfont</font><multilinespacing>14</multilinespacing></stringcontrol>"
        "</sheetdata></windowclass>");
    auto openField = [&setup](const std::string& text, std::unique_ptr<CWindowInstance>& window)
    {
        window = setup.openWindow("notes");
        auto* field = dynamic_cast<CStringControl*>(window->findControl("text"));
        field->setText(text, true);
        field->takeFocus();
        return field;
    };
    std::unique_ptr<CWindowInstance> smallWindow;
    std::unique_ptr<CWindowInstance> largeWindow;
    CStringControl* small = openField(makeText(1024), smallWindow);
    CStringControl* large = openField(makeText(100 * 1024), largeWindow);
    timeFieldKeystrokes(*large, 200); // warm-up: fills the undo list
    timeFieldKeystrokes(*small, 200);
    for (auto _ : state)
    {
        const SKeystrokeTimes times = fastestKeystrokes(
            *small, *large, [](CStringControl& field) { return timeFieldKeystrokes(field, 400); });
        state.counters["keystroke_us_100k"] = times.large * 1e6;
        state.counters["keystroke_us_1k"] = times.small * 1e6;
        state.counters["keystroke_100k_vs_1k_ratio"] = times.large / times.small;
    }
    clearKeyboardFocus();
    largeWindow.reset();
    smallWindow.reset();
}
} // namespace

BENCHMARK(BM_TextFieldKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
