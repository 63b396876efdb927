#!/usr/bin/python3
"""Tuning driver for the middle (22, 16 kHz) and narrow (11, 8 kHz) templates.

  tune_narrow.py material OUT_DIR
      Writes the tuning material: the wide-band training recordings that are
      not held out (bench/quality/heldout.tsv), resampled to 22050, 16000,
      11025 and 8000 Hz, in stereo and mixed down to mono, and the training
      recordings already at one of those rates. Deterministic: a Kaiser
      windowed sinc resampler in numpy, rounding to 16 bits, no dither.

  tune_narrow.py run MATERIAL_DIR [-q -1,0,...] [--odg] [--rates 22050,16000]
                 [--only stereo|mono] [-j 4] [--sarnic build/default/sarnic]
      Encodes every file at each integer quality with `sarnic encode`,
      measures the bitrate of the audio packets (headers left out: at 8 kHz
      the setup header alone is several kbit/s of a short file) and, with
      --odg, the ear-model grade of the decoded file. With --params it first
      writes the rows from those parameters (narrow_rows.py) and rebuilds. Prints per template
      and quality: the setting, the nominal bitrate interpolated there
      (rate anchor x channels), the mean bitrate and its ratio to the
      nominal, and the mean and worst grade.

  tune_narrow.py fit MATERIAL_DIR [--params BASE.json] [--out PARAMS.json]
      Sweeps one level (every anchor row of every family at once) over
      --levels, then picks per family one level per anchor row, never rising
      from row to row, that brings the log bitrate of every template and
      quality closest to --target x nominal (the -15 %..+10 % window weighted
      four times), and prints what it predicts.

Checks on held-out recordings are plain `run` calls on a directory holding
them (speech_16k.wav): they are not part of the material.
"""
import argparse
import concurrent.futures
import json
import os
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRAIN = os.path.join(os.path.dirname(ROOT), "shared", "corpus", "train")
PEAQ = os.path.join(os.path.dirname(ROOT), "shared", "quality", "peaq.py")
RATES = (22050, 16000, 11025, 8000)

# Anchors of the templates served here (quality anchors, rate anchors per
# channel for coupled stereo and for the uncoupled templates).
QUALITY = {"16": (-0.1, 0.05, 0.5, 1.0), "11": (-0.1, 0.0, 1.0), "8": (-0.1, 0.0, 1.0)}
RATE_ANCHORS = {
    ("22", 2): (15000, 20000, 44000, 86000), ("22", 1): (16000, 28000, 50000, 90000),
    ("16", 2): (12000, 20000, 44000, 86000), ("16", 1): (16000, 28000, 64000, 100000),
    ("11", 2): (8000, 13000, 44000), ("11", 1): (12000, 20000, 50000),
    ("8", 2): (6000, 9000, 32000), ("8", 1): (8000, 14000, 42000),
}


def family(rate):
    if 19000 <= rate <= 26000:
        return "22", "16"
    if 15000 <= rate < 19000:
        return "16", "16"
    if 9000 <= rate < 15000:
        return "11", "11"
    if rate <= 9000:
        return "8", "8"
    raise ValueError(f"rate {rate} is not served by these templates")


def f32(x):
    return float(np.float32(x))


def setting_of(quality, rate):
    """The template and setting a quality request reaches (the setup's search)."""
    name, qname = family(rate)
    a = QUALITY[qname]
    q = f32(quality / 10 + 0.0000001)
    if q >= 1.0:
        q = f32(0.9999)
    for j in range(len(a) - 1):
        if a[j] <= q < a[j + 1]:
            lo, hi = f32(a[j]), f32(a[j + 1])
            return name, f32(j + f32(f32(q - lo) / f32(hi - lo)))
    return name, len(a) - 1 - 0.001


def nominal_kbps(quality, rate, channels):
    name, s = setting_of(quality, rate)
    r = RATE_ANCHORS[(name, 2 if channels == 2 else 1)]
    i = min(int(s), len(r) - 2)
    f = s - i
    return name, s, (r[i] * (1 - f) + r[i + 1] * f) * channels / 1000


# ---- Material ----------------------------------------------------------------

