// The set-up the screenshot tests of controls share, on the real OpenGL device: a script state and an
// input host with a client area of the given size and nothing to redraw; for a campaign, also a device
// of that size, a data folder of the test's own and an empty database. The window the test opens goes
// first when it is undone.
#pragma once

#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"

#include <memory>
#include <optional>
#include <string>

class CWindowInstance;

// Defines the window class the text gives (named "w") and opens a window of it; null when the text is
// refused.
std::unique_ptr<CWindowInstance> openTestWindowClass(const char* xml);

class CControlShotFixture : public CGlFixture
{
protected:
    enum class EShotData
    {
        None,
        Campaign,
    };

    // Call after CGlFixture::SetUp, only when m_ready.
    void startControls(int width, int height, EShotData data);
    // Undoes startControls: keyboard focus, the window, window classes, control creators, what
    // clearTestState clears, resources, the database, mouse state, input host and script state.
    void stopControls();
    // What the test set up besides, cleared after the control creators.
    virtual void clearTestState() {}

    void TearDown() override
    {
        if (m_ready)
            stopControls();
        CGlFixture::TearDown();
    }

    std::unique_ptr<CWindowInstance> m_window;
    CTempDir m_dir;
    std::optional<CInputHostRecorder> m_inputHost;

private:
    bool m_campaign = false;
    std::string m_oldDataDir;
};
