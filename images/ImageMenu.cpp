/*
 * Builds a map's radial menu in two stages. mainEntries and linkEntries turn the state they are
 * given into a flat list of entries; apply then walks that list once, resolves icons and labels
 * through gAssetManager and puts the entries into a CRadialMenu. An entry names its parent by the
 * slots that lead there, so a sub-menu has to stand in the list before whatever goes inside it.
 * isHostOnly works apart from the list, on command ids alone.
 */
#include "images/ImageMenu.h"

#include "content/AssetManager.h"
#include "windows/RadialMenu.h"

#include <map>

namespace
{
// Slots of the main menu's sub-menus, which double as the first step of an entry's path: {kLayers,
// 2} is the sub-menu in slot 2 of the one in slot 3. Changing a value moves the sub-menu and its
// contents together.
constexpr int kDrawing = 4;
constexpr int kSharing = 6;
constexpr int kLayers = 3;
constexpr int kSelection = 5;
constexpr int kPointers = 7;

// Appends to a vector it only refers to, so the vector must outlive it; both builders declare the
// two side by side.
class CEntryList
{
public:
    explicit CEntryList(std::vector<SImageMenuEntry>& out) : m_out(out) {}

    void item(std::vector<int> path, int slot, const char* key, const char* label,
              std::vector<std::string> icons, int id, bool controlData = false)
    {
        SImageMenuEntry entry;
        entry.path = std::move(path);
        entry.slot = slot;
        entry.labelKey = key;
        entry.defaultLabel = label;
        entry.icons = std::move(icons);
        entry.id = id;
        entry.controlData = controlData;
        m_out.push_back(std::move(entry));
    }

    // Goes through item with id 0, since a sub-menu carries no command, and then marks the entry
    // that call has just put at the back.
    void submenu(std::vector<int> path, int slot, const char* key, const char* label,
                 std::vector<std::string> icons, bool replace = false)
    {
        item(std::move(path), slot, key, label, std::move(icons), 0);
        m_out.back().submenu = true;
        m_out.back().replace = replace;
    }

private:
    std::vector<SImageMenuEntry>& m_out;
};
} // namespace

