"""Checks a thumbnail against the picture it shows.

check_thumbnail.py THUMBNAIL SIZE REFERENCE EXTENSION

REFERENCE is the picture as a BMP written by its converter with tall pixels doubled. The
thumbnail must be an RGB PNG of the whole picture whose longer side is SIZE, or the picture's
own size when that is smaller (never enlarged), reduced by averaging: its mean colour is the
picture's, and where the picture is flat it has the picture's colour. Its levels are those of
planar's PNG output: the 4-bit levels of VHP, KTY and BLK, which the converters write as
v * 16, are v * 17 (15 gives 255); MAKI's 8-bit levels stay as they are.
"""
import sys

from PIL import Image

path, size, reference, extension = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
failures = []

thumbnail = Image.open(path)
if thumbnail.format != "PNG":
    failures.append(f"a {thumbnail.format} file, not a PNG")
if thumbnail.mode != "RGB":
    failures.append(f"mode {thumbnail.mode}, not RGB")
thumbnail = thumbnail.convert("RGB")

picture = Image.open(reference).convert("RGB")
if extension != "mki":
    picture = picture.point(lambda level: level + level // 16)
width, height = picture.size
longer = max(width, height)
scale = min(1.0, size / longer)
expected = (round(width * scale), round(height * scale))
got_longer = max(thumbnail.size)
shorter_ok = all(abs(g - e) <= 1 for g, e in zip(thumbnail.size, expected))
if got_longer != max(expected) or not shorter_ok:
    failures.append(f"size {thumbnail.size}, expected {expected}")

if not failures:
    def mean(image):
        count = image.size[0] * image.size[1]
        sums = [0, 0, 0]
        for pixel in image.getdata():
            for channel in range(3):
                sums[channel] += pixel[channel]
        return [total / count for total in sums]

    picture_mean, thumbnail_mean = mean(picture), mean(thumbnail)
    if any(abs(p - t) > 2 for p, t in zip(picture_mean, thumbnail_mean)):
        failures.append(f"mean colour {[round(v, 1) for v in thumbnail_mean]}, "
                        f"the picture's is {[round(v, 1) for v in picture_mean]}")

    # Thumbnail pixels whose part of the picture, and two pixels around it, is one colour.
    tw, th = thumbnail.size
    step_x, step_y = width / tw, height / th
    flat = {}
    for ty in range(0, th, max(1, th // 20)):
        for tx in range(0, tw, max(1, tw // 20)):
            x0, x1 = max(0, int(tx * step_x) - 2), min(width, int((tx + 1) * step_x) + 2)
            y0, y1 = max(0, int(ty * step_y) - 2), min(height, int((ty + 1) * step_y) + 2)
            colours = picture.crop((x0, y0, x1, y1)).getcolors(64)
            if colours and len(colours) == 1:
                flat.setdefault(colours[0][1], (tx, ty))
    if len(flat) < 4:
        failures.append(f"only {len(flat)} flat colours found to compare; the picture changed?")
    for colour, (tx, ty) in flat.items():
        got = thumbnail.getpixel((tx, ty))
        if any(abs(g - c) > 1 for g, c in zip(got, colour)):
            failures.append(f"pixel ({tx}, {ty}) is {got}, the picture there is {colour}")

for failure in failures:
    print(f"{path} at {size}: {failure}")
sys.exit(1 if failures else 0)
