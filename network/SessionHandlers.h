// The session's own messages above the network manager: a client that has its data and is in the game
// ("CON2Q") gets the campaign, a joining client's request for the campaign data ("CNDBQ") is answered,
// and the module manager's messages are handled.
#pragma once

class CNetMessage;
class CNetUser;

// Registers the handlers with the network manager's dispatcher.
void installSessionHandlers();

// Host: a user is ready; the campaign database, the module list, the token library, the portraits and
// the announcements go to it.
void onClientReady(CNetUser* user);
