#!/usr/bin/env python3
"""Times whole-process conversions against the floor of copying the same number of bytes.

    bench/compare.py [--bin build/bin] [--pairs 100] [--only NAME] [--set DIR]

It writes the benchmark pictures with make_bench_set (the test card and varied pictures of
every format, see bench/bench_set.cpp) and, for every built program, every picture it reads
and every output format, converts the picture and right after each conversion copies, with
cp, a file as large as that conversion's output: one pair of runs. It prints the median time
of each side, the median of the per-pair ratios, and the peak resident memory of the
conversion (the child's maximum as /usr/bin/time reports it, beside that of cp). Where
io_floor is built (bench/io_floor.cpp: a static program that only reads the input and writes
as many bytes), each pair is followed by a run of it, and the "floor" column gives the median
ratio of the conversion to it. Last come the test card's and the worst ratio of each program,
the worst ratio to the floor and the largest peak. Where ImageMagick is installed it also
times the conversion of the same 640 x 400 picture from raw 8-bit colour indices to a 4-bit
BMP.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = {"vhp": "rondix", "mki": "tesmar", "kty": "gavrel", "blk": "murket"}  # by extension
FORMATS = [("TO_DJP", "djp"), ("TO_BMP", "bmp"), ("TO_PMT", "pmt")]


def run(argv):
    """Runs one command with its output discarded; gives the seconds it took."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(argv)} failed with {status}")
    return elapsed


def peak_rss_kib(argv, runs=5):
    """The largest maximum resident set size of a few runs, as /usr/bin/time -v reports it."""
    peak = 0
    for _ in range(runs):
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], capture_output=True, text=True,
                              check=True)
        peak = max(peak, int(done.stderr.strip().splitlines()[-1]))
    return peak


def pairs(convert, copy, count, floor=None):
    """Alternates the commands `count` times; gives the medians of the first two and the
    median ratio of the first to the second, then that of the first to `floor` (or None)."""
    conv_times, copy_times, ratios, floor_ratios = [], [], [], []
    run(convert), run(copy)  # warm the page cache and the loader
    if floor:
        run(floor)
    for _ in range(count):
        t_conv = run(convert)
        t_copy = run(copy)
        conv_times.append(t_conv)
        copy_times.append(t_copy)
        ratios.append(t_conv / t_copy)
        if floor:
            floor_ratios.append(t_conv / run(floor))
    return (statistics.median(conv_times), statistics.median(copy_times), statistics.median(ratios),
            statistics.median(floor_ratios) if floor else None)


