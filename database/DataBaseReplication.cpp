// The sending side of node replication. The database messages are not built yet: every sender makes its
// checks and returns, so nothing leaves the process. The message layer fills these bodies.
#include "database/DataBaseNode.h"

#include "network/NetManager.h"

int CDataBaseNode::sendToUser(CNetUser* /*user*/, bool /*headerOnly*/)
{
    if (m_removing || m_insideDeletion || !CNetManager::isNetworked())
        return 0;
    return 0;
}

void CDataBaseNode::sendToHolders(CNetUser* /*skip*/, bool /*headerOnly*/)
{
    if (!CNetManager::isHost())
        return;
}

void CDataBaseNode::sendDelete(CNetUser* /*sender*/)
{
    if (m_insideDeletion || m_moduleFlags || !CNetManager::isNetworked())
        return;
}

void CDataBaseNode::sendDeleteToConnectedUser(CNetUser* /*user*/)
{
}

void CDataBaseNode::sendDeleteToConnectedUsersExcept(CNetUser* /*except*/)
{
}
