#include "io/Registry.h"

#include "base/Log.h"
#include "io/SettingsStore.h"

namespace
{
void logRegistryError(const std::string& message)
{
    logMessage(message, kLogRuntime, kLogError);
}

void ensureErrorsLogged()
{
    static bool installed = false;
    if (!installed)
    {
        qmplat::setRegistryErrorHandler(&logRegistryError);
        installed = true;
    }
}

bool readDword(qmplat::ERegistryRoot root, const std::string& name, uint32_t& out)
{
    qmplat::SRegistryValue value;
    if (!qmplat::registryRead(root, "", name, value) || value.type != qmplat::kRegistryDword)
        return false;
    out = value.number;
    return true;
}

// A text value has no zero bytes inside: it ends at its first one.
std::string upToZero(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

void writeDword(qmplat::ERegistryRoot root, const std::string& name, uint32_t value, uint32_t defaultValue)
{
    if (value == defaultValue)
        qmplat::registryDelete(root, "", name);
    else
        qmplat::registryWriteDword(root, "", name, value);
}

void writeString(qmplat::ERegistryRoot root, const std::string& subKey, const std::string& name,
                 const std::string& text)
{
    std::string stored = upToZero(text);
    if (stored.empty())
        qmplat::registryDelete(root, subKey, name);
    else
        qmplat::registryWriteString(root, subKey, name, stored);
}
} // namespace

std::string readRegistryString(const std::string& name)
{
    if (name.empty())
        return {};
    ensureErrorsLogged();
    qmplat::SRegistryValue value;
    if (!qmplat::registryRead(qmplat::kRegistryMachine, "", name, value) &&
        !qmplat::registryRead(qmplat::kRegistryUser, "", name, value))
        return {};
    // A value of another type gives an empty text; it does not fall back to the user key.
    return value.type == qmplat::kRegistryString ? upToZero(value.text) : std::string();
}

uint32_t readRegistryDword(const std::string& name, uint32_t defaultValue)
{
    if (name.empty())
        return defaultValue;
    ensureErrorsLogged();
    uint32_t value = defaultValue;
    if (readDword(qmplat::kRegistryMachine, name, value) || readDword(qmplat::kRegistryUser, name, value))
        return value;
    return defaultValue;
}

void writeRegistryDword(const std::string& name, uint32_t value, uint32_t defaultValue)
{
    if (name.empty())
        return;
    ensureErrorsLogged();
    writeDword(qmplat::kRegistryMachine, name, value, defaultValue);
    writeDword(qmplat::kRegistryUser, name, value, defaultValue);
}

void writeRegistryString(const std::string& name, const std::string& text)
{
    if (name.empty())
        return;
    ensureErrorsLogged();
    writeString(qmplat::kRegistryMachine, "", name, text);
    writeString(qmplat::kRegistryUser, "", name, text);
}

uint32_t readUserRegistryDword(const std::string& name, uint32_t defaultValue)
{
    if (name.empty())
        return defaultValue;
    ensureErrorsLogged();
    uint32_t value = defaultValue;
    return readDword(qmplat::kRegistryUser, name, value) ? value : defaultValue;
}

std::string readUserRegistryString(const std::string& name, const std::string& subKey)
{
    if (name.empty())
        return {};
    ensureErrorsLogged();
    qmplat::SRegistryValue value;
    if (!qmplat::registryRead(qmplat::kRegistryUser, subKey, name, value) ||
        value.type != qmplat::kRegistryString)
        return {};
    return upToZero(value.text);
}

void writeUserRegistryDword(const std::string& name, uint32_t value, uint32_t defaultValue)
{
    if (name.empty())
        return;
    ensureErrorsLogged();
    writeDword(qmplat::kRegistryUser, name, value, defaultValue);
}

void writeUserRegistryString(const std::string& name, const std::string& subKey, const std::string& text)
{
    if (name.empty())
        return;
    ensureErrorsLogged();
    writeString(qmplat::kRegistryUser, subKey, name, text);
}
