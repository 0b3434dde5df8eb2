// The settings helpers every subsystem uses. The machine key is read first and the user key second,
// value by value; writers of machine-wide settings write both keys; writing a value equal to its
// default, or an empty text, deletes it. Failures are silent (a missing value gives the default).
// Value names and texts are 8-bit; an empty value name makes every helper do nothing.
#pragma once

#include <cstdint>
#include <string>

std::string readRegistryString(const std::string& name);
uint32_t readRegistryDword(const std::string& name, uint32_t defaultValue);
void writeRegistryDword(const std::string& name, uint32_t value, uint32_t defaultValue);
void writeRegistryString(const std::string& name, const std::string& text);

uint32_t readUserRegistryDword(const std::string& name, uint32_t defaultValue);
// "DiceColor" (ARGB) when the user never chose a colour: its reader and its writer share it, so that a
// colour written reads back as itself.
constexpr uint32_t kDiceColorDefault = 0xFF2A0070u;

// subKey empty: the user key itself; else the sub-key below it.
std::string readUserRegistryString(const std::string& name, const std::string& subKey);
void writeUserRegistryDword(const std::string& name, uint32_t value, uint32_t defaultValue);
void writeUserRegistryString(const std::string& name, const std::string& subKey, const std::string& text);
