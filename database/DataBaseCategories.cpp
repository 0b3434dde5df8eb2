/*
 * Lists, adds, renames and removes the child categories of nodes and changes their icons. Paths
 * are resolved from the campaign root, and a merged call repeats the work for the plain path and
 * the same path in each module database. Removal and update keep one order: members are moved
 * first with notify flags 0, then the category entry and the default change, and notices go out
 * last, when the data agrees. Renames and icon changes both end in updateChildCategoryAtPath, and
 * the functions taking several paths loop over the single-path ones.
 */
#include "database/DataBaseCategories.h"

#include "database/DataBaseHost.h"
#include "database/DataBaseNode.h"

namespace
{
CDataBaseNode* nodeAt(const std::string& path)
{
    return gCampaignRoot->findNodeByPath(path, false);
}

std::string withoutModule(const std::string& path)
{
    // Without an '@', find gives npos and substr returns the whole path; "npc.list@Book" becomes
    // "npc.list".
    return path.substr(0, path.find('@'));
}

// Runs the operation for the campaign path and then for the path in every module database.
template <typename F> void forEachMergedPath(const std::string& path, F f)
{
    std::string plain = withoutModule(path);
    f(plain);
    // The names are copied first because f can trigger handlers, and a change to gModuleRoots
    // during the loop would break its iteration.
    std::vector<std::string> modules;
    for (const auto& [name, root] : gModuleRoots)
        modules.push_back(name);
    for (const std::string& module : modules)
        f(plain + "@" + module);
}

// The node's children whose category is the name, in name order.
std::vector<std::string> childrenInCategory(CDataBaseNode* node, const std::string& name)
{
    std::vector<std::string> names;
    for (CDataBaseNode* child : node->children())
        if (child->getCategory() == name)
            names.push_back(child->getName());
    return names;
}

void fireCategoryChanges(CDataBaseNode* node, const std::vector<std::string>& names)
{
    // Each child is searched for again by name, since a handler called for an earlier one may have
    // deleted it.
    for (const std::string& name : names)
        if (CDataBaseNode* child = node->findChild(name))
            child->fireCategoryChange(kNotifyDefault);
}
} // namespace

std::string getNodeDefaultChildCategory(const CDataBaseNode* node)
{
    return node ? node->getDefaultChildCategory() : std::string();
}

void setNodeDefaultChildCategory(CDataBaseNode* node, const std::string& name)
{
    if (node && node->isOwner())
        gDataBaseManager.setDefaultChildCategory(node, name);
}

void addChildCategoryAtPath(const std::string& path, const std::string& name, uint32_t notifyFlags)
{
    addChildCategoryEntryAtPath(path, SChildCategoryEntry{name, 0, 0}, notifyFlags);
}

void addChildCategoryEntryAtPath(const std::string& path, const SChildCategoryEntry& entry,
                                 uint32_t notifyFlags)
{
    if (CDataBaseNode* node = nodeAt(path))
        node->addChildCategory(entry, notifyFlags);
}

std::string createNewChildCategory(const std::string& path)
{
    CDataBaseNode* node = nodeAt(path);
    if (!node)
        return std::string();
    std::string prefix = dataBaseHostSeam()->getStringResource("categoryprefix");
    if (prefix.empty())
        prefix = "Group";
    std::string name;
    // Takes the lowest free number: with "Group 1" and "Group 3" present, the new category is
    // "Group 2".
    for (int number = 1;; ++number)
    {
        name = prefix + " " + std::to_string(number);
        if (!node->hasChildCategory(name))
            break;
    }
    node->addChildCategory(SChildCategoryEntry{name, 0, 0}, kNotifyDefault);
    return name;
}

const SChildCategoryEntry* findChildCategoryAtPath(const std::string& path, const std::string& name)
{
    CDataBaseNode* node = nodeAt(path);
    return node ? node->findChildCategory(name) : nullptr;
}

