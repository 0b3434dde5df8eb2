/*
 * Loads a WAV file, converts it to the format of one shared SDL device and queues it there, so the
 * sound goes on after the call has returned. The first sound opens the device, which stays open
 * until closeSound. A failed open is remembered and later sounds give up at once; closeSound
 * clears that memory along with the set of files already logged.
 */
#include "platform/Sound.h"

#include "base/Log.h"

#include <SDL.h>

#include <set>

namespace qmplat
{
namespace
{
SDL_AudioDeviceID gDevice = 0;
SDL_AudioSpec gDeviceSpec{};
bool gNoDevice = false;
int gPlayed = 0;
std::string gLastPlayed;
std::set<std::string> gUnreadable;

bool openDevice()
{
    if (gDevice != 0)
        return true;
    if (gNoDevice)
        return false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    {
        gNoDevice = true;
        logMessage(std::string("No audio device, sounds are silent: ") + SDL_GetError(), kLogRuntime,
                   kLogNotice);
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = 22050;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 1024;
    // With no changes allowed, gDeviceSpec keeps the wanted format and SDL converts for the
    // hardware itself.
    gDevice = SDL_OpenAudioDevice(nullptr, 0, &wanted, &gDeviceSpec, 0);
    if (gDevice == 0)
    {
        gNoDevice = true;
        logMessage(std::string("No audio device, sounds are silent: ") + SDL_GetError(), kLogRuntime,
                   kLogNotice);
        // closeSound gives the subsystem back only while a device is open, so a failed open does
        // it here.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // SDL opens devices paused; queued sounds would otherwise wait unheard.
    SDL_PauseAudioDevice(gDevice, 0);
    return true;
}

void logUnreadable(const std::string& path)
{
    // The insert succeeds only for a path not in the set yet, so a file that fails repeatedly is
    // logged once.
    if (gUnreadable.insert(path).second)
        logMessage("Unable to play sound (" + path + "): " + SDL_GetError(), kLogRuntime, kLogNotice);
}
} // namespace

bool playSoundFile(const std::string& path)
{
    if (!openDevice())
        return false;
    SDL_AudioSpec fileSpec{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(path.c_str(), &fileSpec, &samples, &length))
    {
        logUnreadable(path);
        return false;
    }
    SDL_AudioCVT convert;
    const int needed = SDL_BuildAudioCVT(&convert, fileSpec.format, fileSpec.channels, fileSpec.freq,
                                         gDeviceSpec.format, gDeviceSpec.channels, gDeviceSpec.freq);
    if (needed < 0)
    {
        SDL_FreeWAV(samples);
        logUnreadable(path);
        return false;
    }
    bool queued = false;
    if (needed == 0)
        queued = SDL_QueueAudio(gDevice, samples, length) == 0;
    else
    {
        // SDL converts in place and needs len_mult times the input: 1000 bytes with a len_mult of
        // 4 take 4000. Afterwards len_cvt tells how many bytes are sound.
        std::string buffer(size_t(length) * size_t(convert.len_mult), '\0');
        SDL_memcpy(buffer.data(), samples, length);
        convert.buf = reinterpret_cast<Uint8*>(buffer.data());
        convert.len = int(length);
        queued = SDL_ConvertAudio(&convert) == 0 &&
                 SDL_QueueAudio(gDevice, convert.buf, Uint32(convert.len_cvt)) == 0;
    }
    // SDL_QueueAudio has copied the samples by now.
    SDL_FreeWAV(samples);
    if (!queued)
    {
        logUnreadable(path);
        return false;
    }
    ++gPlayed;
    gLastPlayed = path;
    return true;
}

int soundsPlayed()
{
    return gPlayed;
}

const std::string& lastSoundPlayed()
{
    return gLastPlayed;
}

void closeSound()
{
    if (gDevice != 0)
    {
        SDL_CloseAudioDevice(gDevice);
        gDevice = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    gNoDevice = false;
    gUnreadable.clear();
}
} // namespace qmplat
