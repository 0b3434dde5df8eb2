// What the host's login gate asks of the running session: whether the game is played alone, the campaign's
// password, who holds a name's seat and from where, why a name may not log in, and a held seat's key.
#pragma once

#include "protocol/LoginGate.h"

#include <string>

class CSessionLoginFacts final : public ILoginFacts
{
public:
    bool isPlayedAlone() const override;
    bool isCampaignPassword(const std::string& password) const override;
    ESeat seatOf(const std::string& name, const std::string& address) const override;
    ENameRefusal whyNameRefused(const std::string& name, const std::string& address) const override;
    ESeatKey seatKeyOf(const std::string& name, const std::string& key) const override;
};
