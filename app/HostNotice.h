// What a host is told about its players' way in: whether the session takes players at all, and the
// address and port they join; and what a player is told of the game she joined. A session hosted with a
// password other than the campaign's own is its host's alone: the launcher's "Play alone" locks a campaign
// with a password that nobody is given.
#pragma once

#include <string>

// Hosting a campaign whose session password is not the one its "campaign.xml" keeps.
bool isPrivateSession();
// The chat line that tells the host where players join; empty when nobody may join.
std::string joinAddressNotice();
// The chat line that tells a player whose game she joined; empty outside a joined game.
std::string joinedGameNotice();
