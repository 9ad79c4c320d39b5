#!/usr/bin/env python3
"""Makes the demo game's sound content: every byte is synthesised here.

usage: make-demo-assets.py <data-dir>

Writes, under <data-dir>:
  sounds/blip.wav coin.wav jump.wav boom.wav   effects, 16-bit mono PCM
  sounds/effects.txt                           the effects' list file
  music/folder/theme.ogg                       Ogg Vorbis (encoded by oggenc)
  music/folder/groove.mod                      a 4-channel tracker module
  music/evening.ogg                            Ogg Vorbis
  music/evening.plf                            the second playlist's file

The output is the same on every run (fixed seeds), so a rebuild changes
nothing. Only the standard library and oggenc (Debian's vorbis-tools) are
needed.
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

EFFECT_RATE = 22050
MUSIC_RATE = 22050


def write_wav(path, samples, rate, channels=1):
    """samples: floats in -1..1, interleaved when channels is 2."""
    frames = bytearray()
    for s in samples:
        v = int(max(-1.0, min(1.0, s)) * 32767)
        frames += struct.pack('<h', v)
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def envelope(i, n, attack=0.005):
    a = int(attack * EFFECT_RATE)
    if i < a:
        return i / a
    return (1.0 - (i - a) / max(1, n - a)) ** 2


def effect_blip():
    n = int(0.12 * EFFECT_RATE)
    return [0.6 * envelope(i, n) * (1 if math.sin(2 * math.pi * 880 * i / EFFECT_RATE) >= 0 else -1) * 0.5
            for i in range(n)]


def effect_coin():
    n = int(0.25 * EFFECT_RATE)
    out = []
    for i in range(n):
        f = 988 if i < n // 3 else 1319
        out.append(0.5 * envelope(i, n) * math.sin(2 * math.pi * f * i / EFFECT_RATE))
    return out


def effect_jump():
    n = int(0.28 * EFFECT_RATE)
    out, phase = [], 0.0
    for i in range(n):
        f = 300 + 600 * i / n
        phase += 2 * math.pi * f / EFFECT_RATE
        out.append(0.45 * envelope(i, n) * (2 * ((phase / (2 * math.pi)) % 1.0) - 1))
    return out


def effect_boom():
    rng = random.Random(7)
    n = int(0.45 * EFFECT_RATE)
    out, low = [], 0.0
    for i in range(n):
        low += 0.08 * (rng.uniform(-1, 1) - low)  # a simple low-pass: rumble
        out.append(2.2 * envelope(i, n, 0.002) * low)
    return out


def note_hz(semitones_from_a4):
    return 440.0 * 2 ** (semitones_from_a4 / 12.0)


def song(path_wav, seconds, chords, seed):
    """A soft pad of chords with a plucked melody: never silent, so a fade
    in a capture stands out against it."""
    rng = random.Random(seed)
    n = int(seconds * MUSIC_RATE)
    chord_len = n // len(chords)
    out = []
    melody_step = int(0.25 * MUSIC_RATE)
    melody_note = chords[0][0] + 12
    for i in range(n):
        t = i / MUSIC_RATE
        chord = chords[min(i // chord_len, len(chords) - 1)]
        pad = sum(math.sin(2 * math.pi * note_hz(s) * t) for s in chord) / len(chord)
        if i % melody_step == 0:
            melody_note = rng.choice(chord) + 12
        k = (i % melody_step) / melody_step
        lead = math.sin(2 * math.pi * note_hz(melody_note) * t) * math.exp(-4 * k)
        # Fades of 50 ms at both ends keep the loop and the song change free of clicks.
        edge = min(1.0, i / (0.05 * MUSIC_RATE), (n - i) / (0.05 * MUSIC_RATE))
        out.append(edge * (0.35 * pad + 0.25 * lead))
    write_wav(path_wav, out, MUSIC_RATE)


def encode_ogg(wav, ogg):
    subprocess.run(['oggenc', '-Q', '-q', '3', '-o', ogg, wav], check=True)


# --- The tracker module: 4-channel "M.K." format ---------------------------

# Amiga periods of octaves 1 to 3 (C-1 .. B-3).
PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]


def mod_sample(name, data, volume=64, loop=True):
    """One sample header (30 bytes) and its 8-bit signed data."""
    length_words = len(data) // 2
    header = name.encode('ascii')[:22].ljust(22, b'\0')
    header += struct.pack('>HBBHH', length_words, 0, volume, 0 if loop else 0, length_words if loop else 1)
    return header, bytes((v & 0xFF) for v in data)


def mod_cell(note_index, sample, effect=0, param=0):
    period = PERIODS[note_index] if note_index is not None else 0
    return bytes([(sample & 0xF0) | (period >> 8), period & 0xFF, ((sample & 0x0F) << 4) | effect, param])


def make_module(path):
    # Single-cycle waves, looped: a held note sounds until the next one.
    cycle = 64
    triangle = [int(100 * (1 - 4 * abs(i / cycle - 0.5))) for i in range(cycle)]
    saw = [int(90 * (2 * i / cycle - 1)) for i in range(cycle)]
    square = [70 if i < cycle // 2 else -70 for i in range(cycle)]
    samples = [mod_sample('lead', triangle * 4, 48), mod_sample('bass', saw * 4, 56),
               mod_sample('pad', square * 4, 24)]

    out = bytearray(b'groove (demo game)'.ljust(20, b'\0'))
    for i in range(31):
        out += samples[i][0] if i < len(samples) else bytes(22) + struct.pack('>HBBHH', 0, 0, 0, 0, 1)
    # C major, A minor, F major, G major: index into PERIODS (0 = C-1).
    progression = [(12, 16, 19), (9, 12, 16), (5, 9, 12), (7, 11, 14)]
    patterns = []
    rng = random.Random(11)
    for p in range(4):
        rows = bytearray()
        for row in range(64):
            chord = progression[(row // 16 + p) % 4]
            lead = mod_cell(rng.choice(chord) + 12, 1) if row % 4 == 0 else mod_cell(None, 0)
            bass = mod_cell(chord[0], 2) if row % 8 == 0 else mod_cell(None, 0)
            pad1 = mod_cell(chord[1] + 12, 3) if row % 16 == 0 else mod_cell(None, 0)
            pad2 = mod_cell(chord[2] + 12, 3) if row % 16 == 0 else mod_cell(None, 0)
            if row == 0 and p == 0:
                pad2 = mod_cell(chord[2] + 12, 3, 0xF, 6)  # speed 6 at 125 BPM
            rows += lead + bass + pad1 + pad2
        patterns.append(rows)
    order = [0, 1, 2, 3, 0, 1]
    out += bytes([len(order), 127]) + bytes(order + [0] * (128 - len(order)))
    out += b'M.K.'
    for rows in patterns:
        out += rows
    for s in samples:
        out += s[1]
    with open(path, 'wb') as f:
        f.write(out)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make-demo-assets.py <data-dir>')
    root = sys.argv[1]
    sounds = os.path.join(root, 'sounds')
    music = os.path.join(root, 'music')
    folder = os.path.join(music, 'folder')
    for d in (sounds, folder):
        os.makedirs(d, exist_ok=True)

    effects = [('blip', effect_blip), ('coin', effect_coin), ('jump', effect_jump), ('boom', effect_boom)]
    for name, make in effects:
        write_wav(os.path.join(sounds, name + '.wav'), make(), EFFECT_RATE)
    with open(os.path.join(sounds, 'effects.txt'), 'w', newline='\n') as f:
        f.write('// The demo game\'s effects: name, then path (from the game\'s folder).\n')
        for name, _ in effects:
            f.write('%s data/sounds/%s.wav\n' % (name, name))

    with tempfile.TemporaryDirectory() as tmp:
        theme = os.path.join(tmp, 'theme.wav')
        song(theme, 24, [(-9, -5, -2), (-4, 0, 3), (-7, -4, 0), (-2, 2, 5)], 3)
        encode_ogg(theme, os.path.join(folder, 'theme.ogg'))
        evening = os.path.join(tmp, 'evening.wav')
        song(evening, 20, [(-12, -8, -5), (-7, -3, 0), (-10, -7, -3), (-5, -1, 2)], 5)
        encode_ogg(evening, os.path.join(music, 'evening.ogg'))
    make_module(os.path.join(folder, 'groove.mod'))

    with open(os.path.join(music, 'evening.plf'), 'w', newline='\n') as f:
        f.write('Evening\nREPEAT\ndata/music/evening.ogg\ndata/music/folder/groove.mod\n')


if __name__ == '__main__':
    main()
