#!/usr/bin/env python3
"""Composes the about box's tune and writes it as a FastTracker 2 extended module (XM 1.04).

    mktune.py [OUTPUT]        (default: tune.xm beside this script)

The output is deterministic: the same script always writes the same bytes, so the committed
tune.xm can be checked against it. Everything is made here: the two instruments' samples are
synthesised (a soft square wave and a burst of noise), and the four channels (melody, arpeggio,
bass, drums) are written out of the chord progression below.

The file, all numbers little-endian:
  header   "Extended Module: ", name (20), 0x1A, tracker name (20), version 0x0104,
           header size (4, counted from itself: 276), song length, restart position, channels,
           patterns, instruments, flags (1 = linear frequency table), tempo, BPM (2 each),
           order table (256)
  pattern  header size (4: 9), packing type (1: 0), rows (2), packed data size (2), data:
           per row, per channel, a cell: a byte with bit 7 set telling which of note,
           instrument, volume, effect and parameter follow (bits 0-4), or all five bytes
  instrument
           size (4: 263), name (22), type (1), samples (2), sample header size (4: 40),
           keymap (96), volume and panning envelopes (12 points of x, y; 48 each), point
           counts, sustain and loop points, envelope types, vibrato (4), fadeout (2),
           reserved up to the size; then the sample headers (length, loop start, loop length
           in bytes (4 each), volume, finetune, type (bit 4: 16-bit; bits 0-1: loop), panning,
           relative note, reserved, name (22)), then the samples, delta-coded
"""

import math
import os
import struct
import sys

ROWS = 64
CHANNELS = 4
TEMPO = 6  # ticks per row
BPM = 125
ORDER = [0, 1, 2, 1]

TONE, NOISE = 1, 2  # instrument numbers
KEY_OFF = 97
NAMES = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6, "G": 7, "G#": 8, "A": 9,
         "A#": 10, "B": 11}


def note(name):
    """'A-4' -> the XM note number (1 is C-0)."""
    pitch, octave = name[:-2] if name[-2] == "-" else name[:-1], int(name[-1])
    return octave * 12 + NAMES[pitch] + 1


def vol(v):
    return 0x10 + v  # the volume column's "set volume"


# --- Samples --------------------------------------------------------------------------------

def tone_sample():
    """Four periods of 64 samples of a soft square wave (odd harmonics, rounded off), 16-bit.
    64 samples a period at C-4 need twice the base rate: relative note +12."""
    period, periods = 64, 4
    out = []
    for i in range(period * periods):
        x = 2 * math.pi * i / period
        s = math.sin(x) + 0.25 * math.sin(3 * x) + 0.09 * math.sin(5 * x)
        out.append(int(round(s * 20000)))
    return out


def noise_sample():
    """A burst of noise with an exponential decay, 8-bit, from a fixed linear congruential
    generator so that every run writes the same bytes."""
    seed, out = 12345, []
    length = 1800
    for i in range(length):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        white = ((seed >> 16) & 0xFF) - 128
        out.append(int(white * math.exp(-5.0 * i / length)))
    return out


def delta(samples, bits):
    mask = (1 << bits) - 1
    prev, out = 0, []
    for s in samples:
        out.append((s - prev) & mask)
        prev = s
    return struct.pack("<%dH" % len(out), *out) if bits == 16 else bytes(out)


# --- The music ------------------------------------------------------------------------------

# A minor, F, C, G: sixteen rows each.
CHORDS = [("A", ["A-3", "C-4", "E-4"]), ("F", ["F-3", "A-3", "C-4"]),
          ("C", ["C-4", "E-4", "G-4"]), ("G", ["G-3", "B-3", "D-4"])]
BASS = {"A": "A-2", "F": "F-2", "C": "C-3", "G": "G-2"}

MELODY = {
    1: {0: "E-5", 4: "D-5", 6: "C-5", 8: "B-4", 10: "C-5", 12: "A-4",
        16: "A-4", 20: "C-5", 22: "F-5", 24: "E-5", 28: "C-5",
        32: "G-4", 36: "C-5", 38: "E-5", 40: "G-5", 44: "E-5", 46: "D-5",
        48: "D-5", 52: "B-4", 54: "G-4", 56: "B-4", 58: "D-5", 60: KEY_OFF, 62: "E-5"},
    2: {0: "A-5", 4: "G-5", 6: "E-5", 8: "C-5", 12: "E-5", 14: "D-5",
        16: "C-5", 20: "A-4", 24: "C-5", 26: "D-5", 28: "F-5",
        32: "E-5", 36: "G-5", 40: "E-5", 42: "D-5", 44: "C-5",
        48: "B-4", 52: "D-5", 56: "G-5", 58: "F-5", 60: "D-5", 62: KEY_OFF},
}


