// The slash commands of the chat entry box: the application commands, the chat commands and the
// commands that scripts registered.
#include "base/Log.h"
#include "base/Session.h"
#include "chat/ChatAppSeam.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatLighting.h"
#include "chat/ChatSessionSeam.h"
#include "chat/ChatWindow.h"
#include "chat/CommManager.h"
#include "chat/DieBox.h"
#include "chat/PollBox.h"
#include "database/CampaignDatabase.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Graphics.h"
#include "windows/WindowStack.h"

#include <algorithm>
#include <random>
#include <set>

namespace
{
// The first word and the rest after the blanks that follow it.
void splitFirstWord(const std::string& text, std::string& first, std::string& rest)
{
    // Without a blank the whole text is the first word. With "roll  2 3" the first word is "roll"
    // and the rest "2 3"; blanks inside the rest are kept.
    const size_t blank = text.find(' ');
    first = text.substr(0, blank);
    rest.clear();
    if (blank == std::string::npos)
        return;
    const size_t next = text.find_first_not_of(' ', blank);
    if (next != std::string::npos)
        rest = text.substr(next);
}

// The label of the current chat identity, or the user's own name when there is none.
std::string speakerName()
{
    std::string label;
    std::string mood;
    return currentChatIdentity(label, mood) ? label : gLocalUser.getName();
}

// Leading digits as a number (after blanks and a sign); false when there are none.
bool readLeadingInteger(const std::string& text, int64_t& value)
{
    int32_t parsed = 0;
    // value is left unchanged on failure, so callers must test the result before they use it.
    if (!parseChatInteger(text, parsed))
        return false;
    value = parsed;
    return true;
}

std::mt19937& chatRandom()
{
    // Seeded once, on the first roll, and then shared by all later ones.
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}
} // namespace

// Uniform from 1 to n for every n the command accepts (up to 2^31 - 1).
int32_t rollChatRandom(int32_t n)
{
    // The lower limit of 1 keeps the range valid, since the distribution needs its bounds in
    // order: n = 0 or less simply rolls 1.
    std::uniform_int_distribution<int32_t> range(1, std::max<int32_t>(1, n));
    return range(chatRandom());
}

// Tries the application commands first, then completes a shortened name, and finally gives the
// command to a script handler or to the built-in chat commands. Text that matches nothing goes to
// fireSlashCommand().
void CChatEntryBox::runSlashCommand(const std::string& line)
{
    redraw();
    std::string command;
    std::string arguments;
    // Drops the leading slash. The min() is for an empty line, where substr(1) would throw.
    splitFirstWord(line.substr(std::min<size_t>(1, line.size())), command, arguments);
    // These are compared by their full name before any completion, so a shortened "/sav" does not
    // save.
    if (runApplicationSlashCommand(command, arguments))
        return;

    // The names that may be completed. Each built-in one needs its branch in runChatModeCommand(),
    // or it is accepted and does nothing.
    std::vector<std::string> names = {"a", "action", "e", "emote", "m", "mood", "o", "ooc", "random", "vote"};
    const ENetMode mode = gSession.getNetMode();
    // Names that the session mode does not offer are left out, so they neither match nor make a
    // shortened name ambiguous.
    if (mode == kNetModeHost)
        names.insert(names.end(), {"clear", "s", "story", "lighting", "night", "day"});
    else if (mode == kNetModeLocal)
        names.push_back("clear");
    const std::vector<std::string> registered = gCommManager.slashCommandNames();
    names.insert(names.end(), registered.begin(), registered.end());

    // The set removes duplicates; otherwise a script command named like a built-in one would count
    // as two matches below.
    const std::set<std::string> unique(names.begin(), names.end());
    std::string resolved;
    // An exact name wins at once: "e" is accepted although "emote" begins with it too.
    if (unique.count(command) != 0)
        resolved = command;
    else
    {
        // The only name that begins with the command; none or several give no result (so does the empty
        // command, which every name begins with).
        int matches = 0;
        // Example: "/ra" matches only "random" as long as no script has registered another name
        // beginning with "ra".
        for (const std::string& name : unique)
        {
            if (name.compare(0, command.size(), command) == 0)
            {
                ++matches;
                resolved = name;
            }
        }
        if (matches != 1)
            resolved.clear();
    }
    if (resolved.empty())
    {
        // The text is passed on as it was typed, with its slash put back.
        fireSlashCommand("/" + command, arguments);
        return;
    }
    // A script handler comes before the built-in command of the same name.
    if (gCommManager.callSlashHandler(resolved, arguments))
        return;
    // When a handler exists but its call returned false, the built-in command is still not run in
    // its place.
    if (!gCommManager.hasSlashHandler(resolved))
        runChatModeCommand(resolved, arguments);
}

