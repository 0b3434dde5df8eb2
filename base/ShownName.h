// The one rule for names that people read as someone: users' names, characters' labels and the senders
// of chat lines. A name is put into the form it is shown in (blanks made plain and single, invisible
// characters gone; line breaks and other control characters refused) and compared with others after
// folding case, accents and the letters that look alike in code page 1252, without the blanks, punctuation
// and signs shown between them.
#pragma once

#include <string>
#include <vector>

// Puts a name into the form it is shown in: no-break spaces and tabs become spaces, blanks at the ends
// go and runs of them become one, soft hyphens go. False, and the name left as it was, when it holds a
// line break or another control character (with the code points code page 1252 leaves undefined).
bool cleanShownName(std::string& name);

// The form two names are compared in: letters and digits alone, without case or accents, and with
// look-alikes made one letter (capital I, l, 1, |, ! and the inverted ! read as l; O and 0 as o; 5 as s;
// the daggers as t; the sharp s as b; a small i, dotted, stays an i). Blanks,
// punctuation, spacing accents, bullets and control characters are dropped: "Al.ice", "A|ice" and
// "Alice," read as Alice.
std::string foldShownName(const std::string& name);

// Whether two names read as the same name; an empty name reads as nobody's.
bool namesLookAlike(const std::string& a, const std::string& b);

// Whether a name reads as one of the program's own voices ("System", "Host", "Game Master", "Narrator"),
// which no user or character may take.
bool readsAsProgramVoice(const std::string& name);
// The same for a name already folded (foldShownName).
bool isProgramVoiceFold(const std::string& folded);

// The speakers a shown name reads as when it is a name in one of the chat's forms: "Ann whispers",
// "Ann says", "Ann (Cyra)", "Ann(Cyra)", "Ann: hello" each give "Ann". Empty for a plain name.
std::vector<std::string> chatFormSpeakers(const std::string& shown);

// The name for a log line: control characters as "<0x0A>", so that a name never breaks a line of the
// log or forges one.
std::string nameForLog(const std::string& name);
