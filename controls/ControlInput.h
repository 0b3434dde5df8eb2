// The mouse and key message numbers, key flags and virtual keys that the concrete controls answer.
#pragma once

#include <cstdint>

namespace controlinput
{
constexpr int kMouseMove = 512;
constexpr int kLButtonDown = 513;
constexpr int kLButtonUp = 514;
constexpr int kRButtonDown = 516;
constexpr int kRButtonUp = 517;
constexpr int kMButtonDown = 519;
constexpr int kMButtonUp = 520;

constexpr uint32_t kKeyDown = 256;
constexpr uint32_t kChar = 258;

constexpr uint32_t kMkLButton = 0x0001;
constexpr uint32_t kMkControl = 0x0008;
constexpr uint32_t kMkMButton = 0x0010;

constexpr uint32_t kVkBack = 0x08;
constexpr uint32_t kVkTab = 0x09;
constexpr uint32_t kVkReturn = 0x0d;
constexpr uint32_t kVkControl = 0x11;
constexpr uint32_t kVkMenu = 0x12;
constexpr uint32_t kVkEscape = 0x1b;
constexpr uint32_t kVkDelete = 0x2e;
} // namespace controlinput
