#!/usr/bin/env python3
"""Makes the program's two short bell sounds: the information chime (two rising bell tones) and the error
buzz (two low, rough pulses), as 16-bit mono WAV files at 22050 Hz. Standard library only; the output is
the same on every run, byte for byte. The build runs it (CMakeLists.txt).

Usage: make_sounds.py OUTPUT_DIR
Writes OUTPUT_DIR/information.wav and OUTPUT_DIR/error.wav.
"""

import math
import os
import struct
import sys
import wave

RATE = 22050


def bell(frequency, start, length, total):
    """A struck tone with a few inharmonic partials and an exponential decay."""
    partials = ((1.0, 1.0), (2.76, 0.35), (5.40, 0.12))
    out = [0.0] * total
    first = int(start * RATE)
    for i in range(int(length * RATE)):
        if first + i >= total:
            break
        t = i / RATE
        attack = min(1.0, t / 0.004)
        decay = math.exp(-t * 9.0)
        value = sum(gain * math.sin(2 * math.pi * frequency * ratio * t) for ratio, gain in partials)
        out[first + i] = value * attack * decay
    return out


def buzz(frequency, start, length, total):
    """A low tone rich in odd harmonics, shaped into a short pulse."""
    out = [0.0] * total
    first = int(start * RATE)
    count = int(length * RATE)
    for i in range(count):
        if first + i >= total:
            break
        t = i / RATE
        envelope = min(1.0, t / 0.006, (count - i) / RATE / 0.02)
        value = sum(math.sin(2 * math.pi * frequency * k * t) / k for k in (1, 3, 5, 7))
        out[first + i] = value * envelope
    return out


def mixed(*layers):
    total = len(layers[0])
    return [sum(layer[i] for layer in layers) for i in range(total)]


def write(path, samples, peak=0.6):
    loudest = max(abs(s) for s in samples) or 1.0
    frames = b"".join(struct.pack("<h", int(round(s / loudest * peak * 32767))) for s in samples)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    total = int(0.45 * RATE)
    write(os.path.join(folder, "information.wav"),
          mixed(bell(880.0, 0.0, 0.45, total), bell(1318.5, 0.12, 0.33, total)))
    total = int(0.40 * RATE)
    write(os.path.join(folder, "error.wav"),
          mixed(buzz(196.0, 0.0, 0.15, total), buzz(185.0, 0.22, 0.16, total)), peak=0.5)


if __name__ == "__main__":
    main()
