// A token drag dropped on the empty desktop: the picture stays there as a floater, and a token dragged off
// a map leaves that map. Other drags leave no floater.
#include "app/TokenFloaterInstall.h"

#include "base/Globals.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/TokenContainer.h"
#include "images/TokenFloater.h"
#include "images/TokenInstance.h"
#include "images/TokenValue.h"
#include "io/DataFile.h"
#include "support/RenderFixtures.h"
#include "support/TestSupport.h"
#include "windows/DragDataSeam.h"

#include <gtest/gtest.h>

namespace
{
class CMapTokens : public CTokenContainer
{
public:
    ~CMapTokens() override { destroyAllTokens(); }
    void onTokensChanged(bool) override {}
    bool isPointUnmasked(int, int) const override { return true; }
    bool hasMask() const override { return false; }
    std::string getPath() const override { return "map.one"; }
    CDataBaseNode* getNode() const override { return nullptr; }
    bool isSharedWith(const std::string&) const override { return false; }
};

class CDrag : public IDragDropData
{
public:
    std::string getType() const override { return m_type; }
    std::shared_ptr<CTokenPrototype> getTokenPrototype() const override { return m_prototype; }
    CTokenInstance* getTokenInstance() const override { return m_token; }
    int pushScriptObject(lua_State*) override { return 0; }
    std::string m_type = "token";
    std::shared_ptr<CTokenPrototype> m_prototype;
    CTokenInstance* m_token = nullptr;
};

uint32_t white(int, int)
{
    return 0xFFFFFFFF;
}

class TokenFloaterInstallTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        CDataFile file;
        file.setContents(makePng(20, 10, white));
        m_picture = CTokenPrototype::findOrCreate("tokens/shared/a.png", &file);
    }
    void TearDown() override
    {
        CTokenFloater::destroyAll();
        m_map.destroyAllTokens();
        m_picture.reset();
        gAssetManager.clearTokenPrototypes();
        gDataDir = m_oldDataDir;
        CRecordingFixture::TearDown();
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
    std::shared_ptr<CTokenPrototype> m_picture;
    CMapTokens m_map;
};
} // namespace

TEST_F(TokenFloaterInstallTest, TokenDragsLeaveAFloaterAndTheirMap)
{
    CDrag other;
    other.m_type = "shortcut";
    other.m_prototype = m_picture;
    EXPECT_FALSE(dropTokenOnDesktop(UiPoint{100, 100}, &other));
    CDrag empty;
    EXPECT_FALSE(dropTokenOnDesktop(UiPoint{100, 100}, &empty));
    EXPECT_TRUE(CTokenFloater::all().empty());

    CDrag fromBag;
    fromBag.m_prototype = m_picture;
    EXPECT_TRUE(dropTokenOnDesktop(UiPoint{100, 100}, &fromBag));
    ASSERT_EQ(CTokenFloater::all().size(), 1u);
    EXPECT_EQ(CTokenFloater::all()[0]->m_rect.left, 90);
    EXPECT_EQ(CTokenFloater::all()[0]->m_rect.top, 95);

    CDrag fromMap;
    fromMap.m_token = m_map.addToken(m_picture, 5, 5, -1, false, true);
    ASSERT_NE(fromMap.m_token, nullptr);
    EXPECT_TRUE(dropTokenOnDesktop(UiPoint{200, 50}, &fromMap));
    EXPECT_EQ(CTokenFloater::all().size(), 2u);
    EXPECT_TRUE(m_map.getTokens().empty());
}

// A picture the resource registry replaces (its file changed) is replaced wherever it is shown: on the
// floaters, on the placed tokens and in the token values of the database.
TEST_F(TokenFloaterInstallTest, APictureTheRegistryReplacesIsReplacedOnFloatersTokensAndValues)
{
    CDrag fromBag;
    fromBag.m_prototype = m_picture;
    ASSERT_TRUE(dropTokenOnDesktop(UiPoint{100, 100}, &fromBag));
    CTokenInstance* placed = m_map.addToken(m_picture, 5, 5, -1, false, true);
    ASSERT_NE(placed, nullptr);
    CTokenValue value(nullptr);
    value.setPrototype("tokens/shared/a.png");
    ASSERT_EQ(value.getPrototype(), m_picture.get());

    CDataFile file;
    file.setContents(makePng(8, 8, white));
    auto replacement = std::make_shared<CTokenPrototype>("tokens/shared/a.png", &file);
    gAssetManager.registerTokenPrototype("tokens/shared/a.png", replacement, true);
    EXPECT_EQ(CTokenFloater::all()[0]->getPrototype(), replacement.get());
    EXPECT_EQ(placed->getPrototype(), replacement.get());
    EXPECT_EQ(value.getPrototype(), replacement.get());
}
