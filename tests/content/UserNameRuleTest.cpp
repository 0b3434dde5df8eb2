#include "content/UserNameRule.h"

#include <gtest/gtest.h>

// The launcher tells before joining what the host's rule for names would refuse, and which character is
// the trouble; the names the rule takes pass (letters from 192 up and the middle dot among them).
TEST(UserNameRule, TheLauncherSaysWhatTheHostsRuleWouldRefuse)
{
    struct SCase
    {
        std::string name;
        const char* why; // empty: taken
    };
    const SCase cases[] = {
        {"Ann", ""},
        {"\xC9lodie", ""},
        {"Al\xB7ice", ""},
        {"_x:y-2", ""},
        {"?q",
         "The name '?q' cannot hold '?' (nor a letter shown as '?'): use letters, digits, '-', '_' or ':'."},
        {"j.doe", "The name 'j.doe' cannot hold '.': use letters, digits, '-', '_' or ':'."},
        {"Ann Lee", "The name 'Ann Lee' cannot hold a blank: use letters, digits, '-', '_' or ':'."},
        {"1bob", "The name '1bob' cannot begin with a digit: begin it with a letter."},
        {"-bob", "The name '-bob' cannot begin with '-': begin it with a letter."},
        {"XMLbob", "The name 'XMLbob' cannot begin with 'xml'."},
        {"", "The name is empty: type a name."},
        {std::string(65, 'a'), "The name is longer than 64 characters: shorten it."},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(whyUserNameRefused(c.name), c.why) << c.name;
}
