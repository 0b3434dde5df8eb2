#include "io/Registry.h"
#include "app/Console.h"
#include "app/Settings.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "io/SettingsStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mkdir(m_dir.file("etc").c_str(), 0700);
        useFiles(true);
    }
    void TearDown() override
    {
        setRegistryFiles(m_dir.file("none/a"), m_dir.file("none/b"), m_dir.file("none/c"));
    }

    // The system file is writable when its folder exists; else the overlay takes machine writes.
    void useFiles(bool systemWritable)
    {
        setRegistryFiles(m_dir.file(systemWritable ? "etc/settings.xml" : "missing/settings.xml"),
                         m_dir.file("config/machine.xml"), m_dir.file("config/settings.xml"));
    }
    // Forgets what was loaded, as a new start of the program does.
    void restart(bool systemWritable = true) { useFiles(systemWritable); }

    CTempDir m_dir;
    CLogCapture m_log;
};
} // namespace

TEST_F(RegistryTest, RoundTripsValuesSubKeysAndDeletions)
{
    writeRegistryDword("ScaleUI", 150, 100);
    writeRegistryString("WindowPos", "10,20,300,200");
    writeUserRegistryString("LastUsername", "", "Gr\xe9ta & \"Co\" <x>\n");
    writeUserRegistryString("Entry", "Connections\\Recent", "host:1802");
    writeUserRegistryDword("DiceColor", 0xFF2A0071u, 0xFF2A0070u);
    restart();

    EXPECT_EQ(readRegistryDword("ScaleUI", 100), 150u);
    EXPECT_EQ(readRegistryString("WindowPos"), "10,20,300,200");
    EXPECT_EQ(readUserRegistryString("lastusername", ""), "Gr\xe9ta & \"Co\" <x>\n");
    EXPECT_EQ(readUserRegistryString("Entry", "connections\\recent"), "host:1802");
    EXPECT_EQ(readUserRegistryString("Entry", ""), "");
    EXPECT_EQ(readUserRegistryDword("DiceColor", 1), 0xFF2A0071u);

    // Writing the default (or an empty text) deletes the value from both keys.
    writeRegistryDword("ScaleUI", 100, 100);
    writeRegistryString("WindowPos", "");
    writeUserRegistryDword("DiceColor", 0xFF2A0070u, 0xFF2A0070u);
    writeUserRegistryString("Entry", "Connections\\Recent", "");
    restart();
    EXPECT_EQ(readRegistryDword("ScaleUI", 100), 100u);
    EXPECT_EQ(readRegistryString("WindowPos"), "");
    EXPECT_EQ(readUserRegistryDword("DiceColor", 7), 7u);
    EXPECT_EQ(readUserRegistryString("Entry", "Connections\\Recent"), "");
    EXPECT_EQ(m_dir.read("config/settings.xml").find("host:1802"), std::string::npos);
    EXPECT_EQ(m_dir.read("config/settings.xml").find("ScaleUI"), std::string::npos);
    EXPECT_EQ(m_dir.read("etc/settings.xml").find("ScaleUI"), std::string::npos);
    EXPECT_TRUE(m_log.lines().empty());
}

