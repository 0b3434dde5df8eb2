// What the chat asks of the session above it: who the local user speaks as (the current identity with
// its label and mood), the names of the users taking part, and where the host's chat log goes. The
// identity and session subsystems answer; app/ installs it.
#pragma once

#include "base/Seam.h"

#include <string>
#include <vector>

class IChatSession
{
public:
    virtual ~IChatSession() = default;
    // False when the local user has no current identity.
    virtual bool getCurrentIdentity(std::string& label, std::string& mood) = 0;
    virtual void setCurrentIdentityMood(const std::string& mood) = 0;
    // The local user and every identity owner, sorted, without duplicates.
    virtual std::vector<std::string> activeUserNames() = 0;
    // The campaign folder's "chatlog.html"; empty without a campaign.
    virtual std::string chatLogPath() = 0;
};

inline CSeam<IChatSession>& chatSessionSeam()
{
    static CSeam<IChatSession> seam;
    return seam;
}

// The current identity through the seam; false without one (or without the seam).
inline bool currentChatIdentity(std::string& label, std::string& mood)
{
    return chatSessionSeam().get() && chatSessionSeam()->getCurrentIdentity(label, mood);
}
