#include "network/core/NetUser.h"

#include <map>
#include <memory>

CUser gLocalUser;

namespace
{
std::map<std::string, std::unique_ptr<CNetUser>>& registry()
{
    static std::map<std::string, std::unique_ptr<CNetUser>> users;
    return users;
}
} // namespace

CNetUser* CNetUser::findOrCreate(const std::string& name)
{
    if (name.empty())
        return nullptr;
    std::unique_ptr<CNetUser>& slot = registry()[name];
    if (!slot)
        slot = std::make_unique<CNetUser>(name);
    return slot.get();
}

CNetUser* CNetUser::find(const std::string& name)
{
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second.get();
}

CNetUser* CNetUser::getLocalUser()
{
    return findOrCreate(gLocalUser.getName());
}

void CNetUser::deleteAll()
{
    registry().clear();
}
