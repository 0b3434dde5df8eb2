// The program's own cursors (arrow 155, hand 156, drag 157) and the sizing cursors as SDL cursors. Video
// drivers without cursors (dummy, offscreen) skip the test; ctest also runs it under Xvfb when present.
#include "platform/Cursor.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <set>

namespace
{
TEST(CursorShapeTest, OwnAndSizingCursorsAreMadeOnceEach)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << "no video: " << SDL_GetError();
    if (!qmplat::setCursorShape(155))
    {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        GTEST_SKIP() << "the video driver has no cursors: " << SDL_GetError();
    }
    SDL_Cursor* arrow = SDL_GetCursor();
    std::set<SDL_Cursor*> made{arrow};
    for (int shape : {156, 157, 32642, 32643, 32644, 32645})
    {
        EXPECT_TRUE(qmplat::setCursorShape(shape)) << shape << ": " << SDL_GetError();
        EXPECT_EQ(qmplat::currentCursorShape(), shape);
        EXPECT_TRUE(made.insert(SDL_GetCursor()).second) << shape << " shares a cursor";
    }
    // Shapes are made once and kept; an unknown number shows the arrow picture.
    EXPECT_TRUE(qmplat::setCursorShape(155));
    EXPECT_EQ(SDL_GetCursor(), arrow);
    EXPECT_TRUE(qmplat::setCursorShape(1));
    EXPECT_EQ(made.count(SDL_GetCursor()), 0u);
    qmplat::freeCursors();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace
