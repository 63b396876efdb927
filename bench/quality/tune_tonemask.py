#!/usr/bin/env python3
"""Tone masking table variants by measurement: writes the table of
tools/gen_tonemasks with the given knobs, rebuilds the codec library and
tool, encodes the stereo training recordings at each quality, grades them
with the ear model and writes every file's kbit/s and grade to a JSON file.
The checked-in table is restored afterwards (unless --keep).

  bench/quality/tune_tonemask.py -o base.json
  bench/quality/tune_tonemask.py -o v.json --set lower_scale=1.3
  bench/quality/tune_tonemask.py --compare base.json v.json ...

--compare grades quality per bit: per recording and target quality, the
variant's grade interpolated (a quadratic in log bitrate through its three
qualities around it) at the bitrate the first file reached there, then the
mean, median and worst change over the recordings, and the mean change in
bitrate at the same quality. Figures are tuning figures (training corpus).
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import concurrent.futures

import tune

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TABLE = os.path.join(ROOT, "sarnic", "templates", "tonemasks.cpp")
# Stereo training recordings of the wide and middle templates, tonal and not.
FILES = ["harpsichord_44k.wav", "guitar_quiet_44k.wav", "drum_machine_44k.wav", "choir_32k.wav",
         "organ_accordion_22k.wav"]


def measure(args):
    held = tune.heldout_names()
    if any(os.path.basename(f) in held for f in args.files):
        sys.exit("the held-out recordings are for checking, not tuning")
    build = args.build_dir
    saved = open(TABLE, "rb").read()
    try:
        subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "gen_tonemasks"], check=True,
                       stdout=subprocess.DEVNULL)
        sets = [a for kv in args.set for a in ("--set", kv)]
        subprocess.run([os.path.join(build, "gen_tonemasks"), *sets, TABLE], check=True)
        subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "sarnic", "sarnic_cli"], check=True,
                       stdout=subprocess.DEVNULL)
        tool = os.path.join(build, "sarnic")
        qualities = [int(q) for q in args.qualities.split(",")]
        with tempfile.TemporaryDirectory(prefix="tonemask-") as work, \
                concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            # Names are training recordings; paths are other material (never the held-out files).
            jobs = {(f, q): pool.submit(tune.one, args, tool, os.path.join(args.train, f), [], q, work, True)
                    for f in args.files for q in qualities}
            results = [{"set": "train", "file": f, "q": q, "kbps": v.result()[0], "odg": v.result()[1]}
                       for (f, q), v in jobs.items()]
    finally:
        if not args.keep:
            open(TABLE, "wb").write(saved)
            subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "sarnic", "sarnic_cli"],
                           check=True, stdout=subprocess.DEVNULL)
    with open(args.output, "w") as f:
        json.dump({"set": args.set, "results": results}, f, indent=0)


def load(path):
    data = json.load(open(path))
    runs = {}
    for r in data["results"]:
        runs.setdefault(r["file"], {})[r["q"]] = (r["kbps"], r["odg"])
    return " ".join(data["set"]) or "(checked-in table)", runs


def at(points, kbps):
    """The grade at kbps on the quadratic (in log bitrate) through the three
    neighbouring qualities: a straight line between two would be off by as
    much as the changes measured, where the grade curves near its ends."""
    points = sorted(points)
    x = math.log(kbps)
    if len(points) < 3 or not points[0][0] <= kbps <= points[-1][0]:
        return None
    mid = min(range(1, len(points) - 1), key=lambda i: abs(math.log(points[i][0]) - x))
    (x0, g0), (x1, g1), (x2, g2) = [(math.log(r), g) for r, g in points[mid - 1:mid + 2]]
    return (g0 * (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2)) + g1 * (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2)) +
            g2 * (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1)))


def compare(args):
    _, base = load(args.compare[0])
    targets = [int(q) for q in args.targets.split(",")]
    print("| variant | " + " | ".join(f"q{q} kbit/s | q{q} ODG at equal kbit/s: mean / median / worst"
                                      for q in targets) + " |")
    print("| --- |" + " ---: | ---: |" * len(targets))
    ref = []
    for q in targets:
        g = [base[f][q][1] for f in base]
        ref.append(f"{statistics.mean(base[f][q][0] for f in base):.1f}")
        ref.append(f"{statistics.mean(g):.3f} / {statistics.median(g):.3f} / {min(g):.3f}")
    print(f"| reference, absolute | " + " | ".join(ref) + " |")
    for path in args.compare[1:]:
        name, runs = load(path)
        cells = []
        for q in targets:
            rate = [runs[f][q][0] / base[f][q][0] - 1 for f in base if q in runs.get(f, {})]
            delta = []
            for f in base:
                g = at(list(runs[f].values()), base[f][q][0]) if f in runs else None
                if g is not None:
                    delta.append(g - base[f][q][1])
            cells.append(f"{100 * statistics.mean(rate):+.1f} %")
            if len(delta) == len(base):
                cells.append(f"{statistics.mean(delta):+.3f} / {statistics.median(delta):+.3f} / {min(delta):+.3f}")
            else:
                cells.append("—")
        print(f"| {name} | " + " | ".join(cells) + " |")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--set", action="append", default=[], help="a knob of gen_tonemasks, NAME=VALUE")
    ap.add_argument("-q", "--qualities", default="-1,0,1,2,3,4,5,6")
    ap.add_argument("-o", "--output")
    ap.add_argument("--files", default=",".join(FILES), help="training recordings by name, or WAV paths")
    ap.add_argument("--keep", action="store_true", help="leave the variant's table in the tree")
    ap.add_argument("--compare", nargs="+", metavar="JSON", help="first the reference, then the variants")
    ap.add_argument("--targets", default="0,2,4,5", help="qualities whose bitrates --compare matches")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "default"))
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--peaq", default=os.path.join(tune.SHARED, "quality", "peaq.py"))
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--train", default=tune.TRAIN)
    args = ap.parse_args()
    args.files = args.files.split(",")
    if args.compare:
        compare(args)
    elif args.output:
        measure(args)
    else:
        ap.error("give -o FILE to measure or --compare FILES")


if __name__ == "__main__":
    main()
