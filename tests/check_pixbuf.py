"""The gdk-pixbuf loaders as a GTK program meets them, through GObject introspection.

    check_pixbuf.py PLANAR EXAMPLES_DIR   (the MIME types are read from ../desktop/planar.xml)

Every example, loaded by file and by a GdkPixbufLoader fed 1, 7 and 4096 bytes at a time,
against planar's PNG of it, pixel by pixel; the options; MAKI found by its content alone and
the others not; damaged files giving the decoder's message in a GError of GDK_PIXBUF_ERROR;
and gdk-pixbuf-thumbnailer making a thumbnail of each example. gdk-pixbuf finds the loaders
the ordinary way: its loaders.cache (or GDK_PIXBUF_MODULE_FILE) and the MIME database (or
XDG_DATA_DIRS). Exit 77 (skipped) where GObject introspection or gdk-pixbuf's is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

try:
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
except (ImportError, ValueError) as error:
    print(f"skipped: no GdkPixbuf through GObject introspection ({error}): "
          "python3-gi and gir1.2-gdkpixbuf-2.0")
    sys.exit(77)

planar, examples = sys.argv[1], sys.argv[2]
mime_file = os.path.join(examples, os.pardir, "desktop", "planar.xml")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def rows(pixbuf):
    """The pixbuf's RGB rows, without the padding at the end of each."""
    data = pixbuf.get_pixels()
    stride, width = pixbuf.get_rowstride(), pixbuf.get_width() * pixbuf.get_n_channels()
    return [data[y * stride:y * stride + width] for y in range(pixbuf.get_height())]


def compare(what, pixbuf, reference):
    size = (pixbuf.get_width(), pixbuf.get_height())
    check(size == (reference.get_width(), reference.get_height()), f"{what}: size {size}")
    check(pixbuf.get_n_channels() == 3 and not pixbuf.get_has_alpha()
          and pixbuf.get_bits_per_sample() == 8, f"{what}: not 8-bit RGB")
    if size != (reference.get_width(), reference.get_height()) or pixbuf.get_n_channels() != 3:
        return
    ours, theirs = rows(pixbuf), rows(reference)
    differing = [y for y in range(len(ours)) if ours[y] != theirs[y]]
    check(not differing, f"{what}: rows {differing[:5]}... differ from planar's PNG")


def fed(data, piece, mime_type=None):
    """Loads `data` through a GdkPixbufLoader in pieces of `piece` bytes."""
    loader = (GdkPixbuf.PixbufLoader.new_with_mime_type(mime_type) if mime_type
              else GdkPixbuf.PixbufLoader())
    try:
        for start in range(0, len(data), piece):
            loader.write(data[start:start + piece])
    finally:
        loader.close()
    return loader


def decoder_error(what, call, message):
    """`call` fails with a GError of GDK_PIXBUF_ERROR that carries the decoder's message."""
    try:
        call()
        failures.append(f"{what}: loaded")
    except GLib.Error as error:
        check(error.domain == "gdk-pixbuf-error-quark" and message in error.message,
              f"{what}: '{error.domain}' {error.code} '{error.message}'")


