// What the node database asks of the layers above it: text resources and ruleset releases of the loaded
// content, the image update folders after a campaign load, switching the campaign to another ruleset, and
// the controls and saved window views that show nodes. app/ installs the implementation.
#pragma once

#include "base/Seam.h"

#include <cstdint>
#include <string>

class CDataBaseNode;
class CWindowControl;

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
    // The release of a ruleset known to the ruleset registry; false for an unknown one.
    virtual bool findRulesetRelease(const std::string& name, int32_t& release) = 0;
    // A control bound to a node hears that the node's value changed.
    virtual void notifyBoundControl(CWindowControl* control) = 0;
    // The window stack forgets the saved view of a node that goes.
    virtual void forgetNodeView(CDataBaseNode* node) = 0;
};

CSeam<IDataBaseHost>& dataBaseHostSeam();
