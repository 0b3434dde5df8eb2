#include "base/ShownName.h"

#include <gtest/gtest.h>

// Names are put into the form they are shown in: blanks made plain and single, soft hyphens gone; a line
// break or another control character (the code points code page 1252 leaves undefined among them) refuses
// the name.
TEST(ShownName, CleaningGivesTheShownFormOrRefuses)
{
    struct SCase
    {
        const char* name;
        const char* shown; // null: refused
    };
    const SCase cases[] = {
        {"Alice", "Alice"},
        {"Alice\xA0whispers", "Alice whispers"},
        {"Alice\twhispers", "Alice whispers"},
        {"Alice\xAD", "Alice"},
        {"\240Alice", "Alice"},
        {"Alice  ", "Alice"},
        {"  Sly \t\xA0 Rogue ", "Sly Rogue"},
        {"Ren\351e \200uro", "Ren\351e \200uro"},
        {"", ""},
        {" \xA0\t", ""},
        {"x\nAlice whispers", nullptr},
        {"Al\rAlice", nullptr},
        {"Alice\x01", nullptr},
        {"Alice\x7F", nullptr},
        {"Alice\x81", nullptr},
        {"Alice\x9D", nullptr},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(nameForLog(c.name));
        std::string name = c.name;
        EXPECT_EQ(cleanShownName(name), c.shown != nullptr);
        EXPECT_EQ(name, c.shown ? c.shown : c.name);
    }
    EXPECT_EQ(nameForLog("Al\nAlice\x81"), "Al<0x0A>Alice<0x81>");
}

// Two names read as one when they differ only in case, accents, blanks, invisible or control characters,
// punctuation, spacing accents and bullets, or in the letters the chat's font draws alike: capital I, l, 1,
// the bar and the exclamation marks; O and 0; 5 and S. Each look-alike of Alice below was shown under
// Alice's own line; names that differ in a letter stay apart. A small i shows its dot and is its own letter,
// and a capital L its foot: Neil and Nell were refused as one name while either of them played. A name read
// as its letters ("ALICE", "NeIl" for Neil) or as its shape ("AIice", "NeIl" for Nell) is the same name.
TEST(ShownName, LookAlikesFoldToOneName)
{
    struct SCase
    {
        const char* a;
        const char* b;
        bool alike;
    };
    const SCase cases[] = {
        {"Alice", "ALICE", true},
        {"Alice", "AIice", true},
        {"Alice", "A1ice", true},
        {"Alice", "\xC0lice", true},
        {"Alice", "Al\356ce", true},
        {"Alice", "Alice\xAD", true},
        {"Alice", "Alice\x01", true},
        {"Alice", " Alice\xA0", true},
        {"Otto", "0TT\xD6", true},
        {"Zoe", "\x8Eo\xEB", true},
        {"Sly Rogue", "sly  rogue", true},
        {"Alice", "A|ice", true},
        {"Alice",
         "Al\xA1"
         "ce",
         true},
        {"Alice", "Al!ce", true},
        {"Alice", "Alice.", true},
        {"Alice", "Alice,", true},
        {"Alice", "Alice'", true},
        {"Alice", "Alice\xB4", true},
        {"Alice", "Alice\xB8", true},
        {"Alice", "Al\xB7ice", true},
        {"Alice", "Alice\x98", true},
        {"Alice", "A\x8Bl\x9Bice", true},
        {"Alice", "Alice\x95", true},
        {"Alice", "A\xA6ice", true},
        {"Alice", "A l-ice", true},
        {"Bob", "b0b", true},
        {"Bob",
         "B\xBA"
         "b",
         true},
        {"Kate",
         "Ka\x86"
         "e",
         true},
        {"Kate",
         "Ka\x87"
         "e",
         true},
        {"Sam", "5am", true},
        {"Boris",
         "\xDF"
         "oris",
         true},
        {"Player1", "Playerl", true},
        {"Player1", "PlayerI", true},
        {"Tom5", "Toms", true},
        {"Nell", "NeIl", true},
        {"Alice", "Al\355ce", true},
        {"Ilse", "\xCDlse", true},
        {"Neil", "Nell", false},
        {"Neil", "NeIl", true},
        {"Neil", "NeiI", true},
        {"KAI", "KAL", false},
        {"ALI", "ALL", false},
        {"Kai", "Kal", false},
        {"Eli", "Ell", false},
        {"Ali", "All", false},
        {"Mai", "Mal", false},
        {"Lisa", "Ilsa", false},
        {"Lila", "Ilia", false},
        {"Kai", "Ka1", false},
        {"Eli", "El!", true},
        {"Ell", "El!", true},
        {"Bob", "Bobby", false},
        {"Al", "Alice", false},
        {"Bob", "Rob", false},
        {"Eve", "Evie", false},
        {"Jo", "Joe", false},
        {"Alice", "Alice2", false},
        {"...", ".", false},
        {"Alice", "Alicia", false},
        {"Ann", "Anna", false},
        {"", "", false},
        {"\xAD", "", false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(nameForLog(c.a) + " / " + nameForLog(c.b));
        EXPECT_EQ(namesLookAlike(c.a, c.b), c.alike);
        EXPECT_EQ(namesLookAlike(c.b, c.a), c.alike);
    }
}

// The program's own voices are nobody's name, however they are written; names that only contain them are.
TEST(ShownName, TheProgramsOwnVoicesAreRecognised)
{
    for (const char* name : {"System", "SYSTEM", "Sy5tem", "Game Master", "GameMaster", "game-master",
                             "Narrator", "Host", "H0st"})
        EXPECT_TRUE(readsAsProgramVoice(name)) << name;
    for (const char* name : {"Hostess", "Ann", "Systems", "Master", ""})
        EXPECT_FALSE(readsAsProgramVoice(name)) << name;
}

// A name that goes on in one of the chat's forms reads as its first part speaking.
TEST(ShownName, ChatFormsNameTheirSpeaker)
{
    struct SCase
    {
        const char* shown;
        std::vector<std::string> speakers;
    };
    const SCase cases[] = {
        {"Alice whispers", {"Alice"}},
        {"Alice SAYS", {"Alice"}},
        {"Alice (Cyra)", {"Alice"}},
        {"Alice(Cyra)", {"Alice"}},
        {"Alice: hello", {"Alice"}},
        {"Sly Rogue whispers", {"Sly Rogue"}},
        {"Sly Rogue (Alice) says", {"Sly Rogue", "Sly Rogue (Alice)"}},
        {"Alice", {}},
        {"Alice Smith", {}},
        {"Alice whisperer", {}},
        {"(Unnamed)", {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(chatFormSpeakers(c.shown), c.speakers);
    }
}