// Settings files written by the store's earlier writer, byte for byte: every text reads back as it was
// (runs of blanks, blanks at the ends, references of bytes outside printable ASCII), and writing the file
// again gives the same bytes.
TEST_F(RegistryTest, FilesOfTheEarlierWriterReadBackExactly)
{
    const std::string userFile =
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
        "<settings>\n"
        "\t<value name=\"CommandLineParameters\" type=\"string\">  p2001  --p2002-- </value>\n"
        "\t<value name=\"DiceColor\" type=\"dword\">4281991281</value>\n"
        "\t<value name=\"Empty\" type=\"string\"></value>\n"
        "\t<value name=\"LastUsername\" type=\"string\">Gr&#233;ta &#38; &#34;Co&#34; "
        "&#60;x&#62;&#10;it's</value>\n"
        "\t<value name=\"Max\" type=\"dword\">4294967295</value>\n"
        "\t<value name=\"Tabbed\" type=\"string\">a&#9;b&#13;&#10;c</value>\n"
        "\t<key name=\"Connections\">\n"
        "\t\t<key name=\"R&#233;cent\">\n"
        "\t\t\t<value name=\"Entry\" type=\"string\">host:1802</value>\n"
        "\t\t</key>\n"
        "\t</key>\n"
        "</settings>\n";
    mkdir(m_dir.file("config").c_str(), 0700);
    m_dir.write("config/settings.xml", userFile);
    m_dir.write("etc/settings.xml", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<settings>\n"
                                    "\t<value name=\"ScaleUI\" type=\"dword\">150</value>\n</settings>\n");
    m_dir.write("config/machine.xml", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<settings>\n"
                                      "\t<value name=\"ScaleUI\" type=\"deleted\"></value>\n</settings>\n");
    restart();

    struct Case
    {
        const char* subKey;
        const char* name;
        ERegistryType type;
        uint32_t number;
        std::string text;
    } cases[] = {
        {"", "CommandLineParameters", kRegistryString, 0, "  p2001  --p2002-- "},
        {"", "DiceColor", kRegistryDword, 0xFF3A0071u, ""},
        {"", "Empty", kRegistryString, 0, ""},
        {"", "LastUsername", kRegistryString, 0, "Gr\xe9ta & \"Co\" <x>\nit's"},
        {"", "Max", kRegistryDword, 0xFFFFFFFFu, ""},
        {"", "Tabbed", kRegistryString, 0, "a\tb\r\nc"},
        {"Connections\\R\xe9"
         "cent",
         "Entry", kRegistryString, 0, "host:1802"},
    };
    for (const Case& c : cases)
    {
        SRegistryValue value;
        ASSERT_TRUE(registryRead(kRegistryUser, c.subKey, c.name, value)) << c.name;
        EXPECT_EQ(value.type, c.type) << c.name;
        EXPECT_EQ(value.number, c.number) << c.name;
        EXPECT_EQ(value.text, c.text) << c.name;
    }
    // The overlay's deletion hides the system file's value.
    SRegistryValue deleted;
    EXPECT_FALSE(registryRead(kRegistryMachine, "", "ScaleUI", deleted));
    EXPECT_NE(m_dir.read("etc/settings.xml").find("ScaleUI"), std::string::npos);

    ASSERT_TRUE(registryWriteDword(kRegistryUser, "", "Max", 0xFFFFFFFFu));
    EXPECT_EQ(m_dir.read("config/settings.xml"), userFile);
    EXPECT_TRUE(m_log.lines().empty());

    // A text of white space alone survives a write and a new start as well.
    ASSERT_TRUE(registryWriteString(kRegistryUser, "", "Blank", " \t\n "));
    restart();
    SRegistryValue blank;
    ASSERT_TRUE(registryRead(kRegistryUser, "", "Blank", blank));
    EXPECT_EQ(blank.text, " \t\n ");
}

TEST_F(RegistryTest, MachineKeyIsReadFirst)
{
    registryWriteString(kRegistryMachine, "", "DataDir", "/machine");
    registryWriteString(kRegistryUser, "", "DataDir", "/user");
    registryWriteString(kRegistryUser, "", "CommandLineParameters", "c");
    registryWriteString(kRegistryMachine, "", "Mixed", "text");
    registryWriteDword(kRegistryUser, "", "Mixed", 5);
    registryWriteDword(kRegistryMachine, "", "Number", 9);
    registryWriteString(kRegistryUser, "", "Number", "x");

    EXPECT_EQ(readRegistryString("DataDir"), "/machine");
    EXPECT_EQ(readRegistryString("CommandLineParameters"), "c");
    EXPECT_EQ(readRegistryString("Number"), "");  // a number where a text is read: empty, no fallback
    EXPECT_EQ(readRegistryDword("Mixed", 1), 5u); // a text where a number is read: the user key's number
    EXPECT_EQ(readRegistryDword("", 3), 3u);
    EXPECT_EQ(readRegistryString(""), "");
}

