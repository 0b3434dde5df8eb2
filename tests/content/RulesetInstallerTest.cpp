// Installing the shipped rulesets into the data directory: only where no copy or an older release is,
// atomically, never over a user's own ruleset, and past damaged archives with a log line.
#include "content/RulesetInstaller.h"

#include "io/ArchiveFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

namespace
{
// An empty release leaves the attribute out altogether instead of writing release="", which is how
// the case "no release named" is built. "1.3" gives <root version="3.3" release="1.3" />.
std::string baseXml(const std::string& release)
{
    std::string attribute = release.empty() ? "" : " release=\"" + release + "\"";
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\"" + attribute + " />";
}

// A ruleset archive whose base.xml names the release, with a marker entry that tells copies apart.
void writeRulesetArchive(const std::string& path, const std::map<std::string, std::string>& entries)
{
    // create_directories does nothing for a folder that exists, so several archives can be written
    // into the same one.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    void* archive = openArchiveForWriting(path, true);
    // A fatal assertion in a helper returns from the helper only; the calling test goes on and
    // reports its own failures as well.
    ASSERT_NE(archive, nullptr) << path;
    for (const auto& [name, text] : entries)
        ASSERT_TRUE(writeArchiveEntry(archive, name, reinterpret_cast<const uint8_t*>(text.data()),
                                      uint32_t(text.size())));
    ASSERT_TRUE(closeArchiveForWriting(archive));
}

// The marker makes two archives of the same release differ in their bytes, so that comparing whole
// files shows whether the installed copy was replaced.
void writeRuleset(const std::string& path, const std::string& release, const std::string& marker)
{
    writeRulesetArchive(path, {{"base.xml", baseXml(release)}, {"marker.txt", marker}});
}

// GoogleTest builds a new fixture for each test, so each test starts with a temporary directory of
// its own. The program and data folders lie side by side in it.
class RulesetInstallerTest : public ::testing::Test
{
protected:
    // The name is joined to the folder as it is given, so callers write the ".pak" themselves.
    std::string shipped(const std::string& name) const { return m_dir.file("program/rulesets/" + name); }
    std::string data(const std::string& name) const { return m_dir.file("data/rulesets/" + name); }
    std::vector<SShippedRuleset> install() const
    {
        return CRulesetInstaller::installShipped(m_dir.file("program/rulesets/"),
                                                 m_dir.file("data/rulesets/"));
    }

