// The window state file: its exact text, the round trip (a second write of what was read is the same
// bytes), the entries that are left out or skipped, hostile files, and who writes it.
#include "windows/WindowTestSupport.h"

#include "base/Session.h"
#include "io/FileUtil.h"
#include "protocol/NetManager.h"

namespace
{
// Feeds window state XML to the global gWindowStack and checks what it keeps, what it writes back
// and when it touches the disk. mergeWindowStateText fills the saved positions, looked up by data
// and then by class, and the saved image views; buildWindowStateText turns them back into text.
// saveWindowState and loadWindowState carry the same text through a file in the campaign folder.
// The state outlives a single read, so the tests call clearSavedState between reads to make sure a
// result comes from the latest text.
class WindowStateFileTest : public CWindowStackFixture
{
protected:
    void TearDown() override
    {
        CWindowStackFixture::TearDown();
        // Net mode, campaign and the session flag are global too, so they are put back here;
        // otherwise a later test would start as a networked host.
        gSession.setNetMode(kNetModeNone);
        gSession.setCampaign("", "");
        CNetManager::setHasSession(false);
    }
};

TEST_F(WindowStateFileTest, WrittenTextAndByteIdenticalRoundTrip)
{
    // The input is already laid out as the writer does it, with numeric character references, tab
    // indents and a blank line between windows and images, so it can serve as the expected output
    // as well.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
        "<windowstate version=\"3.3\">\n"
        "\t<window data=\"\" class=\"chat\" pos=\"-10,20,300,400\" />\n"
        "\t<window data=\"charsheet.id-00001\" class=\"a&#38;b\" pos=\"1,2,3,4\" />\n"
        "\t<window data=\"charsheet.id-00001@Mod &#233;\" class=\"sheet\" pos=\"5,6,70,80\" />\n"
        // A window shared with everyone when the session ended stays so.
        "\t<window data=\"image.id-00002\" class=\"imagewindow\" pos=\"9,9,99,99\" shared=\"everyone\" />\n"
        "\n"
        "\t<image data=\"image.id-00002\" class=\"imagewindow\" control=\"image\" "
        "view=\"-5,7\" zoom=\"0.333333\" />\n"
        "\t<image data=\"image.id-00002\" class=\"imagewindow\" control=\"map\" "
        "view=\"0,0\" zoom=\"1.5\" />\n"
        "</windowstate>\n";
    ASSERT_TRUE(gWindowStack.mergeWindowStateText(text.c_str(), "windowstate.xml"));
    EXPECT_EQ(rectText(gWindowStack.savedPositions().at("charsheet.id-00001").at("a&b")), "1,2,3,4");
    // The reference &#233; is held as the single byte 0xE9, in line with the declared iso-8859-1,
    // not as a two-byte UTF-8 sequence.
    EXPECT_EQ(gWindowStack.savedPositions().count("charsheet.id-00001@Mod \xe9"), 1u);
    EXPECT_EQ(gWindowStack.buildWindowStateText(), text);
    // Read back into empty maps, written again: the same bytes.
    const std::string first = gWindowStack.buildWindowStateText();
    // Without this the second read could pass on entries left from the first.
    gWindowStack.clearSavedState();
    ASSERT_TRUE(gWindowStack.mergeWindowStateText(first.c_str(), "windowstate.xml"));
    EXPECT_EQ(gWindowStack.buildWindowStateText(), first);
}

TEST_F(WindowStateFileTest, NeutralAndUnboundViewsAreLeftOutButKeepTheBlankLine)
{
    defineClass(R"(<windowclass name="imagewindow"><sheetdata/></windowclass>)");
    CWindowInstance* unbound = openWindow("imagewindow");
    ASSERT_TRUE(unbound);
    // This window was opened without a data source, so its view has nothing to be filed under in
    // the text.
    gWindowStack.storeImageView(unbound, "image", SImageView{4, 5, 2.0f});
    const std::string text = gWindowStack.buildWindowStateText();
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<windowstate version=\"3.3\">\n\n"
                    "</windowstate>\n");
    SImageView view;
    // The view is missing from the text only: the running stack still hands it back for the same
    // window and control.
    ASSERT_TRUE(gWindowStack.restoreImageView(unbound, "image", view));
    EXPECT_EQ(view, (SImageView{4, 5, 2.0f}));
    // A file with the blank line and no image reads as one without it.
    gWindowStack.clearSavedState();
    ASSERT_TRUE(gWindowStack.mergeWindowStateText(text.c_str(), "windowstate.xml"));
    EXPECT_TRUE(gWindowStack.savedViews().empty());
}

