#!/usr/bin/env python3
"""Lays out the demo game's sound content under the game's data folder.

usage: make-demo-assets.py <data-dir> [<game-audio-dir>]

With <game-audio-dir> holding the music and effects that set-up takes from
Debian's frozen-bubble-data package (tools/setup.d/demo-audio.sh: its
.stamp, music/*.ogg, sounds/*.wav and copyright), the demo plays them:
  sounds/launch.wav stick.wav rebound.wav destroy_group.wav noh.wav
  sounds/effects.txt                           blip coin jump boom voice
  music/folder/introzik.ogg frozen-mainzik-1p.ogg
  music/frozen-mainzik-2p.ogg
  music/evening.plf                            the second playlist's file
  frozen-bubble-data.copyright                 the package's authors and licence

Otherwise every byte is synthesised here:
  sounds/blip.wav coin.wav jump.wav boom.wav   effects, 16-bit mono PCM
  sounds/voice.wav                             a sung vowel line (formants)
  sounds/effects.txt                           the effects' list file
  music/folder/theme.ogg dawn.ogg              Ogg Vorbis (encoded by oggenc)
  music/evening.ogg                            Ogg Vorbis
  music/groove.mod                             a 4-channel tracker module
  music/evening.plf                            the second playlist's file

Both playlists start with a streamed song, so that a switch between them
can crossfade (a module on either side of a switch cuts over instead).

Either way the game finds the same names: the effects blip, coin, jump, boom
and voice in data/sounds/effects.txt, the folder data/music/folder and the
playlist file data/music/evening.plf naming the playlist "Evening".

<data-dir>/.content records which content is there and this script's own
digest: a run that would write the same content returns at once, so the
build may call it every time; a change of content first removes the old
sounds and music. The generated content is the same on every run (fixed
seeds). Only the standard library and oggenc (Debian's vorbis-tools) are
needed.
"""
import hashlib
import shutil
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


# Formants (Hz) of the vowels that the voice effect glides through.
VOWELS = {'a': (730, 1090, 2440), 'o': (570, 840, 2410), 'e': (530, 1840, 2480), 'u': (300, 870, 2240)}