std::vector<SImageMenuEntry> CImageMenu::mainEntries(const SImageMenuState& s)
{
    std::vector<SImageMenuEntry> entries;
    CEntryList add(entries);
    const bool drawingMode = s.mode == EImageCursorMode::kDraw || s.mode == EImageCursorMode::kErase;
    const bool maskMode = s.mode == EImageCursorMode::kMask || s.mode == EImageCursorMode::kUnmask;

    // The host gets this sub-menu even while the drawing is locked, because the unlock item and
    // the other host items further down are placed in it. A client with a locked drawing gets
    // none.
    if (s.host || !s.drawingLocked)
    {
        add.submenu({}, kDrawing, "imagedrawingmenu", "Drawing", {"drawingmenu", "edit"});
        // Slot 4 enters or leaves drawing mode under one command id, and slot 6 swaps between
        // drawing and erasing under another. The ids don't tell the direction; it follows from the
        // current mode.
        if (drawingMode)
            add.item({kDrawing}, 4, "imagedrawingeditoff", "Exit Drawing Mode",
                     {"drawingeditoff", "stopedit"}, kImageMenuDrawing);
        if (s.mode == EImageCursorMode::kDraw)
            add.item({kDrawing}, 6, "iamgedrawingerasestroke", "Erase", {"erasestroke"}, kImageMenuDrawErase);
        if (s.mode == EImageCursorMode::kErase)
            add.item({kDrawing}, 6, "imagedrawingstroke", "Draw", {"drawingstroke", "edit"},
                     kImageMenuDrawErase);
        if (!drawingMode)
            add.item({kDrawing}, 4, "imagedrawingediton", "Enter Drawing Mode", {"drawingediton", "edit"},
                     kImageMenuDrawing);
    }
    if (!s.host)
    {
        // Clients get the pointer sub-menu here and the host gets it at the end of the other
        // branch, so it exists for both before the pointer items below are added.
        add.submenu({}, kPointers, "imagepointermenu", "Pointers", {"pointer"});
    }
    else
    {
        add.submenu({}, kSharing, "imageviewmenu", "Sharing", {"imageviewmenu", "broadcast"}, true);
        // The Sharing sub-menu goes into slot 6 with replace set, the very slot where the window's
        // own share item may have been. That item is offered again one level down, with the same
        // id 2.
        if (s.windowShareInSlot6)
            add.item({kSharing}, 6, "windowshare", "Share Sheet", {"broadcast"}, kImageMenuShare, true);
        add.item({kSharing}, 0, "imageviewsend", "Preload Image", {"send"}, kImageMenuPreload);
        if (s.clientViewOn)
        {
            add.item({kSharing}, 5, "imageviewupdate", "Update Client View", {"imageviewupdate", "shuffle"},
                     kImageMenuClientViewSync);
            add.item({kSharing}, 4, "imageviewunlock", "Unlock Client View", {"imageviewunlock", "unlock"},
                     kImageMenuClientViewLock);
        }
        else
        {
            add.item({kSharing}, 5, "imageviewsynch", "Synch Client View", {"imageviewsynch", "shuffle"},
                     kImageMenuClientViewSync);
            add.item({kSharing}, 4, "imageviewlock", "Lock Client View", {"imageviewlock", "lock"},
                     kImageMenuClientViewLock);
        }

        add.submenu({}, kLayers, "imagelayers", "Layers", {"layers"});
        if (s.hasBasePicture && s.pictureExceedsView)
            add.item({kLayers}, 0, "imagegoto", "Navigator", {"goto"}, kImageMenuNavigator);
        // With a mask, slot 1 toggles mask mode and slot 2 deletes. With only a base picture, slot
        // 2 offers to enable a mask. With neither, both slots stay empty.
        if (s.hasMask)
        {
            if (maskMode)
                add.item({kLayers}, 1, "imagemaskeditoff", "Exit Mask Mode", {"maskeditoff"},
                         kImageMenuMaskMode);
            else
                add.item({kLayers}, 1, "imagemaskediton", "Enter Mask Mode", {"maskedit"},
                         kImageMenuMaskMode);
            // Deleting takes two steps: this entry is a sub-menu without a command, and only the
            // item inside it, at path {3, 2}, carries the delete id.
            add.submenu({kLayers}, 2, "imagemaskdelete", "Delete Mask", {"deletemask"});
            add.item({kLayers, 2}, 3, "deleteconfirm", "Confirm Delete", {"deletemask"},
                     kImageMenuDeleteMask);
        }
        else if (s.hasBasePicture)
        {
            add.item({kLayers}, 2, "imagemask", "Enable Mask", {"mask"}, kImageMenuEnableMask);
        }
        // An existing grid takes precedence over the tool type, which only picks the label and
        // icons for setting a new one. The command is the same in all three cases.
        if (s.hasGrid)
            add.item({kLayers}, 4, "imagegridoff", "Grid Off", {"gridoff"}, kImageMenuGrid);
        else if (s.gridToolType != 0)
            add.item({kLayers}, 4, "imagegridhex", "Set Hex Grid", {"gridhex", "grid"}, kImageMenuGrid);
        else
            add.item({kLayers}, 4, "imagegrid", "Set Grid", {"grid"}, kImageMenuGrid);
        // Types 1 and 2 offer the change to square and type 0 the change to hex; with another
        // value slot 5 stays empty.
        if (s.gridType == 1 || s.gridType == 2)
            add.item({kLayers}, 5, "imagegridchangesquare", "Change Grid to Square", {"gridchange", "grid"},
                     kImageMenuGridSquare);
        else if (s.gridType == 0)
            add.item({kLayers}, 5, "imagegridchangehex", "Change Grid to Hex", {"gridchange", "grid"},
                     kImageMenuGridHex);
        // Snap modes 2 and 3 count as on; other values get the item that turns snapping on.
        if (s.snapMode == 2 || s.snapMode == 3)
            add.item({kLayers}, 3, "imagegridsnapoff", "Snap to Grid Off", {"unlockgrid", "unlockdice"},
                     kImageMenuSnap);
        else
            add.item({kLayers}, 3, "imagegridsnapon", "Snap to Grid On", {"lockgrid", "lockdice"},
                     kImageMenuSnap);
        if (s.linksShown)
            add.item({kLayers}, 6, "imageshortcutsoff", "Disable Links", {"shortcutsoff"}, kImageMenuLinks);
        else
            add.item({kLayers}, 6, "imageshortcutson", "Enable Links", {"shortcutson"}, kImageMenuLinks);

        if (s.drawingLocked)
            add.item({kDrawing}, 2, "imagedrawingunlock", "Unlock Drawing Layer", {"unlockdrawing"},
                     kImageMenuDrawingLock);
        else
            add.item({kDrawing}, 2, "imagedrawinglock", "Lock Drawing Layer", {"lockdrawing"},
                     kImageMenuDrawingLock);
        if (s.hasDrawingLayer)
            add.item({kDrawing}, 5, "imagedrawingeraseall", "Clear Drawing", {"eraselayer"},
                     kImageMenuClearDrawing);
        // Expanding is offered only while no base picture is there. Slots 0, 2, 4 and 6 pair with
        // up, right, down and left, in the order of ids 40 to 43.
        if (!s.hasBasePicture)
        {
            add.submenu({kDrawing}, 1, "imagedrawingexpand", "Expand drawing", {"expanddrawing"});
            add.item({kDrawing, 1}, 0, "imagedrawingexpandup", "Expand up",
                     {"expanddrawingup", "expanddrawing"}, kImageMenuExpandUp);
            add.item({kDrawing, 1}, 2, "imagedrawingexpandright", "Expand right",
                     {"expanddrawingright", "expanddrawing"}, kImageMenuExpandRight);
            add.item({kDrawing, 1}, 4, "imagedrawingexpanddown", "Expand down",
                     {"expanddrawingdown", "expanddrawing"}, kImageMenuExpandDown);
            add.item({kDrawing, 1}, 6, "imagedrawingexpandleft", "Expand left",
                     {"expanddrawingleft", "expanddrawing"}, kImageMenuExpandLeft);
        }

        add.submenu({}, kSelection, "imageselectmenu", "Selection Modes",
                    {"imageselectmenu", "imageviewmenu", "broadcast"});
        add.item({kSelection}, 6, "imageselecttoken", "Token Select Mode",
                 {"imageselecttoken", "arrangegrid"}, kImageMenuSelectMode);
        add.item({kSelection}, 4, "imageselecttarget", "Token Target Mode",
                 {"imageselecttarget", "arrangegrid"}, kImageMenuTargetMode);
        add.submenu({}, kPointers, "imagepointermenu", "Pointers", {"pointer"});
    }

    // Without defined types a fixed set is offered. Its ids and slots agree with the table in the
    // other branch: id 1003 is the third type and sits in slot 6 either way.
    if (s.pointerTypes.empty())
    {
        add.item({kPointers}, 0, "imagepointerarrow", "Draw Arrow", {"pointer_arrow", "pointer"}, 1001);
        add.item({kPointers}, 5, "imagepointercone", "Draw Cone", {"pointer_cone"}, 1004);
        add.item({kPointers}, 6, "imagepointercircle", "Draw Circle", {"pointer_circle"}, 1003);
        add.item({kPointers}, 7, "imagepointersquare", "Draw Square", {"pointer_square"}, 1002);
    }
    else
    {
        // The table's length caps the list, so a sixth type is left out and the ids stay within
        // 1001 to 1005. Slots 1 and 2 are missing from it because the remove items below use them.
        constexpr int kTypeSlots[] = {0, 7, 6, 5, 4};
        for (size_t index = 0; index < s.pointerTypes.size() && index < std::size(kTypeSlots); ++index)
        {
            const SPointerMenuType& type = s.pointerTypes[index];
            // The empty key makes apply show the definition's own label without looking up a
            // string resource. The entry copies the text, so it doesn't depend on the state
            // afterwards.
            add.item({kPointers}, kTypeSlots[index], "", type.label.c_str(), {type.icon},
                     kImageMenuPointerFirst + int(index));
        }
    }
    if (s.hasPointers)
        add.item({kPointers}, 1, "imagepointerdeleteall", "Remove Pointers", {"deleteallpointers"},
                 kImageMenuRemovePointers);
    if (s.pointerHovered)
        add.item({kPointers}, 2, "imagepointerdeleteone", "Remove This", {"deletepointer"},
                 kImageMenuRemovePointer);
    return entries;
}

