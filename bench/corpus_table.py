#!/usr/bin/env python3
"""Before-and-after decode speed of the corpus, in one run.

Each NAME=COMMAND is a build of bench_corpus (the program itself, or a
script that runs an older copy of it with its own libraries). The builds
take turns file by file, so a drift in the machine's load falls on all of
them alike; the medians over the rounds are tabled as multiples of real
time, with every column's ratio to the first (the median of the ratios
within each round).

  bench/corpus_table.py [--rounds 5] [--min-time 0.3] [--filter REGEX] \
      [--instructions] [--stages FILE,FILE] [--perf-seconds 3] NAME=COMMAND ...

--instructions adds each file's instruction count (callgrind), which the
machine's load does not move. --stages adds, for the files named, where
one decode's time goes in each build: a sampling profile (perf record, the task's own CPU clock) of
`COMMAND --decode FILE N`, each sample put to a stage by its function's
name, the shares scaled to the median time of one decode.
"""
import argparse
import json
import math
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile

# First match wins; matched against "library:function".
STAGES = [
    # Set-up first: its functions share words with the stages they prepare.
    ("headers and codebook set-up", r"book_init|make_words|make_decode|unquantize|staticbook|headerin"
                                    r"|decode_table|sort|unpack|synthesis_init|_vds_|dsp_clear|book_clear"
                                    r"|mdct_init|_look$|book_tables|bitreverse_pairs"),
    ("PCM conversion", r"(libquillet.*:|quillet::).*(convert|words16|bytes8|pcm_)"),
    ("residue", r"res[012]_|residue|book_decode|decodev|decode_near_end|codeword|CodewordReader"),
    ("inverse MDCT", r"mdct|butterfl|bitrev|:backward$"),
    ("floor", r"floor|render_line|lsp"),
    ("overlap-add and windowing", r"overlap|blockin|window|lapout"),
    ("coupling and spectrum clearing", r"mapping0_inverse|couple"),
    ("bit packer reads (floor, modes)", r"oggpack|peek_bits|read_bits|look_bits"),
    ("framing (pages, packets, CRC)", r"libframel|ogg_|crc"),
    ("file reader loop", r"libquillet"),
    ("memory fill, copy and allocation", r"^libc|malloc|free|memmove|memcpy|memset|block_alloc"),
    ("kernel", r"kernel"),
]
# The benchmark program's own work (reading the file into memory, start-up):
# left out of the totals.
HARNESS = r"bench_corpus|read_file|streambuf|ld-linux|_dl_|libstdc|libbenchmark"


def run_bench(cmd, min_time, flt):
    args = shlex.split(cmd) + ["--benchmark_format=json", f"--benchmark_min_time={min_time}"]
    if flt:
        args.append(f"--benchmark_filter={flt}")
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or "error_occurred" in b:
            continue
        name = b["name"].split("/", 1)[1]
        result[name] = (b["x_realtime"], b["real_time"])
    return result


def stage_of(dso, sym):
    text = f"{os.path.basename(dso)}:{sym}"
    if re.search(HARNESS, text):
        return None
    for stage, pattern in STAGES:
        if re.search(pattern, text):
            return stage
    return "other"


def profile(cmd, path, seconds_hint, ms_per_decode):
    times = max(1, int(seconds_hint * 1000 / max(ms_per_decode, 0.01)))
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "perf.data")
        subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-o", data, "--"]
                       + shlex.split(cmd) + ["--decode", path, str(times)],
                       check=True, capture_output=True)
        rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "-q", "--sort", "dso,sym",
                              "--percent-limit", "0"], check=True, capture_output=True, text=True).stdout
    shares = {}
    for line in rep.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[(.)\]\s+(.*)$", line)
        if not m:
            continue
        pct, dso, kind, sym = float(m.group(1)), m.group(2), m.group(3), m.group(4).strip()
        stage = "kernel" if kind == "k" else stage_of(dso, sym)
        if stage:
            shares[stage] = shares.get(stage, 0.0) + pct / 100
    # Shares of the decoding alone.
    total = sum(shares.values())
    return {k: v / total for k, v in shares.items()} if total else shares


