// Files of the data folder that every program sharing the folder writes whole: the script registry, and the
// hot keys, character database and module choices of a local session. Each program remembers the text it
// last read or wrote; a save that finds the file changed since (another program wrote it) hands the current
// text to the caller, which applies only what this program changed over it, so that nothing the other
// program wrote is lost. From that read until the new text is in place the file is held against the
// others' saves (a lock file beside it, "<name>.lock", so that the first save of a file is held as well);
// the write itself is atomic. A save waits for another program's only a few seconds, and less once this
// program was asked to end.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CSharedFile
{
public:
    // The file's text as this program now knows it (after its load); a later save merges against it.
    static void remember(const std::string& path, std::string text);
    // The text remembered for the path, or null.
    static const std::string* remembered(const std::string& path);

    // Builds the text to write and writes it atomically, making the folders. makeText receives null when
    // the file is as this program last knew it, is gone or does not read as a data file (past the size
    // bound: it holds no records of another program's to keep), or no text was remembered; else the file's
    // current text. False with errno set when the write failed; the old file stays. The written text is
    // remembered: a caller that merged the other program's changes into the file but not into its own
    // state remembers the text of its state instead, so that its next save merges again. A file another
    // program holds past the wait is not written: this program's text (makeText(null)) goes to a new file
    // beside it, "<name>.unsaved.<stamp><extension>", the log says where, and the save fails (errno
    // ETIMEDOUT). A file at the path this program cannot read (past the size bound, or a text readable
    // refuses) is never written over unkept: it is copied beside itself first ("<name>.backup.<stamp>
    // <extension>", logged, once for a file kept so already) and makeText receives null; when no copy can
    // be made this program's text goes aside as for a held file, and the save fails.
    static bool save(const std::string& path,
                     const std::function<std::string(const std::string* theirs)>& makeText,
                     const std::function<bool(const std::string& text)>& readable = nullptr);
};

// One record of a file made of records under keys (a hot key's slot, a character).
struct SSharedRecord
{
    std::string key;
    std::string text;
    bool operator==(const SSharedRecord&) const = default;
};
using SharedRecords = std::vector<SSharedRecord>;

// What to write when another program changed the file: its records (theirs), with what this program changed
// since it knew the file as base applied over them. A record this program added, changed or removed is
// added, changed or removed (where both programs changed a record, this program, the later writer, wins for
// that record alone); a record it left as it was stays as the other program left it. Theirs keep their
// order; a record this program adds, or changed where theirs removed it, follows them.
SharedRecords mergeSharedRecords(const SharedRecords& base, const SharedRecords& theirs,
                                 const SharedRecords& ours);
