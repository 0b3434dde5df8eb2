// A data directory of small rulesets and extensions that the tests write as folders or as archives
// (plain or scrambled), with the seams the loaders use installed: the content file readers, a load host
// that records its message boxes and answers them from a list, and a clean slate afterwards.
#pragma once

#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/ContentLoadHost.h"
#include "content/DefinitionLoader.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "network/SessionManager.h"
#include "protocol/NetManager.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFileSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Runs the content loaders against a temporary directory by swapping process-wide globals and
// seams for the length of one test. SetUp saves the data and program folders, points both into the
// temporary directory and installs the fixture's own hosts. The write methods then lay out
// content, and loadSessionRuleset discovers and loads it; meanwhile the installed sources forward
// file requests to the ruleset, extension and asset managers. TearDown has to put the former hosts
// back, because the seams hold pointers to members of the fixture.
enum class EContentStore
{
    Folder,
    Archive,
    ScrambledArchive,
};

inline const char* storeName(EContentStore store)
{
    switch (store)
    {
    case EContentStore::Folder:
        return "folder";
    case EContentStore::Archive:
        // The default stands for ScrambledArchive and leaves no path without a return value.
        return "archive";
    default:
        return "scrambled archive";
    }
}

using ContentFiles = std::map<std::string, std::string>;

class CRecordingLoadHost : public IContentLoadHost
{
public:
    void pumpWindowMessages() override { ++m_pumps; }
    int showMessageBox(const std::string& text, const std::string& caption, unsigned) override
    {
        // Caption and text become one string, so a box "Error" saying "gone" is compared as
        // "Error: gone".
        m_boxes.push_back(caption + ": " + text);
        // Prepared answers are used up from the front, one per box. With none left the answer is
        // No, so a load does not wait for a user.
        if (m_answers.empty())
            return 7; // No
        int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void deliverAnnouncement(const std::string& user, const std::string& text, const std::string& font,
                             const std::string& icon) override
    {
        // The four fields are joined with bars; an empty font or icon still leaves its bar, so
        // positions stay fixed.
        m_announcements.push_back(user + "|" + text + "|" + font + "|" + icon);
    }

    int m_pumps = 0;
    std::vector<std::string> m_boxes;
    std::deque<int> m_answers;
    std::vector<std::string> m_announcements;
};

class CContentFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oldDataDir = gDataDir;
        m_oldProgramDir = gProgramDir;
        // Both folders end in a slash because names are appended to them directly, as in gDataDir
        // + "rulesets/R".
        gDataDir = m_dir.file("data/");
        gProgramDir = m_dir.file("program/");
        // The placeholder files make the folders exist even if a test writes no content of that
        // kind.
        m_dir.write("data/rulesets/.keep", "");
        m_dir.write("data/extensions/.keep", "");
        m_dir.write("program/.keep", "");
        // install returns the host that was there before, which TearDown needs to put back.
        m_previousSource = contentFileSourceSeam().install(&m_source);
        m_previousScripts = scriptFileSourceSeam().install(&m_scripts);
        m_previousHost = contentLoadHostSeam().install(&m_host);
        gSession.setNetMode(kNetModeLocal);
    }

    void TearDown() override
    {
        closeScriptState();
        resetDefinitionSettings();
        gAssetManager.reset();
        CRulesetManager::resetRulesets();
        gSession = CSession();
        // Discovery runs once more on a folder without content, so that the managers' static lists
        // no longer name what this test wrote. It has to come before the real folders are
        // restored, or it would search those.
        gDataDir = m_dir.file("empty/");
        CRulesetManager::discoverRulesets();
        CExtensionManager::discoverExtensions();
        contentFileSourceSeam().install(m_previousSource);
        scriptFileSourceSeam().install(m_previousScripts);
        contentLoadHostSeam().install(m_previousHost);
        gDataDir = m_oldDataDir;
        gProgramDir = m_oldProgramDir;
    }

    // Writes a ruleset (under "rulesets/") or an extension (under "extensions/", suffix ".ext").
    void writeContent(const std::string& folder, const std::string& name, const char* suffix,
                      EContentStore store, const ContentFiles& files) const
    {
        if (store == EContentStore::Folder)
        {
            for (const auto& [path, text] : files)
                m_dir.write("data/" + folder + name + "/" + path, text);
            return;
        }
        writeArchive(m_dir.file("data/" + folder + name + suffix), store, files);
    }

    static void writeArchive(const std::string& path, EContentStore store, const ContentFiles& files)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // A leading "+" on the path asks the archive writer for the scrambled form; the file on
        // disk is named without it.
        void* archive =
            openArchiveForWriting((store == EContentStore::ScrambledArchive ? "+" : "") + path, true);
        // A failed assertion leaves this function only, so the calling test carries on and may
        // report further failures.
        ASSERT_NE(archive, nullptr) << path;
        for (const auto& [entry, text] : files)
            writeArchiveEntry(archive, entry, reinterpret_cast<const uint8_t*>(text.data()),
                              uint32_t(text.size()));
        ASSERT_TRUE(closeArchiveForWriting(archive));
    }

    void writeRuleset(const std::string& name, EContentStore store, const ContentFiles& files) const
    {
        writeContent("rulesets/", name, ".pak", store, files);
    }

    void writeExtension(const std::string& name, EContentStore store, const ContentFiles& files) const
    {
        writeContent("extensions/", name, ".ext", store, files);
    }

    // Discovers the rulesets and loads the named one in a local session, as the mode switch does.
    bool loadSessionRuleset(const std::string& name)
    {
        CRulesetManager::discoverRulesets();
        gRulesetManager.setSessionRulesetName(name);
        // The accepted names are a global set that importinfo elements add to; clearing it keeps
        // names from an earlier load out of this one.
        gAcceptedRulesets.clear();
        return CRulesetManager::loadRuleset(name);
    }

    class CSource : public IContentFileSource
    {
    public:
        // Modules are not served here: a request for a module file gets a null pointer.
        CDataFilePtr openModuleFile(const std::string&, const std::string&) override { return nullptr; }
        // Rights follow the current net mode, so the local session made by SetUp has them and a
        // test loses them by switching to client mode.
        bool hasHostRights() override { return !gSession.isClientMode(); }
        bool readRulesetFile(const std::string& ruleset, const std::string& name, std::string& text) override
        {
            return CRulesetManager::openRulesetFile(ruleset, name, text);
        }
        bool readExtensionFile(const std::string& extension, const std::string& name,
                               std::string& text) override
        {
            return CExtensionManager::openExtensionFile(extension, name, text);
        }
    };
    class CScripts : public IScriptFileSource
    {
    public:
        bool readScriptFile(const std::string& ruleset, const std::string& extension, const std::string& file,
                            std::string& text) override
        {
            // Script text goes through the asset manager, so it is looked up the same way for a
            // ruleset and an extension.
            return gAssetManager.getScriptText(ruleset, extension, file, text);
        }
    };

    CTempDir m_dir;
    // The seams point at these three objects from SetUp until TearDown, so they have to live as
    // long as the fixture.
    CRecordingLoadHost m_host;
    CSource m_source;
    CScripts m_scripts;

private:
    std::string m_oldDataDir;
    std::string m_oldProgramDir;
    IContentFileSource* m_previousSource = nullptr;
    IScriptFileSource* m_previousScripts = nullptr;
    IContentLoadHost* m_previousHost = nullptr;
};
