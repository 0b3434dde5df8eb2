// A data directory with modules written by the tests (folders and ".mod" archives), the session's role
// and ruleset, the real script state with the Module package and an environment that records the module
// events, the messages the network manager queues, and the module files a client asks its host for.
#pragma once

#include "base/Globals.h"
#include "base/Session.h"
#include "content/DefinitionLoader.h"
#include "content/ModuleManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "io/ArchiveFile.h"
#include "network/SessionManager.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "support/NetTestSupport.h"
#include "support/ScriptRunSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using ModuleFiles = std::map<std::string, std::string>;

// The default ruleset equals the session ruleset that SetUp sets. The arguments go into the XML
// unescaped, so 'extra' can hold whole elements, and a name with '&' or '<' would break the
// document.
inline std::string moduleDefinition(const std::string& name, const std::string& ruleset = "Test",
                                    const std::string& extra = "")
{
    return "<root version=\"3.3\"><name>" + name + "</name><ruleset>" + ruleset + "</ruleset>" + extra +
           "</root>";
}

// The body is inserted as raw XML. The header declares iso-8859-1, so a character beyond ASCII has
// to be given as its single byte and not as UTF-8.
inline std::string moduleDb(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">" + body + "</root>\n";
}

struct SQueuedMessage
{
    std::string to;
    std::vector<uint8_t> frame;
    // The code is the five characters after the first four bytes of the frame, so the frame must
    // hold at least nine bytes.
    std::string code() const { return std::string(frame.begin() + 4, frame.begin() + 9); }
    // Builds a new message from the stored bytes on each call, so reading one result does not
    // disturb the next.
    CNetMessage received() const
    {
        CNetMessage message;
        message.fillFrame(frame.data(), uint32_t(frame.size()));
        return message;
    }
};

// The static inside an inline function gives all source files of the test program one shared list.
// It outlives the single test, which is why SetUp empties it.
inline std::vector<SQueuedMessage>& queuedMessages()
{
    static std::vector<SQueuedMessage> messages;
    return messages;
}

class CRecordingDownloads : public IModuleDownloads
{
public:
    void requestModuleFile(const std::string& remoteName, EModuleTransfer type) override
    {
        // Thumbnail requests carry a suffix, so a test can tell them from a request for the module
        // file under the same remote name.
        requests.push_back(remoteName + (type == EModuleTransfer::Thumbnail ? " (thumbnail)" : ""));
    }
    std::vector<std::string> requests;
};

