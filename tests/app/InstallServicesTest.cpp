// The start-up wiring leaves no seam empty, and an empty one is reported by name.
#include "app/InstallServices.h"
#include "io/DataFile.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(InstallServicesTest, StartUpFillsEverySeam)
{
    installServices();
    EXPECT_EQ(missingServices(), std::vector<std::string>{});
}

TEST(InstallServicesTest, AnEmptySeamIsNamed)
{
    installServices();
    IContentFileSource* installed = setContentFileSource(nullptr);
    std::vector<std::string> missing = missingServices();
    setContentFileSource(installed);
    EXPECT_EQ(missing, std::vector<std::string>{"contentFileSource"});
}
