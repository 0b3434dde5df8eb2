// The Scenario package's image functions: what a scenario needs to drive maps through scripts while no
// map window is at hand (attach a view, give a node a picture, draw strokes and pointers and place, move
// and target tokens as the tools would, and report layers, pointers, tokens and the pictures token values
// hold in a form that two processes can compare).
#pragma once

#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"

#include <cstddef>

extern const SScriptMethod kScenarioImageFunctions[];
extern const size_t kScenarioImageFunctionCount;