// Most of the state here is global, so SetUp and TearDown work as a pair. A derived fixture that
// overrides either must call the base version.
class CModuleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        // The folder exists even when a test writes no module, so discovery has a directory to
        // look in.
        std::filesystem::create_directories(m_dir.file("modules"));
        gSession.setRulesetName("Test");
        gAcceptedRulesets.clear();
        queuedMessages().clear();
        CNetManager::setQueueObserver(
            [](const CNetMessage& message, const std::string& to)
            {
                // The observer gets a const message, so the frame is prepared on a copy. The bytes
                // are then copied out, because the pointer must not be used after that copy is
                // gone.
                CNetMessage copy(message);
                const uint8_t* frame = copy.prepareFrame();
                queuedMessages().push_back({to, std::vector<uint8_t>(frame, frame + copy.getFrameSize())});
            });
        // install() hands back the previous receiver, which TearDown puts back before m_downloads
        // is destroyed.
        m_previousDownloads = moduleDownloadsSeam().install(&m_downloads);
        setRole(kNetModeHost);
    }

    void TearDown() override
    {
        // The script state goes first, so the clearing below has no Lua handlers left to call.
        stopScripts();
        CModuleManager::clearModuleDatabases();
        CModuleManager::reset(true);
        forgetModuleIcons();
        clearDatabase();
        setConnectedUsers({});
        CNetManager::setQueueObserver(nullptr);
        CNetManager::setHasSession(false);
        moduleDownloadsSeam().install(m_previousDownloads);
        CSessionManager::setCampaignName("");
        gSession = CSession();
        gAcceptedRulesets.clear();
        gInModuleEvent = 0;
        gDataDir = m_oldDataDir;
    }

    // The thumbnails live in the resource registry, which the ruleset's unloading empties.
    static void forgetModuleIcons()
    {
        // rfind with position 0 is a prefix test: "module_x" matches and "my_module_x" does not.
        // Registering a null icon drops the picture held under that name.
        for (const std::string& name : gResourceTable.iconNames())
            if (name.rfind("module_", 0) == 0)
                gResourceTable.registerIcon(name, nullptr);
    }

    void setRole(ENetMode mode)
    {
        // The session flag is down while the mode changes and comes back for every mode except
        // kNetModeNone, the local one included.
        CNetManager::setHasSession(false);
        gSession.setNetMode(mode);
        CNetManager::setHasSession(mode != kNetModeNone);
    }

    // Writing does not make the module known; a test calls discoverModules() afterwards.
    void writeFolderModule(const std::string& folder, const ModuleFiles& files) const
    {
        for (const auto& [path, text] : files)
            m_dir.write("modules/" + folder + "/" + path, text);
    }

    // A failed ASSERT leaves only this helper, not the test that called it. Entries are written in
    // name order, the order of the map.
    void writeArchiveModule(const std::string& fileName, const ModuleFiles& files) const
    {
        void* archive = openArchiveForWriting(m_dir.file("modules/" + fileName), true);
        ASSERT_NE(archive, nullptr);
        for (const auto& [entry, text] : files)
            writeArchiveEntry(archive, entry, reinterpret_cast<const uint8_t*>(text.data()),
                              uint32_t(text.size()));
        ASSERT_TRUE(closeArchiveForWriting(archive));
    }

    // The script state with the packages and an environment whose "log" lists the module events.
    void startScripts()
    {
        // Stopping first lets a test call this repeatedly, as a loop over cases does.
        stopScripts();
        createScriptState();
        L = gScriptState;
        publishScriptPackages();
        lua_newtable(L);
        // The new table is empty, so names such as Module, table and tostring reach the scripts
        // through this metatable.
        setSandboxMetatable(L);
        // luaL_ref pops the table and keeps it in the registry, which protects it from collection
        // and lets run() push it again.
        m_env = luaL_ref(L, LUA_REGISTRYINDEX);
        // Each pass of the loop has its own 'e', so every handler logs its own event name, for
        // example "onModuleLoad Book". Events fired before this point are not in the log.
        ASSERT_EQ(run("log = {}\n"
                      "for _, e in ipairs({'onModuleAdded', 'onModuleUpdated', 'onModuleLoad', "
                      "'onModuleUnload'}) do\n"
                      "  Module[e] = function(name) log[#log + 1] = e .. ' ' .. name end\n"
                      "end"),
                  "");
    }

    void stopScripts()
    {
        // A test that started no scripts also reaches this through TearDown.
        if (!gScriptState)
            return;
        luaL_unref(gScriptState, LUA_REGISTRYINDEX, m_env);
        // Runs while the Lua state still exists. With false the discovered modules stay known, so
        // tests may call discoverModules() before startScripts().
        CModuleManager::reset(false);
        closeScriptState();
        L = nullptr;
    }

    // Runs the text with the shared environment, so globals set by one call are visible to the
    // next. The result is the error text, empty on success.
    std::string run(const std::string& text)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_env);
        std::string error = runScriptIn(L, text, -1);
        lua_pop(L, 1);
        return error;
    }

    // The value of a Lua expression as text.
    std::string eval(const std::string& expression)
    {
        // The value passes through the script global 'result', which each call overwrites.
        std::string error = run("result = tostring(" + expression + ")");
        if (!error.empty())
            return "error: " + error;
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_env);
        std::string text = scriptFieldText(L, -1, "result");
        lua_pop(L, 1);
        return text;
    }

    // The recorded events, joined by "; ", and emptied.
    std::string takeEvents()
    {
        std::string text = eval("table.concat(log, '; ')");
        // The handlers look up 'log' by name when they run, so they write to the new table from
        // here on.
        run("log = {}");
        return text;
    }

    // An addressed message reads as code, '>' and recipient, for example "CNDER>Ann"; one without
    // a recipient is the code alone. The list is not emptied.
    std::vector<std::string> queuedCodes() const
    {
        std::vector<std::string> codes;
        for (const SQueuedMessage& message : queuedMessages())
            codes.push_back(message.code() + (message.to.empty() ? "" : ">" + message.to));
        return codes;
    }

    static std::string stringAt(const std::string& path)
    {
        CDataBaseNode* node = findNodeByFullPath(path);
        if (!node || node->getValueType() != kValueString)
            return "<none>";
        return static_cast<CStringValue*>(node->getValue())->getValue();
    }

    static void setStringAt(const std::string& path, const std::string& text)
    {
        CDataBaseNode* node = findNodeByFullPath(path);
        ASSERT_TRUE(node && node->getValueType() == kValueString) << path;
        auto* value = static_cast<CStringValue*>(node->getValue());
        // Listeners are told only when setValue() returns true, so the notification is a separate
        // step here.
        if (value->setValue(text, false))
            value->notifyChanged(0, kNotifyDefault);
    }

    CTempDir m_dir;
    CRecordingDownloads m_downloads;
    lua_State* L = nullptr;
    // luaL_unref ignores LUA_NOREF, so this is a harmless start value.
    int m_env = LUA_NOREF;

private:
    std::string m_oldDataDir;
    IModuleDownloads* m_previousDownloads = nullptr;
};
