// A test fixture for windows and events without a display: SDL's dummy video driver, started once for
// the suite through the program's own start-up (the same hints the program sets).
#pragma once

#include "platform/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class CDummyVideoTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::string error;
        ASSERT_TRUE(qmplat::initVideo(error)) << error;
    }
    static void TearDownTestSuite() { qmplat::shutdownVideo(); }
};
