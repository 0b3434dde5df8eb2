// The image control's token settings reach the token container of its image: the lock, the scale lock,
// the orientation count and the default orientation mode, set on the host and read back everywhere.
#include "controls/ControlsTestSupport.h"

#include "base/Session.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "protocol/NetManager.h"

#include <gtest/gtest.h>

namespace
{
class ImageControlTokenTest : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        registerImageValue();
        setControlCreator("imagecontrol", &CImageControl::create);
    }
    void TearDown() override
    {
        setRole(kNetModeNone);
        CControlsFixture::TearDown();
    }
    static void setRole(ENetMode mode)
    {
        CNetManager::setHasSession(false);
        gSession.setNetMode(mode);
        CNetManager::setHasSession(mode != kNetModeNone);
    }
};

TEST_F(ImageControlTokenTest, TokenSettingsActOnTheImagesContainer)
{
    CWindowInstance* window =
        openSheet("<imagecontrol name='map'><bounds>0,0,200,150</bounds><script/></imagecontrol>");
    auto* map = find<CImageControl>(window, "map");
    ASSERT_NE(map, nullptr);
    CImageValue* image = map->getImage();
    ASSERT_NE(image, nullptr);
    struct SCase
    {
        const char* call;
        const char* result; // the value of r, or "error: ..." for a raised error
    };
    const SCase cases[] = {
        {"r = tostring(map.getTokenLockState())", "false"},
        {"map.setTokenLockState(true) r = tostring(map.getTokenLockState())", "true"},
        {"map.setTokenLockState(nil) r = tostring(map.getTokenLockState())", "false"},
        {"r = tostring(map.getTokenScale())", "nil"},
        {"map.setTokenScale('1.5') r = map.getTokenScale()", "1.5"},
        {"map.setTokenScale() r = tostring(map.getTokenScale())", "nil"},
        {"map.setTokenScale({})", "error: setTokenScale: Invalid parameter"},
        {"map.setTokenOrientationCount(12.7) r = map.getTokenOrientationCount()", "12"},
        // A count below one would divide by zero: the count stays.
        {"map.setTokenOrientationCount(0) r = map.getTokenOrientationCount()", "12"},
        {"map.setTokenOrientationMode('facing')", "nil"},
    };
    setRole(kNetModeHost);
    for (const SCase& c : cases)
    {
        const std::string error = scriptError(window, "r = nil " + std::string(c.call));
        const std::string got = error.empty() ? CWindowFixture::field(window, "r") : "error: " + error;
        EXPECT_EQ(got, c.result) << c.call;
    }
    EXPECT_EQ(image->getDefaultOrientationMode(), 2);
    EXPECT_EQ(image->getOrientationCount(), 12);
    ASSERT_EQ(lua(window, "map.setTokenOrientationMode('sideways')"), "");
    EXPECT_EQ(image->getDefaultOrientationMode(), 0);

    // A client reads the settings and may not change them.
    image->setTokenLock(1);
    setRole(kNetModeClient);
    EXPECT_EQ(lua(window, "r = tostring(map.getTokenLockState())"), "");
    EXPECT_EQ(CWindowFixture::field(window, "r"), "true");
    EXPECT_EQ(scriptError(window, "map.setTokenLockState(false)"),
              "setTokenLockState: Only available on host.");
    EXPECT_EQ(image->getTokenLock(), 1);
}
} // namespace
