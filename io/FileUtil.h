// File names and folders: safe file names for campaign and identity names, path splitting and
// comparison, and the folder operations (create, copy, open in the file browser, delete recursively).
// Folder walks never follow symbolic links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Every "\" becomes "/".
void toForwardSlashes(std::string& path);
// A name safe as one file name: control bytes become "_", the characters " * / : < > ? \ | % become
// "%" and two upper-case hex digits; a name made only of dots has its dots encoded ("%2E") and the
// empty name becomes "_", so a name can never mean the folder itself or its parent.
std::string encodeFileName(const std::string& text);
// "%" and two hex digits become that byte; any other "%" stays.
std::string decodeFileName(const std::string& text);
// Splits "folder/name.extension@module"; each output may be null. Without an extension output the
// name keeps its extension.
void splitFilePath(const std::string& path, std::string* folder, std::string* name, std::string* extension,
                   std::string* module);
// 0 when a is a prefix of b (letters compared without case, "\" as "/"); else -1 or 1 as the first
// differing byte of a is smaller or larger; 1 when b ends first.
int comparePathPrefix(const std::string& a, const std::string& b);

// A file (not a folder) that can be opened for reading.
bool fileExists(const std::string& path);
// Opens a regular file for reading as a stdio stream, with its size when asked; null for anything else
// (a folder, a device, a named pipe, which is never waited on).
FILE* openRegularFile(const std::string& path, uint64_t* size = nullptr);
// Creates every folder of a file path (the last component is taken as the file name). A leading "+"
// is ignored. Logs and returns false when a folder cannot be made.
bool createDirectoriesForPath(const std::string& path);
// Copies a file; never overwrites (logs and returns false when the destination exists).
bool copyFileTo(const std::string& source, const std::string& destination);
// Copies a file over the destination, replacing it as writeFileAtomically does; false (nothing logged)
// when the source cannot be read or the copy cannot be written.
bool copyFileReplacing(const std::string& source, const std::string& destination);
// Creates a new, empty file beside path to be renamed over it later: the name is path + ".tmp" and six
// random letters and digits, and the file is created exclusively (never through a file or link already
// there) with the rights fopen gives a new file. Returns the descriptor open for writing, or -1 with
// errno set; temporary receives the name.
int createTemporaryFile(const std::string& path, std::string& temporary);
// createTemporaryFile as a stdio stream for writing; null (errno set, nothing left behind) on failure.
FILE* openTemporaryFile(const std::string& path, std::string& temporary);
// Ends a write through openTemporaryFile: flushes, syncs and closes the file, then renames it over the
// path when everything was written (written) and its size is size. On failure the temporary file is
// removed, errno tells why and the result is false; the old file stays.
bool finishTemporaryFile(FILE* file, bool written, const std::string& temporary, const std::string& path,
                         uint64_t size);
// Writes the bytes to a temporary file in the same folder (createTemporaryFile), checks that all of them
// reached the file, then renames it over the path. On failure the old file stays, the temporary file is
// removed, errno tells why and the result is false. Nothing is logged.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size);
// Pushes a written file's flushed bytes to the disk; false when the system reports that they cannot
// get there (a file system that cannot sync counts as done).
bool syncToDisk(FILE* file);
// Renames a written temporary file over the path after checking its size; removes it on failure.
bool commitTemporaryFile(const std::string& temporary, const std::string& path, uint64_t expectedSize);
// Creates the folder when missing, then opens it in the desktop's file browser.
bool createFolder(const std::string& folderPath);
// Deletes a folder and every folder below it; files are deleted only with deleteFiles (otherwise a
// folder that holds files stays and the result is false). Symbolic links are removed, never followed.
// Failures are shown in a message box.
bool deleteFolderRecursive(const std::string& folder, bool deleteFiles);
