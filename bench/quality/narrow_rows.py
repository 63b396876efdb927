#!/usr/bin/python3
"""Writes sarnic/templates/psy_tuning_narrow.cpp: the tuning rows of the middle
(22, 16 kHz) and narrow (11, 8 kHz and below) templates, from a base shape per
table and a few parameters per anchor row.

  narrow_rows.py [PARAMS.json] [-o sarnic/templates/psy_tuning_narrow.cpp]

PARAMS.json overrides entries of PARAMS below (same keys). tune_narrow.py
--params writes the file, rebuilds and measures, so an experiment is one call.
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.join(ROOT, "sarnic", "templates", "psy_tuning_narrow.cpp")

BANDS = 17

# Base shapes: per anchor row, three curves (above, at and below the nominal
# noise level) of one offset per band (dB).
BASE_NOISE = {
    "16_impulse": [
        [[-10, -10, -10, -10, -10, -4, 0, 0, 4, 8, 8, 8, 8, 10, 12, 14, 20],
         [-30, -30, -30, -30, -26, -20, -16, -8, -6, -6, -2, 2, 2, 3, 6, 6, 15],
         [-30, -30, -30, -30, -30, -24, -20, -14, -10, -6, -8, -8, -6, -6, -6, -4, -2]],
        [[-17, -17, -17, -17, -17, -12, -9, -9, -6, -2, -1, -1, -1, 1, 2, 4, 8],
         [-34, -34, -34, -34, -31, -27, -25, -20, -17, -15, -12, -10, -10, -9, -7, -7, 0],
         [-34, -34, -34, -34, -34, -30, -27, -23, -21, -18, -20, -20, -18, -18, -18, -17, -16]],
        [[-25, -25, -25, -25, -25, -20, -17, -17, -16, -12, -9, -9, -9, -9, -8, -6, -3],
         [-37, -37, -37, -37, -36, -35, -33, -31, -27, -23, -22, -21, -21, -21, -20, -20, -15],
         [-37, -37, -37, -37, -37, -36, -35, -33, -32, -31, -31, -31, -31, -31, -31, -30, -30]],
        [[-30, -30, -30, -30, -30, -26, -24, -24, -24, -20, -16, -16, -16, -16, -16, -14, -12],
         [-40, -40, -40, -40, -40, -40, -40, -40, -35, -30, -30, -30, -30, -30, -30, -30, -26],
         [-40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40]],
    ],
    "16_short": [
        [[-10, -10, -10, -10, -10, -6, -2, -2, 2, 6, 6, 6, 6, 8, 10, 12, 18],
         [-30, -30, -30, -30, -28, -22, -18, -10, -8, -8, -4, 0, 0, 1, 4, 4, 13],
         [-30, -30, -30, -30, -30, -26, -22, -16, -12, -8, -10, -10, -8, -8, -8, -6, -4]],
        [[-17, -17, -17, -17, -17, -14, -11, -11, -8, -4, -3, -3, -3, -1, 0, 2, 6],
         [-34, -34, -34, -34, -33, -29, -27, -22, -19, -17, -14, -12, -12, -11, -9, -9, -2],
         [-34, -34, -34, -34, -34, -32, -29, -25, -23, -20, -22, -22, -20, -20, -20, -19, -18]],
        [[-25, -25, -25, -25, -25, -22, -19, -19, -18, -14, -11, -11, -11, -11, -10, -8, -5],
         [-37, -37, -37, -37, -37, -37, -35, -33, -29, -25, -24, -23, -23, -23, -22, -22, -17],
         [-37, -37, -37, -37, -37, -37, -37, -35, -34, -33, -33, -33, -33, -33, -33, -32, -32]],
        [[-30, -30, -30, -30, -30, -28, -26, -26, -26, -22, -18, -18, -18, -18, -18, -16, -14],
         [-40, -40, -40, -40, -40, -40, -40, -40, -37, -32, -32, -32, -32, -32, -32, -32, -28],
         [-40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40]],
    ],
    "16": [
        [[-10, -10, -10, -10, -10, -8, -4, -4, 0, 4, 4, 4, 4, 6, 8, 10, 16],
         [-30, -30, -30, -30, -30, -24, -20, -12, -10, -10, -6, -2, -2, -1, 2, 2, 11],
         [-30, -30, -30, -30, -30, -28, -24, -18, -14, -10, -12, -12, -10, -10, -10, -8, -6]],
        [[-17, -17, -17, -17, -17, -16, -13, -13, -10, -6, -5, -5, -5, -3, -2, 0, 4],
         [-34, -34, -34, -34, -34, -31, -29, -24, -21, -19, -16, -14, -14, -13, -11, -11, -4],
         [-34, -34, -34, -34, -34, -34, -31, -27, -25, -22, -24, -24, -22, -22, -22, -21, -20]],
        [[-25, -25, -25, -25, -25, -24, -21, -21, -20, -16, -13, -13, -13, -13, -12, -10, -7],
         [-37, -37, -37, -37, -37, -37, -37, -35, -31, -27, -26, -25, -25, -25, -24, -24, -19],
         [-37, -37, -37, -37, -37, -37, -37, -37, -36, -35, -35, -35, -35, -35, -35, -34, -34]],
        [[-30, -30, -30, -30, -30, -30, -28, -28, -28, -24, -20, -20, -20, -20, -20, -18, -16],
         [-40, -40, -40, -40, -40, -40, -40, -40, -39, -34, -34, -34, -34, -34, -34, -34, -30],
         [-40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40]],
    ],
    "11": [
        [[-10, -10, -10, -10, -10, -4, 0, 0, 4, 8, 8, 8, 8, 10, 99, 99, 99],
         [-30, -30, -30, -30, -26, -20, -16, -8, -6, -6, -2, 2, 2, 3, 99, 99, 99],
         [-30, -30, -30, -30, -30, -24, -20, -14, -10, -6, -8, -8, -6, -6, 99, 99, 99]],
        [[-21, -21, -21, -21, -21, -16, -13, -13, -11, -7, -5, -5, -5, -4, 99, 99, 99],
         [-35, -35, -35, -35, -34, -31, -29, -25, -22, -19, -17, -15, -15, -15, 99, 99, 99],
         [-35, -35, -35, -35, -35, -33, -31, -28, -26, -25, -25, -25, -25, -25, 99, 99, 99]],
        [[-30, -30, -30, -30, -30, -26, -24, -24, -24, -20, -16, -16, -16, -16, 99, 99, 99],
         [-40, -40, -40, -40, -40, -40, -40, -40, -35, -30, -30, -30, -30, -30, 99, 99, 99],
         [-40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, 99, 99, 99]],
    ],
    "8": [
        [[-10, -10, -10, -10, -10, -6, -2, -2, 2, 6, 6, 6, 6, 8, 99, 99, 99],
         [-30, -30, -30, -30, -28, -22, -18, -10, -8, -8, -4, 0, 0, 1, 99, 99, 99],
         [-30, -30, -30, -30, -30, -26, -22, -16, -12, -8, -10, -10, -8, -8, 99, 99, 99]],
        [[-21, -21, -21, -21, -21, -18, -15, -15, -13, -9, -7, -7, -7, -6, 99, 99, 99],
         [-35, -35, -35, -35, -35, -33, -31, -27, -24, -21, -19, -17, -17, -17, 99, 99, 99],
         [-35, -35, -35, -35, -35, -35, -33, -30, -28, -27, -27, -27, -27, -27, 99, 99, 99]],
        [[-30, -30, -30, -30, -30, -28, -26, -26, -26, -22, -18, -18, -18, -18, 99, 99, 99],
         [-40, -40, -40, -40, -40, -40, -40, -40, -37, -32, -32, -32, -32, -32, 99, 99, 99],
         [-40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, -40, 99, 99, 99]],
    ],
}

# Tone mask band adjustments per anchor row. Rows 0 and 3 of the middle
# table are fixed; its rows 1 and 2 lie between them.
BASE_TONE = {
    "16": [
        [-20, -20, -20, -20, -20, -16, -10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0],
        [-23, -23, -23, -23, -23, -19, -13, -3, -2, 0, 0, 7, 0, 0, 0, 0, 0],
        [-27, -27, -27, -27, -27, -23, -17, -7, -3, 0, 0, 3, 0, 0, 0, 0, 0],
        [-30, -30, -30, -30, -30, -26, -20, -10, -5, 0, 0, 0, 0, 0, 0, 0, 0],
    ],
    "11": [
        [-20, -20, -20, -20, -20, -16, -10, 0, 0, 0, 0, 10, 0, 0, 99, 99, 99],
        [-27, -27, -27, -27, -27, -23, -17, -7, -3, 0, 0, 3, 0, 0, 99, 99, 99],
        [-30, -30, -30, -30, -30, -26, -20, -10, -5, 0, 0, 0, 0, 0, 99, 99, 99],
    ],
    "8": [
        [-20, -20, -20, -20, -20, -16, -10, 0, 0, 0, 0, 10, 0, 0, 99, 99, 99],
        [-23, -23, -23, -23, -23, -19, -13, -3, -2, 0, 0, 7, 0, 0, 99, 99, 99],
        [-30, -30, -30, -30, -30, -26, -20, -10, -5, 0, 0, 0, 0, 0, 99, 99, 99],
    ],
}

STEREO_16 = [
    # pre, post (indices into the coupling thresholds), kHz, lowpass kHz per level
    [[4, 4, 4, 4, 4, 4, 4, 3, 2, 2, 1, 0, 0, 0, 0], [8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 5, 4, 3],
     [2, 2, 3, 4, 4, 4, 4, 4, 4, 5, 6, 7, 8, 8, 8], [99] * 15],
    [[3, 3, 3, 3, 3, 3, 3, 2, 1, 1, 1, 0, 0, 0, 0], [5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 3, 3, 2],
     [2.5, 2.5, 3.5, 4, 4, 4, 4, 4, 4, 4.5, 5.5, 6, 6.5, 6.5, 6.5], [99] * 15],
    [[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], [3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 1, 1],
     [3.5, 3.5, 3.5, 4, 4, 4, 4, 4, 4, 4.5, 4.5, 5, 5.5, 5.5, 5.5], [99] * 15],
    [[0] * 15, [0] * 15, [4] * 15, [99] * 15],
]
STEREO_8 = [
    [[4, 4, 4, 4, 4, 4, 4, 3, 2, 2, 1, 0, 0, 0, 0], [8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 5, 4, 3],
     [1] * 15, [99] * 15],
    [[2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0], [4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 2, 2],
     [1] * 15, [99] * 15],
    [[0] * 15, [0] * 15, [1] * 15, [99] * 15],
]

COMPAND_8 = [
    list(range(40)),
    [0, 1, 2, 3, 4, 5, 6, 6, 7, 7, 7, 7, 6, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17, 17, 18,
     18, 19, 19, 19, 20, 21, 22, 23, 24, 25],
]

# The parameters, per anchor row. level (dB) sets the mean of curve 1 over the
# coded bands of the family's first table (the others keep their distance to
# it); shape names the base row whose shape the row takes; tilt turns the
# row about band 7 (band 14 moves by tilt, band 0 by -tilt); low moves bands
# 0 to 4 (up to about 250 Hz), and bands 5 and 6 by two thirds and one third
# of it; high moves
# bands 15 and 16, which only the 22 kHz template's spectrum reaches;
# tone_shift moves the narrow tone adjustments below band 14; pre_add and
# post_add move the stereo thresholds of every level (kept within 0..8).
# A level of None keeps the base row's own level.
PARAMS = {
    "level_16": [-4, -5.5, -10, -19.5],
    "shape_16": [0, 0, 2, 3],
    "high_16": [0, 0, 0, 0],
    "tilt_16": [0, 0, 0, 0],
    "low_16": [8, 8, 4, 0],
    "add_16_impulse": [0, 0, 0, 0],  # per table, on top of the family's level
    "add_16_short": [0, 0, 0, 0],
    "add_16": [0, 0, 0, 0],
    "level_11": [-7.5, -10.5, -18.5],
    "shape_11": [0, 0, 2],
    "tilt_11": [0, 0, 0],
    "low_11": [10, 10, 0],
    "level_8": [-7.5, -8, -19],
    "shape_8": [0, 0, 2],
    "tilt_8": [0, 0, 0],
    "low_8": [10, 10, 0],
    "low_taper": None,  # replaces LOW_TAPER
    "tone_16_mid": None,  # rows 1 and 2 of the middle tone table, or None for the base
    "tone_shift_11": [0, 0, 0],
    "tone_shift_8": [0, 0, 0],
    "stereo_16": STEREO_16,
    "stereo_8": STEREO_8,
    "pre_add_16": [0, 0, 0, 0],
    "post_add_16": [0, 0, 0, 0],
    "pre_add_8": [0, 1, 0],
    "post_add_8": [0, 0, 0],
    "compand_8": COMPAND_8,
}


# How much of `low` each band takes.
LOW_TAPER = [1, 1, 1, 1, 1, 0.67, 0.33] + [0] * 10


def mean_level(row):
    coded = [v for v in row[1] if v != 99]
    return sum(coded) / len(coded)


def noise_rows(base, ref, level, shape, high, tilt, add, low):
    rows = []
    for r in range(len(base)):
        j = shape[r]
        move = (0 if level is None else level[r] - mean_level(ref[j])) + add[r]
        out = []
        for curve in base[j]:
            c = []
            for k, v in enumerate(curve):
                if v == 99:
                    c.append(99)
                    continue
                v += move + (high[r] if k >= 15 else 0) + tilt[r] * (k - 7) / 7 + low[r] * LOW_TAPER[k]
                c.append(int(round(v)))
            # The setup raises every band to at least band 0's value (plus 6 dB):
            # a band written below band 0 would only read as more than it does.
            c = [v if k == 0 or v == 99 else max(v, c[0]) for k, v in enumerate(c)]
            out.append(c)
        rows.append(out)
    # More bits as the setting rises: no column may climb from row to row.
    for r in range(1, len(rows)):
        for v in range(3):
            rows[r][v] = [min(a, b) for a, b in zip(rows[r][v], rows[r - 1][v])]
    return rows


def tone_rows(base, shift):
    return [[v if v == 99 else v + shift[r] for v in row] for r, row in enumerate(base)]


def stereo_rows(base, pre_add, post_add):
    rows = [[[min(8, max(0, v + pre_add[r])) for v in row[0]], [min(8, max(0, v + post_add[r])) for v in row[1]],
             list(row[2]), list(row[3])] for r, row in enumerate(base)]
    # Thresholds fall as the setting rises.
    for r in range(1, len(rows)):
        for i in (0, 1):
            rows[r][i] = [min(a, b) for a, b in zip(rows[r][i], rows[r - 1][i])]
    return rows


def build(params):
    p = dict(PARAMS)
    p.update(params)
    if p["low_taper"]:
        LOW_TAPER[:] = p["low_taper"]
    t16 = [list(r) for r in BASE_TONE["16"]]
    if p["tone_16_mid"]:
        t16[1], t16[2] = p["tone_16_mid"]
    return {
        "_vp_tonemask_adj_16": t16,
        "_vp_tonemask_adj_11": tone_rows(BASE_TONE["11"], p["tone_shift_11"]),
        "_vp_tonemask_adj_8": tone_rows(BASE_TONE["8"], p["tone_shift_8"]),
        "_psy_noisebias_16_impulse": noise_rows(BASE_NOISE["16_impulse"], BASE_NOISE["16_impulse"],
                                                p["level_16"], p["shape_16"], p["high_16"], p["tilt_16"],
                                                p["add_16_impulse"], p["low_16"]),
        "_psy_noisebias_16_short": noise_rows(BASE_NOISE["16_short"], BASE_NOISE["16_impulse"],
                                              p["level_16"], p["shape_16"], p["high_16"], p["tilt_16"],
                                              p["add_16_short"], p["low_16"]),
        "_psy_noisebias_16": noise_rows(BASE_NOISE["16"], BASE_NOISE["16_impulse"], p["level_16"],
                                        p["shape_16"], p["high_16"], p["tilt_16"], p["add_16"], p["low_16"]),
        "_psy_noisebias_11": noise_rows(BASE_NOISE["11"], BASE_NOISE["11"], p["level_11"], p["shape_11"],
                                        [0, 0, 0], p["tilt_11"], [0, 0, 0], p["low_11"]),
        "_psy_noisebias_8": noise_rows(BASE_NOISE["8"], BASE_NOISE["8"], p["level_8"], p["shape_8"],
                                       [0, 0, 0], p["tilt_8"], [0, 0, 0], p["low_8"]),
        "_psy_compand_8": p["compand_8"],
        "_psy_stereo_modes_16": stereo_rows(p["stereo_16"], p["pre_add_16"], p["post_add_16"]),
        "_psy_stereo_modes_8": stereo_rows(p["stereo_8"], p["pre_add_8"], p["post_add_8"]),
    }


def cells(values, width=4):
    return ",".join(f"{v:{width}g}" for v in values)


def source(t, how):
    o = []
    w = o.append
    w("// Psychoacoustic tuning rows of the middle (22 and 16 kHz) and narrow (11 and")
    w("// 8 kHz, and below) templates: tone mask band adjustments, noise offsets, the")
    w("// compander they share and their stereo modes.")
    w("//")
    w("// Written by bench/quality/narrow_rows.py" + how + "; bench/quality/tuning-narrow.md")
    w("// tells how its parameters were measured. In the narrow rows bands 14 to 16")
    w("// lie beyond the spectrum: 99 turns them off.")
    w('#include "templates/templates.h"')
    w("")
    w("// clang-format off")
    w("")
    w("// ---- Tone mask band adjustments -------------------------------------------")
    w("")
    w("//                                           band: 0    1    2    3    4    5    6    7    8    9   10   11   12   13   14   15   16")
    for name in ("_vp_tonemask_adj_16", "_vp_tonemask_adj_11", "_vp_tonemask_adj_8"):
        w("constinit const band_adjust_row " + name + "[] = {")
        for r, row in enumerate(t[name]):
            w("    {{" + cells(row) + "}},  // " + str(r))
        w("};")
    w("")
    w("// ---- Noise offsets --------------------------------------------------------")
    w("")
    w("// Curves 0, 1, 2 (above, at and below the nominal noise level), band 0 first.")
    for name in ("_psy_noisebias_16_impulse", "_psy_noisebias_16_short", "_psy_noisebias_16",
                 "_psy_noisebias_11", "_psy_noisebias_8"):
        w("constinit const noise_bias_row " + name + "[] = {")
        for r, row in enumerate(t[name]):
            w("    // " + str(r))
            w("    {{{" + cells(row[0]) + "},")
            w("      {" + cells(row[1]) + "},")
            w("      {" + cells(row[2]) + "}}},")
        w("};")
    w("")
    w("// ---- Noise compander ------------------------------------------------------")
    w("")
    w("// Row 0 is the identity; both families read it through their own mappings.")
    w("constinit const compand_row _psy_compand_8[] = {")
    for row in t["_psy_compand_8"]:
        w("    {{" + ", ".join(str(v) for v in row) + "}},")
    w("};")
    w("")
    w("// ---- Stereo modes ---------------------------------------------------------")
    w("")
    w("// Per packet level 0 .. 14: pre and post (indices into the coupling")
    w("// thresholds), coupling kHz, lowpass kHz.")
    for name in ("_psy_stereo_modes_16", "_psy_stereo_modes_8"):
        w("constinit const stereo_mode_row " + name + "[] = {")
        for r, row in enumerate(t[name]):
            w("    // " + str(r))
            w("    {{" + cells(row[0]) + "},")
            w("     {" + cells(row[1]) + "},")
            w("     {" + cells(row[2]) + "},")
            w("     {" + cells(row[3]) + "}},")
        w("};")
    w("")
    w("// clang-format on")
    return "\n".join(o) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("params", nargs="?")
    ap.add_argument("-o", "--output", default=OUT)
    a = ap.parse_args()
    params = {}
    how = ""
    if a.params:
        with open(a.params) as f:
            params = json.load(f)
        how = " from " + os.path.basename(a.params)
    with open(a.output, "w") as f:
        f.write(source(build(params), how))


if __name__ == "__main__":
    main()
