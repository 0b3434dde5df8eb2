// The image control's radial menu as a plan of entries: what the map offers a user in its current
// state (host or client, tools, layers, grid, links, pointers), built before any icon or label is looked
// up, and the ids of the commands with the ones that only the host carries out.
#pragma once

#include "images/ImageTool.h"

#include <string>
#include <vector>

class CRadialMenu;

// One pointer type of the control's definition, as the menu offers it.
struct SPointerMenuType
{
    std::string icon;
    std::string label;
};

struct SImageMenuState
{
    bool host = false;
    EImageCursorMode mode = EImageCursorMode::kNone;
    bool drawingLocked = false;
    bool hasDrawingLayer = false;
    bool hasBasePicture = false;
    // The base picture at the current zoom is wider or taller than the control.
    bool pictureExceedsView = false;
    bool hasMask = false;
    bool hasGrid = false;
    int gridType = 0;
    int gridToolType = 0;
    int snapMode = 0;
    bool linksShown = true;
    bool clientViewOn = false;
    // The window's own menu had its share item (id 2) in slot 6.
    bool windowShareInSlot6 = false;
    std::vector<SPointerMenuType> pointerTypes;
    bool hasPointers = false;
    bool pointerHovered = false;
};

struct SImageMenuEntry
{
    // Slots of the sub-menus that lead to the entry, from the main menu; empty for the main menu.
    std::vector<int> path;
    int slot = 0;
    bool submenu = false;
    std::string labelKey;
    std::string defaultLabel;
    std::vector<std::string> icons;
    int id = 0;
    bool replace = false;
    // The item's data names the control (the share and link items).
    bool controlData = false;
};

enum EImageMenuCommand : int
{
    kImageMenuShare = 2,
    kImageMenuPreload = 10,
    kImageMenuDrawing = 11,
    kImageMenuClearDrawing = 12,
    kImageMenuEnableMask = 13,
    kImageMenuDeleteMask = 14,
    kImageMenuGrid = 15,
    kImageMenuMaskMode = 17,
    kImageMenuLinks = 18,
    kImageMenuNavigator = 19,
    kImageMenuDrawingLock = 20,
    kImageMenuDrawErase = 21,
    kImageMenuClientViewLock = 22,
    kImageMenuClientViewSync = 23,
    kImageMenuDeleteLink = 30,
    kImageMenuLinkPublic = 31,
    kImageMenuAllLinksPublic = 32,
    kImageMenuLinkPrivate = 33,
    kImageMenuAllLinksPrivate = 34,
    kImageMenuExpandUp = 40,
    kImageMenuExpandRight = 41,
    kImageMenuExpandDown = 42,
    kImageMenuExpandLeft = 43,
    kImageMenuGridSquare = 51,
    kImageMenuGridHex = 52,
    kImageMenuSnap = 53,
    kImageMenuSelectMode = 60,
    kImageMenuTargetMode = 70,
    kImageMenuPointerFirst = 1001,
    kImageMenuPointerLast = 1005,
    kImageMenuRemovePointers = 1010,
    kImageMenuRemovePointer = 1011,
};

class CImageMenu
{
public:
    // The entries the control adds to its window's menu, in the order they are added.
    static std::vector<SImageMenuEntry> mainEntries(const SImageMenuState& state);
    // The menu over a link (host only).
    static std::vector<SImageMenuEntry> linkEntries(bool linkPublic);
    // Commands that a client hands on to the window instead of carrying them out.
    static bool isHostOnly(int id);
    // Adds the entries to a menu with labels from the ruleset's string resources and the first
    // registered icon of each list; itemData goes with the entries that name the control.
    static void apply(CRadialMenu& menu, const std::vector<SImageMenuEntry>& entries, intptr_t itemData);
};