def imagemagick():
    """The real ImageMagick convert, or None (a look-alike wrapper does not count)."""
    for name in ("magick", "/usr/bin/convert"):
        path = shutil.which(name)
        if not path:
            continue
        try:
            version = subprocess.run([path, "-version"], capture_output=True, text=True).stdout
        except OSError:
            continue
        if version.startswith("Version: ImageMagick"):
            return path
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--pairs", type=int, default=100)
    parser.add_argument("--only", action="append", default=[],
                        help="only pictures whose name contains this (may be repeated)")
    parser.add_argument("--set", help="a folder make_bench_set has already written")
    args = parser.parse_args()
    cp = shutil.which("cp")
    io_floor = os.path.join(args.bin, "io_floor")
    io_floor = io_floor if os.access(io_floor, os.X_OK) else None
    work = tempfile.mkdtemp(prefix="convert-bench-")
    rows = []
    try:
        pictures = args.set
        if not pictures:
            pictures = os.path.join(work, "set")
            os.mkdir(pictures)
            subprocess.run([os.path.join(args.bin, "make_bench_set"), pictures], check=True,
                           stdout=subprocess.DEVNULL)
        def extension(name):
            return name.rsplit(".", 1)[-1]

        # By format, the test card first.
        names = sorted((n for n in os.listdir(pictures) if extension(n) in PROGRAMS),
                       key=lambda n: (list(PROGRAMS).index(extension(n)), not n.startswith("testcard."), n))
        for name in names:
            program = PROGRAMS[extension(name)]
            binary = os.path.join(args.bin, program)
            if args.only and not any(o in name for o in args.only):
                continue
            if not os.access(binary, os.X_OK):
                print(f"skipped {name}: {program} not built")
                continue
            picture = os.path.join(pictures, name)
            for command, ext in FORMATS:
                out = os.path.join(work, f"out.{ext}")
                convert = [binary, command, picture, out]
                run(convert)
                same_size = os.path.join(work, f"same.{ext}")
                with open(same_size, "wb") as f:
                    f.write(os.urandom(os.path.getsize(out)))
                copy = [cp, same_size, os.path.join(work, f"copy.{ext}")]
                floor = ([io_floor, picture, os.path.join(work, f"floor.{ext}"),
                          str(os.path.getsize(out))] if io_floor else None)
                rows.append((program, name, command, os.path.getsize(out),
                             *pairs(convert, copy, args.pairs, floor),
                             peak_rss_kib(convert), peak_rss_kib(copy)))
        magick = imagemagick()
        if magick and os.path.exists(os.path.join(args.bin, "murket")) and not args.only:
            raw = os.path.join(work, "card.gray")
            out = os.path.join(work, "magick.bmp")
            with open(raw, "wb") as f:
                f.write(bytes((x // 40) % 16 for _ in range(400) for x in range(640)))
            convert = [magick, "-size", "640x400", "-depth", "8", f"gray:{raw}",
                       "-colors", "16", "-type", "Palette", f"bmp3:{out}"]
            ours = [os.path.join(args.bin, "murket"), "TO_BMP",
                    os.path.join(pictures, "testcard.blk"), os.path.join(work, "ours.bmp")]
            t_ours, t_magick, ratio, _ = pairs(ours, convert, max(20, args.pairs // 10))
            magick_row = (t_ours, t_magick, 1 / ratio)
        else:
            magick_row = None
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def floor_text(ratio):
        return f"{ratio:6.2f}" if ratio is not None else f"{'-':>6}"

    print(f"{'program':8} {'picture':29} {'command':7} {'bytes':>7} {'conversion':>11} {'cp':>9}"
          f" {'ratio':>6} {'floor':>6} {'peak RSS':>9} {'cp RSS':>8}")
    for program, name, command, size, t_conv, t_copy, ratio, floor, peak, cp_peak in rows:
        print(f"{program:8} {name:29} {command:7} {size:7d} {t_conv * 1e3:9.3f}ms"
              f" {t_copy * 1e3:7.3f}ms {ratio:6.2f} {floor_text(floor)}"
              f" {peak / 1024:6.2f}MiB {cp_peak / 1024:5.2f}MiB")
    print()
    print(f"{'program':8} {'test card':>9} {'worst':>6}  {'worst picture':29} {'command':7}"
          f" {'floor':>6} {'peak RSS':>9}")
    for program in dict.fromkeys(row[0] for row in rows):
        own = [row for row in rows if row[0] == program]
        card = [row[6] for row in own if row[1].startswith("testcard.")]
        worst = max(own, key=lambda row: row[6])
        floors = [row[7] for row in own if row[7] is not None]
        card_text = f"{max(card):9.2f}" if card else f"{'-':>9}"
        print(f"{program:8} {card_text} {worst[6]:6.2f}  {worst[1]:29} {worst[2]:7}"
              f" {floor_text(max(floors) if floors else None)}"
              f" {max(row[8] for row in own) / 1024:6.2f}MiB")
    if magick_row:
        t_ours, t_magick, speedup = magick_row
        print(f"ImageMagick raw indices -> 4-bit BMP: {t_magick * 1e3:.3f}ms; "
              f"murket TO_BMP {t_ours * 1e3:.3f}ms; {speedup:.1f}x faster")
    else:
        print("ImageMagick not installed: its comparison is not made")


if __name__ == "__main__":
    sys.exit(main())
