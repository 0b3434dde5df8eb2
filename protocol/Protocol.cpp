#include "protocol/Protocol.h"

#include "protocol/NetMessage.h"

const SProtocolCode* findProtocolCode(const CNetMessage& message)
{
    for (const SProtocolCode& entry : kProtocolCodes)
    {
        if (message.isCode(entry.code, int(CNetMessage::kCodeSize)))
            return &entry;
    }
    return nullptr;
}

const SProtocolCode* findProtocolCode(const std::string& code)
{
    for (const SProtocolCode& entry : kProtocolCodes)
    {
        if (code == entry.code)
            return &entry;
    }
    return nullptr;
}