def compose(pattern):
    """The cells of one pattern: rows of [melody, arpeggio, bass, drums], each a tuple
    (note, instrument, volume, effect, parameter) with 0 for absent, or None."""
    rows = [[None] * CHANNELS for _ in range(ROWS)]
    for r in range(ROWS):
        root, tones = CHORDS[r // 16]
        step = r % 16
        if r % 2 == 0:
            rows[r][1] = (note(tones[(r // 2) % 3]) + 12, TONE, vol(22), 0, 0)
        if step in (0, 6, 8, 14):
            rows[r][2] = (note(BASS[root]), TONE, vol(52 if step in (0, 8) else 36), 0, 0)
        if step in (4, 12):
            rows[r][3] = (note("D-4"), NOISE, vol(44), 0, 0)  # snare
        elif r % 2 == 0:
            rows[r][3] = (note("C-6"), NOISE, vol(18 if r % 4 else 26), 0, 0)  # hi-hat
    for r, n in MELODY.get(pattern, {}).items():
        rows[r][0] = (KEY_OFF, 0, 0, 0, 0) if n == KEY_OFF else (note(n), TONE, vol(40), 0, 0)
    return rows


# --- The file -------------------------------------------------------------------------------

def fixed(text, size):
    data = text.encode("ascii")
    assert len(data) <= size
    return data.ljust(size, b"\0")


def pack_cell(cell):
    if cell is None:
        return b"\x80"
    if all(cell):
        return bytes(cell)
    mask = 0x80
    for bit, value in enumerate(cell):
        if value:
            mask |= 1 << bit
    return bytes([mask] + [v for v in cell if v])


def pattern_bytes(rows):
    data = b"".join(pack_cell(cell) for row in rows for cell in row)
    return struct.pack("<IBHH", 9, 0, len(rows), len(data)) + data


def envelope(points):
    flat = [v for p in points for v in p] + [0] * (2 * (12 - len(points)))
    return struct.pack("<24H", *flat)


def instrument_bytes(name, sample, bits, loop, relative_note, volume, points, fadeout):
    width = bits // 8
    length = len(sample) * width
    loop_start, loop_length, loop_type = (0, length, 1) if loop else (0, 0, 0)
    body = fixed(name, 22) + struct.pack("<BH", 0, 1)
    body += struct.pack("<I", 40) + bytes(96)  # every key plays the one sample
    body += envelope(points) + envelope([])
    body += struct.pack("<BBBBBBBB", len(points), 0, 0, 0, 0, 0, 0, 0)
    body += struct.pack("<BB", 1 if points else 0, 0)  # volume envelope on, panning off
    body += struct.pack("<BBBBH", 0, 0, 0, 0, fadeout)
    size = 263
    header = struct.pack("<I", size) + body
    header = header.ljust(size, b"\0")
    sample_header = struct.pack("<IIIBbBBbB", length, loop_start, loop_length, volume, 0,
                                loop_type | (0x10 if bits == 16 else 0), 128, relative_note, 0)
    sample_header += fixed(name, 22)
    return header + sample_header + delta(sample, bits)


def module_bytes():
    patterns = sorted(set(ORDER))
    assert patterns == list(range(len(patterns)))
    instruments = [
        instrument_bytes("tone", tone_sample(), 16, True, 12, 64,
                         [(0, 64), (4, 54), (16, 40), (48, 22), (120, 0)], 0x400),
        instrument_bytes("noise", noise_sample(), 8, False, 0, 64, [], 0),
    ]
    head = b"Extended Module: " + fixed("Morning round", 20) + b"\x1a" + fixed("mktune", 20)
    head += struct.pack("<HIHHHHHHHH", 0x0104, 276, len(ORDER), 0, CHANNELS, len(patterns),
                        len(instruments), 1, TEMPO, BPM)
    head += bytes(ORDER).ljust(256, b"\0")
    return head + b"".join(pattern_bytes(compose(p)) for p in patterns) + b"".join(instruments)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "tune.xm")
    with open(out, "wb") as f:
        f.write(module_bytes())


if __name__ == "__main__":
    main()
