// The circular context menu: a hub and up to eight slots around it (0 up, then clockwise), each a command
// item or a sub-menu that opens around its slot's icon with a back slot pointing to its parent.
#pragma once

#include "windows/MouseTarget.h"

#include <cstdint>
#include <string>
#include <vector>

class CBitmap;
class CGraphics;

enum ERadialSlot
{
    kRadialUp = 0,
    kRadialUpRight = 1,
    kRadialRight = 2,
    kRadialDownRight = 3,
    kRadialDown = 4,
    kRadialDownLeft = 5,
    kRadialLeft = 6,
    kRadialUpLeft = 7,
};

class CRadialMenu
{
public:
    CRadialMenu();
    virtual ~CRadialMenu();
    CRadialMenu(const CRadialMenu&) = delete;
    CRadialMenu& operator=(const CRadialMenu&) = delete;

    // Item data naming a mouse target is its serial (mouseTargetItemData), never its address.
    bool setItem(int slot, const std::string& iconName, int itemId, const std::string& label,
                 intptr_t itemData, bool replace);
    // Takes ownership of the sub-menu; a refused one is deleted.
    bool setSubmenu(int slot, const std::string& iconName, CRadialMenu* submenu, const std::string& label,
                    bool replace);
    CRadialMenu* addSubmenu(int slot, const std::string& iconName, const std::string& label, bool replace);
    void setBackSlot(int slot);
    void setCenterOffset(int x, int y);
    void setFixedCenter(int x, int y);
    bool hasFixedCenter() const { return m_hasFixedCenter; }
    UiPoint getFixedCenter() const { return m_fixedCenter; }
    UiPoint getSlotOffset(int slot) const;
    // Index 0-31: ids, data, icons, sub-menus (eight each).
    intptr_t getSlotValue(int index) const;
    bool isEmpty() const;
    int slotAt(int dx, int dy) const;
    void accumulateExtent(int x, int y, RECT& rect) const;
    void draw(CGraphics& graphics, int x, int y);
    void drawLabel(CGraphics& graphics, int cx, int cy);
    int trackMouse(UiPoint center, UiPoint mouse);
    int select(UiPoint center, UiPoint mouse, std::vector<int>& path, intptr_t& itemData);

    const std::string& getLabel(int slot) const { return m_labels[slot]; }
    const std::string& getTitle() const { return m_title; }
    int getBackSlot() const { return m_backSlot; }
    CRadialMenu* getOpenSubmenu() const { return m_openSubmenu; }
    UiPoint getCenterOffset() const { return m_centerOffset; }
    // The label the menu shows for a mouse point (slot label, or the title over the hub); empty for none.
    std::string labelAt(int cx, int cy, UiPoint mouse) const;

    // The label font and frame are looked up on every draw, so a reload has nothing to make the menu forget.
    static void resetLabelStyle() {}

private:
    void openSubmenu(int slot);

    int m_itemIds[8] = {};
    intptr_t m_itemData[8] = {};
    CBitmap* m_icons[8] = {};
    CRadialMenu* m_submenus[8] = {};
    std::string m_labels[8];
    std::string m_title;
    CBitmap* m_hubIcon = nullptr;
    bool m_hubLooked = false;
    int m_radius = 80;
    int m_hitRadius = 30;
    UiPoint m_centerOffset;
    bool m_hasFixedCenter = false;
    UiPoint m_fixedCenter;
    CRadialMenu* m_openSubmenu = nullptr;
    int m_backSlot = -2;
    // The label last shown for a mouse move without the button.
    std::string m_trackedLabel;
};

int pointDistance(int x1, int y1, int x2, int y2);

// The frame "mini_name" (offset 7, 0, 7, 0) drawn around a label box.
void drawRadialLabelFrame(CGraphics& graphics, const RECT& box);

// Replaces the icon lookup (the resource registry's icons by default); tests install their own.
using RadialIconLookup = CBitmap* (*)(const std::string& name);
void setRadialIconLookup(RadialIconLookup lookup);
// The icon a menu item of that name shows; none when it is missing.
CBitmap* findRadialMenuIcon(const std::string& name);
// Replaces the test of the right mouse button (the key state by default).
using RadialButtonState = bool (*)();
void setRadialButtonState(RadialButtonState state);
