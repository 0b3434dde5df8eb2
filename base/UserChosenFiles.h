// The files the user picked in the program's open and save dialogs during this run. Scripts may name
// files only inside the data directory, except a file the user chose for them in such a dialog.
#pragma once

#include <string>

void rememberUserChosenFile(const std::string& path);
// True for the exact absolute path of a file chosen in a dialog of this run.
bool isUserChosenFile(const std::string& path);
void forgetUserChosenFiles();