// Where the system file cannot be written, machine writes land in the user's overlay copy, which
// hides the system values it replaces or deletes.
TEST_F(RegistryTest, OverlayTakesMachineWritesWhenSystemFileIsNotWritable)
{
    registryWriteDword(kRegistryMachine, "", "ScaleUI", 200);
    registryWriteDword(kRegistryMachine, "", "WindowFullScreen", 1);
    registryWriteString(kRegistryMachine, "", "DataDir", "/srv/data");
    std::string systemFile = m_dir.read("etc/settings.xml");
    setRegistryMachineReadOnly(true);
    restart();
    EXPECT_EQ(readRegistryDword("ScaleUI", 100), 200u);
    writeRegistryDword("ScaleUI", 150, 100);
    writeRegistryDword("WindowFullScreen", 0, 0);
    restart();
    EXPECT_EQ(readRegistryDword("ScaleUI", 100), 150u);
    EXPECT_EQ(readRegistryDword("WindowFullScreen", 0), 0u);
    EXPECT_EQ(readRegistryString("DataDir"), "/srv/data");
    EXPECT_EQ(m_dir.read("etc/settings.xml"), systemFile);

    writeRegistryString("DataDir", "/mine");
    EXPECT_EQ(readRegistryString("DataDir"), "/mine");
    // Deleting a value of the system file records the deletion in the overlay.
    registryDelete(kRegistryMachine, "", "ScaleUI");
    restart();
    SRegistryValue value;
    EXPECT_FALSE(registryRead(kRegistryMachine, "", "ScaleUI", value));
    EXPECT_EQ(readRegistryDword("ScaleUI", 100), 150u); // the user key's value
    EXPECT_EQ(readRegistryString("DataDir"), "/mine");
    setRegistryMachineReadOnly(false);
    EXPECT_EQ(m_dir.read("etc/settings.xml"), systemFile);
}