TEST_F(WindowStateFileTest, BadEntriesAreSkippedAndHostileFilesOpenWhatTheyCan)
{
    struct SCase
    {
        const char* element;
        const char* expected; // the rectangle kept under class "c", or "none"
    };
    // A position is left, top, right, bottom. In "10,10,10,50" right equals left, and in
    // "10,50,60,20" the bottom lies above the top, so both are dropped. A number that can't be
    // read counts as 0, and one that is too large is cut to 65536. The last case gives class and
    // position as child elements instead of attributes.
    const SCase cases[] = {
        {R"(<window data="" class="c" pos="10,10,10,50"/>)", "none"}, // zero width
        {R"(<window data="" class="c" pos="10,50,60,20"/>)", "none"},
        {R"(<window class="c" pos="1,2,3,4"/>)", "none"}, // no data
        {R"(<window data="" class="c"/>)", "none"},
        {R"(<window data="" class="c" pos="x,2,30,40"/>)", "0,2,30,40"},
        {R"(<window data="" class="c" pos="-5,-5,99999999999,4000000000"/>)", "-5,-5,65536,65536"},
        {R"(<window data=""><class>c</class><pos>1,2,3,4</pos></window>)", "1,2,3,4"},
    };
    for (const SCase& c : cases)
    {
        // Every case uses the same empty data and class "c", so a leftover entry would answer for
        // the next one.
        gWindowStack.clearSavedState();
        const std::string text = std::string("<windowstate>") + c.element + "</windowstate>";
        ASSERT_TRUE(gWindowStack.mergeWindowStateText(text.c_str(), "windowstate.xml"));
        const auto& saved = gWindowStack.savedPositions();
        // The outer key is checked before at() is called on it, since a dropped entry may leave no
        // key at all.
        const bool found = saved.count("") && saved.at("").count("c");
        EXPECT_EQ(found ? rectText(saved.at("").at("c")) : "none", c.expected) << c.element;
    }

    // Capturing starts before the reads below so that the message about ignored entries is caught.
    CLogCapture log;
    gWindowStack.clearSavedState();
    // The text breaks off inside an attribute: the read reports failure and keeps no part of the
    // entry.
    EXPECT_FALSE(
        gWindowStack.mergeWindowStateText("<windowstate><window data=\"\" class=\"c\" pos=\"1,", "x"));
    EXPECT_TRUE(gWindowStack.savedPositions().empty());

    std::string many = "<windowstate>";
    for (int i = 0; i < 5000; ++i)
        many += "<window data=\"n" + std::to_string(i) + "\" class=\"c\" pos=\"0,0,10,10\"/>";
    many += "</windowstate>";
    ASSERT_TRUE(gWindowStack.mergeWindowStateText(many.c_str(), "windowstate.xml"));
    // All 5000 data names differ, so the limit of 4096 leaves 5000 - 4096 = 904 entries out, the
    // number expected in the log.
    EXPECT_EQ(gWindowStack.savedPositions().size(), 4096u);
    EXPECT_TRUE(log.contains("904 ignored"));

    // A huge saved rectangle for a window that opens: it stays on the desktop at no more than its size.
    defineClass(R"(<windowclass name="big"><sheetdata/></windowclass>)");
    gWindowStack.clearSavedState();
    // The saved rectangle is 125536 wide and high with its centre at (2768, 2768), so both its
    // size and its place must change when the window opens.
    ASSERT_TRUE(gWindowStack.mergeWindowStateText(
        R"(<windowstate><window data="" class="big" pos="-60000,-60000,65536,65536"/></windowstate>)", "x"));
    CWindowInstance* window = openWindow("big");
    ASSERT_TRUE(window);
    EXPECT_LE(rectWidth(window->m_rect), 1024);
    EXPECT_LE(rectHeight(window->m_rect), 768);
    // The centre is tested rather than the edges, so a window partly over the border still passes.
    const int cx = (window->m_rect.left + window->m_rect.right) / 2;
    const int cy = (window->m_rect.top + window->m_rect.bottom) / 2;
    EXPECT_TRUE(cx >= 0 && cx <= 1024 && cy >= 0 && cy <= 768) << rectText(window->m_rect);
}

TEST_F(WindowStateFileTest, OnlyANetworkedSessionWritesAndReadsTheFile)
{
    gSession.setCampaign("Test", "Test");
    // The campaign has to be set first, because the folder is derived from it.
    const std::string path = gSession.getCampaignFolder() + "windowstate.xml";
    gWindowStack.mergeWindowStateText(
        R"(<windowstate><window data="" class="c" pos="1,2,3,4"/></windowstate>)", "x");
    // There is a position to save by now, so a missing file can only come from the local mode.
    gSession.setNetMode(kNetModeLocal);
    gWindowStack.saveWindowState();
    EXPECT_FALSE(fileExists(path));

    gSession.setNetMode(kNetModeHost);
    CNetManager::setHasSession(true);
    gWindowStack.saveWindowState();
    ASSERT_TRUE(fileExists(path));
    EXPECT_EQ(readFileBytes(path), gWindowStack.buildWindowStateText());
    EXPECT_TRUE(leftTemporaries(gSession.getCampaignFolder()).empty());
    // Emptying the stack first proves that the position checked below came from the file.
    gWindowStack.clearSavedState();
    gWindowStack.loadWindowState();
    EXPECT_EQ(rectText(gWindowStack.savedPositions().at("").at("c")), "1,2,3,4");
}
} // namespace
