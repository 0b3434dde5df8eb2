/*
 * Owns the user records in one process-wide map by name and hands out raw pointers to them.
 * Lookup, creation and deletion go through registry(): findOrCreate adds missing records,
 * getLocalUser calls it with the name held in gLocalUser, and deleteAll spares only connected
 * users, so pointers to other records die there.
 */
#include "network/core/NetUser.h"

#include "network/core/NetManager.h"
#include "platform/Socket.h"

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

CNetUser::CNetUser(std::string name) : m_name(std::move(name)) {}

CNetUser::~CNetUser() = default;

std::unique_ptr<qmplat::CConnection> CNetUser::takeConnection()
{
    return std::move(m_connection);
}

void CNetUser::setConnection(std::unique_ptr<qmplat::CConnection> connection)
{
    m_connection = std::move(connection);
}

CNetUser* CNetUser::findOrCreate(const std::string& name)
{
    if (name.empty())
        return nullptr;
    // operator[] adds an empty slot for a new name, and filling it through the reference registers
    // the record.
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
    // A data reload on the host clears the registry while users stay connected: those records live on.
    for (auto it = registry().begin(); it != registry().end();)
    {
        if (CNetManager::isConnectedUser(it->second.get()))
            ++it;
        else
            it = registry().erase(it);
    }
}
