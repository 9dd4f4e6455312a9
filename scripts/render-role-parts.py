#!/usr/bin/python3
"""Renders clean parts of every track role, and full mixes of them, for fitting and checking the role
suggestion. Deterministic: every part comes from a seeded generator. Sources are Debian's General MIDI
soundfont (FluidR3_GM) and the avldrums kits played by fluidsynth, the hydrogen-data kits played from their samples, the
pocketsphinx audiobook reading and espeak-ng.

usage: render-role-parts.py OUTDIR [--parts N] [--holdout N] [--split fit|holdout]
Writes OUTDIR/<split>/<role>/*.wav and OUTDIR/manifest.csv (path,role,split,source)."""

import argparse
import glob
import os
import random
import struct
import subprocess
import sys
import wave

import numpy as np

SF2 = "/usr/share/sounds/sf2/"
GM = SF2 + "FluidR3_GM.sf2"
AVL = [SF2 + "Black_Pearl_4_LV2.sf2", SF2 + "Red_Zeppelin_4_LV2.sf2"]
HYDROGEN = "/usr/share/hydrogen/data/drumkits/"
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox/"
SECONDS = 16.0

# General MIDI presets as (bank, program), with FluidR3's variation banks: the more timbres a role is
# fitted on, the less it leans on any one of them.
BASS = [(0, p) for p in range(32, 40)] + [(8, 38), (8, 39)]
# A bass line is a role, not a program: cello, contrabass, tuba, bassoon and synths play them too.
LOW_LINES = [(0, 42), (0, 43), (0, 58), (0, 70), (0, 62), (0, 80), (0, 81), (0, 87)]
GUITAR = [(0, p) for p in range(24, 32)] + [(8, 24), (8, 25), (8, 26), (8, 28), (16, 25), (0, 105)]
# Pianos, electric pianos, mallets and organs.
KEYS = ([(0, p) for p in range(0, 8)] + [(8, 4), (8, 5), (8, 6), (0, 8), (0, 11), (0, 12)]
        + [(0, p) for p in range(16, 22)] + [(8, 16), (8, 17), (8, 19), (8, 21)])
SYNTH = ([(0, p) for p in range(80, 96)] + [(0, 50), (0, 51), (0, 62), (0, 63), (8, 50), (8, 62), (8, 63),
                                              (8, 80)])
SUNG = [(0, 52), (0, 53), (0, 54)]
DRUM_KITS = [0, 2, 4, 8, 10, 16, 18, 24, 25, 32, 34, 40, 41]
ESPEAK_VOICES = ["en", "en-us", "en-gb-x-rp", "de", "fr", "es", "it", "nl", "pt", "sv"]
ESPEAK_VARIANTS = ["", "+m1", "+m3", "+m5", "+f1", "+f2", "+f3", "+f4", "+klatt", "+klatt2"]
WORDS = ("the morning light falls on every open window while we wait for news from the river city "
         "nobody knows how long the summer lasts so sing it once again and hold the line until tomorrow "
         "seven ships are sailing home across the silver water carry me back to where the story started").split()
SCALES = {"major": [0, 2, 4, 5, 7, 9, 11], "minor": [0, 2, 3, 5, 7, 8, 10]}


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, tracks, bpm):
    """tracks: lists of (beat, channel, kind, a, b); kind 'on', 'off', 'prog' or 'cc'."""
    tpq = 480
    chunks = [b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks) + 1, tpq)]
    tempo = b"\x00\xff\x51\x03" + struct.pack(">I", int(60e6 / bpm))[1:] + b"\x00\xff\x2f\x00"
    chunks.append(b"MTrk" + struct.pack(">I", len(tempo)) + tempo)
    order = {"prog": 0, "cc": 1, "off": 2, "on": 3}
    for events in tracks:
        events = sorted(events, key=lambda e: (round(e[0] * tpq), order[e[2]]))
        data = bytearray()
        now = 0
        for beat, ch, kind, a, b in events:
            tick = max(0, int(round(beat * tpq)))
            data += vlq(tick - now)
            now = tick
            if kind == "on":
                data += bytes([0x90 | ch, a, b])
            elif kind == "off":
                data += bytes([0x80 | ch, a, 0])
            elif kind == "prog":
                data += bytes([0xC0 | ch, a])
            else:
                data += bytes([0xB0 | ch, a, b])
        data += b"\x00\xff\x2f\x00"
        chunks.append(b"MTrk" + struct.pack(">I", len(data)) + bytes(data))
    with open(path, "wb") as f:
        f.write(b"".join(chunks))


