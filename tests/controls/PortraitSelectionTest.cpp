// The portrait selection control: pictures loaded and composed, files that cannot be opened, names that
// leave the portrait folder, and its script functions.
#include "controls/ControlsTestSupport.h"
#include "controls/PortraitSelectionSeam.h"
#include "support/RenderFixtures.h"

#include <filesystem>
#include <fstream>

namespace
{
// Composes by copying the image's size; records the sizes it was given and the activations.
class CTestPortraitHost : public IPortraitSelectionHost
{
public:
    // Records the image size before looking up the mask, so a call that ends without a bitmap
    // still shows in m_calls. A mask name that finds no icon gives a null portrait, which lets a
    // test produce the "no picture" case by taking the icon away.
    std::shared_ptr<CBitmap> composePortrait(const CBitmap& image, const std::string& maskIcon,
                                             const std::string&) override
    {
        m_calls += std::to_string(image.getWidth()) + "x" + std::to_string(image.getHeight()) + " ";
        if (!gResourceTable.findIcon(maskIcon))
            return nullptr;
        auto bitmap = std::make_shared<CBitmap>();
        bitmap->create(image.getWidth(), image.getHeight(), false, false);
        // Only a weak reference is kept: the control must be what keeps the bitmap alive, or
        // expired() could not tell whether it released the portrait.
        m_last = bitmap;
        return bitmap;
    }
    int scriptSetPortrait(lua_State*, const char* function, const std::string& fileName) override
    {
        m_calls += std::string(function) + "(" + fileName + ") ";
        return 0;
    }
    std::string m_calls;
    std::weak_ptr<CBitmap> m_last;
};

class PortraitSelectionTest : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        portraitSelectionHostSeam().install(&m_host);
        std::filesystem::create_directories(m_dir.path() + "portraits");
        m_window = openSheet("<portraitselectioncontrol name='p'><bounds>0,0,64,64</bounds><mask>mask</mask>"
                             "<base>base</base></portraitselectioncontrol>",
                             false);
        m_control = find<CPortraitSelectionControl>(m_window, "p");
        ASSERT_TRUE(m_control);
    }
    void TearDown() override
    {
        // m_host is a member of the fixture and dies with it, so the seam must not keep its
        // address after the test.
        portraitSelectionHostSeam().install(nullptr);
        CControlsFixture::TearDown();
    }
    void writePortrait(const std::string& name, int width, int height)
    {
        // The folder must exist already, as ofstream does not create it; SetUp does. Binary mode
        // keeps the PNG bytes unchanged where text mode would translate line ends, and the
        // temporary stream closes at the end of the statement, so the file is complete on return.
        std::ofstream(m_dir.path() + "portraits/" + name, std::ios::binary)
            << makePng(width, height, testPattern);
    }
    std::string file()
    {
        // tostring turns a missing file into the text "nil", so the caller can compare it like any
        // name.
        EXPECT_EQ(lua(m_window, "f = tostring(p.getFile())"), "");
        return field(m_window, "f");
    }
    CTestPortraitHost m_host;
    CWindowInstance* m_window = nullptr;
    CPortraitSelectionControl* m_control = nullptr;
};

TEST_F(PortraitSelectionTest, FilesAreShownComposedAndLargeOnesScaledDown)
{
    EXPECT_EQ(file(), "nil");
    EXPECT_TRUE(drawnSprites(m_control).empty()) << "nothing before a file, not even a frame";

    addIcon("mask", 64, 64);
    writePortrait("face.png", 40, 30);
    writePortrait("huge.png", 4000, 3000);
    ASSERT_EQ(lua(m_window, "p.setFile('face.png')"), "");
    ASSERT_TRUE(m_control->getPortrait());
    const std::weak_ptr<CBitmap> first = m_host.m_last;
    ASSERT_EQ(lua(m_window, "p.setFile('huge.png')"), "");
    EXPECT_TRUE(first.expired()) << "the earlier portrait is released";
    // 4000x3000 is scaled by 0.512 on both sides, giving 2048x1536 with the proportions kept;
    // 40x30 is passed on as it is.
    EXPECT_EQ(m_host.m_calls, "40x30 2048x1536 ");
    EXPECT_EQ(file(), "huge.png");

    // A file that cannot be opened is remembered and leaves the picture.
    const CBitmap* shown = m_control->getPortrait();
    ASSERT_EQ(lua(m_window, "p.setFile('missing.png') p.activate()"), "");
    EXPECT_EQ(file(), "missing.png");
    EXPECT_EQ(m_control->getPortrait(), shown);
    EXPECT_NE(m_host.m_calls.find("activate(missing.png)"), std::string::npos);

    // Without the mask icon there is no picture.
    gResourceTable.registerIcon("mask", nullptr);
    // This file does open, but composing returns null and that clears the picture, unlike the
    // missing file above, which left it.
    ASSERT_EQ(lua(m_window, "p.setFile('face.png')"), "");
    EXPECT_EQ(m_control->getPortrait(), nullptr);
}

// Script names reach every client with the host's ruleset: a name that left the portrait folder was
// opened wherever it pointed.
TEST_F(PortraitSelectionTest, NamesLeavingThePortraitFolderAreRefused)
{
    addIcon("mask", 64, 64);
    writePortrait("face.png", 10, 10);
    ASSERT_EQ(lua(m_window, "p.setFile('face.png')"), "");
    // The fourth name passes through two levels of escaping: Lua reads two backslashes and makes
    // one, so the control gets a single backslash after the dots. The last one enters a folder,
    // leaves it and then climbs one level too far.
    for (const char* name : {"../secret.png", "/etc/passwd", "face.png@../pack", "..\\\\x.png", "a/../../b"})
    {
        // A new capture for each name, so a refusal logged for an earlier name cannot satisfy the
        // check.
        CLogCapture log;
        ASSERT_EQ(lua(m_window, std::string("p.setFile('") + name + "')"), "") << name;
        EXPECT_TRUE(log.contains("Refused unsafe path")) << name;
        EXPECT_EQ(file(), "face.png") << name;
    }
    EXPECT_EQ(scriptError(m_window, "p.setFile({})"),
              "bad argument #1 to 'setFile' (string expected, got table)");
    EXPECT_EQ(file(), "face.png");
}
} // namespace
