// The files a chat keeps of its entries (the host's campaign chat log, a test's trace): each entry is
// appended and reaches the file at once. A failed append is logged once, until an append to that file
// works again, so a full disk neither loses entries silently nor floods the console.
#pragma once

#include <string>

void appendChatLog(const std::string& path, const std::string& text);
// Syncs the log to the disk (at the end of a session); a log that was never written is no failure.
void syncChatLog(const std::string& path);