def note(ev, ch, beat, length, pitch, vel):
    pitch = int(min(127, max(0, pitch)))
    ev.append((beat, ch, "on", pitch, int(min(127, max(1, vel)))))
    ev.append((beat + max(0.05, length), ch, "off", pitch, 0))


def progression(rng, key, mode, bars):
    degrees = rng.choice([[0, 5, 3, 4], [0, 3, 4, 0], [5, 3, 0, 4], [0, 4, 5, 3], [1, 4, 0, 0], [0, 6, 5, 4]])
    scale = SCALES[mode]
    chords = []
    for bar in range(bars):
        d = degrees[bar % len(degrees)]
        chords.append([key + scale[(d + k) % 7] + 12 * ((d + k) // 7) for k in (0, 2, 4)])
    return chords


def bar_dynamics(rng, bars, low, high):
    """Velocity per bar: steady, swelling, fading or terraced, so a part is not one loudness throughout."""
    shape = rng.choice(["steady", "swell", "fade", "terraced"])
    base = rng.uniform(low, high)
    out = []
    for bar in range(bars):
        t = bar / max(1, bars - 1)
        out.append(base * {"steady": 1.0, "swell": 0.65 + 0.35 * t, "fade": 1.0 - 0.35 * t,
                           "terraced": 0.7 if (bar // 2) % 2 else 1.0}[shape])
    return out


def bass_part(rng, ev, ch, chords, beats_per_bar, base):
    style = rng.choice(["whole", "eighths", "syncopated", "walking", "quarters", "octaves", "root-fifth"])
    dyn = bar_dynamics(rng, len(chords), 55, 120)
    for bar, chord in enumerate(chords):
        root = base + (chord[0] % 12)
        t0 = bar * beats_per_bar
        v = dyn[bar]
        if style == "whole":
            note(ev, ch, t0, beats_per_bar * 0.95, root, v)
        elif style == "eighths":
            for i in range(beats_per_bar * 2):
                note(ev, ch, t0 + i * 0.5, 0.42, root, v + rng.uniform(-12, 8))
        elif style == "quarters":
            for i in range(beats_per_bar):
                note(ev, ch, t0 + i, 0.85, root + (7 if i == 2 else 0), v + rng.uniform(-10, 8))
        elif style == "root-fifth":
            for i in range(beats_per_bar):
                note(ev, ch, t0 + i, 0.8, root + 7 * (i % 2), v + rng.uniform(-12, 6))
        elif style == "octaves":
            for i in range(beats_per_bar * 2):
                note(ev, ch, t0 + i * 0.5, 0.4, root + 12 * (i % 2), v + rng.uniform(-10, 8))
        elif style == "syncopated":
            for t, l in [(0, 0.7), (0.75, 0.25), (1.5, 1.0), (2.5, 0.4), (3.0, 0.9)]:
                if t < beats_per_bar:
                    note(ev, ch, t0 + t, l, root + rng.choice([0, 0, 7, 12]), v + rng.uniform(-12, 8))
        else:
            for i in range(beats_per_bar):
                note(ev, ch, t0 + i, 0.9, root + [0, 4, 7, 5, 3, 2][rng.randrange(6)] * (i > 0), v)


def chord_part(rng, ev, ch, chords, beats_per_bar, base, style=None):
    style = style or rng.choice(["block", "strum", "arpeggio", "pulse", "broken", "comp", "two-hands", "ballad"])
    dyn = bar_dynamics(rng, len(chords), 45, 115)
    four = rng.random() < 0.4
    for bar, chord in enumerate(chords):
        t0 = bar * beats_per_bar
        v = dyn[bar]
        voicing = sorted(base + ((p - base) % 12) for p in chord)
        if four:
            voicing.append(voicing[0] + 12)
        if style == "block":
            for p in voicing:
                note(ev, ch, t0, beats_per_bar * 0.95, p, v)
        elif style == "strum":
            for beat in range(beats_per_bar):
                down = beat % 2 == 0
                for k, p in enumerate(voicing if down else reversed(voicing)):
                    note(ev, ch, t0 + beat + k * rng.uniform(0.02, 0.05), 0.9, p, v + rng.uniform(-10, 5))
        elif style == "arpeggio":
            seq = voicing + voicing[-2:0:-1]
            for i in range(beats_per_bar * 2):
                note(ev, ch, t0 + i * 0.5, 0.6, seq[i % len(seq)], v + rng.uniform(-10, 5))
        elif style == "pulse":
            for i in range(beats_per_bar * 2):
                for p in voicing:
                    note(ev, ch, t0 + i * 0.5, 0.3, p, v + rng.uniform(-10, 5))
        elif style == "comp":
            for t in rng.choice([[0.5, 1.5, 2.5, 3.5], [0, 1.5, 3], [0.75, 2, 3.25]]):
                for p in voicing:
                    note(ev, ch, t0 + t, 0.4, p, v + rng.uniform(-12, 4))
        elif style == "two-hands":
            note(ev, ch, t0, 1.9, voicing[0] - 12, v + 4)
            note(ev, ch, t0 + 2, 1.9, voicing[0] - 5, v - 4)
            for beat in range(beats_per_bar):
                for p in voicing:
                    note(ev, ch, t0 + beat + 0.02, 0.7, p + 12, v - 12 + rng.uniform(-8, 6))
        elif style == "ballad":
            note(ev, ch, t0, beats_per_bar * 0.95, voicing[0] - 12, v)
            for i, p in enumerate(voicing):
                note(ev, ch, t0 + 0.5 + i * 0.5, 3.4 - i * 0.5, p + 12, v - 15 + rng.uniform(-6, 6))
        else:
            note(ev, ch, t0, beats_per_bar * 0.9, voicing[0] - 12, v)
            for i in range(1, beats_per_bar * 2):
                note(ev, ch, t0 + i * 0.5, 0.45, voicing[rng.randrange(len(voicing))], v - 8)


def melody_part(rng, ev, ch, key, mode, beats, base, legato=False):
    scale = SCALES[mode]
    dyn = bar_dynamics(rng, int(beats // 4) + 1, 60, 115)
    step = rng.randrange(7)
    t = 0.0
    while t < beats:
        length = rng.choice([0.5, 0.5, 1.0, 1.0, 1.5, 2.0, 0.25])
        if rng.random() < 0.12 and not legato:
            t += length
            continue
        step = max(-3, min(11, step + rng.choice([-2, -1, -1, 0, 1, 1, 2, 3, -3])))
        pitch = base + key % 12 + scale[step % 7] + 12 * (step // 7)
        note(ev, ch, t, length * (1.02 if legato else 0.85), pitch, dyn[int(t // 4)] + rng.uniform(-12, 8))
        t += length


def riff_part(rng, ev, ch, key, mode, chords, beats_per_bar, base, power):
    """Distorted guitar: power chords on eighths, or a single-note riff on the scale."""
    scale = SCALES[mode]
    dyn = bar_dynamics(rng, len(chords), 70, 120)
    for bar, chord in enumerate(chords):
        t0 = bar * beats_per_bar
        root = base + (chord[0] - base) % 12
        for i in range(beats_per_bar * 2):
            if power:
                for p in (root, root + 7, root + 12):
                    note(ev, ch, t0 + i * 0.5, 0.45 if rng.random() < 0.8 else 0.2, p, dyn[bar] + rng.uniform(-12, 4))
            elif rng.random() < 0.8:
                note(ev, ch, t0 + i * 0.5, 0.45, base + key % 12 + scale[rng.randrange(7)], dyn[bar] + rng.uniform(-10, 6))


GM_DRUMS = {"kick": 36, "snare": 38, "hat": 42, "open": 46, "ride": 51, "crash": 49, "tom1": 48, "tom2": 45,
            "tom3": 41, "clap": 39, "rim": 37}


def drum_pattern(rng, beats_per_bar, bars):
    """Hits as (beat, name, velocity 0-1)."""
    style = rng.choice(["rock", "funk", "halftime", "hiphop", "four", "shuffle", "sparse"])
    ride = rng.random() < 0.3
    hats = rng.choice([2, 2, 4, 1])
    hits = []
    for bar in range(bars):
        t0 = bar * beats_per_bar
        for i in range(beats_per_bar * hats):
            if style == "sparse" and i % 2:
                continue
            hits.append((t0 + i / hats, "ride" if ride else ("open" if rng.random() < 0.06 else "hat"),
                         rng.uniform(0.45, 0.85) * (1.0 if i % hats == 0 else 0.8)))
        kicks = {"rock": [0, 2.5], "funk": [0, 0.75, 2.5, 3.25], "halftime": [0], "hiphop": [0, 1.75, 2.5],
                 "four": [0, 1, 2, 3], "shuffle": [0, 2.66], "sparse": [0, 2]}[style]
        snares = {"halftime": [2], "four": [1, 3], "sparse": [2]}.get(style, [1, 3])
        for k in kicks:
            hits.append((t0 + k, "kick", rng.uniform(0.75, 1.0)))
        for s in snares:
            hits.append((t0 + s, "clap" if style == "four" and rng.random() < 0.5 else "snare", rng.uniform(0.7, 1.0)))
        if rng.random() < 0.25:
            hits.append((t0 + rng.choice([1.5, 3.5, 3.75]), "snare", rng.uniform(0.2, 0.45)))
        if bar % 4 == 3 and rng.random() < 0.6:
            for i, name in enumerate(["tom1", "tom1", "tom2", "tom3"]):
                hits.append((t0 + 3 + i * 0.25, name, rng.uniform(0.7, 1.0)))
        if bar % 4 == 0 and rng.random() < 0.5:
            hits.append((t0, "crash", rng.uniform(0.6, 0.95)))
    return hits


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_wav(path):
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
        return data.reshape(-1, w.getnchannels()), w.getframerate()


def write_wav(path, audio, rate):
    audio = np.clip(audio, -1.0, 1.0)
    with wave.open(path, "wb") as w:
        w.setnchannels(audio.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((audio * 32767.0).astype("<i2").tobytes())


def to_stereo_rate(path, rate, tmp):
    run(["sox", path, "-r", str(rate), "-c", "2", "-b", "16", tmp])
    audio, _ = read_wav(tmp)
    os.remove(tmp)
    return audio


def finish(rng, src, dst, rate):
    """Level, a random tone tilt and band limit, so neither level nor the render's bandwidth tells the role."""
    effects = ["rate", str(rate), "bass", str(round(rng.uniform(-4, 4), 1)), "treble", str(round(rng.uniform(-4, 4), 1))]
    # Half the mono sources (speech) get a stereo room, as a produced vocal would.
    room = rng.random() < 0.5
    with wave.open(src) as w:
        if w.getnchannels() == 1 and room:
            effects += ["channels", "2", "reverb", str(rng.randrange(20, 70)), "50", str(rng.randrange(40, 100)), "100",
                        "10"]
    if rng.random() < 0.35:
        effects += ["lowpass", str(rng.choice([7000, 9000, 11000, 14000]))]
    effects += ["gain", "-n", str(round(rng.uniform(-20, -3), 1))]
    run(["sox", src, "-b", "16", dst] + effects)


class Renderer:
    def __init__(self, out, tmp):
        self.out, self.tmp = out, tmp
        os.makedirs(tmp, exist_ok=True)
        self.hydrogen = {}

    def fluid(self, events_tracks, bpm, sf2, rate, dst, reverb, chorus):
        mid = os.path.join(self.tmp, "part.mid")
        write_midi(mid, events_tracks, bpm)
        run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(rate), "-F", dst,
             "-o", "synth.reverb.active=" + ("1" if reverb else "0"),
             "-o", "synth.chorus.active=" + ("1" if chorus else "0"), sf2, mid])

    def hydrogen_kit(self, kit, rate):
        key = (kit, rate)
        if key not in self.hydrogen:
            files = glob.glob(os.path.join(HYDROGEN, kit, "*.flac")) + glob.glob(os.path.join(HYDROGEN, kit, "*.wav"))
            samples = {}
            for f in sorted(files):
                samples[os.path.basename(f).lower()] = to_stereo_rate(f, rate, os.path.join(self.tmp, "s.wav"))
            self.hydrogen[key] = samples
        return self.hydrogen[key]


def hydrogen_pick(samples, name, velocity):
    words = {"kick": ["kick"], "snare": ["snare", "sn"], "hat": ["hat_closed", "hh", "hat"], "open": ["hat_open", "open"],
             "ride": ["ride"], "crash": ["crash", "cymbal"], "tom1": ["tom_hi", "tom"], "tom2": ["tom_mid", "tom"],
             "tom3": ["tom_low", "tom"], "clap": ["clap", "snare"], "rim": ["rim", "clave", "snare"]}[name]
    for w in words:
        found = sorted(k for k in samples if w in k)
        if found:
            soft = [k for k in found if "soft" in k] if velocity < 0.5 else []
            hard = [k for k in found if "hard" in k] if velocity > 0.8 else []
            return samples[(hard or soft or found)[0]]
    return None


def preset(ev, ch, bank_program):
    bank, program = bank_program
    ev.append((0, ch, "cc", 0, bank))
    ev.append((0, ch, "prog", program, 0))
    return "gm%d" % program if bank == 0 else "gm%d-%d" % (bank, program)


def make_tracks(rng, role, rate):
    """One part's MIDI tracks, its tempo and the soundfont to play it, or None for a non-MIDI source."""
    bpm = rng.uniform(72, 150)
    beats_per_bar = 4
    bars = int(SECONDS * bpm / 60 / beats_per_bar) + 2
    key = rng.randrange(12)
    mode = rng.choice(["major", "minor"])
    chords = progression(rng, key, mode, bars)
    ev = []
    sf2 = GM
    if role == "Bass":
        name = preset(ev, 0, rng.choice(LOW_LINES) if rng.random() < 0.3 else rng.choice(BASS))
        bass_part(rng, ev, 0, chords, beats_per_bar, rng.choice([24, 28, 33, 36, 40]))
        return [ev], bpm, sf2, name
    if role == "Guitar":
        program = rng.choice(GUITAR)
        name = preset(ev, 0, program)
        r = rng.random()
        if program[1] in (29, 30) and r < 0.6:
            riff_part(rng, ev, 0, key, mode, chords, beats_per_bar, rng.choice([40, 45]), rng.random() < 0.6)
        elif r < 0.3:
            melody_part(rng, ev, 0, key, mode, bars * beats_per_bar, rng.choice([52, 60, 64]))
        else:
            chord_part(rng, ev, 0, chords, beats_per_bar, rng.choice([45, 48, 52, 55]),
                       rng.choice(["strum", "strum", "arpeggio", "broken", "pulse", "comp"]))
        return [ev], bpm, sf2, name
    if role == "Keys":
        name = preset(ev, 0, rng.choice(KEYS))
        chord_part(rng, ev, 0, chords, beats_per_bar, rng.choice([48, 52, 55, 60]))
        if rng.random() < 0.5:
            melody_part(rng, ev, 0, key, mode, bars * beats_per_bar, rng.choice([67, 72]))
        if rng.random() < 0.4:
            bass_part(rng, ev, 0, chords, beats_per_bar, rng.choice([36, 40]))
        return [ev], bpm, sf2, name
    if role == "Synth":
        program = rng.choice(SYNTH)
        name = preset(ev, 0, program)
        pad = program[1] >= 88 or program[1] in (50, 51)
        r = rng.random()
        if pad and r < 0.7 or r < 0.2:
            chord_part(rng, ev, 0, chords, beats_per_bar, rng.choice([48, 55, 60]),
                       rng.choice(["block", "block", "pulse", "comp"]))
        elif r < 0.6:
            melody_part(rng, ev, 0, key, mode, bars * beats_per_bar, rng.choice([60, 67, 72]), legato=rng.random() < 0.5)
        else:
            chord_part(rng, ev, 0, chords, beats_per_bar, rng.choice([55, 60, 64]), "arpeggio")
        return [ev], bpm, sf2, name
    if role == "SungVocal":
        name = preset(ev, 0, rng.choice(SUNG))
        melody_part(rng, ev, 0, key, mode, bars * beats_per_bar, rng.choice([48, 55, 60, 64]), legato=True)
        return [ev], bpm, sf2, name
    if role == "Drums":
        kit = rng.choice(DRUM_KITS + [-1, -2])
        hits = drum_pattern(rng, beats_per_bar, bars)
        # The avldrums kits are melodic presets keyed like General MIDI drums.
        ch = 0 if kit < 0 else 9
        if kit < 0:
            sf2 = AVL[-kit - 1]
        ev.append((0, ch, "prog", max(kit, 0), 0))
        for t, name, vel in hits:
            note(ev, ch, t + rng.uniform(-0.01, 0.01), 0.2, GM_DRUMS[name], 127 * vel)
        return [ev], bpm, sf2, ("avl%d" % -kit) if kit < 0 else "kit%d" % kit
    if role == "Master":
        # A full mix: a bass, a harmony part, often a pad, a lead and, mostly, drums.
        tracks = []
        b = []
        preset(b, 0, rng.choice(BASS))
        bass_part(rng, b, 0, chords, beats_per_bar, rng.choice([24, 28, 33, 36]))
        tracks.append(b)
        c = [(0, 1, "cc", 7, rng.randrange(70, 110))]
        preset(c, 1, rng.choice(KEYS + GUITAR))
        chord_part(rng, c, 1, chords, beats_per_bar, rng.choice([48, 52, 55]))
        tracks.append(c)
        if rng.random() < 0.6:
            p = [(0, 2, "cc", 7, rng.randrange(50, 90))]
            preset(p, 2, rng.choice(SYNTH + [(0, 48), (0, 49)]))
            chord_part(rng, p, 2, chords, beats_per_bar, 60, "block")
            tracks.append(p)
        m = [(0, 3, "cc", 7, rng.randrange(80, 120))]
        preset(m, 3, rng.choice(SUNG + GUITAR + SYNTH[:8] + [(0, 56), (0, 65), (0, 73), (0, 40)]))
        melody_part(rng, m, 3, key, mode, bars * beats_per_bar, rng.choice([60, 64, 67]))
        tracks.append(m)
        if rng.random() < 0.85:
            d = [(0, 9, "prog", rng.choice(DRUM_KITS), 0), (0, 9, "cc", 7, rng.randrange(80, 120))]
            for t, name, vel in drum_pattern(rng, beats_per_bar, bars):
                note(d, 9, t, 0.2, GM_DRUMS[name], 127 * vel)
            tracks.append(d)
        return tracks, bpm, sf2, "mix"
    return None


def espeak_part(rng, dst, tmp):
    voice = rng.choice(ESPEAK_VOICES) + rng.choice(ESPEAK_VARIANTS)
    words = [rng.choice(WORDS) for _ in range(60)]
    text = ""
    for i in range(0, len(words), 6):
        text += " ".join(words[i:i + 6]) + rng.choice([". ", ", ", "? ", " "])
    run(["espeak-ng", "-v", voice, "-p", str(rng.randrange(20, 90)), "-s", str(rng.randrange(110, 190)),
         "-a", "150", "-w", tmp, text])
    return "espeak-" + voice


def librivox_part(rng, files, tmp):
    picked = rng.sample(files, 3)
    run(["sox"] + picked + [tmp])
    return "librivox"


def hydrogen_part(rng, renderer, rate, dst):
    kit = rng.choice(sorted(os.listdir(HYDROGEN)))
    samples = renderer.hydrogen_kit(kit, rate)
    bpm = rng.uniform(72, 150)
    bars = int(SECONDS * bpm / 240) + 1
    out = np.zeros((int((SECONDS + 2) * rate), 2), dtype=np.float32)
    for t, name, vel in drum_pattern(rng, 4, bars):
        s = hydrogen_pick(samples, name, vel)
        if s is None:
            continue
        start = int((t * 60 / bpm + rng.uniform(0, 0.008)) * rate)
        if start >= len(out):
            continue
        n = min(len(s), len(out) - start)
        out[start:start + n] += s[:n] * vel
    out *= 0.5 / max(1e-6, np.abs(out).max())
    write_wav(dst, out, rate)
    return "hydrogen-" + kit


def render_part(renderer, rng, role, rate, dst):
    raw = os.path.join(renderer.tmp, "raw.wav")
    source_role = role
    if role == "Vocal":
        source_role = rng.choice(["SungVocal", "espeak", "espeak", "librivox"])
    if source_role == "espeak":
        source = espeak_part(rng, dst, raw)
    elif source_role == "librivox":
        source = librivox_part(rng, sorted(glob.glob(LIBRIVOX + "*.wav")), raw)
    elif role == "Drums" and rng.random() < 0.25:
        source = hydrogen_part(rng, renderer, rate, raw)
    else:
        tracks, bpm, sf2, source = make_tracks(rng, source_role, rate)
        renderer.fluid(tracks, bpm, sf2, rate, raw, rng.random() < 0.7, rng.random() < 0.4)
        if role == "Master" and rng.random() < 0.5:
            voice = os.path.join(renderer.tmp, "voice.wav")
            espeak_part(rng, None, voice)
            matched = os.path.join(renderer.tmp, "matched.wav")
            run(["sox", voice, "-c", "2", "-r", str(rate), matched, "vol", str(round(rng.uniform(0.5, 1.2), 2))])
            mixed = os.path.join(renderer.tmp, "mixed.wav")
            run(["sox", "-m", raw, matched, mixed, "trim", "0", str(SECONDS)])
            os.remove(matched)
            os.replace(mixed, raw)
            source += "+voice"
    finish(rng, raw, dst, rate)
    os.remove(raw)
    return source


ROLES = ["Vocal", "Drums", "Bass", "Guitar", "Keys", "Synth", "Master"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--parts", type=int, default=40, help="fitting parts per role")
    ap.add_argument("--holdout", type=int, default=10, help="held-out parts per role")
    ap.add_argument("--split", choices=["fit", "holdout"], help="render one split only (the manifest lists both)")
    args = ap.parse_args()
    renderer = Renderer(args.out, os.path.join(args.out, "tmp-" + (args.split or "all")))
    rows = []
    for split, count, seed in [("fit", args.parts, 1), ("holdout", args.holdout, 2)]:
        for r, role in enumerate(ROLES):
            folder = os.path.join(args.out, split, role)
            os.makedirs(folder, exist_ok=True)
            for i in range(count):
                # Held-out parts come at both rates; fitting parts mostly at 44.1 kHz.
                rate = 48000 if (split == "holdout" and i % 2) or (split == "fit" and i % 4 == 3) else 44100
                dst = os.path.join(folder, "%s-%02d-%d.wav" % (role.lower(), i, rate))
                # A part already rendered is kept: it came from the same seed.
                if not os.path.exists(dst + ".source") and args.split in (None, split):
                    source = render_part(renderer, random.Random(seed * 100003 + r * 1009 + i), role, rate, dst)
                    with open(dst + ".source", "w") as f:
                        f.write(source)
                if os.path.exists(dst + ".source"):
                    with open(dst + ".source") as f:
                        rows.append("%s,%s,%s,%s" % (os.path.relpath(dst, args.out), role, split, f.read()))
    with open(os.path.join(args.out, "manifest.csv"), "w") as f:
        f.write("path,role,split,source\n" + "\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
