// Installs the chat's seams to the layers around it: the session facts and identities it speaks with,
// the application slash commands, the die shapes of its boxes, and its receivers in the dispatcher.
#pragma once

void installChatServices();