// True means that the command is dealt with, even if it was refused with a message. False lets
// runSlashCommand() go on, which also happens when a command is typed in a session mode that does
// not have it.
bool CChatEntryBox::runApplicationSlashCommand(const std::string& command, const std::string& arguments)
{
    const ENetMode mode = gSession.getNetMode();
    const bool host = mode == kNetModeHost;
    const bool local = mode == kNetModeLocal;
    IChatApp* app = chatAppSeam().get();
    if (command == "reload" && (host || local))
    {
        // The check comes before the argument is looked at, so with players connected every form
        // of the command is refused.
        if (CNetManager::hasConnectedUsers())
        {
            logMessage("Data can't be reloaded when players are connected.", kLogRuntime, kLogNotice);
            return true;
        }
        bool ruleset = false;
        bool data = false;
        const char* text = nullptr;
        if (arguments.empty() || arguments == "ruleset")
            ruleset = true, text = "Reloading ruleset";
        else if (arguments == "data")
            data = true, text = "Reloading data";
        else if (arguments == "all")
            ruleset = data = true, text = "Reloading ruleset and data";
        // The text doubles as the sign of a valid argument: it stays null when none of the three
        // branches matched.
        if (!text)
        {
            logMessage("Invalid parameter. Valid parameters are 'all', 'data' and 'ruleset'", kLogRuntime,
                       kLogNotice);
            return true;
        }
        logMessage(text, kLogRuntime, kLogNotice);
        if (app)
            app->reload(ruleset, data);
        return true;
    }
    if (command == "save")
    {
        // Only a save that worked is reported as done, once its files are written; a failed one says why.
        // The table goes on meanwhile.
        takeSaveErrorReason();
        // A client and a local session are told about character data, the host about the campaign.
        const bool characters = local || mode == kNetModeClient;
        // The callback may run after this function has returned, so it captures its two flags by
        // value.
        saveCampaignDatabaseInBackground(
            [characters, host](bool saved)
            {
                // Taken on success as well, which leaves no old reason behind for the next save.
                std::string reason = takeSaveErrorReason();
                if (reason.empty())
                    reason = "see the console";
                if (characters)
                    addSystemMessage(saved ? "Character data saved."
                                           : "Character data could not be saved: " + reason + ".");
                else if (host)
                    addSystemMessage(saved ? "Campaign saved."
                                           : "Campaign could not be saved: " + reason + ".");
            });
        return true;
    }
    if (command == "console")
    {
        // Any argument other than "auto" is treated like none.
        if (app)
            app->showConsole(arguments == "auto");
        return true;
    }
    if (command == "reset")
    {
        if (app)
            app->resetDevice();
        return true;
    }
    if (command == "imagecheck" && host)
    {
        // An empty argument is valid and only asks for the current state.
        if (!arguments.empty() && arguments != "on" && arguments != "off")
        {
            addSystemMessage("Valid values are 'on' and 'off'");
            return true;
        }
        if (app && !arguments.empty())
            app->setImageFolderUpdates(arguments == "on");
        // Read back after the change, so the message shows what is really in force. Without an
        // application object it reports ON.
        const bool on = app ? app->getImageFolderUpdates() : true;
        addSystemMessage(on ? "Image folder updates are: ON" : "Image folder updates are: OFF");
        return true;
    }
    if (command == "openwindow" && (host || local || mode == kNetModeClient))
    {
        // On a client the command counts as handled but opens nothing.
        if (host || local)
        {
            std::string className;
            std::string path;
            // The class name ends at the first blank; everything after it is the path, so a path
            // may contain blanks.
            splitFirstWord(arguments, className, path);
            gWindowStack.openWindowByPath(className, path, true);
        }
        return true;
    }
    if (command == "scaleui")
    {
        int64_t percent = 0;
        // Both limits are allowed values. The range test also makes the later cast to int
        // harmless.
        if (!readLeadingInteger(arguments, percent) || percent < 50 || percent > 200)
        {
            addSystemMessage("Scale value must be between 50% and 200%. Usage: /scaleui #");
            return true;
        }
        if (app)
            app->setUiScale(int(percent));
        return true;
    }
    if (command == "password" && host)
    {
        // Blanks and tabs around the password are removed. If nothing else was typed, first is
        // npos and the password is empty, which switches it off.
        const size_t first = arguments.find_first_not_of(" \t");
        const size_t last = arguments.find_last_not_of(" \t");
        const std::string password =
            first == std::string::npos ? "" : arguments.substr(first, last - first + 1);
        // A missing application object and a refused change give the same message.
        if (!app || !app->setCampaignPassword(password))
        {
            addSystemMessage("Password can only be set in a live campaign");
            return true;
        }
        addSystemMessage(password.empty() ? "Campaign password: OFF" : "Campaign password: ON");
        return true;
    }
    return false;
}