// Paths here start at the link menu's own root, so {0} is the delete sub-menu. Slot 5 acts on one
// link and slot 4 on all; linkPublic decides whether both offer to share or to make private.
std::vector<SImageMenuEntry> CImageMenu::linkEntries(bool linkPublic)
{
    std::vector<SImageMenuEntry> entries;
    CEntryList add(entries);
    add.submenu({}, 0, "imageshortcutdelete", "Delete Link", {"shortcutdelete", "delete"});
    add.item({0}, 6, "deleteconfirm", "Confirm Delete", {"shortcutdelete", "delete"}, kImageMenuDeleteLink);
    if (linkPublic)
    {
        add.item({}, 5, "linkprivate", "Make Link Private", {"linkprivate", "unshare"}, kImageMenuLinkPrivate,
                 true);
        add.item({}, 4, "linkprivateall", "Make All Link Private", {"linkprivateall", "unshare"},
                 kImageMenuAllLinksPrivate, true);
    }
    else
    {
        add.item({}, 5, "linkshare", "Make Link Shareable", {"linkshare", "broadcast"}, kImageMenuLinkPublic,
                 true);
        add.item({}, 4, "linkshareall", "Make All Links Shareable", {"linkshareall", "broadcast"},
                 kImageMenuAllLinksPublic, true);
    }
    return entries;
}

// The two ranges rely on the enum's numbering: 30 to 34 for links and 40 to 43 for expanding. A
// new id given a number inside them becomes host only without being listed. Ids not matched, such
// as kImageMenuDrawing, return false.
bool CImageMenu::isHostOnly(int id)
{
    switch (id)
    {
    case kImageMenuPreload:
    case kImageMenuClearDrawing:
    case kImageMenuEnableMask:
    case kImageMenuDeleteMask:
    case kImageMenuGrid:
    case kImageMenuDrawingLock:
    case kImageMenuClientViewLock:
    case kImageMenuClientViewSync:
    case kImageMenuGridSquare:
    case kImageMenuGridHex:
    case kImageMenuSnap:
        return true;
    default:
        return (id >= kImageMenuDeleteLink && id <= kImageMenuAllLinksPrivate) ||
               (id >= kImageMenuExpandUp && id <= kImageMenuExpandLeft);
    }
}

void CImageMenu::apply(CRadialMenu& menu, const std::vector<SImageMenuEntry>& entries, intptr_t itemData)
{
    // The sub-menus made here by their path; one that could not be placed drops what belongs in it.
    std::map<std::vector<int>, CRadialMenu*> made;
    // The empty path stands for the menu passed in, so top-level entries find their parent like
    // nested ones do.
    made[{}] = &menu;
    for (const SImageMenuEntry& entry : entries)
    {
        const auto parent = made.find(entry.path);
        // A parent is absent when it was itself skipped and null when addSubmenu returned none. If
        // {3} is null, the sub-menu {3, 2} is skipped and never recorded, so its confirm item is
        // skipped too.
        if (parent == made.end() || !parent->second)
            continue;
        // Only the first three names are considered. A single name bypasses the check and is taken
        // by the fallback below, which also uses the first name when the pick comes back empty.
        std::string icon =
            entry.icons.size() > 1
                ? gAssetManager.pickExistingIcon(entry.icons[0].c_str(), entry.icons[1].c_str(),
                                                 entry.icons.size() > 2 ? entry.icons[2].c_str() : nullptr)
                : std::string();
        if (icon.empty() && !entry.icons.empty())
            icon = entry.icons.front();
        const std::string label =
            entry.labelKey.empty()
                ? entry.defaultLabel
                : gAssetManager.getStringResourceOr(entry.labelKey.c_str(), entry.defaultLabel.c_str());
        // An entry's own path is its parent's path plus its slot: {3} and slot 2 give {3, 2}, the
        // key under which its children look it up.
        std::vector<int> path = entry.path;
        path.push_back(entry.slot);
        if (entry.submenu)
        {
            made[path] = parent->second->addSubmenu(entry.slot, icon, label, entry.replace);
        }
        else
        {
            parent->second->setItem(entry.slot, icon, entry.id, label, entry.controlData ? itemData : 0,
                                    entry.replace);
        }
    }
}
