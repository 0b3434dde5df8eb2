/*
 * Exercises reading and writing of data files on disk, in plain zip archives and in scrambled
 * ones, using real files below a temporary directory. The fixture points the process-wide
 * directories, session mode and campaign name at known values before a test and puts them back
 * afterwards. The helpers build an archive with minizip, read one back as (name, bytes) pairs and
 * patch raw bytes to damage it, so a test can compare whole archives with plain values. Later
 * tests change the session mode and see which source answers the same request, then count open
 * descriptors to check how archive handles are kept.
 */
#include "io/DataFile.h"
#include "base/Globals.h"
#include "base/Sha1.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "io/ArchiveFile.h"
#include "io/DataFileSet.h"
#include "network/SessionManager.h"
#include "protocol/NetManager.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

namespace
{
using Entries = std::vector<std::pair<std::string, std::string>>;

// Method 0 stores the bytes uncompressed, which lets a test find and patch them in the file. The
// ASSERT macros leave only this function on failure; the calling test goes on, with whatever part
// of the archive was written.
void writeZip(const std::string& path, const Entries& entries, int method = Z_DEFLATED)
{
    // A leading '+' asks the archive layer for a scrambled file and is no part of the path on
    // disk, so it is cut off here: "+/t/a.pak" needs the folder "/t". The open below gets the name
    // with its '+', since the archive layer's file functions act on it.
    std::filesystem::create_directories(
        std::filesystem::path(path[0] == '+' ? path.substr(1) : path).parent_path());
    zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, getArchiveFileFunctions());
    ASSERT_NE(zip, nullptr) << path;
    for (const auto& [name, bytes] : entries)
    {
        // Zeroed, since the structure carries the entry's date and attributes and would otherwise
        // put stack contents into the header.
        zip_fileinfo info = {};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                        method ? Z_DEFAULT_COMPRESSION : 0, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the central directory. Without it the file holds entries that no zip reader
    // can look up.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Every entry (name, bytes) in archive order, read through the archive layer.
Entries readZip(const std::string& path)
{
    // Stays empty both for an archive that can't be opened and for one without entries, so a test
    // that must tell them apart needs another check.
    Entries entries;
    void* archive = openArchiveForReading(path);
    if (!archive)
        return entries;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive))
    {
        std::string name;
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
        getCurrentArchiveEntryName(archive, name);
        // An unreadable entry keeps its place with a marker as its contents, so a comparison
        // points at the bad entry instead of showing a shorter list.
        if (readCurrentArchiveEntry(archive, path, bytes, size))
            entries.emplace_back(name, std::string(reinterpret_cast<char*>(bytes.get()), size));
        else
            entries.emplace_back(name, "<damaged>");
    }
    closeArchiveForReading(archive);
    return entries;
}

std::string textOf(const CDataFilePtr& file)
{
    return file ? std::string(file->getText(), file->getSize()) : "<none>";
}

// The shell's "command -v" exits with 0 when it finds the program. The name goes into the command
// line unquoted, so pass plain program names.
bool haveCommand(const char* command)
{
    return system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Checks a written archive with the outside tools that exist here.
void expectToolsAcceptArchive(const std::string& path)
{
    // A tool that isn't installed is skipped without failing the test. The path stands between
    // single quotes in both commands and so must not contain one.
    if (haveCommand("unzip"))
    {
        EXPECT_EQ(system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()), 0) << "unzip -t " << path;
    }
    if (haveCommand("python3"))
    {
        // testzip() returns None when every entry's CRC matches, which makes the expression False
        // and the exit status 0. A bad entry gives 1, and an archive that Python can't open ends
        // in an exception, also nonzero.
        EXPECT_EQ(system(("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                          "sys.exit(z.testzip() is not None)' '" +
                          path + "' 2>/dev/null")
                             .c_str()),
                  0)
            << "python zipfile " << path;
    }
}

// Takes exactly four bytes from the signature, so it must have at least that many. Gives npos when
// the bytes don't occur at or after the start position.
size_t findSignature(const std::string& bytes, const char* signature, size_t from = 0)
{
    return bytes.find(std::string(signature, 4), from);
}

