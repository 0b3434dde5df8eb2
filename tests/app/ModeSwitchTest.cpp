// The host's clean-up of the campaign's temporary image layers when a session ends.
#include "app/ModeSwitch.h"
#include "base/Globals.h"
#include "base/Session.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

// Runs the clean-up in each session mode over one set of files, and checks that only a host
// removes the mask and drawing layers while the look-alike files stay.
TEST(ModeSwitch, HostDeletesOnlyTheTemporaryLayerFiles)
{
    CTempDir dir;
    const std::string oldDataDir = gDataDir;
    gDataDir = dir.path();
    gSession.setCampaign("Camp", "Camp");
    const std::string temp = "campaigns/Camp/temp/";
    for (const char* name :
         {"mask_1.png", "drawing_2.png", "notes.txt", ".mask_hidden.png", "mask_dir/x.png"})
        dir.write(temp + name, "x");
    struct SCase
    {
        ENetMode mode;
        bool deleted;
    } cases[] = {{kNetModeLocal, false}, {kNetModeClient, false}, {kNetModeHost, true}};
    // The host case has to be last: the files are written once, and the earlier modes must still
    // find them.
    for (const SCase& c : cases)
    {
        gSession.setNetMode(c.mode);
        deleteTemporaryLayerFiles();
        EXPECT_EQ(std::filesystem::exists(dir.file(temp + "mask_1.png")), !c.deleted) << c.mode;
        EXPECT_EQ(std::filesystem::exists(dir.file(temp + "drawing_2.png")), !c.deleted) << c.mode;
    }
    // These lack the layer prefix, start with a dot, or lie in a subfolder, and survive even the
    // host's run.
    for (const char* kept : {"notes.txt", ".mask_hidden.png", "mask_dir/x.png"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(temp + kept))) << kept;
    gSession = CSession();
    gDataDir = oldDataDir;
}
