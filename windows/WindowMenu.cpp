// The window's radial menu and its commands, and sharing a window with the other users of a session.
#include "windows/WindowInstance.h"

#include "base/Session.h"
#include "database/DataBaseNode.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "windows/Cursor.h"
#include "windows/DesktopPanel.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

#include <initializer_list>

namespace
{
// These numbers are handed to the menu items and select the case in onMenuCommand. Lock and unlock
// share one number, as do minimize and restore, because the handler toggles the current state.
enum EWindowCommand : int
{
    kCommandClose = 1,
    kCommandShare = 2,
    kCommandDelete = 3,
    kCommandCloseForAll = 4,
    kCommandMinimize = 5,
    kCommandLock = 6,
    kCommandResetPosition = 7,
};

// The ruleset's string resource of that key, else the built-in text.
std::string menuLabel(const std::string& key, const char* fallback)
{
    // Without a desktop host there is nothing to ask, and an empty resource counts as missing, so
    // both cases use the built-in text.
    std::string text = desktopHostSeam().get() ? desktopHostSeam()->getStringResource(key) : std::string();
    return text.empty() ? fallback : text;
}

// The first name of the list that is a registered icon; the last one when none is.
std::string pickIcon(std::initializer_list<const char*> names)
{
    // The list must not be empty, since the last name is returned without being looked up.
    for (const char* name : names)
    {
        if (findWindowIcon(name))
            return name;
    }
    return *(names.end() - 1);
}
} // namespace

// The name sent to other users: the class's share name, or its own name when none is set.
std::string CWindowInstance::getShareClassName() const
{
    if (!m_class)
        return std::string();
    return m_class->m_shareName.empty() ? m_class->m_name : m_class->m_shareName;
}

// On the host a null user means everyone. Handlers run along the way may destroy controls or this
// window, so both are held by references that are checked again after each call.
void CWindowInstance::share(CNetUser* user)
{
    const CMouseTargetRef self = ref();
    // The data go first, so that they are there when the window opens on the other side.
    if (m_boundNode)
        m_boundNode->sendToUser(user, false);
    // Collected before the first handler runs, so that changes to m_controls cannot disturb the
    // loop. A control that has gone gives null and is passed over.
    std::vector<CMouseTargetRef> controls;
    for (CWindowControl* control : m_controls)
        controls.push_back(control->ref());
    for (const CMouseTargetRef& r : controls)
    {
        if (auto* control = static_cast<CWindowControl*>(r.get()))
            control->onWindowShared();
        if (!self.get())
            return;
    }
    const bool host = CNetManager::isHost();
    sendShareMessage(host ? user : nullptr);
    // Only the host notes who received the window. isSharedWithArrival compares these names, so a
    // user who leaves and returns under the same name is recognised.
    if (host && user)
        m_sharedWithUsers.insert(user->getName());
    else if (host)
        m_sharedWithEveryone = true;
    m_shared = true;
    // Fired once the share state is complete, and nothing in this method touches the window
    // afterwards.
    fireScriptEvent("onShare", false);
}

// The message name depends on the sender's role, the fields do not: class name, record path,
// width, height. The reader has to take them in this order. The path is empty for a window without
// a record.
void CWindowInstance::sendShareMessage(CNetUser* user) const
{
    CNetMessage message(CNetManager::isHost() ? "WINCR" : "WINBQ");
    message.writeString(getShareClassName());
    message.writeString(m_nodePath);
    message.writeInt(m_rect.right - m_rect.left);
    message.writeInt(m_rect.bottom - m_rect.top);
    CNetManager::send(message, user);
}

// The window must still be open, must not belong to a panel, and must have been shared with
// everyone or with this user's name. Without a record path that is enough; otherwise the record's
// present access decides as well.
bool CWindowInstance::isSharedWithArrival(const CNetUser& user) const
{
    if (!m_shared || m_softClosed || m_closing || m_panel ||
        (!m_sharedWithEveryone && m_sharedWithUsers.count(user.getName()) == 0))
        return false;
    if (m_nodePath.empty())
        return true;
    // A record taken back from the user (or made private again) since the share keeps its window from them.
    return m_boundNode && (m_boundNode->isPublic() || m_boundNode->isHolder(&user));
}

// A child window gets its topmost parent's menu, to which this window then adds its own items. An
// empty menu on a panel is deleted here and null is returned, so callers must expect null.
CRadialMenu* CWindowInstance::openRadialMenu()
{
    CRadialMenu* menu = addRadialMenuItems(createRadialMenu());
    if (menu && m_panel && menu->isEmpty())
    {
        delete menu;
        return nullptr;
    }
    return menu;
}

