#!/usr/bin/env python3
"""Peak memory of one planar run against the number of inputs on its command line.

    bench/planar_memory.py [--bin build/bin] [--counts 1000,100000] [--jobs N]

For each count, makes that many hard links of copies of the BLK test card in a temporary folder and
converts them all in one run (`planar convert -q -z 1 -o OUT NAMES...`, the names relative so
that the command line stays short, the stack limit raised so that it fits all the same), and
prints the run's peak resident memory as the system counts it (wait4's ru_maxrss); then what
each input added between the smallest and the largest count.
"""
import argparse
import os
import resource
import shutil
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def peak_kib(argv, cwd):
    """The peak resident memory of one run of `argv`, in KiB."""
    def roomy_stack():
        # The kernel gives a command line a quarter of the stack limit.
        resource.setrlimit(resource.RLIMIT_STACK, (256 << 20, resource.RLIM_INFINITY))
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            roomy_stack()
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv[0]} {argv[1]} failed with {status}")
    return usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--counts", default="1000,100000")
    parser.add_argument("--jobs", type=int, default=0, help="-j (0: planar's default)")
    args = parser.parse_args()
    planar = os.path.abspath(os.path.join(args.bin, "planar"))
    card = os.path.join(ROOT, "examples", "testcard.blk")
    counts = sorted(int(c) for c in args.counts.split(","))
    work = tempfile.mkdtemp(prefix="planar-memory-")
    try:
        inputs = os.path.join(work, "in")
        os.mkdir(inputs)
        for i in range(counts[-1]):
            if i % 50000 == 0:  # a file system allows a file only so many links
                source = os.path.join(work, f"card{i}.blk")
                shutil.copy(card, source)
            os.link(source, os.path.join(inputs, f"{i}.blk"))
        peaks = []
        for count in counts:
            out = os.path.join(work, "out")
            argv = [planar, "convert", "-q", "-z", "1", "-o", out]
            if args.jobs:
                argv += ["-j", str(args.jobs)]
            peaks.append(peak_kib(argv + [f"{i}.blk" for i in range(count)], inputs))
            shutil.rmtree(out)
            print(f"{count:>8} inputs: peak resident memory {peaks[-1] / 1024:.1f} MiB")
        if len(counts) > 1:
            per_input = (peaks[-1] - peaks[0]) * 1024 / (counts[-1] - counts[0])
            print(f"each input adds {per_input:.0f} bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
