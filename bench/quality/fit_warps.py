#!/usr/bin/env python3
"""Refit the wide family's noise warps to the bitrate anchors.

The padding, transition and long noise rows of sarnic/templates/psy_tuning.cpp
run between a low and a high row by a warp per setting (kPaddingWarp,
kTransWarp, kLongWarp; per mille toward the high row). This script sets all
twelve warps to each value of --sweep in turn, rebuilds and measures every set
with tune.py, then picks per quality the warp whose bitrates sit best on the
nominals (a weighted cost over the sets: --weights; 44.1 kHz stereo first),
keeping the warps non-decreasing so that the noise allowed falls as the
quality rises. It prints the sweep, the proposed warps and their estimated
deviations, and leaves the source as it found it. Rerun it whenever the books
or the low and high rows change, put the proposal into the three tables, and
check it with tune.py.

  bench/quality/fit_warps.py
  bench/quality/fit_warps.py --sweep 0,100,200,300,400,600,800,1000 --target -2
"""
import argparse
import math
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SOURCE = os.path.join(ROOT, "sarnic", "templates", "psy_tuning.cpp")
WARP = re.compile(r"^(constexpr int k(Padding|Trans|Long)Warp\[12\] *= \{).*\};$", re.M)
ROW = re.compile(r"^\| (\S+) \| (-?\d+) \| ([\d.]+) \| ([\d.]+) \|", re.M)


def set_warps(text, values):
    return WARP.sub(lambda m: m.group(1) + " " + ", ".join(str(v) for v in values) + "};", text)


def measure(args):
    cmd = [sys.executable, os.path.join(HERE, "tune.py"), "--sets", ",".join(args.weights_by_set), "-j",
           str(args.jobs), "--build-dir", args.build_dir]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return {(s, int(q)): math.log(float(k) / float(n)) for s, q, k, n in ROW.findall(out)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sweep", default="0,200,400,600,800,1000")
    ap.add_argument("--weights", default="44s:12,44m:5,32s:1.5,32m:1,51:1",
                    help="set:weight pairs; the sets tune.py knows")
    ap.add_argument("--target", type=float, default=-3, help="aimed deviation from the nominal, %%")
    ap.add_argument("--low", type=float, default=-15, help="window, %%")
    ap.add_argument("--high", type=float, default=10, help="window, %%")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "default"))
    ap.add_argument("-j", "--jobs", type=int, default=4)
    args = ap.parse_args()
    args.weights_by_set = {k: float(v) for k, v in (p.split(":") for p in args.weights.split(","))}
    sweep = [int(v) for v in args.sweep.split(",")]

    original = open(SOURCE).read()
    if len(WARP.findall(original)) != 3:
        sys.exit("the three warp tables were not found")
    data = {}
    try:
        for w in sweep:
            with open(SOURCE, "w") as f:
                f.write(set_warps(original, [w] * 12))
            data[w] = measure(args)
            print(f"warp {w}: " + " ".join(f"{s}/q{q} {100 * (math.exp(d) - 1):+.0f}%"
                                         for (s, q), d in sorted(data[w].items())), file=sys.stderr)
    finally:
        with open(SOURCE, "w") as f:
            f.write(original)
        subprocess.run(["cmake", "--build", args.build_dir, "-j", "4", "--target", "sarnic", "sarnic_cli"],
                       check=True, stdout=subprocess.DEVNULL)

    def dev(s, q, x):
        for a, b in zip(sweep, sweep[1:]):
            if a <= x <= b:
                t = (x - a) / (b - a)
                return data[a][(s, q)] * (1 - t) + data[b][(s, q)] * t
        raise ValueError(x)

    aim, lo, hi = math.log(1 + args.target / 100), math.log(1 + args.low / 100), math.log(1 + args.high / 100)
    warps, prev = [], sweep[0]
    print("| q | warp | " + " | ".join(args.weights_by_set) + " |")
    print("| ---: | ---: |" + " ---: |" * len(args.weights_by_set))
    for q in range(-1, 11):
        best = None
        for x in range(prev, sweep[-1] + 1, 5):
            cost = 0
            for s, wt in args.weights_by_set.items():
                d = dev(s, q, x)
                outside = max(0, d - hi + 0.02) + max(0, lo + 0.02 - d)
                cost += wt * (100 * outside ** 2 + (d - aim) ** 2)
            if best is None or cost < best[0]:
                best = (cost, x)
        prev = best[1]
        warps.append(prev)
        print(f"| {q} | {prev} | " + " | ".join(f"{100 * (math.exp(dev(s, q, prev)) - 1):+.0f} %"
                                             for s in args.weights_by_set) + " |")
    print("\nproposed warps: " + ", ".join(str(w) for w in warps))


if __name__ == "__main__":
    main()