// Slots have fixed roles: 0 for closing and locking, 1 for resetting or minimizing, 2 for
// deleting, 6 for sharing. Building the menu also brings the window to the front.
CRadialMenu* CWindowInstance::createRadialMenu()
{
    // The content of a subwindow or a window list entry offers its container's menu.
    if (m_parent)
        return m_parent->createRadialMenu();
    gWindowStack.bringWindowToFront(this);
    auto* menu = new CRadialMenu;
    const intptr_t self = mouseTargetItemData(this);
    const bool host = CNetManager::isHost();
    const bool playerControl = m_class && m_class->m_playerControl;
    const bool writable = m_boundNode && m_boundNode->isWritable();

    // The close item: the host closes a shared window for everyone; a client cannot close a window the
    // host shared with it.
    auto addCloseItem = [&](CRadialMenu* into, int slot)
    {
        if (host && m_shared && !playerControl)
            into->setItem(slot, "closeremote", kCommandCloseForAll,
                          menuLabel("windowcloseremote", "Close For All"), self, false);
        else if (!host && m_shared && !playerControl)
            return;
        else
            into->setItem(slot, "close", kCommandClose, menuLabel("windowclose", "Close Window"), self,
                          false);
    };

    // A locked panel offers only the unlock item in slot 0, so it has to be unlocked before it can
    // be closed from here. An unlocked, closable one needs both choices and gets a submenu.
    if (m_panel && m_panel->m_dynamic)
    {
        if (m_panel->m_locked)
            menu->setItem(0, "unlock", kCommandLock, menuLabel("windowunlock", "Unlock Position"), self,
                          false);
        else if (m_closable)
        {
            if (CRadialMenu* submenu = menu->addSubmenu(0, pickIcon({"windowclosemenu", "lock"}),
                                                        menuLabel("windowclosemenu", "Close or Lock"), false))
            {
                submenu->setItem(0, "lock", kCommandLock, menuLabel("windowlock", "Lock Position"), self,
                                 false);
                addCloseItem(submenu, 1);
            }
        }
        else
            menu->setItem(0, "lock", kCommandLock, menuLabel("windowlock", "Lock Position"), self, false);
    }
    else if (!m_panel && m_closable)
        addCloseItem(menu, 0);

    // Resetting and minimizing share slot 1, and a moved, unlocked panel gives the reset item
    // priority.
    if (m_panel && m_panel->m_dynamic && !m_panel->m_locked && m_panel->m_moved)
        menu->setItem(1, pickIcon({"windowsizereset", "restore"}), kCommandResetPosition,
                      menuLabel("windowsizereset", "Reset Position"), self, false);
    else if (m_minimizable)
    {
        if (m_minimized)
            menu->setItem(1, "restore", kCommandMinimize, menuLabel("windowrestore", "Restore"), self, false);
        else
            menu->setItem(1, "minimize", kCommandMinimize, menuLabel("windowminimize", "Minimize"), self,
                          false);
    }

    // A client may share only a player-controlled window whose record it can write.
    if (m_sharable && (host || (playerControl && writable)))
    {
        // Only the label changes for a window already shared; the command is the same and sends
        // the record and the window again.
        const bool update = host && m_shared;
        menu->setItem(6, pickIcon({"windowshare", "broadcast"}), kCommandShare,
                      update ? menuLabel("windowshareupdate", "Update Shared Sheet")
                             : menuLabel("windowshare", "Share Sheet"),
                      self, false);
    }

    // Write access is required in both cases. The host also needs a record path unless the class
    // is player-controlled, and a client needs such a class. The command sits in a submenu, so
    // deleting takes a second, confirming choice.
    if (m_class && !m_class->m_noDelete && writable && ((host && !m_nodePath.empty()) || playerControl))
    {
        const std::string icon = pickIcon({"windowdelete", "delete"});
        if (CRadialMenu* submenu =
                menu->addSubmenu(2, icon, menuLabel("windowdelete", "Delete Record"), false))
            submenu->setItem(0, icon, kCommandDelete, menuLabel("deleteconfirm", "Confirm Delete"), self,
                             false);
    }

    // A minimized window is its icon: the menu opens around it.
    if (m_minimized && minimizeIcon())
        menu->setFixedCenter(m_rect.left + (m_rect.right - m_rect.left) / 2,
                             m_rect.top + (m_rect.bottom - m_rect.top) / 2);
    return menu;
}

// The base class adds its items first and its result replaces the pointer, so the menu is tested
// for null before the registered items follow.
CRadialMenu* CWindowInstance::addRadialMenuItems(CRadialMenu* menu)
{
    menu = IMouseTarget::addRadialMenuItems(menu);
    if (menu && !m_menuItems.empty())
        addRegisteredMenuItems(menu, m_menuItems);
    return menu;
}

// The main conditions are tested again here, because sharing, rights or the panel's state may have
// changed while the menu was open.
void CWindowInstance::onMenuCommand(int itemId)
{
    const bool host = CNetManager::isHost();
    const bool playerControl = m_class && m_class->m_playerControl;
    switch (itemId)
    {
    case kCommandClose:
        // A shared window that is not player-controlled ignores the plain close; the host closes
        // it through kCommandCloseForAll instead.
        if (!m_shared || playerControl)
            close(EWindowClose::kNormal);
        break;
    case kCommandShare:
        share(nullptr);
        break;
    case kCommandDelete:
        if (m_boundNode && m_boundNode->isWritable() && (host || playerControl))
            m_boundNode->remove(ERemoveFlags::Send, 3);
        break;
    case kCommandCloseForAll:
        if (host)
            close(EWindowClose::kForAllUsers);
        break;
    case kCommandMinimize:
    {
        const UiPoint point = mouseCursor().getPosition();
        toggleMinimized(&point);
        break;
    }
    case kCommandLock:
        if (m_panel)
        {
            m_panel->m_locked = !m_panel->m_locked;
            fireScriptEvent("onLockChanged", true);
        }
        break;
    case kCommandResetPosition:
        if (m_panel && m_panel->m_moved)
        {
            hostInvalidateAll();
            // The moved mark and the stored position are dropped before the panels are laid out,
            // so the pass no longer finds this panel marked as moved.
            m_panel->m_moved = false;
            gWindowStack.forgetWindowPosition(this);
            // Laying the panels out again puts the window and its controls back at the defined place.
            gWindowStack.layoutPanels();
            m_updated = true;
        }
        break;
    default:
        break;
    }
}
