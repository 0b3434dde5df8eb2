// Under a real OpenGL context: the hot-key bar along the bottom of the desktop with framed keys, their
// captions, filled slots (picture and label) and one label being edited with its caret. The picture is
// written beside the build for a person to look at, and a few pixels are checked.
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"

#include "io/DataNode.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "support/TestSupport.h"
#include "windows/DragDataSeam.h"
#include "windows/HotKeyBar.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTargetHost.h"

#include <map>
#include <optional>

namespace
{
constexpr int kWidth = 640;
constexpr int kHeight = 120;

// A filled key: a label and a picture.
class CPictureData : public IDragDropData
{
public:
    CPictureData(std::string label, std::shared_ptr<CBitmap> icon) : m_label(std::move(label)), m_icon(icon)
    {
    }
    std::string getType() const override { return "string"; }
    int pushScriptObject(lua_State*) override { return 0; }
    std::string getDescription() const override { return m_label; }
    void setDescription(const std::string& text) override { m_label = text; }
    const CBitmap* getIconBitmap() const override { return m_icon.get(); }
    std::unique_ptr<IDragDropData> copy() const override { return std::make_unique<CPictureData>(*this); }

private:
    std::string m_label;
    std::shared_ptr<CBitmap> m_icon;
};

class HotKeyBarScreenshotTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        attach(kWidth, kHeight);
        m_inputHost.emplace();
        m_inputHost->onInvalidateAll = [] {};
        m_inputHost->onInvalidateRect = [](const RECT&) {};
        CLogCapture quiet; // the fallback face is reported when the named file is missing
        SLogFont logFont;
        logFont.faceName = "DejaVu Sans";
        const std::pair<const char*, uint32_t> fonts[] = {{"hotkeytitle", 0xffffe080},
                                                          {"hotkeylabel", 0xffffffff}};
        for (const auto& [name, colour] : fonts)
        {
            auto font = std::make_shared<CTextState>();
            ASSERT_TRUE(font->createFromSystemFont("dejavu-not-shipped.ttf", logFont, 11));
            font->setColor(colour);
            m_fonts[name] = font;
        }
        m_frames["hotkey"] = makeTestFrame("hotkey", 0xff8090a0, 0xff283038);
        m_frames["hotkeytitle"] = makeTestFrame("hotkeytitle", 0xff604020, 0xff402010);
        m_render.emplace();
        m_render->onFindFont = [this](const std::string& name) -> CTextState*
        {
            const auto found = m_fonts.find(name);
            return found == m_fonts.end() ? nullptr : found->second.get();
        };
        m_render->onFindFrame = [this](const std::string& name) -> CBitmapFrame*
        {
            const auto found = m_frames.find(name);
            return found == m_frames.end() ? nullptr : found->second.get();
        };
        CDataNodePtr element =
            parseXmlText("<hotkeybar><location offset='4' height='52'/><frame name='hotkey'/>"
                         "<title><margin>4,4</margin><font>hotkeytitle</font><frame>hotkeytitle</frame>"
                         "<frameoffset>2,1,2,1</frameoffset></title><label><margin>3,36</"
                         "margin><font>hotkeylabel</font></label>"
                         "<iconmargins>14,10,14,18</iconmargins></hotkeybar>",
                         "hotkeybar.xml");
        ASSERT_TRUE(element);
        gHotKeyBar.parseDefinition(element);
    }
    void TearDown() override
    {
        if (m_ready)
        {
            gHotKeyBar.stopEditing();
            gHotKeyBar.clearSlots();
            gHotKeyBar.resetDefinition();
            setKeyboardFocusTarget(nullptr);
            m_render.reset();
            m_inputHost.reset();
        }
        CGlFixture::TearDown();
    }

    std::map<std::string, std::shared_ptr<CTextState>> m_fonts;
    std::map<std::string, std::unique_ptr<CBitmapFrame>> m_frames;
    std::optional<CRenderServicesRecorder> m_render;
    std::optional<CInputHostRecorder> m_inputHost;
};

TEST_F(HotKeyBarScreenshotTest, FilledKeysAndALabelBeingEdited)
{
    if (!m_ready)
        return;
    const std::pair<const char*, uint32_t> slots[] = {{"Attack", 0xffd03030},
                                                      {"Heal", 0xff30b040},
                                                      {"Sneak", 0xff3050e0},
                                                      {"Longsword of flames", 0xffe0b020}};
    for (int key = 0; key < 4; ++key)
        gHotKeyBar.setSlot(
            0, key,
            std::make_unique<CPictureData>(slots[key].first, makeSolidBitmap(24, 24, slots[key].second)));
    gHotKeyBar.setSlot(0, 9,
                       std::make_unique<CPictureData>("Perception", makeSolidBitmap(24, 24, 0xff9040c0)));
    gHotKeyBar.startEditing(0, 1);
    ASSERT_EQ(gHotKeyBar.editedSlot(), 1);

    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, kWidth, kHeight, 0xff203040, true);
    gHotKeyBar.draw(*g, kWidth, kHeight);
    gDXCore.endFrame();
    const std::vector<uint32_t> pixels = readPresented(kWidth, kHeight);
    savePng(pixels, kWidth, kHeight, std::string(QM_BINARY_DIR) + "/hotkey_bar.png");

    auto at = [&](int x, int y) { return pixels[size_t(y) * kWidth + size_t(x)] & 0xffffff; };
    const RECT bar = gHotKeyBar.m_rect;
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.top, 64);
    EXPECT_EQ(bar.right, 640);
    EXPECT_EQ(bar.bottom, 116);
    // Above the bar the desktop shows; the keys' frames border the bar.
    EXPECT_EQ(at(10, 40), 0x403020u);
    EXPECT_EQ(at(1, 90), 0x8090a0u);
    // Key 1's picture in the middle of its key (the first key's is red); the edited key shows no picture.
    const int keyWidth = kWidth / 12;
    EXPECT_EQ(at(keyWidth / 2, 84), 0xd03030u);
    EXPECT_NE(at(keyWidth + keyWidth / 2, 84), 0x30b040u);
    EXPECT_EQ(at(3 * keyWidth + keyWidth / 2, 84), 0xe0b020u);
    // An empty key shows only its frame's middle.
    EXPECT_EQ(at(6 * keyWidth + keyWidth / 2, 84), 0x283038u);
    // The caret of the edited label: a white line somewhere on the label row of key 1.
    bool caret = false;
    for (int x = keyWidth + 3; x < 2 * keyWidth - 3 && !caret; ++x)
        caret = at(x, bar.top + 36 + 2) == 0xffffffu;
    EXPECT_TRUE(caret);
}
} // namespace