// Overwrites four bytes in the little-endian order of zip headers: 200 becomes C8 00 00 00. The
// length doesn't change, so offsets found earlier stay valid, but at + 3 must lie inside the
// string.
void putWord(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

class DataFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before they are overwritten, because these globals outlive the test and the next
        // one would inherit a directory that belongs to this one.
        m_savedDataDir = gDataDir;
        m_savedProgramDir = gProgramDir;
        gDataDir = m_dir.path();
        gProgramDir = m_dir.path() + "program/";
        gSession.setNetMode(kNetModeNone);
        // The colon can't stay in a folder name on every platform and the space can, so paths
        // built from this name show the escaping: "My%3A Campaign".
        CSessionManager::setCampaignName("My: Campaign");
    }
    // Runs even when a test stops at a failed ASSERT, so the shared state is reset on every way
    // out. It also clears the extension, ruleset and loaded-file records that just some of the
    // tests fill.
    void TearDown() override
    {
        gDataDir = m_savedDataDir;
        gProgramDir = m_savedProgramDir;
        gSession.setNetMode(kNetModeNone);
        CSessionManager::setCampaignName("");
        gExtensionManager.setLoadingExtensionName("");
        gRulesetManager.setSessionRulesetName("");
        CSessionManager::clearLoadedFiles();
    }

    // GoogleTest builds a new fixture object for each test, so files written by one test aren't
    // seen through this member by another.
    CTempDir m_dir;
    std::string m_savedDataDir, m_savedProgramDir;
};
} // namespace

TEST_F(DataFileTest, DiskFilesAreReadWholeBelowTheDataDirectory)
{
    m_dir.write("empty.txt", "");
    m_dir.write("Rulesets/Base/Readme.TXT", "hello");
    // With false the name is taken relative to the data directory; the call further down with true
    // hands over a full path instead.
    CDataFilePtr empty = openDiskDataFile("empty.txt", false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getSize(), 0u);
    // Even a file of size 0 has a buffer, holding one terminating zero, so callers may read the
    // text without testing for null first.
    ASSERT_NE(empty->getBuffer(), nullptr);
    EXPECT_EQ(empty->getBuffer()[0], 0);
    EXPECT_TRUE(empty->getName().empty());

    // Content written on Windows: another letter case, backslashes.
    EXPECT_EQ(textOf(openDiskDataFile("rulesets\\base\\readme.txt", false)), "hello");
    EXPECT_EQ(textOf(openDiskDataFile(m_dir.file("empty.txt"), true)), "");
    EXPECT_FALSE(openDiskDataFile("missing.txt", false));
    EXPECT_FALSE(openDiskDataFile(static_cast<const char*>(nullptr), false));
    EXPECT_FALSE(openDiskDataFile("rulesets", false)); // a folder is no file
    // Regression: a named pipe under a file's name made the read wait for a writer forever.
    ASSERT_EQ(mkfifo(m_dir.file("pipe.xml").c_str(), 0600), 0);
    EXPECT_FALSE(openDiskDataFile("pipe.xml", false));
    EXPECT_FALSE(openArchiveDataFile("a.xml", m_dir.file("pipe.xml")));

    CLogCapture log;
    // Climbing out with "..", an absolute path, and a climb written with backslashes: "a\..\..\b"
    // goes down one folder and up two, ending above the data directory. The last name is built
    // with an explicit length of 3, because a plain literal would stop at its zero byte and arrive
    // as "x".
    for (const std::string& name : {std::string("../outside.txt"), std::string("/etc/passwd"),
                                    std::string("a\\..\\..\\b"), std::string("x\0y", 3)})
    {
        // Emptied for each name, so the message found below must come from this name and not from
        // an earlier round.
        log.clear();
        EXPECT_FALSE(openDiskDataFile(name, false)) << name;
        EXPECT_TRUE(log.contains("Refused unsafe path")) << name;
    }
}

TEST_F(DataFileTest, BufferDigestAndWrites)
{
    CDataFile file;
    file.setContents("abc");
    EXPECT_EQ(digestToHex(file.getDigest()), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A null source with a size gives that many zero bytes. The check reads five: the four of the
    // contents and the terminator behind them. The second digest is the SHA-1 of four zero bytes,
    // so the one kept for "abc" was not handed out again.
    file.setBuffer(nullptr, 4);
    EXPECT_EQ(file.getSize(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.getBuffer()), 5), std::string(5, '\0'));
    // A new buffer drops the kept digest.
    EXPECT_EQ(digestToHex(file.getDigest()), "9069ca78e7450a285173431b3e52c5c25299e473");

    file.setContents("saved");
    // Neither "deep" nor "deep/folder" exists yet; the write has to create both. The check for
    // leftovers shows that no temporary file stays beside the result.
    EXPECT_TRUE(file.writeToDisk(m_dir.file("deep/folder/out.txt")));
    EXPECT_EQ(m_dir.read("deep/folder/out.txt"), "saved");
    EXPECT_TRUE(leftTemporaries(m_dir.file("deep/folder")).empty());

    CLogCapture log;
    // A regular file where a folder is needed makes the write fail for any user, while a folder
    // without write permission would not stop root.
    m_dir.write("afile", "x");
    EXPECT_FALSE(file.writeToDisk(m_dir.file("afile/below.txt")));
    EXPECT_TRUE(log.contains("Unable to save file"));
    // Regression: a disk save returned false after it had written the file. It reports what happened.
    log.clear();
    EXPECT_FALSE(file.save("../escape.txt", false, false));
    EXPECT_TRUE(log.contains("Refused unsafe path"));
    EXPECT_TRUE(file.save("notes/n.txt", false, false));
    EXPECT_EQ(m_dir.read("notes/n.txt"), "saved");
    m_dir.write("blocked", "x");
    EXPECT_FALSE(file.save("blocked/n.txt", false, false));
}