def read_wav(path):
    with wave.open(path, "rb") as w:
        ch, rate, width, n = w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes()
        raw = w.readframes(n)
    if width != 2:
        raise ValueError(f"{path}: 16-bit only")
    return rate, np.frombuffer(raw, "<i2").reshape(-1, ch).astype(np.float64) / 32768


def write_wav(path, rate, x):
    y = np.clip(np.round(x * 32768), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(y.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(y.tobytes())


def resample(x, rate, to):
    """Kaiser-windowed sinc interpolation (numpy only), cut off at 95 % of the
    lower Nyquist frequency, 32 zero crossings of the lower rate each side."""
    if rate == to:
        return x
    from math import gcd
    g = gcd(rate, to)
    up, down = to // g, rate // g
    cut = 0.95 * min(rate, to) / 2  # Hz
    half = int(np.ceil(32 * rate / min(rate, to)))  # input taps each side
    n_out = len(x) * up // down
    pad = np.concatenate([np.zeros((half + 1, x.shape[1])), x, np.zeros((half + 1, x.shape[1]))])
    k = np.arange(-half, half + 1)
    # One kernel per phase: output n sits at input position n*down/up.
    phase = np.arange(up)
    frac = (phase * down % up) / up
    t = k[None, :] - frac[:, None]  # input tap offsets from the output position
    w = np.kaiser(2 * half + 3, 9.0)[1:-1]
    arg = t / (half + 1)
    win = np.interp(arg, np.linspace(-1, 1, len(w) + 2)[1:-1], w, left=0, right=0)
    h = 2 * cut / rate * np.sinc(2 * cut / rate * t) * win
    y = np.empty((n_out, x.shape[1]))
    for at in range(0, n_out, 16384):
        n = np.arange(at, min(n_out, at + 16384))
        base = n * down // up
        p = n % up
        idx = base[:, None] + k[None, :] + half + 1
        y[at:at + len(n)] = np.einsum("nk,nkc->nc", h[p], pad[idx])
    return y


def heldout():
    names = set()
    with open(os.path.join(HERE, "heldout.tsv")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                names.add(line.split("\t")[0])
    return names


def material(out):
    os.makedirs(out, exist_ok=True)
    skip = heldout()
    for name in sorted(os.listdir(TRAIN)):
        if not name.endswith(".wav") or name in skip:
            continue
        rate, x = read_wav(os.path.join(TRAIN, name))
        if x.shape[1] > 2:
            continue
        stem = name.rsplit("_", 1)[0]
        for to in RATES:
            if to > rate:
                continue  # no band to gain from upsampling
            y = resample(x, rate, to)
            tag = f"{to // 1000}k" if to % 1000 == 0 else f"{to / 1000:g}k"
            if y.shape[1] == 2:
                write_wav(os.path.join(out, f"{stem}_{tag}_s.wav"), to, y)
                write_wav(os.path.join(out, f"{stem}_{tag}_m.wav"), to, y.mean(axis=1, keepdims=True))
            else:
                write_wav(os.path.join(out, f"{stem}_{tag}_m.wav"), to, y)
            print(f"{stem} {tag}", file=sys.stderr)


# ---- Measuring ---------------------------------------------------------------

def audio_bytes(path):
    """Bytes of the packets after the three headers of an Ogg Vorbis file."""
    data = open(path, "rb").read()
    at, lengths, cur = 0, [], 0
    while at + 27 <= len(data):
        if data[at:at + 4] != b"OggS":
            raise ValueError(f"{path}: lost page sync")
        nseg = data[at + 26]
        lacing = data[at + 27:at + 27 + nseg]
        for v in lacing:
            cur += v
            if v < 255:
                lengths.append(cur)
                cur = 0
        at += 27 + nseg + sum(lacing)
    return sum(lengths[3:])


def measure(args, path, q, work):
    rate, ch, frames = None, None, None
    with wave.open(path, "rb") as w:
        rate, ch, frames = w.getframerate(), w.getnchannels(), w.getnframes()
    base = os.path.join(work, f"{os.path.basename(path)[:-4]}_q{q}")
    subprocess.run([args.sarnic, "encode", "-Q", "-j", "1", "--serial", "1", "-q", str(q), path,
                    "-o", base + ".ogg"], check=True)
    kbps = audio_bytes(base + ".ogg") * 8 / (frames / rate) / 1000
    out = {"file": os.path.basename(path), "rate": rate, "ch": ch, "q": q, "kbps": kbps}
    if args.odg:
        subprocess.run([args.sarnic, "decode", base + ".ogg", "-o", base + ".wav"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r = subprocess.run(["/usr/bin/python3", PEAQ, path, base + ".wav"], capture_output=True,
                           text=True)
        grade = json.loads(r.stdout)
        out["odg"] = grade.get("odg")
        out["nmr"] = grade.get("movs", {}).get("TotalNMRB")
        os.remove(base + ".wav")
    os.remove(base + ".ogg")
    return out


def run(args, quiet=False):
    if args.params:
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "narrow_rows.py"), args.params], check=True)
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build", "default"), "--target", "sarnic",
                        "sarnic_cli", "-j", "4"], check=True, stdout=subprocess.DEVNULL)
    files = sorted(os.path.join(args.dir, f) for f in os.listdir(args.dir) if f.endswith(".wav"))
    picked = []
    for p in files:
        with wave.open(p, "rb") as w:
            rate, ch = w.getframerate(), w.getnchannels()
        if args.rates and rate not in args.rates:
            continue
        if args.only and (ch == 2) != (args.only == "stereo"):
            continue
        if args.match and not any(m in os.path.basename(p) for m in args.match.split(",")):
            continue
        picked.append(p)
    qs = [float(v) if "." in v else int(v) for v in args.q.split(",")]
    with tempfile.TemporaryDirectory(prefix="tune_narrow.") as work, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda a: measure(args, *a, work), [(p, q) for p in picked for q in qs]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f)
    if quiet:
        return results
    groups = {}
    for r in results:
        groups.setdefault((r["rate"], r["ch"]), []).append(r)
    for (rate, ch), rs in sorted(groups.items(), key=lambda g: (-g[0][0], -g[0][1])):
        print(f"\n{rate} Hz, {'stereo' if ch == 2 else 'mono'}, {len({r['file'] for r in rs})} files")
        head = "| q | setting | nominal | kbit/s | ratio | min..max ratio |"
        if args.odg:
            head += " ODG mean | ODG worst | NMR dB |"
        print(head)
        print("|" + "---|" * (head.count("|") - 1))
        for q in qs:
            sel = [r for r in rs if r["q"] == q]
            if not sel:
                continue
            _, s, nom = nominal_kbps(q, rate, ch)
            k = np.mean([r["kbps"] for r in sel])
            ratios = [r["kbps"] / nom for r in sel]
            line = (f"| {q} | {s:.3f} | {nom:.1f} | {k:.1f} | {k / nom - 1:+.0%} | "
                    f"{min(ratios) - 1:+.0%}..{max(ratios) - 1:+.0%} |")
            if args.odg:
                g = [r["odg"] for r in sel if r.get("odg") is not None]
                nmr = [r["nmr"] for r in sel if r.get("nmr") is not None]
                line += (f" {np.mean(g):.2f} | {min(g):.2f} | {np.mean(nmr):.1f} |" if g and nmr
                         else " - | - | - |")
            print(line)
        if args.detail:
            for r in sorted(rs, key=lambda r: (r["file"], r["q"])):
                print(f"  {r['file']} q{r['q']}: {r['kbps']:.1f}" +
                      (f" odg {r['odg']:.2f}" if r.get("odg") is not None else ""))


