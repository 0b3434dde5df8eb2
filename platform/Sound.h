// Short sounds through SDL audio: the bell's information and error sounds. Without an audio device the
// program stays silent and says so once in the log; a sound never fails anything.
#pragma once

#include <string>

namespace qmplat
{
// Plays a WAV file once, queued after any sound still playing. Returns whether it was handed to the audio
// device; false (silence) without a device or with a file SDL cannot read, each logged once per reason.
bool playSoundFile(const std::string& path);

// How many sounds were handed to the audio device since the start (tests read it).
int soundsPlayed();
// The file of the last sound handed to the device; empty before the first.
const std::string& lastSoundPlayed();

// Closes the audio device (at exit, or for a test that switches drivers).
void closeSound();
} // namespace qmplat
