// The local user record, in the small form the shell needs so far: its name (empty in the launcher),
// which the console's caption shows. The network subsystem grows it.
#pragma once

#include <string>

class CUser
{
public:
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    // Empties the name (leaving a session).
    void clear() { m_name.clear(); }

private:
    std::string m_name;
};

extern CUser gLocalUser;
