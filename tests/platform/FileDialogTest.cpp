// The open and save dialogs as the program runs them: a dialog program on the PATH (here a stand-in for
// zenity that answers with file names and notes its arguments).
#include "platform/FileDialog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace qmplat;

namespace
{
class FileDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        m_path = path ? path : "";
        setenv("PATH", (m_dir.path() + "bin:" + m_path).c_str(), 1);
        m_previous = setFileDialogHandler(nullptr);
    }
    void TearDown() override
    {
        setenv("PATH", m_path.c_str(), 1);
        setFileDialogHandler(m_previous);
    }

    // A zenity that writes its arguments, one a line, and answers with the lines.
    void answerWith(const std::string& lines)
    {
        m_dir.write("answer.txt", lines);
        m_dir.write("bin/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_dir.file("arguments.txt") +
                                      "'\ncat '" + m_dir.file("answer.txt") + "'\n");
        chmod(m_dir.file("bin/zenity").c_str(), 0755);
    }

    CTempDir m_dir;
    std::string m_path;
    FileDialogHandler m_previous = nullptr;
};
} // namespace

// Regression: the dialog's answers were turned into 8-bit text, so a file named outside ASCII was one the
// file system does not have ("Drachenh\xF6hle.png", "??.png"); and the folder it opened at went the other
// way. Paths go both ways as the file system's bytes.
TEST_F(FileDialogTest, PathsAreTheFileSystemsBytesBothWays)
{
    const std::string folder = m_dir.path() + "j\xC3\xB6rg/";
    const std::vector<std::string> chosen = {folder + "Drachenh\xC3\xB6hle.png", folder + "\xE6\x97\xA5.png",
                                             folder + "latin\xF6.png"};
    answerWith(chosen[0] + "\n" + chosen[1] + "\n" + chosen[2] + "\n");
    SFileDialogRequest request;
    request.multiple = true;
    request.initialName = folder + "*.png";
    request.filters.push_back({"Bilder (\xE4)", "*.png"});
    std::vector<std::string> paths;
    int error = 0;
    ASSERT_EQ(showFileDialog(request, paths, error), EFileDialogResult::kChosen);
    EXPECT_EQ(paths, chosen);
    const std::string arguments = m_dir.read("arguments.txt");
    EXPECT_NE(arguments.find("--filename=" + folder + "*.png\n"), std::string::npos) << arguments;
    // The filter's description is the program's text, which the dialog reads as UTF-8.
    EXPECT_NE(arguments.find("--file-filter=Bilder (\xC3\xA4) | *.png\n"), std::string::npos) << arguments;
}