TEST_F(DataFileTest, ScrambledArchiveReadsExactlyAsThePlainOne)
{
    const Entries entries = {{"base.xml", "<root/>"}, {"scripts/a.lua", std::string(5000, 'q') + "end"}};
    writeZip(m_dir.file("plain.pak"), entries);
    std::string plain = m_dir.read("plain.pak");
    // XOR with a fixed byte undoes itself, so this loop scrambles here and the same loop further
    // down unscrambles. The six-byte mark is put in front unscrambled, and the offsets inside the
    // zip count from behind it.
    std::string scrambled = plain;
    for (char& c : scrambled)
        c = char(uint8_t(c) ^ kArchiveScrambleByte);
    m_dir.write("marked.pak", "QMPAK2" + scrambled);

    EXPECT_EQ(readZip(m_dir.file("marked.pak")), entries);
    EXPECT_EQ(textOf(openArchiveDataFile("SCRIPTS/A.LUA", m_dir.file("marked.pak"))), entries[1].second);
    uint8_t a[20], b[20];
    // The two files differ in every byte and in length, yet their digests must agree, because the
    // digest is taken from the entries' contents and not from the file.
    computeArchiveDigest(m_dir.file("plain.pak"), a);
    computeArchiveDigest(m_dir.file("marked.pak"), b);
    EXPECT_EQ(digestToHex(a), digestToHex(b));

    // Written through a "+" name: the mark, then the scrambled bytes of a valid zip.
    writeZip("+" + m_dir.file("written.pak"), entries);
    std::string written = m_dir.read("written.pak");
    ASSERT_EQ(written.substr(0, 6), "QMPAK2");
    EXPECT_EQ(readZip(m_dir.file("written.pak")), entries);
    std::string unscrambled = written.substr(6);
    for (char& c : unscrambled)
        c = char(uint8_t(c) ^ kArchiveScrambleByte);
    m_dir.write("unscrambled.zip", unscrambled);
    EXPECT_EQ(readZip(m_dir.file("unscrambled.zip")), entries);
    // Outside tools know nothing of the mark or the scrambling, so they get the unscrambled copy.
    expectToolsAcceptArchive(m_dir.file("unscrambled.zip"));

    // A file shorter than the mark is read as plain (and is no archive).
    m_dir.write("tiny.pak", "PK");
    CLogCapture log;
    EXPECT_FALSE(openArchiveDataFile("x", m_dir.file("tiny.pak")));
    EXPECT_TRUE(log.contains("Unable to read archive"));
}

TEST_F(DataFileTest, EntryLookupsIgnoreCaseAndBackslashes)
{
    writeZip(m_dir.file("mod.mod"), {{"Data\\Maps\\Town.XML", "town"}, {"db.xml", "db"}});
    struct Case
    {
        const char* asked;
        const char* expected;
    };
    // A lookup needs the whole entry path. A folder part such as "data/maps" finds nothing, and
    // neither does the bare file name "town.xml".
    const Case cases[] = {
        {"data/maps/town.xml", "town"}, {"DATA\\MAPS\\TOWN.xml", "town"}, {"DB.XML", "db"},
        {"data/maps", "<none>"},        {"town.xml", "<none>"},
    };
    for (const Case& c : cases)
    {
        CDataFilePtr file = openArchiveDataFile(c.asked, m_dir.file("mod.mod"));
        EXPECT_EQ(textOf(file), c.expected) << c.asked;
        if (file)
        {
            // A file opened by name carries the name as it was asked for, while a file from a set
            // carries the archive's own spelling, as the long name below shows.
            EXPECT_EQ(file->getName(), c.asked);
            EXPECT_EQ(file->getArchivePath(), m_dir.file("mod.mod"));
        }
    }
    // Names longer than the usual header read.
    const std::string longName = "Deep/" + std::string(300, 'n') + ".xml";
    // The long name has 5 + 300 + 4 = 309 characters. It comes second, so the search has to pass
    // another entry before reaching it.
    writeZip(m_dir.file("long.mod"), {{"a.xml", "a"}, {longName, "long"}});
    EXPECT_EQ(textOf(openArchiveDataFile("deep/" + std::string(300, 'N') + ".XML", m_dir.file("long.mod"))),
              "long");
    CDataFileSet set("deep/", m_dir.file("long.mod"));
    ASSERT_NE(set.current(), nullptr);
    EXPECT_EQ(set.current()->getName(), longName);

    EXPECT_FALSE(openArchiveDataFile("db.xml", ""));
    EXPECT_FALSE(openArchiveDataFile("db.xml", m_dir.file("missing.mod")));
    EXPECT_FALSE(openArchiveDataFile(nullptr, nullptr));
}