FAMILIES = {"16": (22050, 16000), "11": (11025,), "8": (8000,)}


def fit(args):
    """Level sweeps, then one level per anchor row and family (see tuning-narrow.md)."""
    base = {}
    if args.params:
        with open(args.params) as f:
            base = json.load(f)
    levels = [float(v) for v in args.levels.split(",")]
    data = {}
    for level in levels:
        p = dict(base)
        for fam in FAMILIES:
            p["level_" + fam] = [level] * len(QUALITY["16" if fam == "16" else fam])
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(p, f)
        ns = argparse.Namespace(**vars(args))
        ns.params, ns.odg, ns.rates, ns.only, ns.match, ns.detail, ns.json = f.name, False, None, None, None, False, None
        ns.q = "-1,0,1,2,3,4,5,6,7,8,9,10"
        print(f"level {level:g}", file=sys.stderr)
        for r in run(ns, quiet=True):
            data.setdefault((r["rate"], r["ch"], r["q"]), {}).setdefault(level, []).append(r["kbps"])
        os.remove(f.name)

    def rate_at(rate, ch, q, level):
        ys = [np.log(np.mean(data[(rate, ch, q)][x])) for x in levels]
        return np.exp(np.interp(level, levels, ys))

    lo, hi = np.log(0.85 / args.target), np.log(1.10 / args.target)
    grid = np.arange(min(levels), max(levels) + 0.25, 0.5)
    chosen = {}
    for fam, rates in FAMILIES.items():
        anchors = len(QUALITY["16" if fam == "16" else fam])
        groups = sorted({(r, c) for (r, c, _) in data if r in rates})

        def seg_err(i, a, b):
            e = 0
            for rate, ch in groups:
                for q in range(-1, 11):
                    _, s, nom = nominal_kbps(q, rate, ch)
                    k = min(int(s), anchors - 2)
                    if k != i or (i > 0 and s == k):
                        continue
                    f = s - k
                    d = np.log(rate_at(rate, ch, q, a * (1 - f) + b * f) / nom) - np.log(args.target)
                    e += d * d + 4 * (max(0, d - hi) ** 2 + max(0, lo - d) ** 2)
            return e

        n = len(grid)
        cost, back = np.zeros(n), []
        for i in range(anchors - 1):
            m = np.full((n, n), np.inf)
            for a in range(n):
                for b in range(a + 1):  # levels never rise from row to row
                    m[a, b] = cost[a] + seg_err(i, grid[a], grid[b])
            back.append(m.argmin(axis=0))
            cost = m.min(axis=0)
        b = int(cost.argmin())
        path = [b]
        for bk in reversed(back):
            b = int(bk[b])
            path.append(b)
        chosen[fam] = [float(grid[i]) for i in reversed(path)]
        print(f"level_{fam}: {chosen[fam]}")
        for rate, ch in groups:
            row = []
            for q in range(-1, 11):
                _, s, nom = nominal_kbps(q, rate, ch)
                k = min(int(s), anchors - 2)
                f = s - k
                lv = chosen[fam][k] * (1 - f) + chosen[fam][k + 1] * f
                row.append(f"{rate_at(rate, ch, q, lv) / nom - 1:+.0%}")
            print(f"  {rate} {'stereo' if ch == 2 else 'mono'} predicted: {' '.join(row)}")
    if args.out:
        p = dict(base)
        for fam in FAMILIES:
            p["level_" + fam] = chosen[fam]
        with open(args.out, "w") as f:
            json.dump(p, f, indent=1)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("material")
    m.add_argument("out")
    r = sub.add_parser("run")
    r.add_argument("dir")
    r.add_argument("-q", default="-1,0,1,2,3,4,5,6,7,8,9,10")
    r.add_argument("--odg", action="store_true")
    r.add_argument("--rates", type=lambda s: [int(v) for v in s.split(",")])
    r.add_argument("--only", choices=("stereo", "mono"))
    r.add_argument("--match", help="comma-separated name parts to keep")
    r.add_argument("--detail", action="store_true", help="print every file")
    r.add_argument("--json", help="write the raw results here")
    r.add_argument("--params", help="write the rows from these parameters (narrow_rows.py) and rebuild first")
    r.add_argument("-j", "--jobs", type=int, default=4)
    r.add_argument("--sarnic", default=os.path.join(ROOT, "build", "default", "sarnic"))
    f = sub.add_parser("fit")
    f.add_argument("dir")
    f.add_argument("--params", help="the other parameters (narrow_rows.py JSON)")
    f.add_argument("--levels", default="-14,-11,-8,-5,-2,1,4,7,10")
    f.add_argument("--target", type=float, default=0.975, help="bitrate aimed at, times the nominal")
    f.add_argument("--out", help="write the parameters with the chosen levels here")
    f.add_argument("-j", "--jobs", type=int, default=4)
    f.add_argument("--sarnic", default=os.path.join(ROOT, "build", "default", "sarnic"))
    a = ap.parse_args()
    if a.cmd == "material":
        material(a.out)
    elif a.cmd == "fit":
        fit(a)
    else:
        run(a)


if __name__ == "__main__":
    main()
