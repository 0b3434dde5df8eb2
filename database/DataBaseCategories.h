// Category operations on nodes named by path, singly, over lists of paths, and merged over the campaign
// and every module database. The node's own category operations are members of CDataBaseNode.
#pragma once

#include "database/DataBaseManager.h"

#include <cstdint>
#include <string>
#include <vector>

std::string getNodeDefaultChildCategory(const CDataBaseNode* node);
void setNodeDefaultChildCategory(CDataBaseNode* node, const std::string& name);
void addChildCategoryAtPath(const std::string& path, const std::string& name, uint32_t notifyFlags);
void addChildCategoryEntryAtPath(const std::string& path, const SChildCategoryEntry& entry,
                                 uint32_t notifyFlags);
// Adds the first free "<prefix> N" category (the prefix is the text resource "categoryprefix", else
// "Group"); the new name, or "" without a node.
std::string createNewChildCategory(const std::string& path);
const SChildCategoryEntry* findChildCategoryAtPath(const std::string& path, const std::string& name);
void collectChildCategoriesAtPath(const std::string& path, bool merge, ChildCategoryMap& collection);
void collectNodesChildCategories(const std::vector<std::string>& paths, bool merge,
                                 ChildCategoryMap& collection);
// The first occurrence of a name wins, icons included.
void mergeChildCategoryMaps(ChildCategoryMap& target, const ChildCategoryMap& source);
bool hasChildCategoryAtPath(const std::string& path, bool merge, const std::string& name);
bool nodesHaveChildCategory(const std::vector<std::string>& paths, bool merge, const std::string& name);
void removeChildCategoryAtPath(const std::string& path, bool merge, const std::string& name);
void removeNodesChildCategory(const std::vector<std::string>& paths, bool merge, const std::string& name);
void updateChildCategoryAtPath(const std::string& path, bool merge, const std::string& oldName,
                               const SChildCategoryEntry& entry);
void setChildCategoryBaseIconAtPath(const std::string& path, bool merge, const std::string& name,
                                    int32_t icon);
void setChildCategoryDecalIconAtPath(const std::string& path, bool merge, const std::string& name,
                                     int32_t icon);
void setNodesChildCategoryBaseIcon(const std::vector<std::string>& paths, bool merge, const std::string& name,
                                   int32_t icon);
void setNodesChildCategoryDecalIcon(const std::vector<std::string>& paths, bool merge,
                                    const std::string& name, int32_t icon);
void renameChildCategoryAtPath(const std::string& path, bool merge, const std::string& oldName,
                               const std::string& newName);
void renameNodesChildCategory(const std::vector<std::string>& paths, bool merge, const std::string& oldName,
                              const std::string& newName);