void collectChildCategoriesAtPath(const std::string& path, bool merge, ChildCategoryMap& collection)
{
    // Each database fills a map of its own, because the unmerged call may overwrite the map it is
    // given. The campaign path comes first, so its entries win over those of modules.
    if (merge)
    {
        forEachMergedPath(path,
                          [&collection](const std::string& each)
                          {
                              ChildCategoryMap own;
                              collectChildCategoriesAtPath(each, false, own);
                              mergeChildCategoryMaps(collection, own);
                          });
        return;
    }
    CDataBaseNode* node = nodeAt(path);
    if (!node)
        return;
    if (const ChildCategoryMap* map = gDataBaseManager.getChildCategories(node); map && !map->empty())
        collection = *map;
    // A node that exists always yields an entry under the empty name, even when it has no
    // categories; a missing node adds nothing.
    collection.try_emplace(std::string(), SChildCategoryEntry{});
}

void collectNodesChildCategories(const std::vector<std::string>& paths, bool merge,
                                 ChildCategoryMap& collection)
{
    for (const std::string& path : paths)
    {
        ChildCategoryMap own;
        collectChildCategoriesAtPath(path, merge, own);
        mergeChildCategoryMaps(collection, own);
    }
}

void mergeChildCategoryMaps(ChildCategoryMap& target, const ChildCategoryMap& source)
{
    // try_emplace leaves a name that is already present alone, so the first source merged decides
    // the icons.
    for (const auto& [name, entry] : source)
        target.try_emplace(name, entry);
}

bool hasChildCategoryAtPath(const std::string& path, bool merge, const std::string& name)
{
    if (!merge)
    {
        CDataBaseNode* node = nodeAt(path);
        return node && node->hasChildCategory(name);
    }
    bool found = false;
    // Once found is true the remaining lookups are skipped, though the walk over the paths itself
    // goes on.
    forEachMergedPath(path, [&](const std::string& each)
                      { found = found || hasChildCategoryAtPath(each, false, name); });
    return found;
}

bool nodesHaveChildCategory(const std::vector<std::string>& paths, bool merge, const std::string& name)
{
    for (const std::string& path : paths)
        if (hasChildCategoryAtPath(path, merge, name))
            return true;
    return false;
}

void removeChildCategoryAtPath(const std::string& path, bool merge, const std::string& name)
{
    if (merge)
    {
        forEachMergedPath(path,
                          [&name](const std::string& each) { removeChildCategoryAtPath(each, false, name); });
        return;
    }
    CDataBaseNode* node = nodeAt(path);
    // In a merged call this test runs for each database separately, so paths without an owned node
    // are passed over and the others are still handled.
    if (!node || !node->isOwner())
        return;
    CNodeBusy busy(node);
    // Members are noted before the category goes, as they are needed again for the notices. The
    // empty name has no members to move, because moving them to the empty category would change
    // nothing.
    std::vector<std::string> members =
        name.empty() ? std::vector<std::string>() : childrenInCategory(node, name);
    for (const std::string& member : members)
        if (CDataBaseNode* child = node->findChild(member))
            child->setCategory(std::string(), 0);
    bool removed = node->removeChildCategory(name, 0);
    // A default that still named the removed category would send new children to an entry that no
    // longer exists.
    if (removed && node->getDefaultChildCategory() == name)
        gDataBaseManager.setDefaultChildCategory(node, std::string());
    // Sent only now, so handlers see the members, the category list and the default in their final
    // state.
    fireCategoryChanges(node, members);
    if (removed)
        node->notifyChildCategoriesChanged(kNotifyDefault);
}

void removeNodesChildCategory(const std::vector<std::string>& paths, bool merge, const std::string& name)
{
    for (const std::string& path : paths)
        removeChildCategoryAtPath(path, merge, name);
}