// Runs a built-in command under its full or one-letter name. It builds one CChatMessage and sends
// it in the style that belongs to the command, the host and the chosen identity.
void CChatEntryBox::runChatModeCommand(const std::string& command, const std::string& arguments)
{
    const bool host = CNetManager::isHost();
    std::string label;
    std::string identityMood;
    const bool identity = currentChatIdentity(label, identityMood);
    CChatMessage message;
    message.text = arguments;
    if (command == "a" || command == "action" || command == "s" || command == "story")
    {
        // The host's text is narration without a sender; for anyone else it is an action under the
        // identity's label or the user's name.
        if (host)
        {
            message.mode = "story";
            message.font = "narratorfont";
        }
        else
        {
            message.mode = "act";
            message.font = "emotefont";
            message.sender = identity ? label : gLocalUser.getName();
        }
        deliverMessage(message);
    }
    else if (command == "clear")
    {
        // Only the host tells the others to clear; in a local session just the own window is
        // emptied.
        if (host)
        {
            CNetMessage clear("CHCLR");
            CNetManager::broadcast(clear, nullptr);
        }
        // Clears the window only if it is the one this entry box belongs to.
        if (gChatWindow && gChatWindow->getName() == m_chatWindowName)
            gChatWindow->clearEntries();
    }
    else if (command == "e" || command == "emote")
    {
        message.mode = "emote";
        message.font = "emotefont";
        // With an identity its label becomes part of the text and the sender stays empty;
        // otherwise the user's name is the sender.
        if (identity)
            message.text = label + " " + arguments;
        else
            message.sender = gLocalUser.getName();
        deliverMessage(message);
    }
    else if (command == "m" || command == "mood")
    {
        // A mood is kept either for the host or for an identity, so without both there is nowhere
        // to store it.
        if (!host && !identity)
            return;
        message.mode = "chat";
        message.text.clear();
        std::string mood;
        size_t reading = 0;
        if (!arguments.empty() && arguments[0] == '(')
        {
            // Brackets allow a mood of several words: "(very angry) Hello" gives the mood "very
            // angry" and the text "Hello".
            const size_t close = arguments.find(')');
            if (close != std::string::npos)
            {
                mood = arguments.substr(1, close - 1);
                const size_t text = arguments.find_first_not_of(' ', close + 1);
                if (text != std::string::npos)
                    message.text = arguments.substr(text);
            }
            else
                reading = 1;
        }
        // Reached without brackets, with empty ones or with one that is never closed. Here the
        // mood is a single word: "(angry Hello" is read from index 1 and gives "angry" and
        // "Hello".
        if (mood.empty())
        {
            const size_t blank = arguments.find(' ', reading);
            if (blank != std::string::npos)
            {
                mood = arguments.substr(reading, blank - reading);
                message.text = arguments.substr(blank + 1);
            }
            else
            {
                // A single word is all mood and no text, and an empty argument clears the stored
                // mood.
                mood = arguments;
                message.text.clear();
            }
        }
        if (host)
        {
            m_hostMood = mood;
            // With text the mood serves this one message and is cleared afterwards; alone it stays
            // stored for later.
            if (!message.text.empty())
            {
                message.sender = gLocalUser.getName();
                message.mood = mood;
                deliverMessage(message);
                m_hostMood.clear();
            }
        }
        else
        {
            chatSessionSeam()->setCurrentIdentityMood(mood);
            // The same rule as for the host, but the mood is kept with the current identity.
            if (!message.text.empty())
            {
                message.sender = label;
                message.mood = mood;
                deliverMessage(message);
                chatSessionSeam()->setCurrentIdentityMood(std::string());
            }
        }
    }
    else if (command == "o" || command == "ooc")
    {
        message.mode = "ooc";
        message.font = "oocfont";
        // Out of character the user's name comes first, with the identity's label in brackets
        // behind it.
        message.sender = identity ? gLocalUser.getName() + " (" + label + ")" : gLocalUser.getName();
        deliverMessage(message);
    }
    else if (command == "random")
    {
        int32_t n = 0;
        // Zero and negative numbers are refused here, so rollChatRandom() gets a range of at least
        // 1.
        if (!parseChatInteger(arguments, n) || n < 1)
        {
            addSystemMessage("Invalid value for random slash command. Usage: /random #");
            return;
        }
        const int32_t r = rollChatRandom(n);
        message.mode = "ooc";
        message.font = "oocfont";
        message.text = speakerName() + " rolled a " + std::to_string(r) + " of " + std::to_string(n) + ".";
        // The box carries the result as its modifier; no dice are added to it here.
        auto box = std::make_shared<CDieBox>();
        box->setModifier(r);
        message.box = box;
        sendChatMessage(message, nullptr);
    }
    else if (command == "vote")
    {
        // Without a network session there is nobody to ask, and the command ends silently.
        if (!CNetManager::isNetworked())
            return;
        // A poll without a question asks nothing: every player would see an empty line to vote on.
        if (arguments.find_first_not_of(" \t") == std::string::npos)
        {
            addSystemMessage("To ask the table, type /vote and your question.");
            return;
        }
        message.box = CPollBox::createNew();
        // The question is shown as speech of the identity, with its mood, or else as an
        // out-of-character line of the user.
        if (identity)
        {
            message.mode = "chat";
            message.font = "chatfont";
            message.sender = label;
            message.mood = identityMood;
        }
        else
        {
            message.mode = "ooc";
            message.font = "oocfont";
            message.sender = gLocalUser.getName();
        }
        sendChatMessage(message, nullptr);
    }
    else if (command == "lighting" && host)
        setLightingColours(0xffffffff, parseColor(arguments, false), 0xffffffff, 0xffffffff);
    else if (command == "day" && host)
        setLightingColours(0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff);
    else if (command == "night" && host)
        setLightingColours(0xffffffff, 0xffa4b8ff, 0xffffffff, 0xffffffff);
}
