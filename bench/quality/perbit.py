#!/usr/bin/env python3
"""Grades at equal bitrate from tune.py --json results: per file, the grade
interpolated (linearly in log bitrate) at each target kbit/s between the
qualities measured, then the mean, median and worst over the files. Several
result files give one line each, so tunings compare at the same bitrates.

  bench/quality/perbit.py --kbps 64,96,128,160 base.json variant.json
"""
import argparse
import collections
import json
import math
import statistics


def at(points, kbps):
    points = sorted(points)
    for (r0, g0), (r1, g1) in zip(points, points[1:]):
        if r0 <= kbps <= r1:
            t = (math.log(kbps) - math.log(r0)) / (math.log(r1) - math.log(r0))
            return g0 + t * (g1 - g0)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kbps", default="64,96,128,160")
    ap.add_argument("results", nargs="+")
    args = ap.parse_args()
    targets = [float(k) for k in args.kbps.split(",")]
    print("| results | " + " | ".join(f"{k:g} kbit/s mean / median / worst" for k in targets) + " |")
    print("| --- |" + " ---: |" * len(targets))
    for path in args.results:
        files = collections.defaultdict(list)
        for r in json.load(open(path)):
            if r["odg"] is not None:
                files[(r["set"], r["file"])].append((r["kbps"], r["odg"]))
        cells = []
        for k in targets:
            g = [at(p, k) for p in files.values()]
            if any(x is None for x in g) or not g:
                cells.append("—")
            else:
                cells.append(f"{statistics.mean(g):.2f} / {statistics.median(g):.2f} / {min(g):.2f}")
        print(f"| {path} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
