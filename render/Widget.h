// Widgets: small decorations that scripts put on a control or a token, an icon (CBitmapWidget) or a line
// of text (CTextWidget), each placed relative to its owner with an optional frame, colour, name and
// tooltip. The owner keeps them in a CWidgetContainer that draws them and finds the one under the mouse.
#pragma once

#include "base/Rect.h"
#include "render/DXCore.h"
#include "render/Frame.h"
#include "script/ScriptBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBitmap;
class CGraphics;
class CTextState;
class CWidgetContainer;

// Position flags: 1 top, 2 left, 4 right, 8 bottom, 0 centred; 16 asks setPlacement for a radial one.
constexpr int kWidgetTop = 1;
constexpr int kWidgetLeft = 2;
constexpr int kWidgetRight = 4;
constexpr int kWidgetBottom = 8;
constexpr int kWidgetRadial = 16;

// Flags from a position text: its substrings "top", "left", "bottom" and "right", combined.
int parseWidgetPosition(const char* text);

// The weak handle that a widget's script functions hold: a script block whose widget pointer the widget
// clears when it dies, so that functions kept by scripts (and "__gc") do nothing afterwards.
struct SWidgetHandle
{
    class CWidgetBase* widget;
};

class CWidgetBase : public CScriptBase, public CDXObject
{
public:
    CWidgetBase(CWidgetContainer* owner, const char* typeName);
    ~CWidgetBase() override;

    void releaseDeviceObjects() override;
    void restoreDeviceObjects() override {}
    virtual void drawContent(CGraphics& graphics, const RECT& content, const RECT* clip) = 0;
    virtual void getContentSize(int& width, int& height) const = 0;
    virtual void draw(CGraphics& graphics, const RECT& ownerRect, const RECT* clip);
    virtual void drawScaled(CGraphics& graphics, const RECT& ownerRect, float scale, const RECT* clip);

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;

    void invalidate();
    void setPlacement(int flags, int x, int y);
    bool containsPoint(int x, int y, const RECT& ownerRect) const;
    // The content rectangle placed on the owner (content size w by h, offset multiplied by scale).
    RECT placeRect(const RECT& ownerRect, int width, int height, float scale = 1.0f) const;

    CWidgetContainer* getOwner() const { return m_owner; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getTooltipText() const { return m_tooltip; }
    void setTooltipText(const std::string& text) { m_tooltip = text; }
    CFrame& frame() { return m_frame; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    int getPositionFlags() const { return m_positionFlags; }
    int getOffsetX() const { return m_offsetX; }
    int getOffsetY() const { return m_offsetY; }
    bool hasColor() const { return m_colorSet; }
    uint32_t getColor() const { return m_color; }
    void setColor(bool set, uint32_t argb)
    {
        m_colorSet = set;
        m_color = argb;
    }
    const CBitmap* getCachedPicture() const { return m_cached.get(); }

protected:
    // Clears the weak handle and tears the script face down; every destructor of a widget type runs it
    // first, while the whole object still exists.
    void teardownScript();

private:
    CWidgetContainer* m_owner;
    std::string m_name;
    std::string m_tooltip;
    CFrame m_frame;
    std::unique_ptr<CBitmap> m_cached;
    // Making the scaled picture failed: not tried again (nor logged again) on every frame until the
    // widget changes.
    bool m_cacheFailed = false;
    bool m_visible = true;
    int m_positionFlags = 0;
    int m_offsetX = 0;
    int m_offsetY = 0;
    bool m_colorSet = false;
    uint32_t m_color = 0;
    SWidgetHandle* m_handle = nullptr;
};

class CBitmapWidget : public CWidgetBase
{
public:
    explicit CBitmapWidget(CWidgetContainer* owner);
    ~CBitmapWidget() override;

    void drawContent(CGraphics& graphics, const RECT& content, const RECT* clip) override;
    void getContentSize(int& width, int& height) const override;
    void setBitmapByName(const char* name);
    // Looked up by name whenever it is needed: a portrait icon is dropped and made again as identities
    // come and go, so a kept pointer could outlive it.
    const CBitmap* getIcon() const;
    const std::string& getIconName() const { return m_iconName; }
    void setExplicitSize(bool on, int width = 0, int height = 0);
    void setCrop(bool on, int alignment = 0);

private:
    std::string m_iconName;
    bool m_explicitSize = false;
    unsigned m_width = 0;
    unsigned m_height = 0;
    bool m_crop = false;
    int m_cropAlignment = 0;
};

class CTextWidget : public CWidgetBase
{
public:
    explicit CTextWidget(CWidgetContainer* owner);
    ~CTextWidget() override;

    void drawContent(CGraphics& graphics, const RECT& content, const RECT* clip) override;
    void getContentSize(int& width, int& height) const override;
    void setFontByName(const char* name);
    void setText(const char* text);
    const std::string& getText() const { return m_text; }
    void setMaxWidth(int width) { m_maxWidth = width; }
    int getMaxWidth() const { return m_maxWidth; }
    CTextState* getFont() const { return m_font; }

private:
    int m_maxWidth = 0;
    std::string m_text;
    CTextState* m_font = nullptr;
};

class CWidgetContainer
{
public:
    CWidgetContainer() = default;
    virtual ~CWidgetContainer();
    CWidgetContainer(const CWidgetContainer&) = delete;
    CWidgetContainer& operator=(const CWidgetContainer&) = delete;

    virtual void ownerRedraw() = 0;

    void addWidget(CWidgetBase* widget);
    void removeWidget(CWidgetBase* widget);
    void destroyAllWidgets();
    void bringToFront(CWidgetBase* widget);
    void sendToBack(CWidgetBase* widget);
    void drawWidgets(CGraphics& graphics, const RECT& ownerRect, const RECT* clip);
    void drawWidgetsScaled(CGraphics& graphics, const RECT& ownerRect, float scale, const RECT* clip);
    CWidgetBase* widgetAt(int x, int y, const RECT& ownerRect) const;
    CWidgetBase* findWidgetByName(const std::string& name) const;
    CBitmapWidget* createBitmapWidget();
    CTextWidget* createTextWidget();
    // With the owner's method table on top of the stack: add or remove "addBitmapWidget",
    // "addTextWidget", "findWidget" and "getWidgets".
    void registerScriptMethods(lua_State* L);
    void unregisterScriptMethods(lua_State* L);

    const std::vector<CWidgetBase*>& widgets() const { return m_widgets; }
    CWidgetBase* getHoveredWidget() const { return m_hovered; }
    void setHoveredWidget(CWidgetBase* widget) { m_hovered = widget; }

protected:
    // Called after a widget was added or removed (an owner being destroyed no longer hears of it).
    virtual void widgetsChanged() {}

private:
    std::vector<CWidgetBase*> m_widgets;
    CWidgetBase* m_hovered = nullptr;
};
