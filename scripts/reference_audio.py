#!/usr/bin/python3
"""Renders clean stems of every track role from Debian's instruments, kits and voices.

Each set is a list of songs (key, tempo, chord progression, style). A song gives one stem per
role, all in the same key and tempo, and its full mix. The sets draw on disjoint programs, kits,
voices, recordings and seeds, so that norms fitted on one set are measured on instruments they
have not seen. Everything is seeded: the same command writes the same bytes.
"""

import argparse
import csv
import hashlib
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
import wave
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy.io import wavfile

RATE = 48000
# fluidsynth writes a chunk scipy does not know; the samples read fine.
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)
SF2_DIR = "/usr/share/sounds/sf2"
GM_FONT = f"{SF2_DIR}/FluidR3_GM.sf2"
GS_FONT = f"{SF2_DIR}/FluidR3_GS.sf2"
HYDROGEN_DIR = "/usr/share/hydrogen/data/drumkits"
SPEECH_DIR = "/usr/share/pocketsphinx/test/data"

NOTE_NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]

# Chord progressions as scale degrees (0-based), one chord a bar.
PROGRESSIONS = {
    "major": [[0, 4, 5, 3], [0, 3, 4, 4], [0, 5, 3, 4], [1, 4, 0, 0], [0, 3, 0, 4], [5, 3, 0, 4]],
    "minor": [[0, 5, 2, 6], [0, 3, 4, 0], [0, 6, 5, 4], [0, 3, 6, 2], [0, 0, 3, 4], [5, 6, 0, 0]],
}

# GM programs as (bank, program) per role and set; no program is in two sets.
PROGRAMS = {
    "reference": {
        "Bass": [(0, 33), (0, 32), (0, 38), (0, 36)],
        "Guitar": [(0, 24), (0, 25), (0, 27), (0, 29)],
        "Keys": [(0, 0), (0, 4), (0, 16), (0, 6), (0, 19), (0, 11)],
        "Synth": [(0, 80), (0, 81), (0, 89), (0, 90), (0, 50), (0, 88)],
    },
    "benchmark": {
        "Bass": [(0, 34), (0, 35), (0, 39), (8, 38)],
        "Guitar": [(0, 26), (0, 30), (0, 28), (8, 25)],
        "Keys": [(0, 1), (0, 5), (0, 17), (0, 7), (8, 4)],
        "Synth": [(0, 82), (0, 84), (0, 91), (0, 92), (0, 62), (0, 94)],
    },
    "holdout": {
        "Bass": [(0, 37), (0, 43), (8, 39), (0, 87)],
        "Guitar": [(8, 24), (16, 25), (8, 28), (8, 26)],
        "Keys": [(0, 2), (0, 3), (0, 18), (0, 20), (8, 16), (8, 5)],
        "Synth": [(0, 83), (0, 93), (0, 95), (0, 63), (0, 51), (8, 62)],
    },
}

# Drum kits per set: ("sf2", font, bank, program) or ("hydrogen", kit directory name).
KITS = {
    "reference": [("sf2", "Black_Pearl_4_LV2.sf2", 0, 0), ("hydrogen", "GMRockKit"),
                  ("sf2", "FluidR3_GM.sf2", 128, 0), ("sf2", "FluidR3_GM.sf2", 128, 8),
                  ("sf2", "FluidR3_GM.sf2", 128, 16)],
    "benchmark": [("sf2", "Red_Zeppelin_4_LV2.sf2", 0, 0), ("hydrogen", "TR808EmulationKit"),
                  ("sf2", "FluidR3_GM.sf2", 128, 32), ("sf2", "FluidR3_GM.sf2", 128, 40),
                  ("sf2", "FluidR3_GM.sf2", 128, 24)],
    "holdout": [("sf2", "FluidR3_GM.sf2", 128, 25), ("sf2", "FluidR3_GM.sf2", 128, 1),
                ("sf2", "FluidR3_GM.sf2", 128, 9), ("sf2", "FluidR3_GM.sf2", 128, 17),
                ("sf2", "FluidR3_GM.sf2", 128, 33), ("sf2", "FluidR3_GM.sf2", 128, 48)],
}

# espeak-ng voices (language+variant) per set, for speech and for singing.
VOICES = {
    "reference": ["en+m1", "en+f2", "en-us+m3", "en+klatt", "en+f4", "en-us+m7", "de+m2"],
    "benchmark": ["en-us+f1", "en+m4", "en+klatt2", "en-us+f5", "fr+m6", "en+Andy"],
    "holdout": ["en+f3", "en-us+m5", "en+klatt3", "es+f2", "en+Mike", "en-us+Annie"],
}

# The audiobook reading and the other recordings of pocketsphinx-testdata, split between sets.
LIBRIVOX = f"{SPEECH_DIR}/librivox/sense_and_sensibility_01_austen_64kb-0"
RECORDINGS = {
    "reference": [[LIBRIVOX + "870.wav", LIBRIVOX + "880.wav", LIBRIVOX + "890.wav"],
                  [LIBRIVOX + "920.wav", LIBRIVOX + "930.wav", LIBRIVOX + "880.wav"]],
    "benchmark": [[f"{SPEECH_DIR}/cards/00{i}.wav" for i in range(1, 6)]
                  + [f"{SPEECH_DIR}/goforward.raw"]],
    "holdout": [[f"{SPEECH_DIR}/numbers.raw", f"{SPEECH_DIR}/something.raw",
                 f"{SPEECH_DIR}/numbers.raw@0.92"]],
}