void updateChildCategoryAtPath(const std::string& path, bool merge, const std::string& oldName,
                               const SChildCategoryEntry& entry)
{
    // An entry with no name and both icons 0 holds nothing worth keeping, so it is a request to
    // remove. It is tested before merge because the removal handles merged paths itself.
    if (entry.name.empty() && entry.base == 0 && entry.decal == 0)
    {
        removeChildCategoryAtPath(path, merge, oldName);
        return;
    }
    if (merge)
    {
        forEachMergedPath(path, [&](const std::string& each)
                          { updateChildCategoryAtPath(each, false, oldName, entry); });
        return;
    }
    CDataBaseNode* node = nodeAt(path);
    if (!node || !node->isOwner())
        return;
    CNodeBusy busy(node);
    // A change of icons alone keeps the name, so no child has to move and no child gets a notice.
    bool renamed = oldName != entry.name;
    std::vector<std::string> members =
        renamed ? childrenInCategory(node, oldName) : std::vector<std::string>();
    for (const std::string& member : members)
        if (CDataBaseNode* child = node->findChild(member))
            child->setCategory(entry.name, 0);

    bool updated = node->hasChildCategory(oldName);
    if (updated)
    {
        // Removed even when the name stays the same; otherwise the add below would find the old
        // entry in the way of the new icons.
        node->removeChildCategory(oldName, 0);
        // Moving the members may have added the new name already, with icons 0: the entry's icons win.
        if (!node->addChildCategory(entry, 0) && !entry.name.empty())
            if (const SChildCategoryEntry* present = node->findChildCategory(entry.name))
                if (present->base != entry.base || present->decal != entry.decal)
                {
                    // The entry is written straight into the map here, bypassing addChildCategory,
                    // so the node has to be marked as modified by hand.
                    node->markModified();
                    gDataBaseManager.childCategoriesFor(node)[entry.name] = entry;
                }
        // The default follows the rename, so new children keep landing in the same category.
        if (renamed && node->getDefaultChildCategory() == oldName)
            gDataBaseManager.setDefaultChildCategory(node, entry.name);
    }
    fireCategoryChanges(node, members);
    if (updated)
        node->notifyChildCategoriesChanged(kNotifyDefault);
}

namespace
{
void setIconAtPath(const std::string& path, bool merge, const std::string& name, int32_t icon, bool base)
{
    // The lookup uses the path exactly as given, even for a merged call: if the category is
    // missing there, no database is changed.
    const SChildCategoryEntry* found = findChildCategoryAtPath(path, name);
    if (!found || (base ? found->base : found->decal) == icon)
        return;
    // A copy is needed because the update removes the old entry, which found points to. It also
    // carries the other icon along unchanged.
    SChildCategoryEntry entry = *found;
    (base ? entry.base : entry.decal) = icon;
    updateChildCategoryAtPath(path, merge, name, entry);
}
} // namespace

void setChildCategoryBaseIconAtPath(const std::string& path, bool merge, const std::string& name,
                                    int32_t icon)
{
    setIconAtPath(path, merge, name, icon, true);
}

void setChildCategoryDecalIconAtPath(const std::string& path, bool merge, const std::string& name,
                                     int32_t icon)
{
    setIconAtPath(path, merge, name, icon, false);
}

void setNodesChildCategoryBaseIcon(const std::vector<std::string>& paths, bool merge, const std::string& name,
                                   int32_t icon)
{
    for (const std::string& path : paths)
        setChildCategoryBaseIconAtPath(path, merge, name, icon);
}

void setNodesChildCategoryDecalIcon(const std::vector<std::string>& paths, bool merge,
                                    const std::string& name, int32_t icon)
{
    for (const std::string& path : paths)
        setChildCategoryDecalIconAtPath(path, merge, name, icon);
}

void renameChildCategoryAtPath(const std::string& path, bool merge, const std::string& oldName,
                               const std::string& newName)
{
    // Equal names must stop here: the update would take them for an icon change and set both icons
    // to 0. An empty new name turns into a removal there.
    if (oldName != newName)
        updateChildCategoryAtPath(path, merge, oldName, SChildCategoryEntry{newName, 0, 0});
}

void renameNodesChildCategory(const std::vector<std::string>& paths, bool merge, const std::string& oldName,
                              const std::string& newName)
{
    for (const std::string& path : paths)
        renameChildCategoryAtPath(path, merge, oldName, newName);
}
