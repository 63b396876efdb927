#!/usr/bin/env python3
"""Tuning loop for the psychoacoustic rows: bitrate (and optionally the ear
model's grade) per quality on the training recordings, against the
catalogue's nominal bitrates.

It rebuilds the default build's codec library and tool (unless --no-build),
encodes every recording of the chosen sets at each quality with
`sarnic encode`, and prints one Markdown table: per set and quality the mean
bitrate (file bytes x 8 / duration), the nominal and the deviation, and with
--odg the median and worst grade of `peaq.py` (stereo sets only). The files
of heldout.tsv are refused unless --heldout is given: they are for checking
rows, not for tuning them.

  bench/quality/tune.py                         all sets, qualities -1..10
  bench/quality/tune.py --sets 44s -q 0,4 --odg
  bench/quality/tune.py --sets 44s --heldout --odg   the check on held-out music
"""
import argparse
import concurrent.futures
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SHARED = os.path.join(os.path.dirname(ROOT), "shared")
TRAIN = os.path.join(SHARED, "corpus", "train")

# Nominal kbit/s at qualities -1..10: the rate anchors x channels.
K44 = [22.5, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 250.001]
K44U = [32, 48, 60, 70, 80, 86, 96, 110, 120, 140, 160, 240.001]
K32 = [18, 28, 35, 45, 56, 60, 75, 90, 100, 115, 150, 190]
K32U = [30, 42, 52, 64, 72, 78, 86, 92, 110, 120, 140, 190]
K51 = [14, 20, 28, 38, 46, 54, 75, 96, 120, 140, 180, 240.001]

# name: (files, extra encode options, per-channel anchors, channels)
SETS = {
    "44s": (["harpsichord_44k.wav", "guitar_quiet_44k.wav", "drum_machine_44k.wav"], [], K44, 2),
    "44m": (["harpsichord_44k.wav", "guitar_quiet_44k.wav", "drum_machine_44k.wav"], ["--downmix"], K44U, 1),
    "32s": (["choir_32k.wav"], [], K32, 2),
    "32m": (["choir_32k.wav"], ["--downmix"], K32U, 1),
    "51": (["surround51_48k.wav"], [], K51, 6),
}
HELDOUT = {"44s": ["mallets_44k.wav", "pop_loud_44k.wav"], "48s": ["drums_48k.wav"]}


def wav_seconds(path):
    with open(path, "rb") as f:
        f.seek(12)
        fmt = None
        while True:
            ck = f.read(8)
            if len(ck) < 8:
                raise ValueError(f"{path}: no data chunk")
            cid, size = ck[:4], struct.unpack("<I", ck[4:])[0]
            if cid == b"fmt ":
                body = f.read(size + (size & 1))
                rate = struct.unpack("<I", body[4:8])[0]
                align = struct.unpack("<H", body[12:14])[0]
                fmt = (rate, align)
            elif cid == b"data":
                return size / fmt[1] / fmt[0]
            else:
                f.seek(size + (size & 1), 1)


def heldout_names():
    names = set()
    with open(os.path.join(HERE, "heldout.tsv")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                names.add(line.split("\t")[0])
    return names


def one(args, tool, src, opts, q, work, grade):
    base = os.path.join(work, f"{os.path.basename(src)}.{'_'.join(opts)}.{q}")
    enc = base + ".ogg"
    subprocess.run([tool, "encode", "-Q", "-j", "1", "-q", str(q), *opts, src, "-o", enc], check=True)
    kbps = os.path.getsize(enc) * 8 / wav_seconds(src) / 1000
    odg = None
    if grade:
        dec = base + ".wav"
        subprocess.run([tool, "decode", "-q", enc, "-o", dec], check=True, stdout=subprocess.DEVNULL)
        out = subprocess.run([args.python, args.peaq, src, dec], check=True, capture_output=True, text=True)
        odg = json.loads(out.stdout)["odg"]
        os.remove(dec)
    os.remove(enc)
    return kbps, odg


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sets", default="44s,44m,32s,32m,51")
    ap.add_argument("-q", "--qualities", default="-1,0,1,2,3,4,5,6,7,8,9,10")
    ap.add_argument("--odg", action="store_true", help="grade the stereo sets with peaq.py")
    ap.add_argument("--heldout", action="store_true", help="the held-out music instead (a check, not tuning)")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "default"))
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--peaq", default=os.path.join(SHARED, "quality", "peaq.py"))
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--train", default=TRAIN)
    ap.add_argument("--json", help="also write every file's kbit/s and grade here")
    args = ap.parse_args(argv)

    if not args.no_build:
        subprocess.run(["cmake", "--build", args.build_dir, "-j", "4", "--target", "sarnic", "sarnic_cli"],
                       check=True, stdout=subprocess.DEVNULL)
    tool = os.path.join(args.build_dir, "sarnic")
    qualities = [int(q) for q in args.qualities.split(",")]
    held = heldout_names()
    sets = {}
    for name in args.sets.split(","):
        if args.heldout:
            files = HELDOUT.get(name)
            if files is None:
                sys.exit(f"no held-out set {name}; there are {', '.join(HELDOUT)}")
            sets[name] = (files, [], K44, 2)
        else:
            files, opts, anchors, ch = SETS[name]
            if any(f in held for f in files):
                sys.exit(f"set {name} holds a held-out recording")
            sets[name] = SETS[name]

    jobs = {}
    with tempfile.TemporaryDirectory(prefix="tune-") as work, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for name, (files, opts, anchors, ch) in sets.items():
            grade = args.odg and ch == 2
            for f in files:
                for q in qualities:
                    jobs[(name, f, q)] = pool.submit(one, args, tool, os.path.join(args.train, f), opts, q, work,
                                                     grade)
        results = {k: v.result() for k, v in jobs.items()}
    if args.json:
        with open(args.json, "w") as f:
            json.dump([{"set": k[0], "file": k[1], "q": k[2], "kbps": v[0], "odg": v[1]} for k, v in results.items()],
                      f, indent=0)

    print("| set | q | kbit/s | nominal | vs nominal | median ODG | worst ODG | per file kbit/s / ODG |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | --- |")
    for name, (files, opts, anchors, ch) in sets.items():
        for q in qualities:
            rates = [results[(name, f, q)][0] for f in files]
            odgs = [results[(name, f, q)][1] for f in files if results[(name, f, q)][1] is not None]
            mean = statistics.mean(rates)
            nominal = anchors[q + 1] * ch
            med = f"{statistics.median(odgs):.2f}" if odgs else "—"
            worst = f"{min(odgs):.2f}" if odgs else "—"
            per = " ".join(f"{r:.0f}" for r in rates)
            if odgs:
                per += " / " + " ".join(f"{o:.2f}" for o in odgs)
            print(f"| {name} | {q} | {mean:.1f} | {nominal:.0f} | {100 * (mean / nominal - 1):+.0f} % | {med} | "
                  f"{worst} | {per} |")


if __name__ == "__main__":
    main()