def effect_voice():
    """A short sung line, "a-e-o-u": a glottal pulse train through three
    resonators that glide from vowel to vowel. Voice-like on purpose, so that
    the game's ducking has the kind of effect it is meant for."""
    n = int(1.4 * EFFECT_RATE)
    syllables = ['a', 'e', 'o', 'u']
    pitches = [196.0, 220.0, 247.0, 196.0]
    rng = random.Random(13)
    out, phase = [], 0.0
    state = [[0.0, 0.0] for _ in range(3)]
    per = n // len(syllables)
    for i in range(n):
        k = min(i // per, len(syllables) - 1)
        nxt = min(k + 1, len(syllables) - 1)
        t = (i % per) / per
        mix = max(0.0, (t - 0.7) / 0.3)  # glide over the last 30% of a syllable
        formants = [(1 - mix) * a + mix * b for a, b in zip(VOWELS[syllables[k]], VOWELS[syllables[nxt]])]
        vibrato = 1.0 + 0.012 * math.sin(2 * math.pi * 5.5 * i / EFFECT_RATE)
        phase += pitches[k] * vibrato / EFFECT_RATE
        pulse = 1.0 if phase >= 1.0 else 0.0
        phase -= math.floor(phase)
        source = pulse + 0.02 * rng.uniform(-1, 1)  # a little breath
        voice = 0.0
        for (f, bw), st in zip(zip(formants, (80, 90, 120)), state):
            r = math.exp(-math.pi * bw / EFFECT_RATE)
            c = 2 * r * math.cos(2 * math.pi * f / EFFECT_RATE)
            y = (1 - r) * source + c * st[0] - r * r * st[1]
            st[1], st[0] = st[0], y
            voice += y
        syllable_edge = min(1.0, (i % per) / (0.03 * EFFECT_RATE), (per - i % per) / (0.05 * EFFECT_RATE))
        out.append(0.9 * syllable_edge * voice)
    peak = max(abs(v) for v in out) or 1.0
    return [0.7 * v / peak for v in out]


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


EFFECT_NAMES = ['blip', 'coin', 'jump', 'boom', 'voice']

# The game's effects and playlists from frozen-bubble-data: its shot, a
# bubble sticking, a rebound off the wall, a group bursting, and its one
# voice.
GAME_AUDIO_EFFECTS = ['launch', 'stick', 'rebound', 'destroy_group', 'noh']
GAME_AUDIO_FOLDER = ['introzik.ogg', 'frozen-mainzik-1p.ogg']
GAME_AUDIO_EVENING = 'frozen-mainzik-2p.ogg'


def write_effect_list(sounds, files):
    with open(os.path.join(sounds, 'effects.txt'), 'w', newline='\n') as f:
        f.write('// The demo game\'s effects: name, then path (from the game\'s folder).\n')
        for name, file in zip(EFFECT_NAMES, files):
            f.write('%s data/sounds/%s\n' % (name, file))


def write_play_list(music, entries):
    with open(os.path.join(music, 'evening.plf'), 'w', newline='\n') as f:
        f.write('Evening\nREPEAT\n' + ''.join('data/music/%s\n' % e for e in entries))


def game_audio_stamp(source):
    """The stamp of set-up's frozen-bubble-data content, or None when that
    content is missing or incomplete."""
    if not source:
        return None
    try:
        with open(os.path.join(source, '.stamp')) as f:
            stamp = f.read().strip()
    except OSError:
        return None
    wanted = [os.path.join(source, 'sounds', e + '.wav') for e in GAME_AUDIO_EFFECTS]
    wanted += [os.path.join(source, 'music', m) for m in GAME_AUDIO_FOLDER + [GAME_AUDIO_EVENING]]
    wanted.append(os.path.join(source, 'copyright'))
    return stamp if all(os.path.isfile(p) for p in wanted) else None


def lay_out_game_audio(root, source, sounds, music, folder):
    for e in GAME_AUDIO_EFFECTS:
        shutil.copyfile(os.path.join(source, 'sounds', e + '.wav'), os.path.join(sounds, e + '.wav'))
    write_effect_list(sounds, [e + '.wav' for e in GAME_AUDIO_EFFECTS])
    for m in GAME_AUDIO_FOLDER:
        shutil.copyfile(os.path.join(source, 'music', m), os.path.join(folder, m))
    shutil.copyfile(os.path.join(source, 'music', GAME_AUDIO_EVENING), os.path.join(music, GAME_AUDIO_EVENING))
    write_play_list(music, [GAME_AUDIO_EVENING, 'folder/' + GAME_AUDIO_FOLDER[0]])
    shutil.copyfile(os.path.join(source, 'copyright'), os.path.join(root, 'frozen-bubble-data.copyright'))


def lay_out_generated(sounds, music, folder):
    effects = [effect_blip, effect_coin, effect_jump, effect_boom, effect_voice]
    for name, make in zip(EFFECT_NAMES, effects):
        write_wav(os.path.join(sounds, name + '.wav'), make(), EFFECT_RATE)
    write_effect_list(sounds, [name + '.wav' for name in EFFECT_NAMES])

    with tempfile.TemporaryDirectory() as tmp:
        theme = os.path.join(tmp, 'theme.wav')
        song(theme, 24, [(-9, -5, -2), (-4, 0, 3), (-7, -4, 0), (-2, 2, 5)], 3)
        encode_ogg(theme, os.path.join(folder, 'theme.ogg'))
        dawn = os.path.join(tmp, 'dawn.wav')
        song(dawn, 16, [(-5, -1, 2), (-9, -5, -2), (-2, 2, 5), (-7, -4, 0)], 9)
        encode_ogg(dawn, os.path.join(folder, 'dawn.ogg'))
        evening = os.path.join(tmp, 'evening.wav')
        song(evening, 20, [(-12, -8, -5), (-7, -3, 0), (-10, -7, -3), (-5, -1, 2)], 5)
        encode_ogg(evening, os.path.join(music, 'evening.ogg'))
    make_module(os.path.join(music, 'groove.mod'))
    write_play_list(music, ['evening.ogg', 'groove.mod'])


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit('usage: make-demo-assets.py <data-dir> [<game-audio-dir>]')
    root = sys.argv[1]
    source = sys.argv[2] if len(sys.argv) == 3 else None
    sounds = os.path.join(root, 'sounds')
    music = os.path.join(root, 'music')
    folder = os.path.join(music, 'folder')

    with open(os.path.abspath(__file__), 'rb') as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:16]
    stamp = game_audio_stamp(source)
    content = ('frozen-bubble-data %s' % stamp if stamp else 'generated') + ' script ' + digest
    record = os.path.join(root, '.content')
    try:
        with open(record) as f:
            if f.read().strip() == content:
                return
    except OSError:
        pass

    # Nothing of the other content may stay: the folder playlist takes every
    # music file it finds.
    for old in (sounds, music, os.path.join(root, 'frozen-bubble-data.copyright'), record):
        if os.path.isdir(old):
            shutil.rmtree(old)
        elif os.path.exists(old):
            os.remove(old)
    for d in (sounds, folder):
        os.makedirs(d, exist_ok=True)
    if stamp:
        print('demo content: frozen-bubble-data %s' % stamp.split()[0])
        lay_out_game_audio(root, source, sounds, music, folder)
    else:
        print('demo content: generated (no frozen-bubble-data from set-up)')
        lay_out_generated(sounds, music, folder)
    with open(record, 'w', newline='\n') as f:
        f.write(content + '\n')


if __name__ == '__main__':
    main()