TEST_F(DataFileTest, DamagedArchivesFailCleanlyWithALogLine)
{
    const std::string payload(100, 'p');
    // Stored without compression, so the payload lies in the file byte for byte and a flipped bit
    // damages contents rather than a deflate stream.
    writeZip(m_dir.file("good.zip"), {{"entry.txt", payload}}, 0);
    const std::string good = m_dir.read("good.zip");
    const size_t local = findSignature(good, "PK\3\4");
    const size_t central = findSignature(good, "PK\1\2");
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    // A local header has 30 fixed bytes followed by the name, here 9, and no extra field was asked
    // for. The payload therefore starts 39 bytes after the signature.
    const size_t data = local + 30 + std::strlen("entry.txt");

    struct Case
    {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    std::string oversized = good, shortRead = good, badCrc = good;
    // The uncompressed size stands at offset 22 of the local header and 24 of the central one.
    // Both copies are patched alike, because minizip compares the two and would reject a mismatch
    // before the size itself is judged.
    putWord(oversized, local + 22, 0x7FFFFFF0);
    putWord(oversized, central + 24, 0x7FFFFFF0);
    // Claims 200 bytes where 100 are stored, so the read runs out halfway.
    putWord(shortRead, local + 22, 200);
    putWord(shortRead, central + 24, 200);
    // Turns one 'p' (0x70) in the middle of the payload into 'q' (0x71). All sizes still fit,
    // which leaves the CRC as the one thing that can notice.
    badCrc[data + 50] ^= 1;
    // The archive is 216 bytes long: 39 + 100 for the entry, 55 for its central record and 22 for
    // the end record. Half of it, 108 bytes, ends inside the payload, so the truncated case has no
    // central directory at all.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "Unable to read archive"},
        {"garbage", std::string(300, 'x'), "Unable to read archive"},
        {"oversized entry size", oversized, "Archive entry too large (entry.txt)"},
        {"short read", shortRead, "Short read of archive entry (entry.txt)"},
        {"crc error", badCrc, "CRC error in archive entry (entry.txt)"},
    };
    for (const Case& c : cases)
    {
        m_dir.write("bad.zip", c.bytes);
        CLogCapture log;
        EXPECT_FALSE(openArchiveDataFile("entry.txt", m_dir.file("bad.zip"))) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        // A set reports damage by holding no file, so a caller that walks it simply gets nothing.
        CDataFileSet set("", m_dir.file("bad.zip"));
        EXPECT_EQ(set.current(), nullptr) << c.what;
    }
    // The undamaged archive still reads, which ties the failures above to the patches and not to
    // the way the archive was built.
    EXPECT_EQ(textOf(openArchiveDataFile("entry.txt", m_dir.file("good.zip"))), payload);
}

TEST_F(DataFileTest, TraversalNamesAreRefused)
{
    writeZip(m_dir.file("evil.zip"), {{"../evil.txt", "e"}, {"/abs.txt", "a"}, {"ok/fine.txt", "f"}});
    CLogCapture log;
    // Unsafe entry names are dropped one by one: the set still delivers the acceptable entry, and
    // each refused name leaves its own log line.
    CDataFileSet set("", m_dir.file("evil.zip"));
    ASSERT_NE(set.current(), nullptr);
    EXPECT_EQ(set.current()->getName(), "ok/fine.txt");
    EXPECT_FALSE(set.next());
    EXPECT_TRUE(log.contains("Refused unsafe path (../evil.txt)"));
    EXPECT_TRUE(log.contains("Refused unsafe path (/abs.txt)"));
    log.clear();
    EXPECT_FALSE(openArchiveDataFile("../evil.txt", m_dir.file("evil.zip")));
    EXPECT_TRUE(log.contains("Refused unsafe path"));

    CDataFile file;
    file.setContents("x");
    log.clear();
    // The name is refused before the archive is touched, which is why out.zip must not exist
    // afterwards.
    EXPECT_FALSE(file.saveToArchive("../../x.txt", m_dir.file("out.zip")));
    EXPECT_TRUE(log.contains("Refused unsafe path"));
    EXPECT_TRUE(log.contains("Unable to save file (../../x.txt) to the cache "));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("out.zip")));
}