// The machine-wide file once came out readable by its owner alone (the temporary file's rights), which
// hid every machine setting from the other users. A file that exists keeps its rights.
TEST_F(RegistryTest, FileRightsAfterAWrite)
{
    auto mode = [this](const char* name)
    {
        struct stat st;
        return stat(m_dir.file(name).c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    writeRegistryDword("ScaleUI", 150, 100);
    EXPECT_EQ(mode("etc/settings.xml"), 0644);
    EXPECT_EQ(mode("config/settings.xml"), 0600);
    chmod(m_dir.file("etc/settings.xml").c_str(), 0640);
    writeRegistryDword("ScaleUI", 125, 100);
    EXPECT_EQ(mode("etc/settings.xml"), 0640);
}

// A second copy of the program (a host and a client on one machine) writes the same file: each write
// starts from what is on disk, so neither drops the other's values, and reads see them.
TEST_F(RegistryTest, ValuesOfAnotherProcessSurviveAWrite)
{
    writeUserRegistryString("LastUsername", "", "first");
    std::string file = m_dir.read("config/settings.xml");
    size_t end = file.find("</settings>");
    ASSERT_NE(end, std::string::npos);
    m_dir.write("config/settings.xml",
                file.substr(0, end) +
                    "\t<value name=\"LastSession\" type=\"string\">other</value>\n</settings>\n");
    EXPECT_EQ(readUserRegistryString("LastSession", ""), "other");
    writeUserRegistryString("LastLocalRuleset", "", "mine");
    restart();
    EXPECT_EQ(readUserRegistryString("LastUsername", ""), "first");
    EXPECT_EQ(readUserRegistryString("LastSession", ""), "other");
    EXPECT_EQ(readUserRegistryString("LastLocalRuleset", ""), "mine");
}

TEST_F(RegistryTest, OverlayWithoutSystemFolder)
{
    restart(false);
    writeRegistryDword("ScaleUI", 125, 100);
    restart(false);
    EXPECT_EQ(readRegistryDword("ScaleUI", 100), 125u);
    EXPECT_NE(m_dir.read("config/machine.xml").find("ScaleUI"), std::string::npos);
    struct stat st;
    EXPECT_NE(stat(m_dir.file("missing").c_str(), &st), 0);
}

// A damaged settings file is reported and kept aside; it is never overwritten by the next write.
TEST_F(RegistryTest, MalformedFileIsLoggedAndKept)
{
    const char* cases[] = {
        "<settings><value name=\"a\" type=\"dword\">12</settings>",
        "<settings><value name=\"a\" type=\"dword\">twelve</value></settings>",
        "<other/>",
        "<settings><value name=\"a\" type=\"string\">&bogus;</value></settings>",
        "",
    };
    for (const char* bad : cases)
    {
        m_dir.write("config/settings.xml", bad);
        m_log.clear();
        restart();
        EXPECT_EQ(readUserRegistryString("a", ""), "") << bad;
        if (*bad)
        {
            EXPECT_TRUE(m_log.contains("Runtime Error: Unable to read settings file (" +
                                       m_dir.file("config/settings.xml")))
                << bad;
            EXPECT_EQ(m_dir.read("config/settings.xml.broken"), bad);
        }
        writeUserRegistryString("b", "", "new");
        if (*bad)
        {
            EXPECT_EQ(m_dir.read("config/settings.xml.broken"), bad);
        }
    }
}

TEST_F(RegistryTest, ParseCommandLine)
{
    struct Case
    {
        const char* commandLine;
        const char* extra;
        int port;
    } cases[] = {
        {"-p2000 /c", "p3000", 3000},
        {"p0 p-5 pabc", "", 1802},
        {"p2000x", "", 2000},
        {"  p2001  --p2002--", "", 2002},
        {"p99999999999999999999", "", 1802},
        {"P2000 x", "", 1802},
        {"p65535", "", 65535},
        {"p70000", "", 1802},
    };
    for (const Case& c : cases)
    {
        gGamePort = 1802;
        writeRegistryString("CommandLineParameters", c.extra);
        parseCommandLine(c.commandLine);
        EXPECT_EQ(gGamePort, c.port) << c.commandLine;
    }
    gFullScreenOption = gFullRedrawOption = false;
    writeRegistryString("CommandLineParameters", "");
    parseCommandLine("/f -r");
    EXPECT_TRUE(gFullScreenOption);
    EXPECT_TRUE(gFullRedrawOption);
    gFullScreenOption = gFullRedrawOption = false;
    gGamePort = 1802;
    setConsoleAlwaysShow(false);
}

TEST_F(RegistryTest, StartupSettingsDataDirectory)
{
    std::string savedData = gDataDir;
    // The relative data directory below is created in the current folder: make that the test's own.
    char savedCwd[4096];
    ASSERT_NE(getcwd(savedCwd, sizeof(savedCwd)), nullptr);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    writeRegistryString("DataDir", "C:\\Users\\me\\Data");
    writeRegistryDword("ScaleUI", 150, 100);
    loadStartupSettings();
    EXPECT_EQ(gDataDir, "C:/Users/me/Data/");
    EXPECT_FLOAT_EQ(gUiScale, 1.5f);
    EXPECT_FALSE(gProgramDir.empty());
    EXPECT_EQ(gProgramDir.back(), '/');

    // A missing "DataDir" once gave "/": the data directory is the XDG data folder instead.
    writeRegistryString("DataDir", "");
    std::string savedXdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", m_dir.file("xdgdata").c_str(), 1);
    loadStartupSettings();
    EXPECT_EQ(gDataDir, m_dir.file("xdgdata/quillmoor/"));
    struct stat st;
    EXPECT_EQ(stat(gDataDir.c_str(), &st), 0);
    if (savedXdg.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    gDataDir = savedData;
    gUiScale = 1.0f;
    EXPECT_EQ(chdir(savedCwd), 0);
}

// "ScaleUI" 0 once sized the window to nothing and divided by zero; a huge value overflowed the
// window's pixel sizes. Both fall back to 100 percent with a warning.
TEST_F(RegistryTest, StartupSettingsScaleOutOfRange)
{
    std::string savedData = gDataDir;
    writeRegistryString("DataDir", m_dir.file("data"));
    struct Case
    {
        uint32_t percent;
        float scale;
        bool warned;
    } cases[] = {{0, 1.0f, true},
                 {1, 0.01f, false},
                 {1000, 10.0f, false},
                 {1001, 1.0f, true},
                 {0xffffffffu, 1.0f, true}};
    for (const Case& c : cases)
    {
        m_log.clear();
        registryWriteDword(kRegistryUser, "", "ScaleUI", c.percent);
        loadStartupSettings();
        EXPECT_FLOAT_EQ(gUiScale, c.scale) << c.percent;
        EXPECT_EQ(m_log.contains("Runtime Warning: ScaleUI setting out of range (" +
                                 std::to_string(c.percent) + "); using 100"),
                  c.warned)
            << c.percent;
    }
    gDataDir = savedData;
    gUiScale = 1.0f;
}
