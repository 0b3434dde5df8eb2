// Control observers: an observer that another one removes (or destroys, which removes it) while a
// notification runs is not called afterwards, for every kind of notification.
#include "windows/ControlTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
// Writes one "name event" entry to a shared log per notification, for instance "first scrolled",
// so that a test reads both who was called and in what order. The log is held by reference and
// must outlive the listener.
class CListener : public IControlObserver
{
public:
    CListener(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void onControlDestroyed(CWindowControl*) override { note("destroyed"); }
    void onControlVisibilityChanged(CWindowControl*) override { note("visibility"); }
    void onControlScrolled(CWindowControl*) override { note("scrolled"); }
    void onControlZoomed(CWindowControl*) override { note("zoomed"); }
    void onControlValueChanged(CWindowControl*) override { note("value"); }
    void onControlContentChanged(CWindowControl*) override { note("content"); }
    // Runs once, at the next notification.
    std::function<void()> m_then;

private:
    void note(const char* what)
    {
        // The entry is logged before the follow-up runs, so whatever m_then does comes later in
        // the log. std::exchange empties m_then before the call, which keeps a nested notification
        // from running it a second time.
        m_log.push_back(m_name + " " + what);
        if (m_then)
            std::exchange(m_then, nullptr)();
    }
    std::string m_name;
    std::vector<std::string>& m_log;
};

class ControlObserverTest : public CWindowFixture
{
};

TEST_F(ControlObserverTest, AnObserverRemovedDuringANotificationIsSkipped)
{
    // Each word must equal the one CListener logs for the notification that its call sets off,
    // because the expected log is built from it.
    const std::vector<std::pair<const char*, std::function<void(CWindowControl*)>>> notifications = {
        {"value", [](CWindowControl* c) { c->notifyObserversValueChanged(); }},
        {"content", [](CWindowControl* c) { c->notifyObserversContentChanged(); }},
        {"visibility", [](CWindowControl* c) { c->setVisible(false); }},
        {"scrolled", [](CWindowControl* c) { c->onScroll(); }},
        {"zoomed", [](CWindowControl* c) { c->onZoom(); }},
        {"destroyed", [](CWindowControl* c) { c->destroy(); }},
    };
    defineClass("<windowclass name='w'><sheetdata><genericcontrol name='a'><bounds>0,0,10,10</bounds>"
                "</genericcontrol></sheetdata></windowclass>");
    for (const auto& [what, notify] : notifications)
    {
        CWindowInstance* w = open("w");
        CWindowControl* a = w->findControl("a");
        std::vector<std::string> log;
        CListener first("first", log);
        auto second = std::make_unique<CListener>("second", log);
        CListener third("third", log);
        a->addObserver(&first);
        a->addObserver(second.get());
        a->addObserver(&third);
        // The first observer destroys the second, which leaves the control on its way out.
        first.m_then = [&]
        {
            // Third sits behind the removed entry, so its line in the log shows that the walk over
            // the observers goes on past the gap.
            a->removeObserver(second.get());
            second.reset();
        };
        notify(a);
        EXPECT_EQ(log, (std::vector<std::string>{std::string("first ") + what, std::string("third ") + what}))
            << what;
        // After destroy() the pointer may no longer be valid, so only the other cases touch the
        // control again.
        if (std::string(what) != "destroyed")
        {
            a->removeObserver(&first);
            a->removeObserver(&third);
        }
        // The window closes while log, first and third still exist, and the next pass starts with
        // a fresh control.
        m_windows.clear();
    }
}
} // namespace
