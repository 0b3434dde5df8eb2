// What a host is told about its players' way in: whether the session takes players at all, and the
// address and port they join; and what a player is told of the game she joined. The launcher's "Play alone"
// hosts a campaign to be played alone, locked with a password that nobody is given.
#pragma once

#include <string>

// Hosting a campaign to be played alone (the launcher said so when it started the session).
bool isPrivateSession();
// What the launcher tells a host whose game port could not be listened on (error: the errno value), and
// how to choose another port.
std::string listenFailureNotice(int port, int error);
// The chat line that tells the host where players join; empty when nobody may join.
std::string joinAddressNotice();
// The chat line that tells a player whose game she joined; empty outside a joined game.
std::string joinedGameNotice();