def instructions(cmd, path):
    """Instructions of one decode by stage, from callgrind's per-function
    counts (exact, and unmoved by the machine's load)."""
    with tempfile.TemporaryDirectory() as tmp:
        # Children traced: a build may be a script that runs the program.
        subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                        f"--callgrind-out-file={tmp}/cg.%p"]
                       + shlex.split(cmd) + ["--decode", path, "1"], check=True, capture_output=True)
        out = max((os.path.join(tmp, n) for n in os.listdir(tmp)), key=os.path.getsize)
        rep = subprocess.run(["callgrind_annotate", "--inclusive=no", "--auto=no", "--threshold=100", out],
                             check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in rep.splitlines():
        m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+([^:]*):(.*?)(?: \[(.*)\])?$", line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        ir, src, func, dso = int(m.group(1).replace(",", "")), m.group(2), m.group(3), m.group(4) or m.group(2)
        stage = stage_of(dso, f"{os.path.basename(src)}:{func}")
        if stage:
            counts[stage] = counts.get(stage, 0) + ir
    return counts


def fmt(x):
    return f"{x:,.0f}" if x >= 100 else f"{x:,.1f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--min-time", type=float, default=0.3)
    ap.add_argument("--filter", default="")
    ap.add_argument("--stages", default="")
    ap.add_argument("--perf-seconds", type=float, default=3.0)
    ap.add_argument("--instructions", action="store_true",
                    help="also instruction counts (callgrind) of every file and, with --stages, by stage")
    ap.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared",
                                                      "corpus", "open"))
    ap.add_argument("builds", nargs="+", metavar="NAME=COMMAND")
    a = ap.parse_args()
    builds = [b.split("=", 1) for b in a.builds]

    names = [n for n, _ in builds]
    listing = subprocess.run(shlex.split(builds[0][1]) + ["--benchmark_list_tests=true"]
                             + ([f"--benchmark_filter={a.filter}"] if a.filter else []),
                             check=True, capture_output=True, text=True).stdout
    files = [line.split("/", 1)[1] for line in listing.split() if line.startswith("BM_Corpus/")]
    # File by file, the builds one after another (their order turning each
    # time), so that what the load does to one falls on the others alike;
    # each build's ratio to the first is taken within a round, then the
    # median over the rounds.
    runs = {n: [dict() for _ in range(a.rounds)] for n in names}
    for r in range(a.rounds):
        print(f"round {r + 1}/{a.rounds}", file=sys.stderr)
        for i, f in enumerate(files):
            k = (r + i) % len(builds)
            order = builds[k:] + builds[:k]
            if (r + i) % 2:
                order = order[::-1]
            flt = "^BM_Corpus/" + f.replace(".", "[.]") + "$"
            for name, cmd in order:
                runs[name][r].update(run_bench(cmd, a.min_time, flt))
    med = {n: {f: (statistics.median(x[f][0] for x in runs[n] if f in x),
                   statistics.median(x[f][1] for x in runs[n] if f in x))
               for f in files} for n in names}
    ratio = {n: {f: statistics.median(runs[n][r][f][0] / runs[names[0]][r][f][0]
                                      for r in range(a.rounds) if f in runs[n][r] and f in runs[names[0]][r])
                 for f in files} for n in names[1:]}
    print("Medians of %d rounds, times real time (higher is better); the ratios are the medians of"
          " the ratios within each round:\n" % a.rounds)
    head = "| file | " + " | ".join(names) + " | " + " | ".join(f"{n} / {names[0]}" for n in names[1:]) + " |"
    print(head)
    print("| --- |" + " ---: |" * (2 * len(names) - 1))
    logs = {n: 0.0 for n in names[1:]}
    for f in files:
        cells = [fmt(med[n][f][0]) for n in names]
        ratios = [f"{ratio[n][f]:.2f}" for n in names[1:]]
        for n in names[1:]:
            logs[n] += math.log(ratio[n][f])
        print(f"| {f} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |")
    geo = [f"{math.exp(logs[n] / len(files)):.2f}" for n in names[1:]]
    print("| geometric mean of the ratios | " + " | ".join("" for _ in names) + " | " + " | ".join(geo) + " |")

    ir_all = {}
    if a.instructions:
        # Four at a time: callgrind is slow, and the counts do not depend
        # on the load.
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(max_workers=4) as pool:
            jobs = {(n, f): pool.submit(instructions, cmd, os.path.join(a.corpus, f))
                    for f in files for n, cmd in builds}
            ir_all = {k: j.result() for k, j in jobs.items()}
        print("\nMillions of instructions of one decode (callgrind; the benchmark program's own work"
              " left out; lower is better):\n")
        print("| file | " + " | ".join(names) + " | " + " | ".join(f"{names[0]} / {n}" for n in names[1:]) + " |")
        print("| --- |" + " ---: |" * (2 * len(names) - 1))
        for f in files:
            vals = [sum(ir_all[(n, f)].values()) for n in names]
            print(f"| {f} | " + " | ".join(f"{v / 1e6:,.1f}" for v in vals) + " | "
                  + " | ".join(f"{vals[0] / v:.2f}" if v else "-" for v in vals[1:]) + " |")
        sums = [sum(sum(ir_all[(n, f)].values()) for f in files) for n in names]
        print("| all files | " + " | ".join(f"{v / 1e6:,.1f}" for v in sums) + " | "
              + " | ".join(f"{sums[0] / v:.2f}" for v in sums[1:]) + " |")
    if not a.stages:
        return
    for path in a.stages.split(","):
        f = os.path.basename(path)
        if not os.path.isabs(path) and not os.path.exists(path):
            path = os.path.join(a.corpus, path)
        per = {}
        for name, cmd in builds:
            ms = med[name][f][1] if f in med[name] else 10.0
            per[name] = {k: v * ms for k, v in profile(cmd, path, a.perf_seconds, ms).items()}
        stages = [s for s, _ in STAGES] + ["other"]
        print(f"\n{f}: milliseconds of one decode by stage\n")
        print("| stage | " + " | ".join(names) + " | " + " | ".join(f"speed-up {n}" for n in names[1:]) + " |")
        print("| --- |" + " ---: |" * (2 * len(names) - 1))
        for s in stages + ["total"]:
            vals = [sum(per[n].values()) if s == "total" else per[n].get(s, 0.0) for n in names]
            if max(vals) < 0.005:
                continue
            ratios = [f"{vals[0] / v:.2f}" if v > 0 else "-" for v in vals[1:]]
            cells = [f"{v:.2f}" for v in vals]
            print(f"| {s} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |")
        if not a.instructions:
            continue
        ir = {name: ir_all.get((name, f)) or instructions(cmd, path) for name, cmd in builds}
        print(f"\n{f}: millions of instructions of one decode by stage (callgrind)\n")
        print("| stage | " + " | ".join(names) + " | " + " | ".join(f"{names[0]} / {n}" for n in names[1:]) + " |")
        print("| --- |" + " ---: |" * (2 * len(names) - 1))
        for s in stages + ["total"]:
            vals = [sum(ir[n].values()) if s == "total" else ir[n].get(s, 0) for n in names]
            if max(vals) < 5000:
                continue
            ratios = [f"{vals[0] / v:.2f}" if v > 0 else "-" for v in vals[1:]]
            print(f"| {s} | " + " | ".join(f"{v / 1e6:,.1f}" for v in vals) + " | " + " | ".join(ratios) + " |")


if __name__ == "__main__":
    main()