SONGS = {"reference": 14, "benchmark": 10, "holdout": 10}

# A master comes in every arrangement, not only the full band at one balance: each song is also mixed
# without some parts, every part's level moved at random by up to this many dB.
MASTER_VARIANTS = {
    "instrumental": ("Bass", "Guitar", "Keys", "Synth"),
    "nodrums": ("Bass", "Guitar", "Keys", "Synth", "Vocal"),
    "rebalanced": ("Bass", "Guitar", "Keys", "Synth", "Drums", "Vocal"),
}
MASTER_BALANCE_DB = 6.0
SEEDS = {"reference": 1009, "benchmark": 2003, "holdout": 3001}

SENTENCES = [
    "The morning train was late again, so we walked along the river and talked about the summer.",
    "Please bring the blue folder to the meeting, and do not forget the letters on my desk.",
    "She opened the window and listened to the rain falling softly on the old stone roof.",
    "Seven silver spoons were missing from the kitchen drawer after the party last Saturday.",
    "If the weather stays calm tomorrow, the boats will leave the harbour before sunrise.",
    "He measured the distance twice, wrote it down carefully, and then measured it again.",
    "Nobody expected the small theatre to sell every seat for the whole season.",
    "The children counted the stars, lost their place, and started counting from the beginning.",
    "Fresh bread, strong coffee and a quiet street: that is how a good day should start.",
    "Our guide explained that the castle had been rebuilt three times over four centuries.",
    "Switch off the lights in the studio when you leave, and lock the heavy door behind you.",
    "The recipe says to stir the soup slowly, add a pinch of salt, and let it rest for an hour.",
]
SYLLABLES = ["la", "na", "oh", "day", "night", "home", "love", "see", "sky", "go", "way", "shine",
             "hold", "me", "now", "so", "fly", "rain", "sun", "light", "stay", "you", "high", "low"]


# --- Standard MIDI files -------------------------------------------------------------------------

TPQ = 480


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


class Part:
    """Events of one channel, in beats; written as a type-0 Standard MIDI File."""

    def __init__(self, channel=0):
        # Semitones the part sounds above the song's key: its register's lowest note is not always a C.
        self.transpose = 0
        self.channel = channel
        self.events = []  # (tick, order, bytes)

    def at(self, beat):
        return max(0, int(round(beat * TPQ)))

    def control(self, beat, cc, value):
        self.events.append((self.at(beat), 0, bytes([0xB0 | self.channel, cc, int(value) & 0x7F])))

    def program(self, beat, bank, program):
        self.control(beat, 0, bank)
        self.control(beat, 32, 0)
        self.events.append((self.at(beat), 1, bytes([0xC0 | self.channel, program & 0x7F])))

    def note(self, beat, length, pitch, velocity):
        pitch = int(min(127, max(0, pitch)))
        velocity = int(min(127, max(1, velocity)))
        self.events.append((self.at(beat), 3, bytes([0x90 | self.channel, pitch, velocity])))
        self.events.append((self.at(beat + length), 2, bytes([0x80 | self.channel, pitch, 0])))

    def smf(self, tempo_bpm, end_beat):
        track = bytearray()
        micros = int(round(60_000_000 / tempo_bpm))
        track += b"\x00\xff\x51\x03" + micros.to_bytes(3, "big")
        last = 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1], e[2])):
            track += varlen(tick - last) + data
            last = tick
        end = max(last, self.at(end_beat))
        track += varlen(end - last) + b"\xff\x2f\x00"
        return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TPQ) + b"MTrk"
                + struct.pack(">I", len(track)) + bytes(track))


# --- Songs and parts -----------------------------------------------------------------------------

