// File names and folders: safe file names for campaign and identity names, path splitting and
// comparison, and the folder operations (create, copy, open in the file browser, delete recursively).
// Folder walks never follow symbolic links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Every "\" becomes "/".
void toForwardSlashes(std::string& path);
// A name safe as one file name: control bytes become "_", the characters " * / : < > ? \ | % become
// "%" and two upper-case hex digits; a name made only of dots has its dots encoded ("%2E") and the
// empty name becomes "_", so a name can never mean the folder itself or its parent. A leading dot is
// encoded too: the name never makes a hidden file that listings leave out.
std::string encodeFileName(const std::string& text);
// "%" and two hex digits become that byte; any other "%" stays.
std::string decodeFileName(const std::string& text);
// The one name of an identity's portrait in a campaign's "portraits/" folder: on the host's disk, on its
// file server ("campaign/portraits/<name>") and in a player's cache alike (the id as a safe file name).
std::string identityPortraitFileName(const std::string& id);
// The identity whose portrait a file of that folder is.
std::string identityOfPortraitFile(const std::string& fileName);
// Splits "folder/name.extension@module"; each output may be null. Without an extension output the
// name keeps its extension.
void splitFilePath(const std::string& path, std::string* folder, std::string* name, std::string* extension,
                   std::string* module);
// 0 when a is a prefix of b (letters compared without case, "\" as "/"); else -1 or 1 as the first
// differing byte of a is smaller or larger; 1 when b ends first.
int comparePathPrefix(const std::string& a, const std::string& b);

// A file (not a folder) that can be opened for reading.
bool fileExists(const std::string& path);
// Whether the path names a folder, or a regular file (both follow links).
bool isDirectory(const std::string& path);
bool isPlainFile(const std::string& path);
// What tells one version of a regular file from the next without reading it (size, times of change,
// file number); empty when there is no such file.
std::string fileStamp(const std::string& path);
// The names in a folder (without "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> listFolder(const std::string& folder);
// Opens a regular file for reading as a stdio stream, with its size when asked; null for anything else
// (a folder, a device, a named pipe, which is never waited on).
FILE* openRegularFile(const std::string& path, uint64_t* size = nullptr);
// Creates every folder of a file path (the last component is taken as the file name). A leading "+"
// is ignored. Logs and returns false when a folder cannot be made.
bool createDirectoriesForPath(const std::string& path);
// Why files cannot be written into the folder (made when missing): the system's error text, or empty when
// a file could be made there (it is removed again).
std::string folderWriteError(const std::string& folder);
// Copies a file; never overwrites (logs and returns false when the destination exists). The copy is
// written through the atomic helper (io/AtomicFile.h): it is whole under its name, or absent.
bool copyFileTo(const std::string& source, const std::string& destination);
// Copies a file over the destination through writeFileAtomically (io/AtomicFile.h); false (nothing logged)
// when the source cannot be read or the copy cannot be written.
bool copyFileReplacing(const std::string& source, const std::string& destination);
// For a file of the program's own that could not be read and that a later save writes again: copies it
// beside itself as "<name>.backup.<stamp><extension>" and logs an error that names both, so that what it
// held is kept whatever the save writes; a file met again unchanged in the same run is not copied again.
// Returns the copy's path, empty (logged) when it was not made.
std::string keepUnreadableFile(const std::string& path);
// Appends the text to the file (created when missing) and closes it, so that each append reaches the
// file at once. False (nothing logged, errno set) when any step fails.
bool appendToFile(const std::string& path, const std::string& text);
// Syncs a file's contents to the disk; false (errno set) when it cannot be opened or synced.
bool syncFileToDisk(const std::string& path);
// Creates the folder when missing, then opens it in the desktop's file browser. False (logged) when the
// folder cannot be made; opened (when given) tells whether a file browser was started for it.
bool createFolder(const std::string& folderPath, bool* opened = nullptr);
// Deletes a folder and every folder below it; files are deleted only with deleteFiles (otherwise a
// folder that holds files stays and the result is false). Symbolic links are removed, never followed.
// Failures are shown in a message box.
bool deleteFolderRecursive(const std::string& folder, bool deleteFiles);
