// What a process that dies of a fault leaves behind: the signal and the stack it died with, on its error
// output, so that a crash seen once (a player's program that ends without a word) can be told apart.
#pragma once

namespace qmplat
{
// From now on a fatal signal (abort, a bad access, a bus or arithmetic fault, an illegal instruction) and an
// exception that nobody caught write their name and the stack to the error output before the process ends
// as it would have. Called first thing at start-up.
void reportFatalSignals();
} // namespace qmplat