class Song:
    def __init__(self, set_name, index):
        self.set_name = set_name
        self.index = index
        self.seed = SEEDS[set_name] * 1000 + index
        rng = random.Random(self.seed)
        self.mode = "minor" if rng.random() < 0.45 else "major"
        self.tonic = rng.randrange(12)
        self.tempo = rng.choice([76, 84, 92, 100, 108, 116, 124, 132, 140])
        self.feel = rng.choice(["straight", "straight", "half", "four", "shuffle", "funk"])
        prog = rng.choice(PROGRESSIONS[self.mode])
        bar_seconds = 4 * 60 / self.tempo
        target = rng.uniform(13.0, 18.5)
        self.bars = max(int(math.ceil(12.5 / bar_seconds)),
                        min(int(20 // bar_seconds), int(round(target / bar_seconds))))
        self.seconds = min(20.0, self.bars * bar_seconds)
        self.chords = [prog[b % len(prog)] for b in range(self.bars)]
        self.scale = MAJOR if self.mode == "major" else MINOR

    @property
    def key_name(self):
        return f"{NOTE_NAMES[self.tonic]} {self.mode}"

    def rng(self, role):
        return random.Random(f"{self.seed}:{role}")

    def degree_pitch(self, degree, octave_base):
        """Pitch of a scale degree (may exceed 7) above the tonic in the octave at octave_base."""
        octave, step = divmod(degree, 7)
        return octave_base + self.tonic + self.scale[step] + 12 * octave

    def chord_tones(self, bar, octave_base, count=3):
        root = self.chords[bar]
        return [self.degree_pitch(root + 2 * i, octave_base) for i in range(count)]


def humanize(rng, beat, amount=0.015):
    return beat + rng.uniform(-amount, amount)


def dynamics(rng, bars):
    """Velocity scale per bar: steady, crescendo, decrescendo or terraced."""
    shape = rng.choice(["steady", "cresc", "decresc", "terraced"])
    base = rng.uniform(0.55, 1.0)
    out = []
    for b in range(bars):
        t = b / max(1, bars - 1)
        if shape == "cresc":
            out.append(base * (0.65 + 0.35 * t))
        elif shape == "decresc":
            out.append(base * (1.0 - 0.35 * t))
        elif shape == "terraced":
            out.append(base * (0.7 if (b // 2) % 2 else 1.0))
        else:
            out.append(base)
    return out


def setup(part, rng, bank, program, pan_spread=30):
    part.program(0, bank, program)
    part.control(0, 7, rng.randint(95, 120))
    part.control(0, 10, 64 + rng.randint(-pan_spread, pan_spread))
    part.control(0, 91, rng.choice([0, 0, 10, 20, 35]))
    part.control(0, 93, 0)


def bass_part(song, bank, program):
    rng = song.rng("bass")
    part = Part(0)
    setup(part, rng, bank, program, pan_spread=6)
    base = rng.choice([24, 28, 36])
    part.transpose = base % 12
    style = rng.choice(["roots", "root-fifth", "eighths", "synco", "walking", "octaves"])
    dyn = dynamics(rng, song.bars)
    for bar in range(song.bars):
        root = song.degree_pitch(song.chords[bar], base)
        if root > base + 16:
            root -= 12
        fifth = root + 7
        v = 100 * dyn[bar]
        b0 = bar * 4
        if style == "roots":
            for q in range(4):
                part.note(humanize(rng, b0 + q), 0.9, root, v + rng.randint(-10, 8))
        elif style == "root-fifth":
            for q in range(4):
                part.note(humanize(rng, b0 + q), 0.8, root if q % 2 == 0 else fifth,
                          v + rng.randint(-12, 6))
        elif style == "eighths":
            for e in range(8):
                part.note(humanize(rng, b0 + e / 2), 0.42, root + (12 if e == 7 else 0),
                          v - (0 if e % 2 == 0 else 14) + rng.randint(-6, 6))
        elif style == "synco":
            for pos, length in [(0, 0.7), (0.75, 0.25), (1.5, 0.5), (2.5, 0.4), (3.0, 0.5),
                                (3.5, 0.4)]:
                pitch = root if pos < 3 else rng.choice([root, fifth, root + 12])
                part.note(humanize(rng, b0 + pos), length, pitch, v + rng.randint(-15, 5))
        elif style == "walking":
            deg = song.chords[bar]
            steps = [0, 1, 2, 4] if rng.random() < 0.5 else [0, 2, 4, 5]
            for q, s in enumerate(steps):
                pitch = song.degree_pitch(deg + s, base)
                if pitch > base + 19:
                    pitch -= 12
                part.note(humanize(rng, b0 + q), 0.95, pitch, v + rng.randint(-10, 8))
        else:
            for e in range(8):
                part.note(humanize(rng, b0 + e / 2), 0.35, root + (12 if e % 2 else 0),
                          v + rng.randint(-12, 4))
    return part


def guitar_part(song, bank, program):
    rng = song.rng("guitar")
    part = Part(0)
    setup(part, rng, bank, program, pan_spread=40)
    distorted = program in (29, 30)
    style = rng.choice(["power", "riff"] if distorted else ["strum", "pick", "strum", "muted-8ths"])
    base = rng.choice([40, 48, 52])
    part.transpose = base % 12
    dyn = dynamics(rng, song.bars)
    for bar in range(song.bars):
        b0 = bar * 4
        v = 96 * dyn[bar]
        root = song.degree_pitch(song.chords[bar], base)
        if root > base + 12:
            root -= 12
        if style == "power":
            for e in range(8):
                length = 0.45 if rng.random() < 0.8 else 0.2
                for p in (root, root + 7, root + 12):
                    part.note(humanize(rng, b0 + e / 2, 0.008), length, p, v + rng.randint(-12, 4))
        elif style == "riff":
            scale_notes = [song.degree_pitch(song.chords[bar] + d, base) for d in (0, 2, 3, 4, 7)]
            for s in range(8):
                if rng.random() < 0.8:
                    part.note(humanize(rng, b0 + s / 2), 0.45, rng.choice(scale_notes),
                              v + rng.randint(-10, 6))
        elif style == "strum":
            # Six strings: the triad, the root and fifth an octave up, the octave doubled.
            voicing = sorted(song.chord_tones(bar, base, 3) + [root + 12, root + 19, root + 12])
            rhythm = rng.choice([[0, 1, 1.5, 2.5, 3], [0, 0.5, 1.5, 2, 3, 3.5], [0, 2]])
            for pos in rhythm:
                down = pos == int(pos)
                order = voicing if down else list(reversed(voicing))
                for i, p in enumerate(order):
                    part.note(b0 + pos + i * 0.018, 0.45 if len(rhythm) > 2 else 1.8, p,
                              v - (0 if down else 15) + rng.randint(-8, 4))
        elif style == "pick":
            tones = song.chord_tones(bar, base, 3) + [root + 12]
            pattern = [0, 2, 1, 3, 2, 1, 3, 2]
            for e, i in enumerate(pattern):
                part.note(humanize(rng, b0 + e / 2), 0.9, tones[i], v - 10 + rng.randint(-10, 6))
        else:
            for e in range(8):
                part.note(humanize(rng, b0 + e / 2), 0.18, root + (7 if e % 4 == 3 else 0),
                          v + rng.randint(-10, 2))
    return part


def keys_part(song, bank, program):
    rng = song.rng("keys")
    part = Part(0)
    setup(part, rng, bank, program, pan_spread=20)
    style = rng.choice(["block", "comp", "arp", "two-hands", "ballad"])
    base = rng.choice([48, 52, 55, 60])
    part.transpose = base % 12
    dyn = dynamics(rng, song.bars)
    for bar in range(song.bars):
        b0 = bar * 4
        v = 90 * dyn[bar]
        tones = song.chord_tones(bar, base, 4 if rng.random() < 0.4 else 3)
        root = song.degree_pitch(song.chords[bar], base - 12)
        if style == "block":
            for p in tones:
                part.note(b0, 3.9, p, v + rng.randint(-8, 4))
        elif style == "comp":
            for pos in rng.choice([[0.5, 1.5, 2.5, 3.5], [0, 1.5, 3], [0.75, 2, 3.25]]):
                for p in tones:
                    part.note(humanize(rng, b0 + pos), 0.4, p, v + rng.randint(-12, 4))
        elif style == "arp":
            seq = tones + [tones[0] + 12] + list(reversed(tones[1:]))
            for s in range(8):
                part.note(humanize(rng, b0 + s / 2, 0.01), 0.8, seq[s % len(seq)],
                          v + rng.randint(-14, 4))
        elif style == "two-hands":
            part.note(b0, 1.9, root, v + 4)
            part.note(b0 + 2, 1.9, root + 7, v - 4)
            for pos in (0, 1, 2, 3):
                for p in tones:
                    part.note(humanize(rng, b0 + pos + 0.02), 0.7, p + 12,
                              v - 12 + rng.randint(-8, 6))
        else:
            part.note(b0, 3.9, root, v)
            for i, p in enumerate(tones):
                part.note(b0 + 0.5 + i * 0.5, 3.4 - i * 0.5, p + 12, v - 15 + rng.randint(-6, 6))
            melody = song.degree_pitch(song.chords[bar] + rng.choice([4, 7, 9]), base + 12)
            part.note(b0 + 2, 1.9, melody, v)
    return part


def melody_notes(song, rng, base, density):
    """A singable line: chord tones on strong beats, scale steps between, rests at phrase ends."""
    notes = []
    degree = rng.choice([0, 2, 4])
    for bar in range(song.bars):
        b0 = bar * 4
        pos = 0.0
        while pos < 4:
            length = rng.choice([0.5, 0.5, 1.0, 1.0, 1.5, 2.0] if density == "slow"
                                else [0.25, 0.5, 0.5, 0.5, 1.0])
            if bar % 4 == 3 and pos >= 2:
                break
            if pos in (0.0, 2.0):
                chord = song.chords[bar]
                degree = min([chord, chord + 2, chord + 4, chord + 7],
                             key=lambda d: abs(d - degree))
            else:
                degree += rng.choice([-1, 1, 1, -2, 2, 0])
            degree = max(-2, min(9, degree))
            notes.append((b0 + pos, min(length, 4 - pos), song.degree_pitch(degree, base)))
            pos += length
    return notes


def synth_part(song, bank, program):
    rng = song.rng("synth")
    part = Part(0)
    setup(part, rng, bank, program, pan_spread=35)
    pad = program in (88, 89, 90, 91, 92, 93, 94, 95, 50, 51)
    style = rng.choice(["pad", "pad", "stabs"]) if pad else rng.choice(["lead", "lead", "arp16"])
    dyn = dynamics(rng, song.bars)
    if style == "lead":
        base = rng.choice([60, 67, 72])
        part.transpose = base % 12
        for beat, length, pitch in melody_notes(song, rng, base, rng.choice(["slow", "fast"])):
            part.note(humanize(rng, beat), length * 0.95, pitch,
                      100 * dyn[int(beat // 4)] + rng.randint(-10, 6))
        return part
    base = rng.choice([48, 55, 60])
    part.transpose = base % 12
    for bar in range(song.bars):
        b0 = bar * 4
        v = 90 * dyn[bar]
        tones = song.chord_tones(bar, base, 4)
        if style == "pad":
            for p in tones:
                part.note(b0, 4.0, p, v + rng.randint(-6, 4))
        elif style == "stabs":
            for pos in rng.choice([[0, 1.5, 3], [0.5, 2.5], [0, 0.75, 2, 2.75]]):
                for p in tones[:3]:
                    part.note(b0 + pos, 0.3, p, v + rng.randint(-8, 6))
        else:
            for s in range(16):
                part.note(b0 + s / 4, 0.2, tones[s % 4] + (12 if s % 8 >= 4 else 0),
                          v - (0 if s % 4 == 0 else 18))
    return part


# Drum voices and their GM notes.
GM_DRUMS = {"kick": 36, "snare": 38, "rim": 37, "clap": 39, "hhc": 42, "hhp": 44, "hho": 46,
            "crash": 49, "ride": 51, "tom_hi": 50, "tom_mid": 47, "tom_low": 43}


def drum_hits(song, kit_kind):
    """(beat, voice, velocity 0-127) for a groove in the song's feel, with fills and crashes."""
    rng = song.rng("drums")
    hits = []
    feel = song.feel
    jazz = kit_kind == "jazz"
    dyn = dynamics(rng, song.bars)
    open_hat = rng.random() < 0.5
    use_ride = jazz or rng.random() < 0.25
    for bar in range(song.bars):
        b0 = bar * 4
        v = 110 * dyn[bar]
        fill = bar % 4 == 3 and rng.random() < 0.6
        if bar % 4 == 0 and bar > 0 or bar == 0 and rng.random() < 0.5:
            hits.append((b0, "crash", v))
        if feel == "shuffle" or jazz:
            cymbal = "ride" if use_ride else "hhc"
            for q in range(4):
                hits.append((b0 + q, cymbal, v - 10 + rng.randint(-8, 8)))
                if q % 2 == 1:
                    hits.append((b0 + q + 2 / 3, cymbal, v - 30 + rng.randint(-8, 8)))
            hits += [(b0, "kick", v - 10), (b0 + 2, "kick", v - 20)]
            hits += [(b0 + 1, "snare" if not jazz else "hhp", v - 15),
                     (b0 + 3, "snare" if not jazz else "hhp", v - 10)]
            if jazz and rng.random() < 0.5:
                hits.append((b0 + 2 + 2 / 3, "snare", v - 45))
        else:
            steps = 16 if feel == "funk" else 8
            for s in range(steps):
                pos = b0 + s * 4 / steps
                if fill and s >= steps // 2:
                    break
                cymbal = "ride" if use_ride else "hhc"
                if open_hat and s == steps - 2:
                    cymbal = "hho"
                hits.append((pos, cymbal, v - (8 if s % 2 == 0 else 28) + rng.randint(-8, 6)))
            if feel == "four":
                kicks, snares = [0, 1, 2, 3], [1, 3]
            elif feel == "half":
                kicks, snares = [0, 2.5], [2]
            elif feel == "funk":
                kicks, snares = [0, 0.75, 2.5, 3.25], [1, 3]
                hits += [(b0 + 1.75, "snare", v - 50), (b0 + 2.25, "snare", v - 55)]
            else:
                kicks = rng.choice([[0, 2], [0, 1.5, 2], [0, 2, 2.5], [0, 0.5, 2]])
                snares = [1, 3]
            for k in kicks:
                hits.append((b0 + k, "kick", v + rng.randint(-10, 5)))
            for sn in snares:
                if not (fill and sn >= 2):
                    hits.append((b0 + sn, "clap" if kit_kind == "electronic" and rng.random()
                                 < 0.5 else "snare", v + rng.randint(-8, 5)))
        if fill:
            toms = ["snare", "tom_hi", "tom_mid", "tom_low"]
            for s in range(8):
                hits.append((b0 + 2 + s / 4, toms[min(3, s // 2)], v - 20 + s * 4))
    return [(max(0.0, humanize(rng, beat, 0.01)), voice, int(max(20, min(127, vel))))
            for beat, voice, vel in hits]


# --- Rendering -----------------------------------------------------------------------------------

def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def read_audio(path):
    """Float32 (frames, channels) at RATE; converts other rates and formats through sox."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "x.wav")
        src = path.split("@")[0]
        speed = path.split("@")[1] if "@" in path else None
        cmd = ["sox", "-D"]
        if src.endswith(".raw"):
            cmd += ["-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1"]
        cmd += [src, "-b", "32", "-e", "floating-point", out]
        if speed:
            cmd += ["speed", speed]
        cmd += ["rate", "-v", str(RATE)]
        run(cmd)
        _, data = wavfile.read(out)
    data = data.astype(np.float32)
    return data[:, None] if data.ndim == 1 else data


def fluidsynth(midi_bytes, fonts, cache):
    key = hashlib.sha1(midi_bytes + "|".join(fonts).encode()).hexdigest()
    path = os.path.join(cache, f"fs-{key}.wav")
    if not os.path.exists(path):
        with tempfile.TemporaryDirectory() as tmp:
            mid = os.path.join(tmp, "part.mid")
            with open(mid, "wb") as f:
                f.write(midi_bytes)
            out = os.path.join(tmp, "out.wav")
            run(["fluidsynth", "-n", "-i", "-q", "-F", out, "-T", "wav", "-O", "float",
                 "-r", str(RATE), "-g", "0.4", "-R", "1", "-C", "0", *fonts, mid])
            shutil.move(out, path)
    _, data = wavfile.read(path)
    return data.astype(np.float32)


def render_midi(part, song, fonts, cache):
    return fluidsynth(part.smf(song.tempo, song.bars * 4 + 2), fonts, cache)


def hydrogen_samples(kit):
    d = os.path.join(HYDROGEN_DIR, kit)
    files = sorted(os.listdir(d))
    if kit == "GMRockKit":
        names = {"kick": "Kick", "snare": "Snare", "rim": "SideStick", "clap": "HandClap",
                 "hhc": "HatClosed", "hhp": "HatPedal", "hho": "HatOpen", "crash": "Crash",
                 "ride": "Ride", "tom_hi": "Tom1", "tom_mid": "Tom2", "tom_low": "TomFloor"}
        layers = ["Softest", "Soft", "Med", "Hard", "Hardest"]
        out = {}
        for voice, stem in names.items():
            found = [f"{stem}-{layer}.wav" for layer in layers if f"{stem}-{layer}.wav" in files]
            out[voice] = [os.path.join(d, f) for f in (found or [f"{stem}.wav"])]
        return out
    names = {"kick": "808_Kick_Long", "snare": "808_Snare_1", "rim": "808_Clave",
             "clap": "808_Clap", "hhc": "808_Hat_Closed", "hhp": "808_Hat_Pedal",
             "hho": "808_Hat_Open", "crash": "808_Cymbal", "ride": "808_Cymbal",
             "tom_hi": "808_Tom_Hi", "tom_mid": "808_Tom_Mid", "tom_low": "808_Tom_Low"}
    return {v: [os.path.join(d, n + ".flac")] for v, n in names.items()}


HYDROGEN_PAN = {"kick": 0.0, "snare": -0.1, "rim": -0.1, "clap": 0.05, "hhc": -0.35,
                "hhp": -0.35, "hho": -0.35, "crash": 0.4, "ride": 0.45, "tom_hi": 0.2,
                "tom_mid": -0.05, "tom_low": -0.3}


def render_hydrogen(song, kit, hits):
    samples = hydrogen_samples(kit)
    loaded = {}
    total = int(song.seconds * RATE) + RATE * 3
    out = np.zeros((total, 2), np.float32)
    for beat, voice, vel in hits:
        layer_files = samples[voice]
        f = layer_files[min(len(layer_files) - 1, vel * len(layer_files) // 128)]
        if f not in loaded:
            loaded[f] = read_audio(f)
        s = loaded[f]
        if voice == "ride" and kit == "TR808EmulationKit":
            s = s * 0.5  # the 808 has one cymbal; played as a ride it sits under the crash
        gain = (vel / 127.0) ** 1.6
        pan = HYDROGEN_PAN[voice]
        left = gain * math.cos((pan + 1) * math.pi / 4)
        right = gain * math.sin((pan + 1) * math.pi / 4)
        start = int(beat * 60 / song.tempo * RATE)
        n = min(len(s), total - start)
        if n <= 0:
            continue
        src = s[:n] if s.shape[1] == 2 else np.repeat(s[:n], 2, axis=1)
        out[start:start + n, 0] += src[:, 0] * left
        out[start:start + n, 1] += src[:, 1] * right
    return out


def render_drums(song, kit, cache):
    if kit[0] == "hydrogen":
        kind = "electronic" if "808" in kit[1] else "rock"
        return render_hydrogen(song, kit[1], drum_hits(song, kind))
    _, font, bank, program = kit
    kind = {32: "jazz", 40: "jazz", 33: "jazz", 24: "electronic", 25: "electronic"}.get(
        program, "rock") if font == "FluidR3_GM.sf2" else "rock"
    rng = song.rng("drumkit")
    if font == "FluidR3_GM.sf2":
        part = Part(9)
        part.program(0, 0, program)
    else:
        part = Part(0)
        part.program(0, bank, program)
    part.control(0, 7, 110)
    part.control(0, 91, rng.choice([0, 10, 25]))
    part.control(0, 93, 0)
    for beat, voice, vel in drum_hits(song, kind):
        part.note(beat, 0.25, GM_DRUMS[voice], vel)
    return render_midi(part, song, [os.path.join(SF2_DIR, font)], cache)


def espeak(text, voice, cache, pitch=50, speed=150, ssml=False):
    key = hashlib.sha1(f"{text}|{voice}|{pitch}|{speed}|{ssml}".encode()).hexdigest()
    path = os.path.join(cache, f"es-{key}.wav")
    if not os.path.exists(path):
        tmp = path + f".{os.getpid()}.tmp.wav"
        cmd = ["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", tmp]
        if ssml:
            cmd.append("-m")
        run(cmd + [text])
        os.replace(tmp, path)
    rate, data = wavfile.read(path)
    return rate, data.astype(np.float32) / 32768.0


def f0_estimate(x, rate):
    """Median pitch of the voiced frames by autocorrelation, or None."""
    frame = int(0.04 * rate)
    f0s = []
    for start in range(0, len(x) - frame, frame // 2):
        seg = x[start:start + frame] - np.mean(x[start:start + frame])
        if np.sqrt(np.mean(seg ** 2)) < 0.02:
            continue
        ac = np.correlate(seg, seg, "full")[frame - 1:]
        lo, hi = int(rate / 450), int(rate / 70)
        lag = lo + int(np.argmax(ac[lo:hi]))
        if ac[lag] > 0.4 * ac[0]:
            f0s.append(rate / lag)
    return float(np.median(f0s)) if f0s else None


def sung_vocal(song, voice, cache):
    """espeak-ng sings the song's melody: one syllable a note, tuned and stretched by sox."""
    rng = song.rng("vocal")
    female = "+f" in voice or voice.endswith(("Annie", "Andy"))
    base = 60 if female else 48
    notes = melody_notes(song, rng, base, rng.choice(["slow", "slow", "fast"]))
    total = int(song.seconds * RATE) + RATE * 3
    out = np.zeros(total, np.float32)
    dyn = dynamics(rng, song.bars)
    for beat, length, pitch in notes:
        word = rng.choice(SYLLABLES)
        rate, x = espeak(word, voice, cache, pitch=rng.randint(30, 60), speed=110)
        x = x[:, 0] if x.ndim == 2 else x
        nz = np.nonzero(np.abs(x) > 0.01)[0]
        if len(nz) < rate // 20:
            continue
        x = x[nz[0]:nz[-1] + 1]
        f0 = f0_estimate(x, rate)
        if not f0:
            continue
        target = 440.0 * 2 ** ((pitch - 69) / 12)
        cents = 1200 * math.log2(target / f0)
        cents = max(-1500, min(1500, cents))
        seconds = length * 60 / song.tempo * rng.uniform(0.85, 0.98)
        stretch = max(0.25, min(4.0, (len(x) / rate) / seconds))
        with tempfile.TemporaryDirectory() as tmp:
            src, dst = os.path.join(tmp, "a.wav"), os.path.join(tmp, "b.wav")
            wavfile.write(src, rate, (x * 32767).astype(np.int16))
            run(["sox", "-D", src, "-b", "32", "-e", "floating-point", dst,
                 "pitch", f"{cents:.1f}", "tempo", "-s", f"{stretch:.4f}",
                 "rate", "-v", str(RATE)])
            _, y = wavfile.read(dst)
        y = y.astype(np.float32)
        fade = min(len(y) // 4, int(0.02 * RATE))
        y[:fade] *= np.linspace(0, 1, fade, dtype=np.float32)
        y[len(y) - fade:] *= np.linspace(1, 0, fade, dtype=np.float32)
        start = int(beat * 60 / song.tempo * RATE)
        n = min(len(y), total - start)
        out[start:start + n] += y[:n] * dyn[int(beat // 4)]
    return voice_to_stereo(out, rng)


def voice_to_stereo(mono, rng):
    """A centred voice with a short early reflection, as a mono mic in a small room."""
    delay = int(rng.uniform(0.007, 0.019) * RATE)
    wet = rng.uniform(0.0, 0.12)
    left = mono.copy()
    right = mono.copy()
    right[delay:] += wet * mono[:-delay]
    left[delay // 2:] += wet * 0.8 * mono[:-(delay // 2)]
    return np.stack([left, right], axis=1)


def spoken_vocal(song, voice, cache):
    rng = song.rng("speech")
    texts = rng.sample(SENTENCES, 3)
    rate, x = espeak(" ".join(texts), voice, cache, pitch=rng.randint(25, 70),
                     speed=rng.randint(130, 175))
    x = x[:, 0] if x.ndim == 2 else x
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "a.wav"), os.path.join(tmp, "b.wav")
        wavfile.write(src, rate, (x * 32767).astype(np.int16))
        run(["sox", "-D", src, "-b", "32", "-e", "floating-point", dst, "rate", "-v", str(RATE)])
        _, y = wavfile.read(dst)
    return voice_to_stereo(y.astype(np.float32), rng)


def recorded_speech(files, seed):
    rng = random.Random(seed)
    pieces = []
    for f in files:
        pieces.append(read_audio(f)[:, 0])
        pieces.append(np.zeros(int(rng.uniform(0.25, 0.6) * RATE), np.float32))
    return voice_to_stereo(np.concatenate(pieces), rng)


def finish(x, seconds, rng):
    """Trims to length, fades the ends and sets a level between -26 and -16 dB RMS."""
    n = int(seconds * RATE)
    if x.ndim == 1:
        x = np.stack([x, x], axis=1)
    if len(x) < n:
        x = np.concatenate([x, np.zeros((n - len(x), x.shape[1]), np.float32)])
    x = x[:n].astype(np.float64)
    fade = int(0.03 * RATE)
    ramp = np.linspace(0, 1, fade)[:, None]
    x[:fade] *= ramp
    x[n - fade:] *= ramp[::-1]
    rms = np.sqrt(np.mean(x ** 2)) + 1e-12
    x *= 10 ** (rng.uniform(-26, -16) / 20) / rms
    peak = np.max(np.abs(x))
    if peak > 0.89:
        x *= 0.89 / peak
    return x


def write_wav24(path, x):
    a = np.clip(np.round(x * 8388607.0), -8388608, 8388607).astype("<i4")
    data = a.view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
    with wave.open(path, "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(data)


# --- Sets ----------------------------------------------------------------------------------------

def describe_program(bank, program):
    return f"FluidR3_GM bank {bank} program {program}"


def render_song(args):
    set_name, index, outdir, cache = args
    song = Song(set_name, index)
    pools = PROGRAMS[set_name]
    fonts = [GS_FONT, GM_FONT]  # GM loads last, on top; the GS supplement adds its variations
    rows = []
    stems = {}
    transposes = {}

    def pick(role):
        pool = pools[role]
        return pool[(index + hash_role(role)) % len(pool)]

    def save(role, name, audio, source, tonal, mix_gain_db=None, transpose=0):
        rng = random.Random(f"{song.seed}:{name}:level")
        x = finish(audio, song.seconds, rng)
        rel = f"{role.lower()}/{set_name}-{index:02d}-{name}.wav"
        os.makedirs(os.path.join(outdir, role.lower()), exist_ok=True)
        write_wav24(os.path.join(outdir, rel), x)
        rows.append({"path": rel, "role": role, "source": source, "set": set_name,
                     "song": f"{set_name}-{index:02d}",
                     "key": f"{NOTE_NAMES[(song.tonic + transpose) % 12]} {song.mode}" if tonal else "",
                     "tonic": NOTE_NAMES[(song.tonic + transpose) % 12] if tonal else "",
                     "mode": song.mode if tonal else "", "tempo": song.tempo,
                     "seconds": f"{song.seconds:.3f}", "seed": song.seed})
        if mix_gain_db is not None:
            stems[role] = (x, mix_gain_db)
        if tonal and role != "Master":
            transposes[role] = transpose

    def mix(roles, rng=None):
        out = np.zeros((int(song.seconds * RATE), 2))
        for role in roles:
            x, gain_db = stems[role]
            if rng is not None:
                gain_db += rng.uniform(-MASTER_BALANCE_DB, MASTER_BALANCE_DB)
            out += x / (np.sqrt(np.mean(x ** 2)) + 1e-12) * 10 ** (gain_db / 20)
        return out

    def save_mix(name, roles, source, rng=None):
        # Parts sounding in different keys make a mix without one.
        keys = {transposes[r] for r in roles if r in transposes}
        save("Master", name, mix(roles, rng), source, len(keys) == 1, None,
             next(iter(keys)) if len(keys) == 1 else 0)

    for role, make in (("Bass", bass_part), ("Guitar", guitar_part), ("Keys", keys_part),
                       ("Synth", synth_part)):
        bank, program = pick(role)
        part = make(song, bank, program)
        audio = render_midi(part, song, fonts, cache)
        save(role, f"{role.lower()}-b{bank}p{program}", audio,
             describe_program(bank, program), True, {"Bass": -3, "Guitar": -5, "Keys": -6,
                                                     "Synth": -8}[role], part.transpose)
    kit = KITS[set_name][index % len(KITS[set_name])]
    kit_name = kit[1] if kit[0] == "hydrogen" else f"{kit[1].replace('.sf2', '')}-b{kit[2]}p{kit[3]}"
    save("Drums", f"drums-{kit_name}", render_drums(song, kit, cache),
         f"hydrogen {kit[1]}" if kit[0] == "hydrogen" else
         f"{kit[1]} bank {kit[2]} program {kit[3]}", False, 0)
    voices = VOICES[set_name]
    voice = voices[index % len(voices)]
    if index % 2 == 0:
        save("Vocal", f"sung-{voice.replace('+', '_')}", sung_vocal(song, voice, cache),
             f"espeak-ng {voice} sung", True, 1)
    else:
        save("Vocal", f"speech-{voice.replace('+', '_')}", spoken_vocal(song, voice, cache),
             f"espeak-ng {voice} spoken", False, 1)

    save_mix("mix", list(stems), "mix of this song's stems")
    for variant, roles in MASTER_VARIANTS.items():
        save_mix(f"mix-{variant}", roles, f"mix of this song's stems, {variant}",
                 random.Random(f"{song.seed}:{variant}:balance"))
    return rows


def hash_role(role):
    return sum(ord(c) for c in role)


def render_recordings(set_name, outdir):
    rows = []
    for i, files in enumerate(RECORDINGS[set_name]):
        seed = SEEDS[set_name] * 1000 + 900 + i
        x = recorded_speech(files, seed)
        seconds = min(20.0, max(12.0, len(x) / RATE))
        x = finish(x, seconds, random.Random(seed))
        rel = f"vocal/{set_name}-rec{i}-speech.wav"
        os.makedirs(os.path.join(outdir, "vocal"), exist_ok=True)
        write_wav24(os.path.join(outdir, rel), x)
        names = "+".join(os.path.basename(f) for f in files)
        rows.append({"path": rel, "role": "Vocal", "source": f"pocketsphinx-testdata {names}",
                     "set": set_name, "song": "", "key": "", "tonic": "", "mode": "",
                     "tempo": "", "seconds": f"{seconds:.3f}", "seed": seed})
    return rows


FIELDS = ["path", "role", "source", "set", "song", "key", "tonic", "mode", "tempo", "seconds",
          "seed"]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("outdir")
    ap.add_argument("--set", default="reference", choices=sorted(SONGS))
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--cache", help="folder for intermediate renders (default OUTDIR/.cache)")
    args = ap.parse_args()
    outdir = os.path.abspath(args.outdir)
    cache = os.path.abspath(args.cache or os.path.join(outdir, ".cache"))
    os.makedirs(cache, exist_ok=True)
    jobs = [(args.set, i, outdir, cache) for i in range(SONGS[args.set])]
    rows = []
    with ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for song_rows in pool.map(render_song, jobs):
            rows += song_rows
    rows += render_recordings(args.set, outdir)
    rows.sort(key=lambda r: (r["role"], r["path"]))
    with open(os.path.join(outdir, "manifest.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=FIELDS, lineterminator="\n")
        w.writeheader()
        w.writerows(rows)
    counts = {}
    for r in rows:
        counts[r["role"]] = counts.get(r["role"], 0) + 1
    print(f"{args.set}: {len(rows)} stems in {outdir} "
          + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))


if __name__ == "__main__":
    sys.exit(main())
