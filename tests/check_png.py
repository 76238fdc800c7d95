"""The PNG writer and reader against Pillow, pixel by pixel.

check_png.py written DIR          every DIR/NAME.png opens in Pillow as exactly DIR/NAME.rgb
check_png.py read HELPER DIR      PNGs that Pillow writes read back through the helper as Pillow
                                  reads them
"""
import os
import subprocess
import sys

from PIL import Image


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def check_written(folder):
    names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".png"))
    if not names:
        fail("no PNG files in " + folder)
    for name in names:
        with Image.open(os.path.join(folder, name + ".png")) as im:
            im.load()
            expected_mode = "RGB" if name == "rgb" else "P"
            if im.mode != expected_mode:
                fail(f"{name}: mode {im.mode}, expected {expected_mode}")
            with open(os.path.join(folder, name + ".rgb"), "rb") as f:
                expected = f.read()
            got = im.convert("RGB").tobytes()
            if len(got) != len(expected):
                fail(f"{name}: {im.size} gives {len(got)} bytes, expected {len(expected)}")
            if got != expected:
                at = next(i for i in range(len(got)) if got[i] != expected[i]) // 3
                fail(f"{name}: pixel {at % im.width},{at // im.width} differs")
            aspect = im.info.get("aspect")
            if name.startswith("card200") and aspect != (2, 1):
                fail(f"{name}: pHYs read as {aspect}, expected (2, 1)")
            if not name.startswith("card200") and aspect is not None:
                fail(f"{name}: unexpected pHYs {aspect}")
        print(f"{name}: {im.size[0]}x{im.size[1]} {im.mode} matches")


def fixtures():
    """Pictures Pillow writes, with the RGBA bytes our reader must give for each."""
    width, height = 37, 21
    pixels = [(x * 7 + y * 13 + (x * y) % 5) for y in range(height) for x in range(width)]
    out = []
    for bits in (1, 2, 4, 8):
        colours = 1 << bits
        im = Image.new("P", (width, height))
        im.putpalette([(i * 37 + c * 80) % 256 for i in range(colours) for c in range(3)])
        im.putdata([p % colours for p in pixels])
        out.append((f"p{bits}", im, {"bits": bits}, None))
    im = Image.new("P", (width, height))
    im.putpalette([i * 16 + c for i in range(16) for c in range(3)])
    im.putdata([p % 16 for p in pixels])
    out.append(("p4_trns", im, {"bits": 4, "transparency": bytes([0, 64] + [255] * 14)}, None))
    grey = Image.new("L", (width, height))
    grey.putdata([p * 3 % 256 for p in pixels])
    out.append(("grey8", grey, {}, None))
    out.append(("grey8_trns", grey, {"transparency": 30}, None))
    rgb = Image.merge("RGB", [grey, grey.point(lambda v: 255 - v), grey.point(lambda v: v // 2)])
    out.append(("rgb8", rgb, {}, None))
    out.append(("rgba8", Image.merge("RGBA", list(rgb.split()) + [grey.point(lambda v: v ^ 0x5A)]), {}, None))
    out.append(("la8", Image.merge("LA", [grey, grey.point(lambda v: 255 - v)]), {}, None))
    # 16-bit grey: Pillow's own conversion to 8 bits clips, so the expectation (the high
    # byte) is built here.
    wide = Image.new("I;16", (width, height))
    values = [p * 997 % 65536 for p in pixels]
    wide.putdata(values)
    expected = b"".join(bytes([v >> 8] * 3 + [255]) for v in values)
    out.append(("grey16", wide, {}, expected))
    return out


def check_read(helper, folder):
    for name, im, options, expected in fixtures():
        path = os.path.join(folder, name + ".png")
        im.save(path, **options)
        raw = os.path.join(folder, name + ".rgba")
        result = subprocess.run([helper, "read", path, raw], capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"{name}: {result.stderr.strip()}")
        with Image.open(path) as written:
            if expected is None:
                expected = written.convert("RGBA").tobytes()
        with open(raw, "rb") as f:
            got = f.read()
        if got != expected:
            fail(f"{name}: our reader differs from Pillow ({result.stdout.strip()})")
        print(f"{name}: {result.stdout.strip()} matches")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "written":
        check_written(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "read":
        check_read(sys.argv[2], sys.argv[3])
    else:
        fail("usage: check_png.py written DIR | read HELPER DIR")


main()
