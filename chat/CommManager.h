// The Comm script package: scripts add and deliver chat messages, exchange out-of-band messages, bind
// slash commands, set the chat mood, throw dice and vote. It also keeps the slash handlers that scripts
// registered; they are forgotten when the script state closes, so none is called after its state.
#pragma once

#include "script/ScriptBase.h"

#include <map>
#include <string>
#include <vector>

class CCommManager : public CScriptBase
{
public:
    CCommManager();
    ~CCommManager() override;

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareScriptEvents() override;
    // Creates the face and publishes it as the global package "Comm".
    void publishScriptPackage();

    // Fires "onReceiveOOBMessage" with a table of the pairs.
    void fireReceiveOOBMessage(const std::map<std::string, std::string>& pairs);

    // Slash handlers: the command words in byte order, and a call of one with (command, arguments);
    // false when the word has no handler.
    std::vector<std::string> slashCommandNames() const;
    bool hasSlashHandler(const std::string& command) const;
    bool callSlashHandler(const std::string& command, const std::string& arguments);
    // Binds the function at the stack index to the command (replacing and releasing an earlier one).
    void setSlashHandler(lua_State* L, const std::string& command, int functionIndex);
    // False (and a notice logged) when the command had no handler.
    bool clearSlashHandler(lua_State* L, const std::string& command);
    // Forgets every handler (the script state that held them is closing).
    void forgetSlashHandlers() { m_slashHandlers.clear(); }

    // The script functions of the package (for tests pinning names).
    static const SScriptMethod* commScriptMethods(int& count);

private:
    // Command word to the function's reference in the script registry.
    std::map<std::string, int> m_slashHandlers;
    lua_State* m_handlerState = nullptr;
};

extern CCommManager gCommManager;

// The one road of `Comm.deliverChatMessage` and `chatwindow.deliverMessage`, once their arguments are
// checked: the message table at index 1 goes to the recipients at index 2 (a name or a table of names;
// none when absent or nil); on the host the result is a table of the users it reached.
int deliverScriptChatMessage(lua_State* L);
