// The "anchored" test ruleset (data/test/anchored/base.xml) as the drawing tests load it: a fresh script
// state, a 640 x 480 client, the ruleset's two frames made here and found through the render services,
// and its window classes read and prepared. The tests register the control creators themselves.
#pragma once

#include "support/SeamRecorders.h"

#include <optional>

class CAnchoredRulesetContent
{
public:
    // Fails the running test when base.xml cannot be read.
    void load();
    void unload();

private:
    std::optional<CInputHostRecorder> m_inputHost;
    std::optional<CRenderServicesRecorder> m_render;
};
