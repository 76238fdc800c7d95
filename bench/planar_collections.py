#!/usr/bin/env python3
"""Whole-process timings of planar on collections: a tree, and archives against loose files.

    bench/planar_collections.py [--bin build/bin] [--files 10000] [--members 1000]
                                [--rounds 3] [--baseline OTHER_PLANAR] [--pairs 200]

1. A tree of `--files` files in 200 folders four levels deep: copies of the four examples
   (70 %, a quarter each, some with upper-case names) and other files (30 %: text, and
   bytes of no format). `planar convert -r -t bmp -o OUT` with -j 1, 2, 4 and the default,
   against `find TREE ... -exec` running the four programs one picture at a time; the best
   of `--rounds` runs of planar (the loop runs once: it takes long).
2. `--members` pictures (copies of the examples) as loose files in a folder, as one zip
   (deflate) and as one LHA archive (-lh5-), each converted to BMP with the default jobs:
   the best time of `--rounds` and the peak resident memory (GNU time, /usr/bin/time), also
   for a tenth of the
   members, to show that memory does not grow with their number.
3. With `--baseline`: one picture's `planar convert` to PNG by this planar and by another
   one (say, built before archives were read), `--pairs` alternating runs, medians of wall
   and processor time: what reading collections costs a run that does not use them.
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


def timed(argv):
    """(seconds, peak resident memory in MiB, exit status) of one run, output discarded. The
    peak is GNU time's: a process started straight from Python would count Python's own
    memory, which a child keeps as its peak across exec."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    peak = int(done.stderr.decode().split()[-1]) / 1024.0
    return seconds, peak, done.returncode


def run_checked(argv):
    seconds, rss, status = timed(argv)
    if status != 0:
        raise RuntimeError(f"{' '.join(argv)}: status {status}")
    return seconds, rss


def examples():
    return {kind: os.path.join(ROOT, "examples", "testcard." + kind) for kind in PROGRAMS}


def make_tree(root, files):
    """`files` files in 200 folders, 4 levels deep (5 x 5 x 8 below the root)."""
    folders = []
    for a in range(5):
        for b in range(5):
            for c in range(8):
                folders.append(os.path.join(root, f"disk{a}", f"set{b}", f"part{c}"))
    for folder in folders:
        os.makedirs(folder)
    sources = examples()
    kinds = list(PROGRAMS)
    pictures = 0
    for i in range(files):
        folder = folders[i % len(folders)]
        if i % 10 < 7:
            kind = kinds[pictures % 4]
            name = f"pic{i}.{kind.upper() if i % 3 == 0 else kind}"
            os.link(sources[kind], os.path.join(folder, name))
            pictures += 1
        elif i % 10 < 9:
            with open(os.path.join(folder, f"notes{i}.txt"), "w") as f:
                f.write("notes of the disk\n" * (i % 50 + 1))
        else:
            with open(os.path.join(folder, f"data{i}.dat"), "wb") as f:
                f.write(os.urandom(2048))
    return pictures


def loop_argv(tree, bin_dir):
    """find ... -exec: each program on each of its pictures, the BMP beside it."""
    argv = ["find", tree, "-type", "f", "("]
    for i, (kind, program) in enumerate(PROGRAMS.items()):
        if i:
            argv.append("-o")
        argv += ["-iname", f"*.{kind}", "-exec", os.path.join(bin_dir, program), "TO_BMP", "{}",
                 "{}.bmp", ";"]
    return argv + [")"]


def tree_bench(bin_dir, work, files, rounds, cpus):
    tree = os.path.join(work, "tree")
    pictures = make_tree(tree, files)
    planar = os.path.join(bin_dir, "planar")
    print(f"a tree of {files} files ({pictures} pictures) in 200 folders, 4 levels, to BMP "
          f"(best of {rounds} for planar)")
    start = time.perf_counter()
    subprocess.run(loop_argv(tree, bin_dir), check=True, stdout=subprocess.DEVNULL)
    loop = time.perf_counter() - start
    subprocess.run(["find", tree, "-name", "*.bmp", "-delete"], check=True)
    print(f"{'':28} {'seconds':>8} {'speed-up':>9} {'peak RSS':>9}")
    print(f"{'find -exec, 4 programs':28} {loop:8.3f} {1.0:8.1f}x")
    for jobs in ("1", "2", "4", None):
        best, rss = None, 0.0
        for _ in range(rounds):
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            seconds, peak = run_checked([planar, "convert", "-q", "-r", "-t", "bmp", "-o", out,
                                         *(["-j", jobs] if jobs else []), tree])
            best = seconds if best is None else min(best, seconds)
            rss = max(rss, peak)
        label = f"planar -j {jobs}" if jobs else f"planar (default, {cpus} cpus)"
        print(f"{label:28} {best:8.3f} {loop / best:8.1f}x {rss:7.1f}MiB")
    shutil.rmtree(tree)


