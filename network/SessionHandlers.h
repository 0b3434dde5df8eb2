// The session's own messages above the network manager: a client that has its data and is in the game
// ("CON2Q") gets the campaign, and a joining client's request for the campaign data ("CNDBQ") is answered.
#pragma once

class CNetMessage;
class CNetUser;

// Registers the handlers with the network manager's dispatcher.
void installSessionHandlers();

// Host: a user is ready; the campaign database, the token library, the portraits and the announcements
// go to it.
void onClientReady(CNetUser* user);
