"""Opens a BMP with a real image reader and checks its size and a few pixels.

check_bmp.py FILE WIDTH HEIGHT X,Y,R,G,B ...   (exit 77 when the reader is not installed)
"""
import sys

try:
    from PIL import Image
except ImportError:
    print("skipped: python3-pil is not installed")
    sys.exit(77)

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
image = Image.open(path)
image.load()
failures = []
if image.size != (width, height):
    failures.append(f"size {image.size}, expected {(width, height)}")
if image.mode != "P":
    failures.append(f"mode {image.mode}, expected a 16-colour palette picture")
rgb = image.convert("RGB")
for expected in sys.argv[4:]:
    x, y, r, g, b = (int(v, 0) for v in expected.split(","))
    got = rgb.getpixel((x, y))
    if got != (r, g, b):
        failures.append(f"pixel ({x}, {y}) is {got}, expected {(r, g, b)}")
for failure in failures:
    print(f"{path}: {failure}")
if failures:
    sys.exit(1)
print(f"{path}: {image.format} {image.size[0]} x {image.size[1]}, pixels as expected")
