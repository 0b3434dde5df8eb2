/*
 * Maps the settings helpers onto the settings store and adds the rules the store itself does not
 * have. The public functions return early on an empty name, then make sure that store errors reach
 * the log, and then go through the small helpers of the unnamed namespace, which check types, cut
 * texts at a zero byte and turn defaults into deletions. The user variants touch the user key
 * alone.
 */
#include "io/Registry.h"

#include "base/Log.h"
#include "io/SettingsStore.h"

namespace
{
void logRegistryError(const std::string& message)
{
    logMessage(message, kLogRuntime, kLogError);
}

// The store reports damaged or unwritable files through this handler, so it has to be in place
// before the first access. It is installed once only: a handler set later by other code is not
// replaced.
void ensureErrorsLogged()
{
    static bool installed = false;
    if (!installed)
    {
        setRegistryErrorHandler(&logRegistryError);
        installed = true;
    }
}

// Leaves out untouched on failure. A value of another type counts as missing, so readRegistryDword
// goes on to the user key, unlike readRegistryString.
bool readDword(ERegistryRoot root, const std::string& name, uint32_t& out)
{
    SRegistryValue value;
    if (!registryRead(root, "", name, value) || value.type != kRegistryDword)
        return false;
    out = value.number;
    return true;
}

// A text value has no zero bytes inside: it ends at its first one.
std::string upToZero(const std::string& text)
{
    // Without a zero byte find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

// With value 5 and default 5 the entry is deleted, and a later read returns whatever default its
// caller passes; reader and writer of one name therefore need the same default.
void writeDword(ERegistryRoot root, const std::string& name, uint32_t value, uint32_t defaultValue)
{
    if (value == defaultValue)
        registryDelete(root, "", name);
    else
        registryWriteDword(root, "", name, value);
}

void writeString(ERegistryRoot root, const std::string& subKey, const std::string& name,
                 const std::string& text)
{
    // Cut before the test for empty: a text that begins with a zero byte deletes the entry too.
    std::string stored = upToZero(text);
    if (stored.empty())
        registryDelete(root, subKey, name);
    else
        registryWriteString(root, subKey, name, stored);
}
} // namespace

std::string readRegistryString(const std::string& name)
{
    if (name.empty())
        return {};
    ensureErrorsLogged();
    SRegistryValue value;
    if (!registryRead(kRegistryMachine, "", name, value) && !registryRead(kRegistryUser, "", name, value))
        return {};
    // A value of another type gives an empty text; it does not fall back to the user key.
    return value.type == kRegistryString ? upToZero(value.text) : std::string();
}

uint32_t readRegistryDword(const std::string& name, uint32_t defaultValue)
{
    if (name.empty())
        return defaultValue;
    ensureErrorsLogged();
    uint32_t value = defaultValue;
    if (readDword(kRegistryMachine, name, value) || readDword(kRegistryUser, name, value))
        return value;
    return defaultValue;
}

void writeRegistryDword(const std::string& name, uint32_t value, uint32_t defaultValue)
{
    if (name.empty())
        return;
    ensureErrorsLogged();
    writeDword(kRegistryMachine, name, value, defaultValue);
    writeDword(kRegistryUser, name, value, defaultValue);
}

void writeRegistryString(const std::string& name, const std::string& text)
{
    if (name.empty())
        return;
    ensureErrorsLogged();
    writeString(kRegistryMachine, "", name, text);
    writeString(kRegistryUser, "", name, text);
}

uint32_t readUserRegistryDword(const std::string& name, uint32_t defaultValue)
{
    if (name.empty())
        return defaultValue;
    ensureErrorsLogged();
    uint32_t value = defaultValue;
    return readDword(kRegistryUser, name, value) ? value : defaultValue;
}

std::string readUserRegistryString(const std::string& name, const std::string& subKey)
{
    if (name.empty())
        return {};
    ensureErrorsLogged();
    SRegistryValue value;
    if (!registryRead(kRegistryUser, subKey, name, value) || value.type != kRegistryString)
        return {};
    return upToZero(value.text);
}

void writeUserRegistryDword(const std::string& name, uint32_t value, uint32_t defaultValue)
{
    if (name.empty())
        return;
    ensureErrorsLogged();
    writeDword(kRegistryUser, name, value, defaultValue);
}

void writeUserRegistryString(const std::string& name, const std::string& subKey, const std::string& text)
{
    if (name.empty())
        return;
    ensureErrorsLogged();
    writeString(kRegistryUser, subKey, name, text);
}