    CTempDir m_dir;
};

TEST_F(RulesetInstallerTest, InstallsOnlyWhereNoCopyOrAnOlderReleaseIs)
{
    enum class EBefore
    {
        Nothing,
        Archive,
        Folder,
        Damaged,
    };
    // One state of the data directory before the install and what must come of it. The shipped
    // archive has release 1.3 in each case.
    struct SCase
    {
        const char* name;
        EBefore before;
        // Used for Archive and Folder only; for an Archive the empty string means a base.xml that
        // names no release.
        const char* installedRelease;
        EShippedRulesetResult expected;
        // True where the copy must end up equal to the shipped archive, false where it must keep
        // its old bytes. The Folder case has checks of its own and does not look at it.
        bool replaced;
    };
    // Releases compare by their numbers and not as text or decimals: 1.10 is newer than 1.3
    // because 10 is greater than 3, and 0.9 is older because its major number is lower.
    const SCase cases[] = {
        {"missing", EBefore::Nothing, "", EShippedRulesetResult::Installed, true},
        {"older minor", EBefore::Archive, "1.2", EShippedRulesetResult::Updated, true},
        {"older major", EBefore::Archive, "0.9", EShippedRulesetResult::Updated, true},
        {"no release named", EBefore::Archive, "", EShippedRulesetResult::Updated, true},
        {"same release", EBefore::Archive, "1.3", EShippedRulesetResult::KeptSame, false},
        {"newer release", EBefore::Archive, "1.10", EShippedRulesetResult::KeptNewer, false},
        {"user's folder of that name", EBefore::Folder, "0.1", EShippedRulesetResult::KeptFolder, false},
        {"damaged copy", EBefore::Damaged, "", EShippedRulesetResult::Repaired, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one temporary directory, so what the last case installed has to go
        // first. In the case "missing" the rulesets folder then does not exist either, and the
        // installer has to create it.
        std::filesystem::remove_all(m_dir.file("data"));
        writeRuleset(shipped("Wayfarer.pak"), "1.3", "shipped");
        // Stays empty for Nothing and Folder, where no old archive is there to compare.
        std::string before;
        switch (c.before)
        {
        case EBefore::Nothing:
            break;
        case EBefore::Archive:
            writeRuleset(data("Wayfarer.pak"), c.installedRelease, "installed");
            before = readFileBytes(data("Wayfarer.pak"));
            break;
        case EBefore::Folder:
            m_dir.write("data/rulesets/Wayfarer/base.xml", baseXml(c.installedRelease));
            break;
        case EBefore::Damaged:
            // Begins with the signature of a ZIP entry header, but no archive follows, so a look
            // at the first bytes alone would take it for a good one.
            before = "PK\x03\x04 not an archive";
            m_dir.write("data/rulesets/Wayfarer.pak", before);
            break;
        }

        // Started after the files are written, so that it holds the lines of the install itself.
        CLogCapture log;
        std::vector<SShippedRuleset> results = install();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].name, "Wayfarer");
        EXPECT_EQ(results[0].result, c.expected);

        // A folder counts as the user's copy whatever its release: 0.1 is older than 1.3, and
        // still no archive may appear beside it.
        if (c.before == EBefore::Folder)
        {
            EXPECT_FALSE(std::filesystem::exists(data("Wayfarer.pak")));
            EXPECT_EQ(readFileBytes(data("Wayfarer/base.xml")), baseXml(c.installedRelease));
        }
        else if (c.replaced)
        {
            EXPECT_EQ(readFileBytes(data("Wayfarer.pak")), readFileBytes(shipped("Wayfarer.pak")));
        }
        else
        {
            EXPECT_EQ(readFileBytes(data("Wayfarer.pak")), before);
        }
        // A damaged copy is kept aside, not lost.
        if (c.before == EBefore::Damaged)
        {
            EXPECT_EQ(readFileBytes(data("Wayfarer.pak.broken")), before);
        }
        // Compared in both directions: the line must be there for Installed and must be missing
        // for every other result, Repaired included.
        EXPECT_EQ(log.contains("Shipped ruleset installed (Wayfarer, release 1.3)"),
                  c.expected == EShippedRulesetResult::Installed);
        // The text stops before the old release because that differs between the cases: 1.2, 0.9
        // or none.
        EXPECT_EQ(log.contains("Shipped ruleset updated (Wayfarer, release 1.3, was "),
                  c.expected == EShippedRulesetResult::Updated);
        EXPECT_TRUE(leftTemporaries(m_dir.file("data/rulesets/")).empty());
    }
}

TEST_F(RulesetInstallerTest, LeavesTheUsersOwnRulesetsAlone)
{
    writeRuleset(shipped("Wayfarer.pak"), "1.0", "shipped");
    writeRuleset(data("Homebrew.pak"), "0.1", "mine");
    m_dir.write("data/rulesets/Notes/base.xml", baseXml("2.0"));
    // Differs from the shipped name in case and does not end in ".pak", so it must count neither
    // as the installed copy nor as something to clean up.
    m_dir.write("data/rulesets/wayfarer.pak.old", "my backup");
    const std::string homebrew = readFileBytes(data("Homebrew.pak"));

    std::vector<SShippedRuleset> results = install();
    // The results name the shipped rulesets only; Homebrew and Notes do not appear in them.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, EShippedRulesetResult::Installed);
    EXPECT_EQ(readFileBytes(data("Homebrew.pak")), homebrew);
    EXPECT_EQ(readFileBytes(data("Notes/base.xml")), baseXml("2.0"));
    EXPECT_EQ(readFileBytes(data("wayfarer.pak.old")), "my backup");

    // A second start finds the copy current and changes nothing.
    const auto installedTime = std::filesystem::last_write_time(data("Wayfarer.pak"));
    results = install();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, EShippedRulesetResult::KeptSame);
    // Writing the same bytes again would pass a comparison of contents, so the file time is what
    // shows that nothing was written.
    EXPECT_EQ(std::filesystem::last_write_time(data("Wayfarer.pak")), installedTime);
}

