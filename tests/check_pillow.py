"""The Pillow plug-in against the converters' own output.

check_pillow.py EXAMPLES_DIR REFERENCE_DIR WORK_DIR

REFERENCE_DIR holds testcard.<ext>.bmp, each example converted by its program with TO_BMP
(so 640 x 200 pictures are not doubled). planar_pillow must be importable.
"""
import io
import os
import shutil
import subprocess
import sys
import warnings

import planar_pillow  # noqa: F401  (registers the formats)
from PIL import Image, UnidentifiedImageError

examples, references, work = sys.argv[1:4]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def picture_levels(extension, image):
    """The reference BMP in planar's PNG levels: 4-bit v * 16 becomes v * 17, MAKI stays."""
    rgb = image.convert("RGB")
    return rgb if extension == "mki" else rgb.point(lambda level: level + level // 16)


# extension, format, aspect (pixels per unit across and down)
cases = [("vhp", "VHP", (1, 1)), ("mki", "MAKI", (1, 1)), ("kty", "KTY", (2, 1)),
         ("blk", "BLK", (1, 1))]
for extension, format_id, aspect in cases:
    path = os.path.join(examples, "testcard." + extension)
    reference = Image.open(os.path.join(references, f"testcard.{extension}.bmp"))
    expected = picture_levels(extension, reference)
    # The example, then the same bytes under an upper-case name.
    upper = os.path.join(work, "TESTCARD." + extension.upper())
    shutil.copyfile(path, upper)
    for name in (path, upper):
        label = os.path.basename(name)
        image = Image.open(name)
        check(image.format == format_id, f"{label}: format {image.format}, not {format_id}")
        check(image.mode == "P", f"{label}: mode {image.mode}, not P")
        check(image.size == reference.size, f"{label}: size {image.size}, not {reference.size}")
        check(image.info.get("aspect") == aspect,
              f"{label}: aspect {image.info.get('aspect')}, not {aspect}")
        image.load()
        palette = image.getpalette()[:48]
        want = list(picture_levels(extension, reference.convert("RGB")).getdata())
        check(len(palette) == 48, f"{label}: {len(palette)} palette values")
        colours = set(tuple(palette[3 * i:3 * i + 3]) for i in range(16))
        check(set(want) <= colours, f"{label}: palette {palette} lacks a colour of the picture")
        check(list(image.convert("RGB").getdata()) == want,
              f"{label}: the pixels differ from the converter's BMP")
        check(image.info.get("warnings") == [], f"{label}: warnings {image.info.get('warnings')}")
    check(Image.MIME.get(format_id) == "image/x-" + extension,
          f"{format_id}: MIME type {Image.MIME.get(format_id)}")

# MAKI is known by its magic under any name (Pillow's accept test), from a file object without
# one too; the other formats have nothing but the name.
check(Image.OPEN["MAKI"][1] is not None and Image.OPEN["MAKI"][1](b"MAKI01B  ")
      and not Image.OPEN["MAKI"][1](b"MAKI01C  "), "MAKI has no accept test of its magic")
maki = os.path.join(work, "picture.dat")
shutil.copyfile(os.path.join(examples, "testcard.mki"), maki)
check(Image.open(maki).format == "MAKI", "a MAKI picture named picture.dat is not opened as MAKI")
with open(os.path.join(examples, "testcard.mki"), "rb") as f:
    check(Image.open(io.BytesIO(f.read())).format == "MAKI", "MAKI from memory")
with open(os.path.join(examples, "testcard.vhp"), "rb") as f:
    vhp_bytes = f.read()
try:
    Image.open(io.BytesIO(vhp_bytes))
    failures.append("VHP bytes without a name were taken for a picture")
except UnidentifiedImageError:
    pass

# Other pictures still go to their own readers.
png = os.path.join(work, "other.png")
Image.new("RGB", (3, 2), (1, 2, 3)).save(png)
other = Image.open(png)
check(other.format == "PNG" and other.getpixel((0, 0)) == (1, 2, 3), "a PNG is not read as PNG")

# A file of another kind under one of these names goes to the reader of its kind, or to none.
with open(png, "rb") as f:
    png_bytes = f.read()
for name, data, kind in (("png.blk", png_bytes, "PNG"), ("zip.kty", b"PK\x03\x04" + bytes(3000), None)):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    try:
        opened = Image.open(path).format
    except UnidentifiedImageError:
        opened = None
    check(opened == kind, f"{name} opened as {opened}, not {kind}")
# Without its magic, a .mki file is no MAKI picture to Pillow.
with open(os.path.join(work, "no-magic.mki"), "wb") as f:
    f.write(vhp_bytes)
try:
    Image.open(os.path.join(work, "no-magic.mki"))
    failures.append("no-magic.mki was taken for a picture")
except UnidentifiedImageError:
    pass

# What does not look sound: info["warnings"] in planar's words, and one PlanarWarning a file.
short = os.path.join(work, "short.blk")
with open(os.path.join(examples, "testcard.blk"), "rb") as f:
    blk_bytes = f.read()
with open(short, "wb") as f:
    f.write(blk_bytes[:1000])
with warnings.catch_warnings(record=True) as said:
    warnings.simplefilter("default")
    image = Image.open(short)
    image.load()
text = "1000 bytes long, where a BLK file is 128048 (what is missing is colour 0)"
check(image.info.get("warnings") == [text], f"short.blk: warnings {image.info.get('warnings')}")
check(len(said) == 1 and issubclass(said[0].category, planar_pillow.PlanarWarning)
      and "short.blk" in str(said[0].message) and text in str(said[0].message),
      f"short.blk: warnings.warn gave {[str(w.message) for w in said]}")

# Files that fail to decode: OSError with the decoder's message, at open; an empty file is no
# picture.
damaged = [
    ("cut.vhp", vhp_bytes[:40], "[VHP-DECODER]"),
    ("empty.blk", b"", "empty.blk: empty file"),
    ("empty.kty", b"", "empty.kty: empty file"),
]
for name, data, message in damaged:
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    try:
        Image.open(path).load()
        failures.append(f"{name} decoded")
    except UnidentifiedImageError as error:
        failures.append(f"{name}: not identified ({error}), not the decoder's message")
    except OSError as error:
        check(message in str(error) and name in str(error), f"{name}: OSError '{error}'")

# A library asked for by path that is not there: a clear ImportError, nothing else tried.
environment = dict(os.environ, PLANAR_LIBRARY=os.path.join(work, "none.so"))
run = subprocess.run([sys.executable, "-c", "import planar_pillow"], env=environment,
                     capture_output=True, text=True)
check(run.returncode != 0 and "ImportError: planar_pillow: libplanar not found" in run.stderr
      and "none.so" in run.stderr, f"with a missing PLANAR_LIBRARY: {run.stderr.strip()[-300:]}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
