#!/usr/bin/env python3
"""Whole-process timings of planar against the four programs.

    bench/planar_batch.py [--bin build/bin] [--pairs 200] [--files 1000] [--rounds 3]

1. One picture: for each example, `planar convert -t png` against the same picture's TO_BMP
   conversion by its own program, run in alternation (`--pairs` pairs), each writing a new
   file; prints both medians and the median of the per-pair ratios, in wall time and in the
   processes' own processor time. Then the BLK card at -z 0 (no compression: the rest of
   planar's cost), -z 1 and -z 4.
2. A folder of `--files` pictures (copies of the four examples, a quarter each):
   `planar convert -t bmp -o DIR` with -j 1, 2, 4, 8 and the default, against a shell loop
   that runs the four programs one file at a time; the best of `--rounds` runs of each, the
   speed-up over the loop, and planar's peak resident memory (/usr/bin/time) for the whole
   folder and for a tenth of it, which should be the same.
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
PROGRAMS = {"vhp": "rondix", "mki": "tesmar", "kty": "gavrel", "blk": "murket"}


def run(argv, cwd=None):
    """Seconds one command took, its output discarded."""
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def spawn(argv):
    """Seconds one command took, from Python and as the processor time of the process itself
    (user and system), which Python's own cost of starting it does not inflate."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(argv)} failed")
    return elapsed, usage.ru_utime + usage.ru_stime


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def single(bin_dir, work, pairs):
    planar = os.path.join(bin_dir, "planar")
    print("one picture, whole process, each run writing a new file (wall: as Python sees it;")
    print("cpu: the process's own user and system time)")
    print(f"{'input':14} {'TO_BMP':>9} {'planar png':>11} {'ratio':>6} {'cpu TO_BMP':>11} "
          f"{'cpu planar':>11} {'ratio':>6}")
    # The default for every format, then the BLK card at other compression levels: -z 0 is
    # planar's cost without the compression.
    cases = [(kind, []) for kind in PROGRAMS] + [("blk", ["-z", z]) for z in ("0", "1", "4")]
    for kind, level in cases:
        example = os.path.join(ROOT, "examples", "testcard." + kind)
        bmp, png = os.path.join(work, "own.bmp"), os.path.join(work, "planar.png")
        own_argv = [os.path.join(bin_dir, PROGRAMS[kind]), "TO_BMP", example, bmp]
        planar_argv = [planar, "convert", "-q", *level, "-o", png, example]
        own, ours, ratios, own_cpu, ours_cpu, cpu_ratios = [], [], [], [], [], []
        for i in range(pairs + 2):
            remove(bmp)
            remove(png)
            t_own, c_own = spawn(own_argv)
            t_ours, c_ours = spawn(planar_argv)
            if i >= 2:  # the first pairs warm the page cache
                own.append(t_own)
                ours.append(t_ours)
                ratios.append(t_ours / t_own)
                own_cpu.append(c_own)
                ours_cpu.append(c_ours)
                if c_own > 0:
                    cpu_ratios.append(c_ours / c_own)
        name = kind + (" " + " ".join(level) if level else "")
        print(f"{name:14} {statistics.median(own) * 1e3:7.3f}ms {statistics.median(ours) * 1e3:9.3f}ms "
              f"{statistics.median(ratios):6.2f} {statistics.median(own_cpu) * 1e3:9.3f}ms "
              f"{statistics.median(ours_cpu) * 1e3:9.3f}ms {statistics.median(cpu_ratios):6.2f}")


def peak_rss_kib(argv):
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], capture_output=True, text=True,
                          check=True)
    return int(done.stderr.strip().splitlines()[-1])


def batch(bin_dir, work, files, rounds):
    planar = os.path.join(bin_dir, "planar")
    inputs = os.path.join(work, "in")
    os.mkdir(inputs)
    names = []
    kinds = list(PROGRAMS)
    for i in range(files):
        kind = kinds[i % 4]
        name = f"pic{i:05d}.{kind}"
        shutil.copy(os.path.join(ROOT, "examples", "testcard." + kind), os.path.join(inputs, name))
        names.append(name)
    # The loop a user would write without planar: each file by its own program.
    loop = os.path.join(work, "loop.sh")
    with open(loop, "w") as f:
        f.write("set -e\nmkdir -p \"$2\"\nfor f in \"$1\"/*; do\n  case $f in\n")
        for kind, program in PROGRAMS.items():
            f.write(f"    *.{kind}) {os.path.join(bin_dir, program)} TO_BMP \"$f\" "
                    f"\"$2/${{f##*/}}.bmp\" >/dev/null ;;\n")
        f.write("  esac\ndone\n")
    out = os.path.join(work, "out")

    def fresh():
        shutil.rmtree(out, ignore_errors=True)

    def best(argv):
        times = []
        for _ in range(rounds):
            fresh()
            times.append(run(argv, cwd=inputs))
        return min(times)

    shell = best(["bash", loop, inputs, out])
    print(f"\n{files} pictures to BMP in a new folder (best of {rounds})")
    print(f"{'':24} {'seconds':>8} {'speed-up':>9}")
    print(f"{'shell loop, 4 programs':24} {shell:8.3f} {1.0:8.1f}x")
    for jobs in ("1", "2", "4", "8", None):
        argv = [planar, "convert", "-q", "-t", "bmp", "-o", out] + (["-j", jobs] if jobs else []) \
            + names
        seconds = best(argv)
        label = f"planar -j {jobs}" if jobs else f"planar (default, {os.cpu_count()} cpus)"
        print(f"{label:24} {seconds:8.3f} {shell / seconds:8.1f}x")
    fresh()
    whole = peak_rss_kib([planar, "convert", "-q", "-t", "bmp", "-o", out, *[
        os.path.join(inputs, n) for n in names]])
    fresh()
    tenth = peak_rss_kib([planar, "convert", "-q", "-t", "bmp", "-o", out, *[
        os.path.join(inputs, n) for n in names[:max(1, files // 10)]]])
    print(f"peak resident memory, default jobs: {whole / 1024:.1f} MiB for {files} files, "
          f"{tenth / 1024:.1f} MiB for {max(1, files // 10)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    if not os.path.exists(os.path.join(bin_dir, "planar")):
        sys.exit(f"no planar in {bin_dir}: build it first")
    work = tempfile.mkdtemp(prefix="planar-bench-")
    try:
        single(bin_dir, work, args.pairs)
        batch(bin_dir, work, args.files, args.rounds)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