def collection_bench(bin_dir, work, members, rounds):
    planar = os.path.join(bin_dir, "planar")
    sources = examples()
    kinds = list(PROGRAMS)
    print(f"\npictures as loose files and in one archive, to BMP, default jobs "
          f"(best of {rounds})")
    print(f"{'':22} {'members':>8} {'seconds':>8} {'ratio':>6} {'peak RSS':>9}")
    for count in (members, members // 10):
        folder = os.path.join(work, f"loose{count}")
        pictures = os.path.join(folder, "pics")
        os.makedirs(pictures)
        names = []
        for i in range(count):
            kind = kinds[i % 4]
            names.append(f"pics/p{i}.{kind}")
            os.link(sources[kind], os.path.join(folder, names[-1]))
        zip_path = os.path.join(work, f"pics{count}.zip")
        lzh_path = os.path.join(work, f"pics{count}.lzh")
        subprocess.run(["bsdtar", "--format", "zip", "-cf", zip_path, "pics"], cwd=folder,
                       check=True)
        lha = shutil.which("lha")
        if lha:
            subprocess.run([lha, "c2", lzh_path, *names], cwd=folder, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cases = [("loose files", ["-r", pictures]), ("zip (deflate)", [zip_path])]
        if lha:
            cases.append(("LHA (-lh5-, level 2)", [lzh_path]))
        loose_time = None
        for label, args in cases:
            best, rss = None, 0.0
            for _ in range(rounds):
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                seconds, peak = run_checked([planar, "convert", "-q", "-t", "bmp", "-o", out,
                                             *args])
                best = seconds if best is None else min(best, seconds)
                rss = max(rss, peak)
            loose_time = loose_time or best
            print(f"{label:22} {count:8} {best:8.3f} {best / loose_time:6.2f} {rss:7.1f}MiB")
        shutil.rmtree(folder)


def startup_bench(bin_dir, baseline, work, pairs):
    planar = os.path.join(bin_dir, "planar")
    print(f"\none picture to PNG, this planar against {baseline} ({pairs} alternating pairs)")
    print(f"{'input':6} {'before':>9} {'now':>9} {'ratio':>6} {'cpu before':>11} "
          f"{'cpu now':>9} {'ratio':>6}")
    for kind, example in examples().items():
        png = os.path.join(work, "one.png")
        times = {baseline: [], planar: []}
        cpu = {baseline: [], planar: []}
        for i in range(pairs + 2):
            for binary in (baseline, planar):
                if os.path.exists(png):
                    os.unlink(png)
                start = time.perf_counter()
                pid = os.posix_spawn(binary, [binary, "convert", "-q", "-o", png, example],
                                     os.environ)
                _, status, usage = os.wait4(pid, 0)
                if i >= 2:
                    times[binary].append(time.perf_counter() - start)
                    cpu[binary].append(usage.ru_utime + usage.ru_stime)
        b, n = statistics.median(times[baseline]), statistics.median(times[planar])
        cb, cn = statistics.median(cpu[baseline]), statistics.median(cpu[planar])
        print(f"{kind:6} {b * 1000:7.3f}ms {n * 1000:7.3f}ms {n / b:6.3f} {cb * 1000:9.3f}ms "
              f"{cn * 1000:7.3f}ms {cn / cb:6.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--members", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--baseline")
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--only", choices=("tree", "archives", "startup"))
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    cpus = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory(prefix="planar-collections-") as work:
        if args.only in (None, "tree"):
            tree_bench(bin_dir, work, args.files, args.rounds, cpus)
        if args.only in (None, "archives"):
            collection_bench(bin_dir, work, args.members, args.rounds)
        if args.baseline and args.only in (None, "startup"):
            startup_bench(bin_dir, os.path.abspath(args.baseline), work, args.pairs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
