#!/usr/bin/env python3
"""Quality per bit: our encoder against the MP3 peer, graded by the ear model.

For each recording and setting it encodes, decodes, measures the bitrate (file
bytes * 8 / duration) and the PEAQ grade (../shared/quality/peaq.py), and
prints one Markdown table: a row per file and setting, then the median and
worst grade per setting. The peer is encoded at the bitrate our encoder
reached on the same file, or at --peer-kbps when our side does not run.

Results are cached by content (input, tool binaries, setting, grader), so a
rerun only does what changed. Needs tools/setup.sh --quality.

  bench/quality/quality.py                      held-out set, qualities -1..10
  bench/quality/quality.py -q 0,2,4,5 -j 4
  bench/quality/quality.py --no-ours --peer-kbps 64,96,128,160
  bench/quality/quality.py some.wav other_dir/
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SHARED = os.path.join(os.path.dirname(ROOT), "shared")
PEER_SRC = os.path.join(HERE, "mp3_peer.c")
# The peer's average-bitrate mode takes whole kbit/s within these limits.
PEER_KBPS_RANGE = (8, 320)
# Bump when the way a result is measured changes, so cached results go stale.
METHOD = "1"
# A decode at another rate than the reference's (the peer lowers the rate at
# low bitrates) is brought back to it, band-limited, and rounded to 16 bits
# as a decoder at that rate would write it. Graded as it is, its empty top
# band passes for a clean wide one: the grader resamples it with no noise
# floor above the old Nyquist frequency, and its bandwidth measures read the
# full band (an 11 kHz decode at 24 kHz read as 19.7 kHz).
TO_RATE = """
import sys
sys.path.insert(0, sys.argv[1])
import peaq
rate, x, _ = peaq.read_wav(sys.argv[2])
peaq.write_wav(sys.argv[4], int(sys.argv[3]), peaq.resample(x, rate, int(sys.argv[3])), "pcm16")
"""


def wav_info(path):
    """(rate, channels, frames) of a RIFF/WAVE file, read from its header."""
    with open(path, "rb") as f:
        head = f.read(12)
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
            raise ValueError(f"{path}: not a RIFF/WAVE file")
        fmt = None
        while True:
            ck = f.read(8)
            if len(ck) < 8:
                raise ValueError(f"{path}: no data chunk")
            cid, size = ck[:4], struct.unpack("<I", ck[4:])[0]
            if cid == b"fmt ":
                body = f.read(size + (size & 1))
                channels, rate = struct.unpack("<HI", body[2:8])
                align = struct.unpack("<H", body[12:14])[0]
                fmt = (rate, channels, align)
            elif cid == b"data":
                if fmt is None or fmt[2] == 0:
                    raise ValueError(f"{path}: data before fmt")
                return fmt[0], fmt[1], size // fmt[2]
            else:
                f.seek(size + (size & 1), 1)


def file_hash(path, h=None):
    h = h or hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h


def run(cmd, what):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{what} failed ({p.returncode}): {' '.join(cmd)}\n{p.stderr.strip()}")
    return p.stdout


class Ours:
    """Our encoder: `sarnic encode`, or bench/quality/encode.cpp on the public
    calls while the tool has no encode command; `sarnic decode` back."""
    name = "ours"

    def __init__(self, tool, encoder):
        self.tool, self.encoder = tool, encoder
        # The command and the libraries beside it decide the bytes.
        h = file_hash(encoder[0])
        d = os.path.dirname(os.path.realpath(tool))
        for lib in sorted(os.listdir(d)):
            full = os.path.join(d, lib)
            if lib.startswith("lib") and ".so" in lib and os.path.isfile(full) and not os.path.islink(full):
                file_hash(full, h)
        self.identity = h.hexdigest()

    @staticmethod
    def find(explicit, cache):
        cands = [explicit] if explicit else [os.path.join(ROOT, "build", "default", "sarnic"),
                                             shutil.which("sarnic")]
        why = []
        for c in cands:
            if not (c and os.path.isfile(c) and os.access(c, os.X_OK)):
                if c:
                    why.append(f"no sarnic tool at {c}")
                continue
            p = subprocess.run([c, "encode", "--help"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
            if p.returncode == 0:
                return Ours(c, [c, "encode", "-q", "{q}", "{in}", "-o", "{out}"]), None
            why.append(f"{c} has no encode command yet")
            stand_in, more = Ours.build_stand_in(os.path.dirname(os.path.realpath(c)), cache)
            if stand_in:
                print(f"quality: {c} has no encode command yet: encoding with {stand_in}", file=sys.stderr)
                return Ours(c, [stand_in, "{q}", "{in}", "{out}"]), None
            why.append(more)
        return None, "; ".join(why or ["no sarnic tool found"])

    @staticmethod
    def build_stand_in(build, cache):
        header = os.path.join(ROOT, "include", "sarnic", "sarnic_encode.h")
        if not os.path.exists(header):
            return None, "no encoder calls in include/sarnic/"
        src = os.path.join(HERE, "encode.cpp")
        # The public headers too: a changed record layout needs a rebuild.
        h = file_hash(src)
        h.update(build.encode())
        for sub in ("sarnic", "framel"):
            d = os.path.join(ROOT, "include", sub)
            for n in sorted(os.listdir(d)):
                file_hash(os.path.join(d, n), h)
        key = h.hexdigest()[:16]
        exe = os.path.join(cache, "encode-" + key)
        if not os.path.exists(exe):
            tmp = exe + f".{os.getpid()}"
            libs = [f"-l{n[3:-3]}" for n in sorted(os.listdir(build))
                    if n.endswith(".so") and (n.startswith("libsarnic") or n.startswith("libframel"))]
            p = subprocess.run(["g++", "-std=c++20", "-O2", "-I", os.path.join(ROOT, "include"), "-o", tmp, src,
                                "-L", build, *libs, f"-Wl,-rpath,{build}"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if p.returncode != 0:
                return None, "the stand-in encoder does not build: " + p.stdout.strip()[:500]
            os.replace(tmp, exe)
        return exe, None

    def code(self, setting, src, work):
        enc = os.path.join(work, "out.ogg")
        dec = os.path.join(work, "out.wav")
        fill = {"{q}": str(setting), "{in}": src, "{out}": enc}
        run([fill.get(a, a) for a in self.encoder], "encoding")
        run([self.tool, "decode", "-q", enc, "-o", dec], "sarnic decode")
        return enc, dec


class Peer:
    """MP3 at an average bitrate, through bench/quality/mp3_peer.c."""
    name = "peer"

    def __init__(self, cache):
        libs = run(["dpkg-query", "-W", "-f", "${Package} ${Version}\n", "libmp3lame0", "libmpg123-0"],
                   "dpkg-query (run tools/setup.sh --quality)")
        src = open(PEER_SRC, "rb").read()
        self.identity = hashlib.sha256(src + libs.encode()).hexdigest()
        self.tool = os.path.join(cache, "mp3_peer-" + self.identity[:16])
        if not os.path.exists(self.tool):
            tmp = self.tool + f".{os.getpid()}"
            run(["cc", "-O2", "-std=c99", "-o", tmp, PEER_SRC, "-lmp3lame", "-lmpg123"],
                "building the peer (run tools/setup.sh --quality)")
            os.replace(tmp, self.tool)

    def code(self, kbps, src, work):
        enc = os.path.join(work, "out.mp3")
        dec = os.path.join(work, "out.wav")
        run([self.tool, "encode", str(kbps), src, enc], "peer encode")
        run([self.tool, "decode", enc, dec], "peer decode")
        return enc, dec


class Bench:
    def __init__(self, args):
        self.args = args
        self.cache = args.cache
        os.makedirs(self.cache, exist_ok=True)
        self.grader_id = file_hash(args.peaq).hexdigest()
        self.hashes = {}

    def measure(self, codec, setting, src):
        """One encode, decode and grade, or its cached result."""
        key = hashlib.sha256("\0".join([
            METHOD, codec.name, codec.identity, str(setting), self.hashes[src], self.grader_id
        ]).encode()).hexdigest()
        path = os.path.join(self.cache, key + ".json")
        if os.path.exists(path):
            with open(path) as f:
                return json.load(f)
        rate, channels, frames = wav_info(src)
        with tempfile.TemporaryDirectory(dir=self.cache) as work:
            enc, dec = codec.code(setting, src, work)
            coded_rate = wav_info(dec)[0]
            if coded_rate != rate:
                back = os.path.join(work, "back.wav")
                run([self.args.python, "-c", TO_RATE, os.path.dirname(self.args.peaq), dec, str(rate), back],
                    "resampling the decode")
                dec = back
            out = run([self.args.python, self.args.peaq, src, dec], "peaq.py")
            grade = json.loads(out.strip().splitlines()[-1])
            res = {
                "kbps": os.path.getsize(enc) * 8 / (frames / rate) / 1000,
                "odg": grade["odg"], "snr": grade["snr"],
                "bw_hz": grade["bandwidth_test_hz"], "coded_rate": coded_rate, "warnings": grade.get("warnings", []),
            }
        tmp = path + f".{os.getpid()}"
        with open(tmp, "w") as f:
            json.dump(res, f)
        os.replace(tmp, path)
        return res


def expand_inputs(args):
    if args.inputs:
        out = []
        for p in args.inputs:
            if os.path.isdir(p):
                out += sorted(os.path.join(p, n) for n in os.listdir(p) if n.lower().endswith(".wav"))
            else:
                out.append(p)
        return [(p, None) for p in out]
    rows = []
    with open(os.path.join(HERE, "heldout.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, _kind, music = line.rstrip("\n").split("\t")
            rows.append((os.path.join(args.corpus, name), music == "yes"))
    return rows


def parse_qualities(text):
    out = []
    for part in text.split(","):
        if ".." in part:
            lo, hi = part.split("..")
            out += list(range(int(lo), int(hi) + 1))
        else:
            out.append(float(part) if "." in part else int(part))
    return out


def fmt(x, pattern):
    return "—" if x is None else format(x, pattern)


def table(rows, music):
    """Markdown table: rows are (file, setting, ours or None, peer or None)."""
    lines = ["| file | setting | ours kbit/s | ours ODG | peer kbit/s | peer ODG | ours − peer |",
             "| --- | --- | ---: | ---: | ---: | ---: | ---: |"]
    settings = []
    for name, setting, o, p in rows:
        if setting not in settings:
            settings.append(setting)
        d = o["odg"] - p["odg"] if o and p else None
        lines.append(f"| {name} | {setting} | {fmt(o and o['kbps'], '.1f')} | {fmt(o and o['odg'], '.2f')} "
                     f"| {fmt(p and p['kbps'], '.1f')} | {fmt(p and p['odg'], '.2f')} | {fmt(d, '+.2f')} |")
    groups = [("all", None)]
    if music and any(music.values()) and not all(music.values()):
        groups.append(("music", {n for n, m in music.items() if m}))
    for label, only in groups:
        lines.append("")
        lines.append(f"Per setting, {label} files: mean bitrate, median and worst grade (file)")
        lines.append("")
        lines.append("| setting | ours kbit/s | ours median | ours worst | peer kbit/s | peer median | peer worst |")
        lines.append("| --- | ---: | ---: | --- | ---: | ---: | --- |")
        for s in settings:
            cells = []
            for side in (2, 3):
                got = [(r[side], r[0]) for r in rows if r[1] == s and r[side] and (only is None or r[0] in only)]
                if not got:
                    cells += ["—", "—", "—"]
                    continue
                worst = min(got, key=lambda g: g[0]["odg"])
                cells += [format(statistics.mean(g[0]["kbps"] for g in got), ".1f"),
                          format(statistics.median(g[0]["odg"] for g in got), ".2f"),
                          f"{worst[0]['odg']:.2f} ({worst[1]})"]
            lines.append(f"| {s} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("inputs", nargs="*", help="WAV files or folders (default: bench/quality/heldout.tsv)")
    ap.add_argument("-q", "--qualities", default="-1..10", help="our settings, e.g. 0,2,4,5 or -1..10")
    ap.add_argument("--peer-kbps", help="peer bitrates when our side does not run (default 64,96,128,160)")
    ap.add_argument("--no-ours", action="store_true", help="the peer only")
    ap.add_argument("--no-peer", action="store_true", help="our encoder only")
    ap.add_argument("-j", "--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("--sarnic", help="the sarnic tool (default: build/default/sarnic, then PATH)")
    ap.add_argument("--corpus", default=os.environ.get("SARNIC_TRAIN_DIR", os.path.join(SHARED, "corpus", "train")))
    ap.add_argument("--peaq", default=os.path.join(SHARED, "quality", "peaq.py"))
    ap.add_argument("--python", default="/usr/bin/python3", help="the Python that runs peaq.py (Debian's, with numpy)")
    ap.add_argument("--cache", default=os.path.join(ROOT, "build", "quality-cache"))
    args = ap.parse_args(argv)

    inputs = []
    music = {}
    for path, is_music in expand_inputs(args):
        try:
            rate, channels, frames = wav_info(path)
        except (OSError, ValueError) as e:
            sys.exit(f"quality: {e}")
        if channels > 2:
            # The grader and the peer take mono or stereo only.
            print(f"quality: skipping {path}: {channels} channels", file=sys.stderr)
            continue
        inputs.append(path)
        music[os.path.basename(path)] = is_music
    if not inputs:
        sys.exit("quality: no recordings")

    bench = Bench(args)
    for p in inputs:
        bench.hashes[p] = file_hash(p).hexdigest()
    ours = None
    if not args.no_ours:
        ours, why = Ours.find(args.sarnic, args.cache)
        if not ours:
            print(f"quality: our side skipped: {why}", file=sys.stderr)
    peer = None if args.no_peer else Peer(args.cache)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs))

    def gather(jobs):
        futs = {k: pool.submit(bench.measure, *v) for k, v in jobs.items()}
        return {k: f.result() for k, f in futs.items()}

    rows = []
    if ours:
        qs = parse_qualities(args.qualities)
        mine = gather({(p, q): (ours, q, p) for p in inputs for q in qs})
        theirs = {}
        if peer:
            def target(r):
                return min(max(round(r["kbps"]), PEER_KBPS_RANGE[0]), PEER_KBPS_RANGE[1])
            theirs = gather({k: (peer, target(r), k[0]) for k, r in mine.items()})
        for p in inputs:
            for q in qs:
                rows.append((os.path.basename(p), f"q {q}", mine[(p, q)], theirs.get((p, q))))
    elif peer:
        rates = [int(x) for x in (args.peer_kbps or "64,96,128,160").split(",")]
        theirs = gather({(p, k): (peer, k, p) for p in inputs for k in rates})
        for p in inputs:
            for k in rates:
                rows.append((os.path.basename(p), f"{k} kbit/s", None, theirs[(p, k)]))
    else:
        sys.exit("quality: nothing to run")
    pool.shutdown()
    print(table(rows, music))
    warned = {(r[0], r[1], s, w) for r in rows for s, x in (("ours", r[2]), ("peer", r[3])) if x
              for w in x["warnings"]}
    for name, setting, side, w in sorted(warned):
        print(f"quality: {name} {setting} {side}: grader warns: {w}", file=sys.stderr)


if __name__ == "__main__":
    main()
