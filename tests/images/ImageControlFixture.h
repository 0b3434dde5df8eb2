// Image controls in windows: the controls fixture with the image value and the image control registered,
// the indicator icons a map's definition names, and the network role switched as a session would.
#pragma once

#include "base/Session.h"
#include "controls/ControlsTestSupport.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "protocol/NetManager.h"

class CImageControlFixture : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        registerImageValue();
        setControlCreator("imagecontrol", &CImageControl::create);
        for (const char* icon : {"ia", "il", "iz", "is", "ig"})
            addIcon(icon, 8, 8);
    }

    static void setRole(ENetMode mode)
    {
        CNetManager::setHasSession(false);
        gSession.setNetMode(mode);
        CNetManager::setHasSession(mode != kNetModeNone);
    }
};
