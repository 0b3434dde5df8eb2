// What the node database asks of the layers above it: text resources of the loaded content, the image
// update folders after a campaign load, and switching the campaign to another ruleset. app/ installs the
// implementation.
#pragma once

#include <string>

class IDataBaseHost
{
public:
    virtual ~IDataBaseHost() = default;
    // A text resource of the loaded content; empty when it has none.
    virtual std::string getStringResource(const std::string& name) = 0;
    // Refreshes the image update folders from the campaign database just loaded.
    virtual void updateImageFolders() = 0;
    // Makes the ruleset the session's and asks for the ruleset to be reloaded (convertCampaign).
    virtual void switchRuleset(const std::string& ruleset) = 0;
};

// Returns the previous host.
IDataBaseHost* setDataBaseHost(IDataBaseHost* host);
IDataBaseHost* dataBaseHost();