TEST_F(DataFileTest, SavingIntoArchivesAddsAndReplaces)
{
    // The folders "cache/c" don't exist yet, so the first save has to create them along with the
    // archive.
    const std::string archive = m_dir.file("cache/c/campaign.dat");
    CDataFile file;
    struct Step
    {
        const char* entry;
        const char* contents;
        Entries expected;
    };
    // The steps build on each other in one archive, so their order matters. In the fourth,
    // "CAMPAIGN/DB.XML" matches the stored "campaign/db.xml", which is removed; the new entry goes
    // to the end under the new spelling. The fifth shows that backslashes are turned into slashes
    // in the stored name.
    const Step steps[] = {
        // Replacing the only entry rewrites the archive from scratch.
        {"campaign/db.xml", "one", {{"campaign/db.xml", "one"}}},
        {"campaign/db.xml", "two", {{"campaign/db.xml", "two"}}},
        {"tokens/t.png", "png", {{"campaign/db.xml", "two"}, {"tokens/t.png", "png"}}},
        // Replacing keeps the others in their order; the lookup ignores case.
        {"CAMPAIGN/DB.XML", "three", {{"tokens/t.png", "png"}, {"CAMPAIGN/DB.XML", "three"}}},
        {"campaign\\portraits\\p.png",
         "pp",
         {{"tokens/t.png", "png"}, {"CAMPAIGN/DB.XML", "three"}, {"campaign/portraits/p.png", "pp"}}},
    };
    for (const Step& s : steps)
    {
        file.setContents(s.contents);
        EXPECT_TRUE(file.saveToArchive(s.entry, archive)) << s.entry;
        EXPECT_EQ(readZip(archive), s.expected) << s.entry;
    }
    EXPECT_TRUE(leftTemporaries(m_dir.file("cache/c")).empty());
    expectToolsAcceptArchive(archive);

    // The same through a scrambled archive.
    const std::string marked = "+" + m_dir.file("cache/c/marked.dat");
    file.setContents("a");
    // The first save creates the scrambled archive, the second extends it and the third replaces
    // "x.txt" under another letter case. The mark must survive each of them, and the '+' name
    // serves for reading as well.
    EXPECT_TRUE(file.saveToArchive("x.txt", marked));
    file.setContents("b");
    EXPECT_TRUE(file.saveToArchive("y.txt", marked));
    file.setContents("c");
    EXPECT_TRUE(file.saveToArchive("X.TXT", marked));
    EXPECT_TRUE(isArchiveScrambled(marked));
    EXPECT_EQ(readZip(marked), (Entries{{"y.txt", "b"}, {"X.TXT", "c"}}));
}