TEST_F(RulesetInstallerTest, SkipsDamagedShippedArchivesWithALogLine)
{
    // Three kinds of damage follow: a file that is no archive, an archive without base.xml, and a
    // base.xml whose root is never closed although its release could be read.
    m_dir.write("program/rulesets/Broken.pak", "not a zip archive at all");
    writeRulesetArchive(shipped("NoBase.pak"), {{"readme.txt", "no base.xml here"}});
    writeRulesetArchive(shipped("BadXml.pak"), {{"base.xml", "<root release=\"1.0\">"}});
    writeRuleset(shipped("Wayfarer.pak"), "1.0", "shipped");
    // Must not appear in the results at all, not even as damaged, since its name does not end in
    // ".pak".
    m_dir.write("program/rulesets/notes.txt", "not an archive by name");
    writeRuleset(data("NoBase.pak"), "0.5", "older copy stays while the shipped one is damaged");
    const std::string olderCopy = readFileBytes(data("NoBase.pak"));

    CLogCapture log;
    std::vector<SShippedRuleset> results = install();
    // Keyed by name, so the test does not depend on the order in which the installer visits the
    // archives.
    std::map<std::string, EShippedRulesetResult> byName;
    for (const SShippedRuleset& result : results)
        byName[result.name] = result.result;
    const std::map<std::string, EShippedRulesetResult> expected = {
        {"BadXml", EShippedRulesetResult::ShippedDamaged},
        {"Broken", EShippedRulesetResult::ShippedDamaged},
        {"NoBase", EShippedRulesetResult::ShippedDamaged},
        {"Wayfarer", EShippedRulesetResult::Installed},
    };
    EXPECT_EQ(byName, expected);
    for (const char* name : {"Broken", "NoBase", "BadXml"})
        EXPECT_TRUE(log.contains(std::string("Shipped ruleset archive is damaged and was not installed (") +
                                 shipped(name) + ".pak)"))
            << name;
    EXPECT_FALSE(std::filesystem::exists(data("Broken.pak")));
    EXPECT_FALSE(std::filesystem::exists(data("BadXml.pak")));
    // A damaged shipped archive must not cost the user a working copy, even one that is older.
    EXPECT_EQ(readFileBytes(data("NoBase.pak")), olderCopy);
    EXPECT_TRUE(std::filesystem::exists(data("Wayfarer.pak")));
}

TEST_F(RulesetInstallerTest, AFailedCopyKeepsTheOlderReleaseWhole)
{
    // Bytes that do not compress, so that the archive is larger than the write limit below.
    std::mt19937 random(7);
    // The generator has a fixed seed, so these 64 KiB are the same on every run, and the packed
    // archive stays well above the limit of 8 KiB.
    std::string noise(64 * 1024, '\0');
    for (char& byte : noise)
        byte = char(random());
    writeRulesetArchive(shipped("Wayfarer.pak"), {{"base.xml", baseXml("2.0")}, {"noise.bin", noise}});
    // An older release makes the installer try an update; a current one would be kept without any
    // write.
    writeRuleset(data("Wayfarer.pak"), "1.0", "installed");
    const std::string before = readFileBytes(data("Wayfarer.pak"));

    CLogCapture log;
    // Declared outside the block so that the results outlive the limit, which covers the install
    // alone and is gone before the checks.
    std::vector<SShippedRuleset> results;
    {
        CFileSizeLimit limit(8 * 1024);
        results = install();
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, EShippedRulesetResult::Failed);
    // Writing straight over the old file would have left it cut short, so equal bytes show that
    // the new copy is completed elsewhere first.
    EXPECT_EQ(readFileBytes(data("Wayfarer.pak")), before);
    EXPECT_TRUE(log.contains("Unable to install shipped ruleset (" + data("Wayfarer.pak") + ")"));
    // The partly written copy has to be removed on failure too, or each start would leave another
    // behind.
    EXPECT_TRUE(leftTemporaries(m_dir.file("data/rulesets/")).empty());
}
} // namespace