work = tempfile.mkdtemp()
try:
    # Each module declares its format's type and extension as desktop/planar.xml does.
    declared = {}
    namespace = "{http://www.freedesktop.org/standards/shared-mime-info}"
    for mime in ElementTree.parse(mime_file).getroot().iter(namespace + "mime-type"):
        for glob in mime.iter(namespace + "glob"):
            declared[glob.get("pattern").removeprefix("*.")] = mime.get("type")
    check(sorted(declared) == ["blk", "kty", "mki", "vhp"], f"{mime_file} declares {declared}")
    examples_list = [(name, declared.get(name), aspect)
                     for name, aspect in [("vhp", "1:1"), ("mki", "1:1"), ("kty", "1:2"),
                                          ("blk", "1:1")]]
    known = {format.get_name(): format for format in GdkPixbuf.Pixbuf.get_formats()}
    for name, mime_type, aspect in examples_list:
        format = known.get(name)
        if format is None:
            failures.append(f"gdk-pixbuf has no loader for {name}")
            continue
        check(format.get_mime_types() == [mime_type] and format.get_extensions() == [name],
              f"{name}: MIME types {format.get_mime_types()}, extensions {format.get_extensions()}")

        source = os.path.join(examples, f"testcard.{name}")
        png = os.path.join(work, f"{name}.png")
        subprocess.run([planar, "convert", "-q", "-o", png, source], check=True)
        reference = GdkPixbuf.Pixbuf.new_from_file(png)
        with open(source, "rb") as f:
            data = f.read()
        upper = os.path.join(work, f"CARD.{name.upper()}")
        shutil.copy(source, upper)

        for path in (source, upper):
            try:
                pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
            except GLib.Error as error:
                failures.append(f"{path}: {error.message}")
                continue
            compare(path, pixbuf, reference)
            check(pixbuf.get_option("x-planar-aspect") == aspect
                  and pixbuf.get_option("x-planar-format") == name,
                  f"{path}: options {pixbuf.get_options()}")
        info = GdkPixbuf.Pixbuf.get_file_info(source)
        check(info[0] is not None and info[0].get_name() == name and info[1:] == (640, 400),
              f"{source}: file info {info}")
        for piece in (1, 7, 4096):
            what = f"{name} fed {piece} bytes at a time"
            try:
                loader = fed(data, piece, mime_type)
            except GLib.Error as error:
                failures.append(f"{what}: {error.message}")
                continue
            compare(what, loader.get_pixbuf(), reference)
            check(loader.get_format().get_name() == name, f"{what}: read as {loader.get_format()}")

        # Content alone: MAKI by its magic; the others have none and are left to others.
        if name == "mki":
            compare("MAKI by content", fed(data, 4096).get_pixbuf(), reference)
        else:
            try:
                fed(data, 4096)
                failures.append(f"{name}: taken by content alone")
            except GLib.Error as error:
                check(error.matches(GdkPixbuf.pixbuf_error_quark(),
                                    GdkPixbuf.PixbufError.UNKNOWN_TYPE),
                      f"{name} by content: {error.message}")

    # Damaged files: the decoder's message, by file and through a loader.
    with open(os.path.join(examples, "testcard.vhp"), "rb") as f:
        vhp = f.read()
    for file_name, data, mime_type, message in [
            ("cut.vhp", vhp[:40], "image/x-vhp", "[VHP-DECODER]"),
            ("no-magic.mki", vhp, "image/x-mki", "[MKI-DECODER] Bad ID")]:
        path = os.path.join(work, file_name)
        with open(path, "wb") as f:
            f.write(data)
        decoder_error(path, lambda: GdkPixbuf.Pixbuf.new_from_file(path), message)
        for piece in (7, 4096):
            decoder_error(f"{file_name} fed {piece} at a time",
                          lambda: fed(data, piece, mime_type), message)
    # An empty file is no picture: gdk-pixbuf itself says so of a file, the library of a
    # loader closed without bytes.
    decoder_error("an empty BLK loader", lambda: fed(b"", 1, "image/x-blk"), "empty file")

    # The thumbnailer of GTK desktops, on each example: 128 pixels across, the shape kept.
    thumbnailer = shutil.which("gdk-pixbuf-thumbnailer")
    if thumbnailer is None:
        print("not run: gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin) is not installed")
    else:
        for name, _, _ in examples_list:
            source = os.path.join(examples, f"testcard.{name}")
            thumbnail = os.path.join(work, f"{name}-thumbnail.png")
            run = subprocess.run([thumbnailer, "-s", "128", source, thumbnail],
                                 capture_output=True, text=True)
            if run.returncode != 0 or not os.path.exists(thumbnail):
                failures.append(f"gdk-pixbuf-thumbnailer {source}: {run.stderr.strip()}")
                continue
            small = GdkPixbuf.Pixbuf.new_from_file(thumbnail)
            check((small.get_width(), small.get_height()) == (128, 80),
                  f"{name} thumbnail is {small.get_width()} x {small.get_height()}")
            check(len(set(rows(small))) > 10, f"{name} thumbnail is flat")
finally:
    shutil.rmtree(work)

for failure in failures:
    print("FAIL:", failure)
if not failures:
    print("the gdk-pixbuf loaders load every example as planar's PNG has it")
sys.exit(1 if failures else 0)