TEST_F(DataFileTest, ArchiveDigestIgnoresNamesOrderAndDuplicates)
{
    writeZip(m_dir.file("a.zip"), {{"x.txt", "alpha"}, {"y.txt", "beta"}});
    // Holds the same two contents as a.zip, but renamed, in another order, with "alpha" twice and
    // stored instead of compressed. None of this may change the digest.
    writeZip(m_dir.file("b.zip"), {{"renamed/Y.TXT", "beta"}, {"copy.txt", "alpha"}, {"x.txt", "alpha"}}, 0);
    writeZip(m_dir.file("c.zip"), {{"x.txt", "alpha"}, {"y.txt", "gamma"}});
    writeZip(m_dir.file("empty.zip"), {});
    uint8_t a[20], b[20], c[20], empty[20], missing[20];
    computeArchiveDigest(m_dir.file("a.zip"), a);
    computeArchiveDigest(m_dir.file("b.zip"), b);
    computeArchiveDigest(m_dir.file("c.zip"), c);
    computeArchiveDigest(m_dir.file("empty.zip"), empty);
    computeArchiveDigest(m_dir.file("missing.zip"), missing);
    EXPECT_EQ(digestToHex(a), digestToHex(b));
    EXPECT_NE(digestToHex(a), digestToHex(c));
    // The SHA-1 of no bytes at all. An archive that can't be read gives forty zeros instead, so
    // the two can be told apart.
    EXPECT_EQ(digestToHex(empty), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(digestToHex(missing), std::string(40, '0'));

    // SHA-1 over the sorted lower-case hex digests of the contents.
    uint8_t d1[20], d2[20], expected[20];
    computeSha1("alpha", 5, d1);
    computeSha1("beta", 4, d2);
    // The set sorts the hex texts and drops duplicates, which is what makes order and repeated
    // contents irrelevant. With two distinct contents the joined text is 2 * 40 = 80 characters
    // long.
    std::set<std::string> texts = {digestToHex(d1), digestToHex(d2)};
    std::string joined;
    for (const std::string& t : texts)
        joined += t;
    computeSha1(joined.data(), joined.size(), expected);
    EXPECT_EQ(digestToHex(a), digestToHex(expected));
}

TEST_F(DataFileTest, FileSetsAndPrefixes)
{
    writeZip(m_dir.file("r.pak"), {{"graphics\\frames\\a.png", "A"},
                                   {"base.xml", "B"},
                                   {"Graphics/Icons/c.png", "C"},
                                   {"graph.txt", "D"}});
    // The prefix is matched without regard to letter case or kind of slash. "graph.txt" stays out
    // because the prefix reaches up to the slash. The names come back with forward slashes but in
    // their stored letter case.
    CDataFileSet set("GRAPHICS/", m_dir.file("r.pak"));
    std::vector<std::string> names;
    // current() turns null behind the last file, which ends the loop; calling next() once more is
    // allowed and gives false again.
    for (CDataFile* f = set.current(); f; set.next(), f = set.current())
        names.push_back(f->getName() + "=" + f->getText());
    EXPECT_EQ(names, (std::vector<std::string>{"graphics/frames/a.png=A", "Graphics/Icons/c.png=C"}));
    EXPECT_FALSE(set.next());
    EXPECT_EQ(CDataFileSet("", m_dir.file("r.pak")).size(), 4u);
    EXPECT_EQ(CDataFileSet("", "").size(), 0u);
    EXPECT_EQ(CDataFileSet("", m_dir.file("none.pak")).size(), 0u);

    struct Case
    {
        const char* prefix;
        bool expected;
    };
    // The prefix is compared as text, not folder by folder: "GRAPH" needs no folder of that name.
    // A whole entry name counts as its own prefix, one character more does not, and an empty
    // prefix matches an archive that has entries.
    const Case cases[] = {{"graphics\\icons", true}, {"GRAPH", true},    {"base.xml", true},
                          {"base.xml2", false},      {"sounds/", false}, {"", true}};
    for (const Case& c : cases)
        EXPECT_EQ(archiveHasEntryPrefix(c.prefix, m_dir.file("r.pak")), c.expected) << c.prefix;
    EXPECT_FALSE(archiveHasEntryPrefix("base", ""));
    EXPECT_FALSE(archiveHasEntryPrefix("base", m_dir.file("none.pak")));

    std::string first, second;
    // Splits at the first '@', so any further one stays in the second part. Without an '@' the
    // whole path goes into the first part and the second is emptied; it still held "pack@x" from
    // the call before, so the last check proves that.
    EXPECT_TRUE(splitModulePath("a.png@pack@x", first, second));
    EXPECT_EQ(first + "|" + second, "a.png|pack@x");
    EXPECT_FALSE(splitModulePath("plain.png", first, second));
    EXPECT_EQ(first + "|" + second, "plain.png|");
}

TEST_F(DataFileTest, FactoriesFollowTheSessionRole)
{
    EXPECT_EQ(gSession.getCampaignFolder(), m_dir.path() + "campaigns/My%3A Campaign/");
    const std::string cache = gSession.getClientCacheArchivePath();
    EXPECT_EQ(cache, m_dir.path() + "cache/My%3A Campaign/campaign.dat");

    // The same files exist on disk and in the client's cache with different contents, so the text
    // that comes back tells which source was read.
    m_dir.write("campaigns/My%3A Campaign/db.xml", "host db");
    m_dir.write("campaigns/My%3A Campaign/portraits/p.png", "host portrait");
    m_dir.write("tokens/shared/t.png", "disk token");
    m_dir.write("portraits/loose.png", "loose");
    writeZip(m_dir.file("portraits/heroes.ppk"), {{"Face.png", "packed"}});
    writeZip(cache, {{"campaign/db.xml", "cached db"},
                     {"campaign/portraits/p.png", "cached portrait"},
                     {"tokens/shared/t.png", "cached token"}});
    writeZip(gProgramDir + "launcher.pak", {{"launcher.xml", "launcher"}});

    struct Case
    {
        ENetMode mode;
        // A function rather than a ready value, because the file must be opened after the loop has
        // set the session mode.
        std::string (*open)();
        const char* expected;
    };
    // Campaign files, tokens and campaign portraits come from disk for a host and from the cache
    // archive for a client, also while it is joining. "face.png@heroes" names an entry in the pack
    // portraits/heroes.ppk, found in any letter case; a pack name that climbs with ".." gives
    // nothing.
    const Case cases[] = {
        {kNetModeHost, [] { return textOf(openCampaignDataFile("db.xml")); }, "host db"},
        {kNetModeClient, [] { return textOf(openCampaignDataFile("db.xml")); }, "cached db"},
        {kNetModeHost, [] { return textOf(openPortraitDataFile("p.png", true)); }, "host portrait"},
        {kNetModeClientJoin, [] { return textOf(openPortraitDataFile("p.png", true)); }, "cached portrait"},
        {kNetModeLocal, [] { return textOf(openPortraitDataFile("face.png@heroes", false)); }, "packed"},
        {kNetModeLocal, [] { return textOf(openPortraitDataFile("Face.png@Heroes", false)); }, "packed"},
        {kNetModeLocal, [] { return textOf(openPortraitDataFile("loose.png", false)); }, "loose"},
        {kNetModeLocal, [] { return textOf(openPortraitDataFile("x.png@../heroes", false)); }, "<none>"},
        {kNetModeHost, [] { return textOf(openTokenDataFile("shared/t.png")); }, "disk token"},
        {kNetModeLocal, [] { return textOf(openTokenDataFile("shared/t.png")); }, "disk token"},
        {kNetModeClient, [] { return textOf(openTokenDataFile("shared/t.png")); }, "cached token"},
        {kNetModeNone, [] { return textOf(openRulesetDataFile("launcher.xml")); }, "launcher"},
        {kNetModeHost, [] { return textOf(openCampaignDataFile("../../tokens/shared/t.png")); }, "<none>"},
    };
    for (const Case& c : cases)
    {
        gSession.setNetMode(c.mode);
        EXPECT_EQ(c.open(), c.expected) << "mode " << c.mode << " expecting " << c.expected;
    }

    // A client's campaign save goes into the cache archive.
    gSession.setNetMode(kNetModeClient);
    CDataFile file;
    file.setContents("client save");
    EXPECT_TRUE(file.save("db.xml", true, true));
    EXPECT_EQ(textOf(openCampaignDataFile("db.xml")), "client save");
    // The second argument picks the archive: "myruleset" becomes myruleset.dat in the client's
    // cache folder, apart from campaign.dat.
    EXPECT_TRUE(file.saveToCache("rules/base.xml", "myruleset"));
    EXPECT_EQ(
        textOf(openArchiveDataFile("rules/base.xml", gSession.getClientCacheFolder() + "myruleset.dat")),
        "client save");
    // The same save call now writes to the campaign folder. The cache still holds "client save",
    // so reading back "host save" shows that both directions switched with the mode.
    gSession.setNetMode(kNetModeHost);
    file.setContents("host save");
    EXPECT_TRUE(file.save("db.xml", true, true));
    EXPECT_EQ(textOf(openCampaignDataFile("db.xml")), "host save");
}

TEST_F(DataFileTest, RulesetFilesInASessionGoThroughTheContentManagers)
{
    m_dir.write("extensions/ext/found.xml", "extension file");
    m_dir.write("rulesets/core/base.xml", "ruleset file");
    // The record of loaded files belongs to the session and not to this test. It has to start
    // empty, because its whole content is compared below.
    CSessionManager::clearLoadedFiles();
    gRulesetManager.setSessionRulesetName("core");
    gExtensionManager.setLoadingExtensionName("ext");
    CModuleFileSource modules;
    modules.open = [](const std::string& module, const std::string& name)
    {
        auto file = std::make_unique<CDataFile>();
        file->setContents(module + ":" + name);
        return file;
    };

    // While an extension loads, its files are recorded for clients when the user has host rights.
    gSession.setNetMode(kNetModeClient);
    EXPECT_EQ(textOf(openRulesetDataFile("found.xml")), "extension file");
    // A client reads the extension's file but records nothing, so the single entry expected
    // further down must come from the host's read.
    EXPECT_TRUE(gSession.getLoadedFiles().empty());
    gSession.setNetMode(kNetModeHost);
    EXPECT_EQ(textOf(openRulesetDataFile("found.xml")), "extension file");
    // A file the extension does not have is the session ruleset's.
    EXPECT_EQ(textOf(openRulesetDataFile("base.xml")), "ruleset file");
    // base.xml was read by the host too, while the extension was loading, but it came from the
    // ruleset and is therefore not in the list.
    EXPECT_EQ(gSession.getLoadedFiles(), std::vector<std::string>{"found.xml"});

    gExtensionManager.setLoadingExtensionName("");
    EXPECT_EQ(textOf(openRulesetDataFile("base.xml")), "ruleset file");
    EXPECT_EQ(textOf(openModuleDataFile("mod", "db.xml")), "mod:db.xml");
    // With no function set, a module file counts as missing and the call gives no file.
    modules.open = nullptr;
    EXPECT_EQ(textOf(openModuleDataFile("mod", "db.xml")), "<none>");
}

namespace
{
// How many descriptors of this process are open on the file.
int openDescriptorsOf(const std::string& path)
{
    // The links in /proc name resolved paths, so the path must be resolved as well; a temporary
    // directory reached through a symbolic link would not match otherwise.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        // A descriptor may be gone by the time its link is read, so its error is kept apart and
        // doesn't end the count.
        std::error_code unreadable;
        // Linux adds " (deleted)" to the link of a file that was replaced by a rename, so a handle
        // to the former file is not counted here.
        if (std::filesystem::read_symlink(fd.path(), unreadable) == target)
            ++count;
    }
    return count;
}
} // namespace

