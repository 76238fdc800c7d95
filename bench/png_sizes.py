#!/usr/bin/env python3
"""planar's PNG against ImageMagick's PNG of the same picture, on content of several kinds.

    bench/png_sizes.py [--bin build/bin]

The pictures are made here, as BLK files (640 x 400, 16 colours): a plasma of smooth colour
dithered by error diffusion to a fixed palette, the same plasma with each pixel's nearest
colour, a grey ramp under an ordered dither, the dithered plasma with every row twice (as a
doubled 640 x 200 picture is written), and random pixels. For each it prints the size of
`planar convert` (PNG) at the default compression and at -z 4 and -z 12, of ImageMagick's
`convert in.bmp out.png` of planar's BMP of the same picture, and the ratios of planar's to
ImageMagick's; a ratio above 1.00 is a picture where planar's PNG is larger. Needs
ImageMagick's `convert`.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WIDTH, HEIGHT = 640, 400
# 16 colours of 4-bit levels: black, greys and the colours between.
PALETTE = [(r * 17, g * 17, b * 17) for r, g, b in (
    (0, 0, 0), (15, 15, 15), (7, 7, 7), (11, 11, 11), (15, 0, 0), (0, 15, 0), (0, 0, 15),
    (15, 15, 0), (0, 15, 15), (15, 0, 15), (8, 4, 0), (4, 8, 12), (12, 8, 4), (4, 4, 10),
    (10, 12, 4), (13, 6, 9))]


def plasma(seed):
    """Diamond-square heights for each colour channel, 0 to 255, WIDTH x HEIGHT."""
    rng = random.Random(seed)
    size = 1024
    channels = []
    for _ in range(3):
        grid = [[0.0] * (size + 1) for _ in range(size + 1)]
        for y in (0, size):
            for x in (0, size):
                grid[y][x] = rng.uniform(0, 255)
        step, spread = size, 128.0
        while step > 1:
            half = step // 2
            for y in range(half, size, step):
                for x in range(half, size, step):
                    grid[y][x] = (grid[y - half][x - half] + grid[y - half][x + half] +
                                  grid[y + half][x - half] + grid[y + half][x + half]) / 4 + \
                        rng.uniform(-spread, spread)
            for y in range(0, size + 1, half):
                for x in range((y + half) % step, size + 1, step):
                    around = [grid[y + dy][x + dx] for dy, dx in ((-half, 0), (half, 0), (0, -half), (0, half))
                              if 0 <= y + dy <= size and 0 <= x + dx <= size]
                    grid[y][x] = sum(around) / len(around) + rng.uniform(-spread, spread)
            step, spread = half, spread * 0.55
        channels.append([[min(255.0, max(0.0, v)) for v in row[:WIDTH]] for row in grid[:HEIGHT]])
    return channels


def nearest(r, g, b):
    return min(range(16), key=lambda i: (PALETTE[i][0] - r) ** 2 + (PALETTE[i][1] - g) ** 2 +
               (PALETTE[i][2] - b) ** 2)


def diffused(channels):
    """Floyd-Steinberg error diffusion to PALETTE."""
    work = [[list(row) for row in c] for c in channels]
    out = bytearray(WIDTH * HEIGHT)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            old = [work[c][y][x] for c in range(3)]
            i = nearest(*old)
            out[y * WIDTH + x] = i
            for c in range(3):
                err = old[c] - PALETTE[i][c]
                for dx, dy, share in ((1, 0, 7), (-1, 1, 3), (0, 1, 5), (1, 1, 1)):
                    if 0 <= x + dx < WIDTH and y + dy < HEIGHT:
                        work[c][y + dy][x + dx] += err * share / 16
    return out


def posterized(channels):
    return bytearray(nearest(channels[0][y][x], channels[1][y][x], channels[2][y][x])
                     for y in range(HEIGHT) for x in range(WIDTH))


def ordered_ramp():
    """A grey ramp over the four greys of PALETTE under a 4 x 4 ordered dither."""
    bayer = (0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5)
    greys = (0, 2, 3, 1)
    out = bytearray(WIDTH * HEIGHT)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            level = x * 3 / (WIDTH - 1) + (bayer[(y % 4) * 4 + x % 4] + 0.5) / 16 - 0.5
            out[y * WIDTH + x] = greys[max(0, min(3, round(level)))]
    return out


def doubled(pixels):
    out = bytearray()
    for y in range(0, HEIGHT, 2):
        row = pixels[y * WIDTH:(y + 1) * WIDTH]
        out += row + row
    return out


def blk(pixels):
    data = bytearray()
    for r, g, b in PALETTE:
        data += bytes((b >> 4, r >> 4, g >> 4))  # blue, red, green, 4-bit levels
    for k in range(4):
        plane = bytearray(WIDTH * HEIGHT // 8)
        for i, index in enumerate(pixels):
            if index >> k & 1:
                plane[i >> 3] |= 0x80 >> (i & 7)
        data += plane
    return bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    args = parser.parse_args()
    planar = os.path.join(os.path.abspath(args.bin), "planar")
    if not shutil.which("convert"):
        sys.exit("needs ImageMagick's convert")
    smooth = plasma(7)
    dithered = diffused(smooth)
    pictures = {
        "dithered plasma": dithered,
        "posterized plasma": posterized(smooth),
        "ordered-dither ramp": ordered_ramp(),
        "dithered, rows twice": doubled(dithered),
        "random pixels": bytearray(rng.randrange(16) for rng in [random.Random(5)] for _ in range(WIDTH * HEIGHT)),
    }
    work = tempfile.mkdtemp(prefix="planar-sizes-")
    try:
        print(f"{'picture':22} {'planar':>8} {'-z 4':>8} {'-z 12':>8} {'ImageMagick':>12} "
              f"{'ratios':>18}")
        for name, pixels in pictures.items():
            path = os.path.join(work, "p.blk")
            with open(path, "wb") as f:
                f.write(blk(pixels))
            ours, bmp, theirs = (os.path.join(work, n) for n in ("p.png", "p.bmp", "im.png"))
            sizes = []
            for level in ([], ["-z", "4"], ["-z", "12"]):
                subprocess.run([planar, "convert", "-q", *level, "-o", ours, path], check=True)
                sizes.append(os.path.getsize(ours))
            subprocess.run([planar, "convert", "-q", "-t", "bmp", "-o", bmp, path], check=True)
            subprocess.run(["convert", bmp, theirs], check=True)
            im = os.path.getsize(theirs)
            ratios = " ".join(f"{size / im:5.3f}" for size in sizes)
            print(f"{name:22} {sizes[0]:8} {sizes[1]:8} {sizes[2]:8} {im:12} {ratios:>18}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