// Regression: every entry read opened the archive and read its central directory anew (the launcher
// archive was opened 47 times while the launcher loaded). Within a read scope one handle serves every
// read, readers that interleave on one archive still see their own entries, and a rewritten archive is
// read anew.
TEST_F(DataFileTest, ArchiveReadScopeOpensEachArchiveOnce)
{
    const std::string pak = m_dir.file("r.pak");
    writeZip(pak, {{"a.txt", "A"}, {"b.txt", "B"}, {"dir/c.txt", "C"}});
    {
        // Lives in a block of its own, so that it ends before the checks on closed handles at the
        // bottom.
        CArchiveReadScope scope;
        for (int round = 0; round < 3; ++round)
            for (const char* name : {"a.txt", "B.TXT", "dir\\c.txt"})
            {
                EXPECT_NE(textOf(openArchiveDataFile(name, pak)), "<none>") << name;
                // The read is over at this point, so 1 means the handle was kept; 0 would mean it
                // was closed and 2 that another was opened.
                EXPECT_EQ(openDescriptorsOf(pak), 1) << "the one kept handle";
            }

        // A reader walking the archive while another reads from it: each gets what it asked for.
        void* walker = openArchiveForReading(pak);
        ASSERT_NE(walker, nullptr);
        std::vector<std::string> walked;
        for (int status = unzGoToFirstFile(walker); status == UNZ_OK; status = unzGoToNextFile(walker))
        {
            std::string name;
            ASSERT_TRUE(getCurrentArchiveEntryName(walker, name));
            // Both calls search the archive while the walk stands on an entry. Had they moved the
            // walker's position, names would be skipped or repeated and the list below would
            // differ.
            EXPECT_EQ(textOf(openArchiveDataFile("b.txt", pak)), "B");
            EXPECT_EQ(CDataFileSet("dir/", pak).size(), 1u);
            walked.push_back(name);
        }
        closeArchiveForReading(walker);
        EXPECT_EQ(walked, (std::vector<std::string>{"a.txt", "b.txt", "dir/c.txt"}));
        EXPECT_EQ(openDescriptorsOf(pak), 1);

        // Rewritten while kept (renamed over, as saves do): the new contents are read.
        CDataFile file;
        file.setContents("new A");
        // The save puts a new file under the same name, while a handle kept from before would
        // still lead to the former contents. The read that follows has to notice the change,
        // though the scope is still open.
        ASSERT_TRUE(file.saveToArchive("a.txt", pak));
        EXPECT_EQ(textOf(openArchiveDataFile("a.txt", pak)), "new A");
        // Still three entries: "a.txt" was replaced and not added a second time.
        EXPECT_EQ(listArchiveEntryNames(pak).size(), 3u);
    }
    EXPECT_EQ(openDescriptorsOf(pak), 0) << "closed with the scope";
    EXPECT_EQ(textOf(openArchiveDataFile("a.txt", pak)), "new A");
    EXPECT_EQ(openDescriptorsOf(pak), 0) << "without a scope each read closes its archive";
}
