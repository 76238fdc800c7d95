#!/usr/bin/env python3
"""End-to-end tests of the planar tool: every option and every failure, run as a user runs it.

    planar_test.py BIN_DIR EXAMPLES_DIR [unittest arguments]

BIN_DIR holds planar and the four converter programs, whose DJP output gives the exact
colour indices and palette each picture must have. The checks that need pngcheck, Pillow or
ImageMagick leave out the readers that are missing (and skip when all three are).

With PLANAR_UNDER_WINE=1, BIN_DIR holds scripts that start the Windows build under Wine: the
tests of what only Linux has are skipped, each saying why, and Ctrl-C stands for the signals.
"""
import base64
import fcntl
import json
import os
import pty
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import socket
import sys
import tempfile
import termios
import time
import unittest
import zipfile
import zlib

BIN = EXAMPLES = None
FORMATS = {"vhp": "rondix", "mki": "tesmar", "kty": "gavrel", "blk": "murket"}
BLK_SIZE = 48 + 4 * 32000
# What planar reads of standard input before it plans (to tell an archive), plus a little.
STDIN_HEAD = 0x8001 + 5 + 100

UNDER_WINE = os.environ.get("PLANAR_UNDER_WINE") == "1"
# A process that Ctrl-C ends has the status 0xC000013A on Windows, of which Wine gives the low
# byte.
WINDOWS_STOPPED = 0xC000013A & 0xFF


def linux_only(why):
    """Leaves a test out of the run under Wine, saying why it cannot run there."""
    return unittest.skipIf(UNDER_WINE, "Linux only: " + why)


def stopped_status(sent):
    """The status of a run that the signal `sent` stopped."""
    return WINDOWS_STOPPED if UNDER_WINE else -sent


def start_planar(*args, **options):
    """Starts planar in a session of its own, for send_signal_to."""
    return subprocess.Popen([os.path.join(BIN, "planar"), *args], start_new_session=True,
                            **options)


def send_signal_to(process, sent):
    """Sends `sent` to planar and whatever starts it (under Wine, run_as.exe): there SIGINT
    reaches planar.exe as Ctrl-C, and SIGKILL ends it as Windows ends a process."""
    os.killpg(process.pid, sent)


try:
    from PIL import Image
except ImportError:  # the Pillow checks are skipped
    Image = None


def planar(*args, cwd=None, stdin=None, check=None, limits=(), env=None):
    """Runs planar; gives (status, stdout bytes, stderr text). `limits` are (resource, value)
    pairs set in the child; a run that hangs fails the test."""
    def set_limits():
        for kind, value in limits:
            resource.setrlimit(kind, (value, value))
    done = subprocess.run([os.path.join(BIN, "planar"), *args], cwd=cwd, capture_output=True,
                          stdin=stdin if stdin is not None else subprocess.DEVNULL, timeout=120,
                          preexec_fn=set_limits if limits else None, env=env)
    if check is not None and done.returncode != check:
        raise AssertionError(f"planar {' '.join(args)}: status {done.returncode}, "
                             f"stderr: {done.stderr.decode()}")
    return done.returncode, done.stdout, done.stderr.decode()


def wait_until(condition, what, limit=60):
    """Polls `condition` until it holds; a run that never gets there fails the test."""
    deadline = time.monotonic() + limit
    while True:
        try:
            if condition():
                return
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.002)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def place(source, target):
    """A hard link where the file system allows one (fast for thousands of inputs), else a copy."""
    try:
        os.link(source, target)
    except OSError:
        shutil.copy(source, target)


def example(kind):
    return os.path.join(EXAMPLES, "testcard." + kind)


def program_output(kind, command, doubled, folder):
    """The bytes the format's own program writes for its example."""
    out = os.path.join(folder, f"ref.{kind}.{command}.{int(doubled)}")
    args = [os.path.join(BIN, FORMATS[kind])] + (["-a"] if doubled else []) + \
        [command, example(kind), out]
    subprocess.run(args, check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def djp_picture(data):
    """(width, rows, palette of 16 (r, g, b), indices) of a DJP file."""
    width, rows = struct.unpack_from("<HH", data, 6)
    palette = [tuple(data[12 + 3 * i:15 + 3 * i]) for i in range(16)]
    return width, rows, palette, data[780:780 + width * rows]


def png_chunks(data):
    """[(type, body)] of a PNG, every CRC checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        chunks.append((kind.decode(), body))
        at += 12 + length
    return chunks


def unfiltered_rows(raw, height, stride, pixel_bytes):
    """The rows of decompressed PNG data with each row's filter undone; `pixel_bytes` is how
    far back the left neighbour is (1 for pixels of under a byte)."""
    rows, prior = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - pixel_bytes] if i >= pixel_bytes else 0
            up, corner = prior[i], prior[i - pixel_bytes] if i >= pixel_bytes else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else
                                      up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        prior = line
    return rows


def png_indices(data):
    """(width, height, palette, indices, pHYs or None) of a 4-bit indexed PNG, read by hand."""
    chunks = png_chunks(data)
    ihdr = dict(chunks)["IHDR"]
    width, height, depth, colour_type = struct.unpack(">IIBB", ihdr[:10])
    assert (depth, colour_type) == (4, 3)
    plte = dict(chunks)["PLTE"]
    palette = [tuple(plte[3 * i:3 * i + 3]) for i in range(len(plte) // 3)]
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == "IDAT"))
    rows = unfiltered_rows(raw, height, (width + 1) // 2, 1)
    indices = bytearray()
    for line in rows:
        for b in line:
            indices += bytes((b >> 4, b & 15))
    phys = dict(chunks).get("pHYs")
    return width, height, palette, bytes(indices[:width * height]), \
        struct.unpack(">IIB", phys) if phys else None


def doubled_rows(indices, width):
    rows = [indices[y:y + width] for y in range(0, len(indices), width)]
    return b"".join(row + row for row in rows)


def level17(palette):
    return [tuple((v >> 4) * 17 for v in entry) for entry in palette]


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="planar-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def copy_examples(self):
        for kind in FORMATS:
            shutil.copy(example(kind), self.dir)


class CommandLine(Folder):
    def test_help_and_version(self):
        for args in (["--help"], ["-h"], ["convert", "--help"], ["info", "-h"]):
            status, out, err = planar(*args)
            self.assertEqual((status, err), (0, ""), args)
            self.assertIn(b"usage: planar", out)
        status, out, _ = planar("--help")
        for command in (b"planar convert", b"planar info", b"planar thumbnail"):
            self.assertIn(command, out)
        status, out, err = planar("--version")
        self.assertEqual(status, 0)
        self.assertRegex(out.decode(), r"^planar \d+\.\d+\.\d+")

    def test_bad_command_lines_are_status_2(self):
        cases = [
            [], ["frobnicate"], ["--frobnicate"], ["convert"], ["convert", "--bogus", "a.blk"],
            ["convert", "-t", "gif", "a.blk"], ["convert", "-f", "pcx", "a.blk"],
            ["convert", "-j", "0", "a.blk"], ["convert", "-j", "x", "a.blk"],
            ["convert", "a.blk", "-t"], ["convert", "--quiet=yes", "a.blk"],
            ["convert", "-z", "13", "a.blk"], ["convert", "-z", "-1", "a.blk"],
            ["convert", "-t", "bmp", "--compression=4", "a.blk"],
            ["convert", "-o", "-", "a.blk", "b.blk"], ["convert", "-"],
            ["convert", "-o", "x", "-", "-"], ["info"], ["info", "--to", "bmp", "a.blk"],
            ["thumbnail", "a.blk", "b.png"], ["thumbnail", "-s", "0", "a.blk", "b.png"],
            ["thumbnail", "-s", "64", "a.blk"],
        ]
        for args in cases:
            status, out, err = planar(*args, cwd=self.dir)
            self.assertEqual(status, 2, args)
            self.assertEqual(out, b"", args)
            self.assertIn("planar: ", err, args)
        self.assertEqual(os.listdir(self.dir), [])

    def test_option_forms(self):
        shutil.copy(example("blk"), self.path("a.blk"))
        for args in (["-tbmp"], ["--to=bmp"], ["--to", "BMP"], ["-t", "bmp", "--", ]):
            status, _, err = planar("convert", "-q", *args, "a.blk", cwd=self.dir)
            self.assertEqual((status, err), (0, ""), args)
            self.assertTrue(os.path.exists(self.path("a.bmp")))
            os.unlink(self.path("a.bmp"))
        # After --, a name that starts with "-" is a file.
        shutil.copy(example("blk"), self.path("-x.blk"))
        planar("convert", "-q", "--", "-x.blk", cwd=self.dir, check=0)
        self.assertTrue(os.path.exists(self.path("-x.png")))


class SameBytesAsThePrograms(Folder):
    def test_bmp_djp_pmt_with_and_without_doubling(self):
        for kind in FORMATS:
            for to, command in (("bmp", "TO_BMP"), ("djp", "TO_DJP"), ("pmt", "TO_PMT")):
                for doubled in (False, True):
                    out = self.path(f"p.{kind}.{to}")
                    planar("convert", "-q", "-t", to, "--double" if doubled else "--no-double",
                           "-o", out, example(kind), check=0)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), program_output(kind, command, doubled, self.dir),
                                         f"{kind} -> {to}, doubled {doubled}")

    def test_double_is_the_default(self):
        planar("convert", "-q", "-t", "djp", "-o", self.path("k.djp"), example("kty"), check=0)
        with open(self.path("k.djp"), "rb") as f:
            self.assertEqual(f.read(), program_output("kty", "TO_DJP", True, self.dir))


class Png(Folder):
    def expected(self, kind, doubled):
        return djp_picture(program_output(kind, "TO_DJP", doubled, self.dir))

    def test_pixels_palette_and_chunks(self):
        for kind in FORMATS:
            for doubled in (True, False):
                out = self.path(f"{kind}.{int(doubled)}.png")
                planar("convert", "-q", "-o", out, "--double" if doubled else "--no-double",
                       example(kind), check=0)
                with open(out, "rb") as f:
                    data = f.read()
                kinds = [k for k, _ in png_chunks(data)]
                width, rows, palette, indices = self.expected(kind, doubled)
                tall = kind == "kty"
                self.assertEqual(kinds, ["IHDR", "PLTE"] + (["pHYs"] if tall and not doubled else [])
                                 + ["IDAT", "IEND"], kind)
                got = png_indices(data)
                self.assertEqual(got[:2], (width, rows))
                self.assertEqual(got[3], indices, kind)
                want_palette = palette if kind == "mki" else level17(palette)
                self.assertEqual(got[2], want_palette, kind)
                self.assertEqual(got[4], (2, 1, 0) if tall and not doubled else None)
        # White is white: the 4-bit level 15 is 255.
        self.assertIn((255, 255, 255), png_indices(read_bytes(self.path("kty.1.png")))[2])

    def test_stored_levels(self):
        out = self.path("s.png")
        planar("convert", "-q", "--stored-levels", "-o", out, example("blk"), check=0)
        self.assertEqual(png_indices(read_bytes(out))[2], self.expected("blk", False)[2])

    def test_compression_levels(self):
        # Every level writes the same picture, and on the examples more effort a smaller file.
        for kind in ("blk", "kty"):
            want = self.expected(kind, True)
            sizes = []
            for level in ("0", "1", "4", "12"):
                out = self.path(f"{kind}.z{level}.png")
                planar("convert", "-q", "-z", level, "-o", out, example(kind), check=0)
                data = read_bytes(out)
                self.assertEqual(png_indices(data)[3], want[3], (kind, level))
                sizes.append(len(data))
            self.assertTrue(all(a > b for a, b in zip(sizes, sizes[1:])), (kind, sizes))
            self.assertGreater(sizes[0], 640 * 400 // 2, kind)  # level 0 stores the rows

    def test_readers_agree(self):
        readers = [r for r in ("pngcheck", "convert") if shutil.which(r)]
        if not readers and Image is None:
            self.skipTest("no pngcheck, ImageMagick or Pillow")
        for kind in FORMATS:
            out = self.path(kind + ".png")
            planar("convert", "-q", "-o", out, example(kind), check=0)
            width, rows, palette, indices = self.expected(kind, True)
            shown = palette if kind == "mki" else level17(palette)
            rgb = b"".join(bytes(shown[i]) for i in indices)
            if shutil.which("pngcheck"):
                done = subprocess.run(["pngcheck", out], capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout)
            if Image is not None:
                with Image.open(out) as image:
                    self.assertEqual((image.mode, image.size), ("P", (width, rows)))
                    self.assertEqual(image.tobytes(), indices, kind)
                    self.assertEqual(image.convert("RGB").tobytes(), rgb, kind)
            if shutil.which("convert"):
                done = subprocess.run(["convert", out, "-depth", "8", "rgb:-"], capture_output=True)
                self.assertEqual(done.stdout, rgb, kind)
                # No larger than ImageMagick's own PNG of the same picture.
                bmp, theirs = self.path(kind + ".bmp"), self.path(kind + ".im.png")
                planar("convert", "-q", "-t", "bmp", "-o", bmp, example(kind), check=0)
                subprocess.run(["convert", bmp, theirs], check=True)
                self.assertLessEqual(os.path.getsize(out), os.path.getsize(theirs), kind)


class Naming(Folder):
    def test_beside_each_input_by_default(self):
        self.copy_examples()
        os.mkdir(self.path("sub"))
        shutil.copy(example("blk"), self.path("sub/Pic.BLK"))
        shutil.copy(example("blk"), self.path("sub/noext"))
        status, out, err = planar("convert", "testcard.vhp", "sub/Pic.BLK", cwd=self.dir)
        self.assertEqual((status, out), (0, b""))
        self.assertEqual(err, "2 converted, 0 failed\n")
        self.assertTrue(os.path.exists(self.path("testcard.png")))
        self.assertTrue(os.path.exists(self.path("sub/Pic.png")))
        planar("convert", "-q", "-f", "blk", "-t", "pmt", "sub/noext", cwd=self.dir, check=0)
        self.assertTrue(os.path.exists(self.path("sub/noext.pmt")))

    def test_output_folder_made_when_missing(self):
        inputs = [example(k) for k in ("vhp", "kty")]
        inputs.append(example("blk"))
        os.mkdir(self.path("other"))
        shutil.copy(example("blk"), self.path("other/second.blk"))
        planar("convert", "-q", "-t", "bmp", "-o", self.path("new/deeper"), inputs[2],
               self.path("other/second.blk"), check=0)
        self.assertEqual(sorted(os.listdir(self.path("new/deeper"))),
                         ["second.bmp", "testcard.bmp"])
        inputs = inputs[:2]
        # Two inputs, one output name: the second fails and the first's file stays.
        status, _, err = planar("convert", "-o", self.path("out"), *inputs)
        self.assertEqual(status, 1)
        self.assertIn("testcard.kty: not converted: its output", err)
        self.assertIn("1 converted, 1 failed", err)
        width, rows, _, indices = djp_picture(program_output("vhp", "TO_DJP", True, self.dir))
        self.assertEqual(png_indices(read_bytes(self.path("out/testcard.png")))[3], indices)

    def test_one_input_into_an_existing_folder(self):
        os.mkdir(self.path("here"))
        planar("convert", "-q", "-o", self.path("here"), example("mki"), check=0)
        self.assertEqual(os.listdir(self.path("here")), ["testcard.png"])

    def test_several_inputs_need_a_folder(self):
        open(self.path("file"), "w").close()
        status, _, err = planar("convert", "-o", self.path("file"), example("blk"), example("kty"))
        self.assertEqual(status, 1)
        self.assertIn("Not a directory", err)

    def test_unknown_format_names_from(self):
        shutil.copy(example("blk"), self.path("pic.dat"))
        status, _, err = planar("convert", "pic.dat", cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertIn("pic.dat: cannot tell the format", err)
        self.assertIn("--from", err)
        # MAKI is told by its magic, whatever the name.
        shutil.copy(example("mki"), self.path("maki.dat"))
        planar("convert", "-q", "maki.dat", cwd=self.dir, check=0)


class Scripts(Folder):
    # Names in any script convert and are named as they are in messages and outputs (on
    # Windows through the system's wide-character calls).
    NAMES = ["テスト画像.vhp", "εικόνα.blk", "🎨 card.mki"]

    def test_names_in_any_script(self):
        for name in self.NAMES:
            shutil.copy(example(name.rsplit(".", 1)[1]), self.path(name))
        status, _, err = planar("convert", *self.NAMES, "見つからない.kty", cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertEqual(err.splitlines(), ["planar: 見つからない.kty: No such file or directory",
                                            "3 converted, 1 failed"])
        for name in self.NAMES:
            self.assertTrue(os.path.exists(self.path(name.rsplit(".", 1)[0] + ".png")), name)
        _, out, _ = planar("info", *self.NAMES, cwd=self.dir, check=0)
        self.assertEqual([line.split(":")[0] for line in out.decode().splitlines()], self.NAMES)
        planar("convert", "-q", "-t", "bmp", "-o", "出力", *self.NAMES, cwd=self.dir, check=0)
        self.assertEqual(sorted(os.listdir(self.path("出力"))),
                         sorted(name.rsplit(".", 1)[0] + ".bmp" for name in self.NAMES))


@unittest.skipUnless(UNDER_WINE, "Windows only: its shells leave wildcards to the program, and "
                     "its names are one in upper and lower case")
class WindowsConventions(Folder):
    def test_wildcards_are_expanded_by_planar(self):
        os.mkdir(self.path("sub"))
        for name in ("b.vhp", "a.vhp", "x y.vhp", "sub/q.vhp", "c.blk"):
            shutil.copy(example(name.rsplit(".", 1)[1]), self.path(name))
        # The words as typed at a prompt: a quoted wildcard is the name itself, a pattern that
        # matches nothing stays as it is, and a backslash is shown as "/".
        unquoted = dict(os.environ, RUN_AS_UNQUOTED="1")
        status, out, err = planar("info", "*.vhp", "sub\\*.VHP", '"*.blk"', "*.kty",
                                  cwd=self.dir, env=unquoted)
        self.assertEqual(status, 1)
        self.assertEqual([line.split(":")[0] for line in out.decode().splitlines()],
                         ["a.vhp", "b.vhp", "x y.vhp", "sub/q.vhp"])
        self.assertIn("planar: *.blk: ", err)
        self.assertIn("planar: *.kty: ", err)

    def test_names_that_differ_in_case_are_one_output(self):
        shutil.copy(example("vhp"), self.path("Card.vhp"))
        shutil.copy(example("blk"), self.path("card.blk"))
        status, _, err = planar("convert", "Card.vhp", "card.blk", cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertIn("planar: card.blk: not converted: its output card.png is the output of "
                      "Card.vhp too", err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["Card.png", "Card.vhp", "card.blk"])

    def test_members_that_windows_cannot_name_are_refused(self):
        with zipfile.ZipFile(self.path("odd.zip"), "w") as archive:
            for name in ("CON.vhp", "aux.blk", "ab:c.vhp", "dot./in.vhp", "fine.vhp"):
                archive.write(example("vhp"), name)
        status, _, err = planar("convert", "-f", "vhp", "odd.zip", cwd=self.dir)
        self.assertEqual(status, 1, err)
        lines = err.splitlines()
        self.assertIn("planar: odd.zip:CON.vhp: not converted: its name CON is a device's on "
                      "Windows", lines)
        self.assertIn("planar: odd.zip:aux.blk: not converted: its name AUX is a device's on "
                      "Windows", lines)
        self.assertIn("planar: odd.zip:ab:c.vhp: not converted: its name holds ':', which Windows "
                      "does not take in a name", lines)
        self.assertIn("planar: odd.zip:dot./in.vhp: not converted: its name ends in a dot or a "
                      "space, which Windows drops from a name", lines)
        self.assertEqual(lines[-1], "1 converted, 4 failed")
        self.assertEqual(os.listdir(self.path("odd")), ["fine.png"])


class Streams(Folder):
    def test_stdin_to_stdout(self):
        with open(example("blk"), "rb") as f:
            status, out, err = planar("convert", "-q", "-f", "blk", "-t", "bmp", "-o", "-", "-",
                                      stdin=f)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, program_output("blk", "TO_BMP", False, self.dir))
        # Without -q only the summary is added, and it goes to standard error.
        with open(example("mki"), "rb") as f:
            status, out, err = planar("convert", "-o", "-", "-", stdin=f)
        self.assertEqual(out[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(err, "1 converted, 0 failed\n")

    def test_files_read_whole_at_any_size(self):
        # A regular file is read as its size says, then to its end: empty, a page, the whole
        # picture and a little more, and past the 16 MiB that any picture needs.
        whole = read_bytes(example("blk"))
        want = program_output("blk", "TO_BMP", False, self.dir)
        cases = {"page.blk": whole[:4096], "more.blk": whole + bytes(5000),
                 "huge.blk": whole + bytes((16 << 20) - len(whole) + 1)}
        for name, data in cases.items():
            write_bytes(self.path(name), data)
            status, _, err = planar("convert", "-t", "bmp", "-o", self.path(name + ".bmp"),
                                    self.path(name))
            self.assertEqual(status, 0, err)
            self.assertEqual("longer than 16 MiB" in err, name == "huge.blk", err)
            with open(self.path(name), "rb") as f:  # the same bytes through a pipe
                status, out, _ = planar("convert", "-q", "-f", "blk", "-t", "bmp", "-o", "-", "-",
                                        stdin=f)
            self.assertEqual(read_bytes(self.path(name + ".bmp")), out, name)
            if name in ("more.blk", "huge.blk"):
                self.assertEqual(out, want, name)

    def test_stdin_into_a_file(self):
        with open(example("kty"), "rb") as f:
            planar("convert", "-q", "-f", "kty", "-t", "djp", "-o", self.path("k.djp"), "-",
                   stdin=f, check=0)
        self.assertEqual(read_bytes(self.path("k.djp")),
                         program_output("kty", "TO_DJP", True, self.dir))
        with open(example("kty"), "rb") as f:  # no magic, no name: the format must be given
            status, _, err = planar("convert", "-o", self.path("x.png"), "-", stdin=f)
        self.assertEqual(status, 1)
        self.assertIn("standard input: cannot tell the format", err)


class Failures(Folder):
    def test_each_failure_names_the_file_and_the_reason(self):
        with open(example("vhp"), "rb") as f:
            truncated = f.read()[:100]
        write_bytes(self.path("cut.vhp"), truncated)
        write_bytes(self.path("bad.mki"), b"MAKI01X" + bytes(2000))
        os.mkdir(self.path("folder.blk"))
        shutil.copy(example("blk"), self.dir)
        status, out, err = planar("convert", "cut.vhp", "bad.mki", "missing.blk", "folder.blk",
                                  "testcard.blk", cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(out, b"")
        lines = err.splitlines()
        self.assertIn("planar: cut.vhp: [VHP-DECODER] Unexpected end-of-file.", lines)
        self.assertIn("planar: bad.mki: [MKI-DECODER] Bad ID", lines)
        self.assertIn("planar: missing.blk: No such file or directory", lines)
        self.assertIn("planar: folder.blk: Is a directory", lines)
        self.assertEqual(lines[-1], "1 converted, 4 failed")
        self.assertTrue(os.path.exists(self.path("testcard.png")))
        self.assertFalse(os.path.exists(self.path("cut.png")))

    @linux_only("it runs planar as another user, and the Wine prefix is this user's")
    def test_input_without_read_permission(self):
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or not setpriv:
            self.skipTest("needs root and setpriv to run as another user")
        os.chmod(self.dir, 0o755)
        locked = self.path("locked.blk")
        shutil.copy(example("blk"), locked)
        os.chmod(locked, 0)
        done = subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                               os.path.join(BIN, "planar"), "convert", "-o", "/dev/null", locked],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"planar: {locked}: Permission denied", done.stderr)

    def test_unwritable_outputs(self):
        os.makedirs(self.path("sub/testcard.png"))
        cases = [(self.path("no/such/folder/x.png"), None, "No such file or directory"),
                 (self.path("sub/"), self.path("sub/testcard.png"), "Is a directory")]
        if not UNDER_WINE:
            cases.append(("/dev/full", "/dev/full", "No space left on device"))
        for output, written, reason in cases:
            status, _, err = planar("convert", "-o", output, example("blk"))
            self.assertEqual(status, 1, output)
            self.assertIn(f"testcard.blk: cannot write {written or output}: {reason}", err)
        if UNDER_WINE:  # Windows' device that takes the bytes
            planar("convert", "-q", "-o", "NUL", example("blk"), check=0)
            return
        # A device that takes the bytes is written directly, not replaced; a link to a pipe
        # (/dev/stdout) is no file to write.
        planar("convert", "-q", "-o", "/dev/null", example("blk"), check=0)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        status, _, err = planar("convert", "-o", "/dev/stdout", example("blk"))
        self.assertEqual(status, 1)
        self.assertIn("cannot write /dev/stdout: not a regular file (-o - writes to standard "
                      "output)", err)
        self.assertTrue(os.path.islink("/dev/stdout"))

    def test_output_that_is_the_input(self):
        shutil.copy(example("blk"), self.path("p.blk"))
        status, _, err = planar("convert", "-f", "blk", "-t", "bmp", "-o", "p.blk", "p.blk",
                                cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertIn("would replace the input itself", err)
        self.assertEqual(read_bytes(self.path("p.blk")), read_bytes(example("blk")))

    def test_the_rest_still_converts_and_quiet_hides_the_summary(self):
        self.copy_examples()
        os.rename(self.path("testcard.blk"), self.path("other.blk"))
        status, _, err = planar("convert", "-q", "-j", "2", "missing.vhp", "testcard.vhp",
                                "other.blk", "-t", "bmp", cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(err, "planar: missing.vhp: No such file or directory\n")
        self.assertTrue(os.path.exists(self.path("testcard.bmp")))
        self.assertTrue(os.path.exists(self.path("other.bmp")))


    def test_inputs_that_are_not_regular_files_fail_at_once(self):
        os.mkfifo(self.path("f.vhp"))  # no writer: an open that waits would never return
        names = ["f.vhp", "/dev/zero"]
        if not UNDER_WINE:  # Windows has no socket in a folder
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(self.path("s.blk"))
            self.addCleanup(listener.close)
            names.append("s.blk")
        shutil.copy(example("blk"), self.dir)
        status, _, err = planar("convert", "-j", "1", *names, "testcard.blk", "-f", "blk",
                                cwd=self.dir)
        self.assertEqual(status, 1, err)
        lines = err.splitlines()
        for name in names:
            self.assertIn(f"planar: {name}: not a regular file", lines)
        self.assertEqual(lines[-1], f"1 converted, {len(names)} failed")
        status, out, _ = planar("info", self.path("f.vhp"))
        self.assertEqual(status, 1)

    def test_outputs_that_are_one_file_through_a_linked_folder(self):
        shutil.copy(example("vhp"), self.path("a.vhp"))
        shutil.copy(example("kty"), self.path("a.kty"))
        os.symlink(".", self.path("same"))
        status, _, err = planar("convert", "-j", "2", "a.vhp", "same/a.kty", cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertIn("planar: same/a.kty: not converted: its output same/a.png is the output "
                      "of a.vhp too", err)
        self.assertEqual(read_bytes(self.path("a.png")),
                         planar("convert", "-o", "-", example("vhp"), check=0)[1])

    def test_an_output_never_replaces_an_input(self):
        for name in ("x.blk", "x.png"):
            shutil.copy(example("blk"), self.path(name))
        status, _, err = planar("convert", "-f", "blk", "x.blk", "x.png", cwd=self.dir)
        self.assertEqual(status, 1, err)
        lines = err.splitlines()
        self.assertIn("planar: x.blk: cannot write x.png: it is one of this run's inputs, which "
                      "are never replaced", lines)
        self.assertIn("planar: x.png: cannot write x.png: the output would replace the input "
                      "itself", lines)
        self.assertEqual(read_bytes(self.path("x.png")), read_bytes(example("blk")))

    @linux_only("thread limits (RLIMIT_NPROC) are Linux's")
    def test_workers_that_cannot_start(self):
        # Threads are counted against the user: a user of its own (no other run of these tests
        # has this process's number) may have one process and no thread more, one more thread
        # or three, and the run still converts everything.
        user = 100000 + os.getpid()
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or not setpriv:
            self.skipTest("needs root and setpriv to run as a user with few threads")
        os.chmod(self.dir, 0o777)
        names = []
        for i in range(6):
            names.append(self.path(f"{i}.blk"))
            shutil.copy(example("blk"), names[-1])
        # An archive's members are read by threads of their own where threads can be had.
        names.append(self.path("more.zip"))
        with zipfile.ZipFile(names[-1], "w") as archive:
            for i in range(3):
                archive.write(example("blk"), f"m{i}.blk")
        # LeakSanitizer's check at the end needs a thread of its own, which the limit denies.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        # One thread plans the jobs: without it (one process, no thread more) the main thread
        # plans and converts alone. With a thread or three more, how many workers start
        # depends on whether a thread that was made has ended already.
        for allowed, started in ((1, "1"), (2, "[1-3]"), (4, "[1-3]")):
            def limit(allowed=allowed):
                resource.setrlimit(resource.RLIMIT_NPROC, (allowed, allowed))
            done = subprocess.run([setpriv, f"--reuid={user}", f"--regid={user}", "--clear-groups",
                                   os.path.join(BIN, "planar"), "convert", "-j", "4", "-t", "bmp",
                                   *names], capture_output=True, text=True, preexec_fn=limit,
                                  timeout=120, env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertRegex(done.stderr, f"^planar: note: {started} of 4 workers started")
            self.assertTrue(done.stderr.endswith("9 converted, 0 failed\n"), done.stderr)
            shutil.rmtree(self.path("more"))


class Reruns(Folder):
    def test_a_folder_converted_again(self):
        # The outputs of every kind lie beside their inputs: they are skipped, the rest
        # converted again, whatever the order.
        for kind, name in zip(FORMATS, "abcd"):
            shutil.copy(example(kind), self.path(f"{name}.{kind}"))
        inputs = sorted(os.listdir(self.dir))
        for to in ("png", "bmp", "djp", "pmt"):
            planar("convert", "-q", "-t", to, *inputs, cwd=self.dir, check=0)
        everything = sorted(os.listdir(self.dir), reverse=True)
        self.assertEqual(len(everything), 20)
        status, _, err = planar("convert", *everything, cwd=self.dir)
        self.assertEqual(status, 0, err)
        lines = err.splitlines()
        self.assertEqual(lines[-1], "4 converted, 0 failed, 16 skipped")
        self.assertIn("planar: a.png: skipped: already a PNG picture", lines)
        self.assertIn("planar: b.bmp: skipped: already a BMP picture", lines)
        self.assertIn("planar: c.djp: skipped: already a DJP picture", lines)
        self.assertIn("planar: d.pmt: skipped: already a PMT picture", lines)
        # A file named so that is no picture still fails, and one the four formats' is read.
        write_bytes(self.path("notes.png"), b"BM and then some text of a note\n")
        shutil.copy(example("mki"), self.path("maki.png"))
        status, _, err = planar("convert", "-q", "-t", "bmp", "notes.png", "maki.png",
                                "a.png", cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertIn("planar: notes.png: cannot tell the format", err)
        self.assertTrue(os.path.exists(self.path("maki.bmp")))
        # Standard input is no file of the folder: a PNG there fails.
        with open(self.path("a.png"), "rb") as stdin:
            status, _, err = planar("convert", "-o", self.path("again.png"), "-", stdin=stdin)
        self.assertEqual(status, 1)
        self.assertIn("a PNG picture: planar reads PNG only to write one of the four", err)

    def test_an_input_refused_blocks_no_other(self):
        # Both would write c.kty: the PNG has 16 colours, which KTY cannot hold, and the VHP
        # (the KTY card) fits.
        planar("convert", "-q", "-o", self.path("c.png"), example("blk"), check=0)
        planar("convert", "-q", "-t", "vhp", "-o", self.path("c.vhp"), example("kty"), check=0)
        status, _, err = planar("convert", "-t", "kty", "c.png", "c.vhp", cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertIn("planar: c.png: ", err)
        self.assertNotIn("c.vhp", err)
        self.assertTrue(err.endswith("1 converted, 1 failed\n"), err)
        self.assertTrue(os.path.exists(self.path("c.kty")))


class Signals(Folder):
    def test_a_signal_ends_a_run_at_once(self):
        # Standard input is read to its end while the other input converts, and the end never
        # comes; the signal ends the run all the same, as the signal would, and leaves
        # nothing behind.
        shutil.copy(example("vhp"), self.dir)
        out = self.path("out")
        # Under Wine, SIGINT stands for Ctrl-C; Windows has nothing like the other two.
        stopping = (signal.SIGINT,) if UNDER_WINE else (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
        for sent in stopping:
            process = start_planar("convert", "-j", "2", "-f", "vhp", "testcard.vhp", "-", "-o",
                                   out, cwd=self.dir, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            process.stdin.write(read_bytes(example("vhp"))[:STDIN_HEAD])
            process.stdin.flush()
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(out, "testcard.png")):
                self.assertLess(time.monotonic(), deadline, "testcard.vhp never converted")
                time.sleep(0.02)
            send_signal_to(process, sent)
            try:
                process.wait(timeout=60)  # standard input stays open
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                self.fail(f"{sent.name} did not end the run")
            finally:
                process.stdin.close()
            err = process.stderr.read()
            process.stderr.close()
            self.assertEqual(process.returncode, stopped_status(sent), err)
            # The picture in place may not have been counted yet when the signal came.
            self.assertRegex(err.decode(), r"^(1 converted, 0 failed, 1|0 converted, 0 failed, 2) "
                             r"not converted \(interrupted\)\n$")
            self.assertEqual(os.listdir(out), ["testcard.png"])
            shutil.rmtree(out)


class Atomic(Folder):
    @linux_only("Unix permission bits (on Windows ReplaceFileW keeps the old file's attributes and permissions)")
    def test_replaced_file_keeps_its_mode_and_no_temporary_stays(self):
        target = self.path("out.bmp")
        write_bytes(target, "old".encode())
        os.chmod(target, 0o640)
        planar("convert", "-q", "-t", "bmp", "-o", target, example("blk"), check=0)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)
        self.assertEqual(os.listdir(self.dir), ["out.bmp"])
        # Set-user-ID and set-group-ID are not handed on to a new file.
        os.chmod(target, 0o6755)
        planar("convert", "-q", "-t", "bmp", "-o", target, example("blk"), check=0)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o755)
        planar("convert", "-q", "-o", self.path("new.png"), example("blk"), check=0)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new.png")).st_mode), 0o666 & ~umask)

    @linux_only("Unix owners")
    def test_replaced_file_keeps_its_owner(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give a file to another owner")
        target = self.path("out.png")
        write_bytes(target, b"old")
        os.chown(target, 4321, 5432)
        planar("convert", "-q", "-o", target, example("blk"), check=0)
        info = os.stat(target)
        self.assertEqual((info.st_uid, info.st_gid), (4321, 5432))
        self.assertEqual(read_bytes(target)[:4], b"\x89PNG")

    @linux_only("the links it makes are Unix links, which Wine shows as the files they lead to")
    def test_a_name_is_replaced_never_written_through(self):
        # A folder others can write: planted links are replaced, link and all; a FIFO, a
        # socket, a link to a device are refused without a wait.
        shared = self.path("shared")
        os.mkdir(shared)
        victim = self.path("secret")
        write_bytes(victim, b"the victim's own")
        os.symlink(victim, os.path.join(shared, "a.png"))
        os.symlink(self.path("nothing-here"), os.path.join(shared, "b.png"))
        os.symlink("/dev/null", os.path.join(shared, "c.png"))
        os.mkfifo(os.path.join(shared, "d.png"))
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(shared, "e.png"))
        self.addCleanup(listener.close)
        names = []
        for name in "abcde":
            names.append(self.path(name + ".blk"))
            shutil.copy(example("blk"), names[-1])
        status, _, err = planar("convert", "-o", shared + "/", *names)
        self.assertEqual(status, 1, err)
        self.assertEqual(read_bytes(victim), b"the victim's own")
        for name in "ab":
            self.assertFalse(os.path.islink(os.path.join(shared, name + ".png")))
            self.assertEqual(read_bytes(os.path.join(shared, name + ".png"))[:4], b"\x89PNG")
        self.assertFalse(os.path.exists(self.path("nothing-here")))
        for name in "cde":
            self.assertIn(f"planar: {self.path(name)}.blk: cannot write {shared}/{name}.png: "
                          "not a regular file", err.splitlines())
        self.assertTrue(err.endswith("2 converted, 3 failed\n"), err)
        self.assertEqual(os.readlink(os.path.join(shared, "c.png")), "/dev/null")
        self.assertEqual(sorted(os.listdir(shared)), ["a.png", "b.png", "c.png", "d.png", "e.png"])

    def test_long_names_are_written(self):
        # 255 bytes, the most a name may have: no temporary name is longer.
        stem = "n" * 251
        shutil.copy(example("blk"), self.path(stem + ".blk"))
        os.mkdir(self.path("out"))
        for _ in range(2):  # new, then replaced
            planar("convert", "-q", stem + ".blk", cwd=self.dir, check=0)
            planar("convert", "-q", "-o", "out", stem + ".blk", cwd=self.dir, check=0)
        self.assertEqual(read_bytes(self.path(stem + ".png"))[:4], b"\x89PNG")
        self.assertEqual(os.listdir(self.path("out")), [stem + ".png"])

    @linux_only("a file-size limit (RLIMIT_FSIZE) is Linux's")
    def test_a_file_size_limit_fails_that_file_alone(self):
        write_bytes(self.path("noise.blk"), os.urandom(BLK_SIZE))  # a PNG of some 130 KB
        shutil.copy(example("blk"), self.path("card.blk"))        # a PNG of some 8 KB
        status, _, err = planar("convert", "-j", "1", "noise.blk", "card.blk", cwd=self.dir,
                                limits=[(resource.RLIMIT_FSIZE, 64 << 10)])
        self.assertEqual(status, 1, err)
        self.assertIn("planar: noise.blk: cannot write noise.png: File too large", err)
        self.assertTrue(err.endswith("1 converted, 1 failed\n"), err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["card.blk", "card.png", "noise.blk"])

    @linux_only("a descriptor limit (RLIMIT_NOFILE) is Linux's")
    def test_a_run_without_descriptors_to_spare_ends(self):
        # Past standard input, output and error, one descriptor: the signal watch takes it, so
        # the workers' wake-up cannot be had, nor any input opened. Every file fails, and the
        # run ends instead of waiting for a wake-up that never comes.
        # The sanitizers' runtime needs descriptors of its own (it tests memory through a
        # pipe), so the limit would fail it, not planar.
        if b"__ubsan_handle" in read_bytes(os.path.join(BIN, "planar")):
            self.skipTest("planar is built with the sanitizers")
        for name in ("a.blk", "b.blk"):
            shutil.copy(example("blk"), self.path(name))
        status, _, err = planar("convert", "-j", "2", "a.blk", "b.blk", cwd=self.dir,
                                limits=[(resource.RLIMIT_NOFILE, 4)])
        self.assertEqual(status, 1, err)
        self.assertTrue(err.endswith("0 converted, 2 failed\n"), err)

    def test_kill_during_a_batch_leaves_old_or_complete_files(self):
        # Many inputs, each replacing an old output; killed at random moments, every output
        # is either the old text or the whole new file.
        count = 400
        inputs = self.path("in")
        os.mkdir(inputs)
        out = self.path("out")
        os.mkdir(out)
        with open(example("blk"), "rb") as f:
            picture = f.read()
        for i in range(count):
            with open(os.path.join(inputs, f"{i}.blk"), "wb") as f:
                f.write(picture)
            with open(os.path.join(out, f"{i}.bmp"), "w") as f:
                f.write("old")
        complete = program_output("blk", "TO_BMP", False, self.dir)
        names = [os.path.join(inputs, f"{i}.blk") for i in range(count)]
        mid_batch = 0  # rounds killed with some outputs new and some old
        for first_new in (0, 40, 120, 300):
            process = start_planar("convert", "-q", "-j", "1", "-t", "bmp", "-o", out, *names,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # One worker takes the inputs in order: killed once this output is new, the run
            # is in the middle of the batch however fast or loaded the machine is.
            watched = os.path.join(out, f"{first_new}.bmp")
            wait_until(lambda: os.path.getsize(watched) != 3 or process.poll() is not None,
                       f"{first_new}.bmp is never replaced")
            send_signal_to(process, signal.SIGKILL)
            process.wait()
            new = 0
            for i in range(count):
                data = read_bytes(os.path.join(out, f"{i}.bmp"))
                self.assertIn(data, (b"old", complete), f"{i}.bmp after a kill past {first_new}")
                new += data == complete
            mid_batch += 0 < new < count
            for i in range(count):  # old again for the next round
                with open(os.path.join(out, f"{i}.bmp"), "w") as f:
                    f.write("old")
        self.assertGreater(mid_batch, 0, "no kill landed in the middle of the batch")
        # A kill between linking a new file under a short hidden name and renaming it over
        # the old one (two system calls) is all that can leave a name behind (on Windows, a
        # kill while the hidden name exists).
        for name in os.listdir(out):
            self.assertRegex(name, r"^(\d+\.bmp|\.planar-[a-z0-9]{6})$")

    @linux_only("Windows makes no file without a name, so a kill between making an output's hidden name and moving it in place leaves that name (the batch test allows it)")
    def test_kill_leaves_no_stray_file(self):
        # New outputs are made without a name and linked in whole: a kill at any moment
        # leaves complete outputs and nothing else.
        count = 3000
        names = []
        for i in range(count):
            names.append(self.path(f"{i}.blk"))
            place(example("blk"), names[-1])
        complete = program_output("blk", "TO_BMP", False, self.dir)
        out = self.path("out")
        mid_batch = 0
        for seen in (1, 50, 200, 500, 1000, 1500):  # outputs there before the kill
            os.mkdir(out)
            process = start_planar("convert", "-q", "-j", "4", "-t", "bmp", "-o", out, *names,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: len(os.listdir(out)) >= seen or process.poll() is not None,
                       f"never {seen} outputs")
            send_signal_to(process, signal.SIGKILL)
            process.wait()
            written = os.listdir(out)
            for name in written:
                self.assertRegex(name, r"^\d+\.bmp$", f"after a kill past {seen} outputs")
                self.assertEqual(read_bytes(os.path.join(out, name)), complete, name)
            mid_batch += 0 < len(written) < count
            shutil.rmtree(out)
        self.assertGreater(mid_batch, 0, "no kill landed in the middle of the batch")

    def test_interrupt_abandons_the_pictures_at_hand(self):
        # Fewer under Wine, named from their folder: Windows takes 32767 characters of command
        # line at most.
        inputs = []
        for i in range(2000 if UNDER_WINE else 3000):
            inputs.append(f"{i}.blk")
            place(example("blk"), self.path(inputs[-1]))
        process = start_planar("convert", "-j", "1", "-t", "bmp", *inputs, cwd=self.dir,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Interrupted once the first picture is written: planar is then surely watching for
        # the signal, and thousands of pictures are still to come.
        wait_until(lambda: os.path.exists(self.path("0.bmp")) or process.poll() is not None,
                   "0.bmp never written")
        send_signal_to(process, signal.SIGINT)
        _, err = process.communicate()
        self.assertEqual(process.returncode, stopped_status(signal.SIGINT), err[-300:])
        self.assertRegex(err.decode(),
                         r"\d+ converted, 0 failed, \d+ not converted \(interrupted\)\n$")
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith(".")])


class Progress(Folder):
    @linux_only("a pseudo-terminal is no Windows console, so under Wine planar sees none")
    def test_bar_on_a_terminal_for_a_long_batch(self):
        # PNG, one at a time: well over a second even on a fast machine.
        inputs = []
        for i in range(2500):
            inputs.append(self.path(f"{i}.blk"))
            place(example("blk"), inputs[-1])
        leader, follower = pty.openpty()
        process = subprocess.Popen([os.path.join(BIN, "planar"), "convert", "-j", "1", *inputs],
                                   stdout=subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        seen = b""
        while True:
            ready, _, _ = select.select([leader], [], [], 30)
            if not ready:
                break
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        process.wait()
        os.close(leader)
        self.assertEqual(process.returncode, 0)
        text = seen.decode()
        self.assertTrue(text.rstrip().endswith("2500 converted, 0 failed"), text[-200:])
        self.assertRegex(text, r"\[#* *\] \d+/2500", "no progress bar")

    @linux_only("a pseudo-terminal is no Windows console, so under Wine planar sees none")
    def test_bar_fits_the_terminal_and_follows_a_resize(self):
        # The run waits for standard input, so the bar is drawn again and again; every drawing
        # must fit the width the terminal had (the size set, else COLUMNS), one column to spare.
        cases = [((30, 15), None), ((0, 0), "25")]
        for (first, second), columns in cases:
            leader, follower = pty.openpty()
            fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, first, 0, 0))
            env = dict(os.environ, COLUMNS=columns) if columns else \
                {k: v for k, v in os.environ.items() if k != "COLUMNS"}
            process = subprocess.Popen([os.path.join(BIN, "planar"), "convert", "-j", "1",
                                        "-f", "vhp", "-", example("vhp"), "-o", self.path("out")],
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=follower, env=env)
            os.close(follower)
            picture = read_bytes(example("vhp"))
            process.stdin.write(picture[:STDIN_HEAD])
            process.stdin.flush()
            widest = int(columns) if columns else first
            seen, resized, drawings = b"", False, []
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                ready, _, _ = select.select([leader], [], [], 60)
                self.assertTrue(ready, "no progress bar")
                seen += os.read(leader, 4096)
                drawings = [d.split(b"\n")[0] for d in seen.split(b"\r\x1b[K")[1:]]
                complete = drawings[:-1]  # the last one may be cut short by the read
                if complete and not resized:
                    if columns:
                        break
                    fcntl.ioctl(leader, termios.TIOCSWINSZ, struct.pack("HHHH", 24, second, 0, 0))
                    resized, count = True, len(complete)
                elif resized and any(len(d) < second for d in complete[count:]):
                    break
            process.stdin.write(picture[STDIN_HEAD:])
            process.stdin.close()
            process.wait()
            os.close(leader)
            self.assertEqual(process.returncode, 0)
            if not columns:
                self.assertTrue(resized and any(len(d) < second for d in complete[count:]),
                                "the bar did not follow the resize")
            for drawing in complete:
                self.assertLess(len(drawing), widest, drawing)
                self.assertRegex(drawing.decode(), r"^\[#* *\] [012]/2$")
            shutil.rmtree(self.path("out"))

    def test_no_bar_when_not_a_terminal(self):
        self.copy_examples()
        os.rename(self.path("testcard.mki"), self.path("other.mki"))
        status, _, err = planar("convert", "-t", "bmp", "testcard.blk", "other.mki", cwd=self.dir)
        self.assertEqual((status, err), (0, "2 converted, 0 failed\n"))


class Warnings(Folder):
    def test_other_formats_read_as_blk_and_kty_warn(self):
        for read_as in ("blk", "kty"):
            for kind in FORMATS:
                status, _, err = planar("convert", "-f", read_as, "-t", "bmp",
                                        "-o", self.path("x.bmp"), example(kind))
                self.assertEqual(status, 0)  # still converted
                warned = f"warning: read as {read_as}," in err
                self.assertEqual(warned, kind != read_as, f"{kind} read as {read_as}: {err}")
                self.assertIn("1 converted, 0 failed", err)

    def test_weak_signs_are_warnings(self):
        cases = {
            "short.blk": (bytes(100), "100 bytes long, where a BLK file is 128048 (what is missing is colour 0)"),
            "high.blk": (bytes([0x1F] * 48) + bytes(BLK_SIZE - 48),
                         "48 of the 48 palette bytes have their high bits set"),
            "one.blk": (bytes([0x1F]) + bytes(BLK_SIZE - 1),
                        "1 of the 48 palette bytes has its high bits set"),
            "text.blk": ((b"Just some text in a file\n" * 6000)[:BLK_SIZE], "starts with text"),
        }
        for name, (data, expected) in cases.items():
            write_bytes(self.path(name), data)
            status, out, _ = planar("info", "--json", self.path(name))
            self.assertEqual(status, 0)
            record = json.loads(out)
            self.assertIn(expected, record["warnings"], name)
            status, _, err = planar("convert", "-o", self.path(name + ".png"), self.path(name))
            self.assertEqual(status, 0, err)
            self.assertIn(f"{name}: warning: read as blk, {expected}", err)

    def test_a_sparse_file_is_described_by_its_own_size(self):
        sparse = self.path("sparse.blk")
        with open(sparse, "wb") as f:
            f.truncate(2 << 30)
        status, out, _ = planar("info", "--json", sparse)
        self.assertEqual(status, 0)
        warnings = json.loads(out)["warnings"]
        self.assertIn("2147483648 bytes long, where a BLK file is 128048 (the rest is ignored)",
                      warnings)
        self.assertTrue(any("longer than 16 MiB" in w for w in warnings), warnings)


class EmptyAndOtherKinds(Folder):
    def test_an_empty_file_is_no_picture(self):
        for kind in FORMATS:
            name = "empty." + kind
            write_bytes(self.path(name), b"")
            status, _, err = planar("convert", name, cwd=self.dir)
            self.assertEqual((status, err), (1, f"planar: {name}: empty file\n0 converted, 1 failed\n"))
            self.assertFalse(os.path.exists(self.path("empty.png")))
            status, out, _ = planar("info", "--json", name, cwd=self.dir)
            self.assertEqual((status, json.loads(out)), (1, {"path": name, "error": "empty file"}))
            status, _, err = planar("thumbnail", "-s", "64", name, "t.png", cwd=self.dir)
            self.assertEqual((status, err), (1, f"planar: {name}: empty file\n"))
        for to in ("png", "vhp"):
            status, _, err = planar("convert", "-f", "kty", "-t", to, "-o", "-", "-",
                                    stdin=subprocess.DEVNULL)
            self.assertEqual(status, 1)
            self.assertIn("planar: standard input: empty file\n", err)

    def test_another_kind_fails_unless_the_format_is_named(self):
        starts = {"PNG": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "GIF": b"GIF89a\x80\x02",
                  "JPEG": b"\xff\xd8\xff\xe0\0\x10JFIF\0", "zip": b"PK\x03\x04\x14\0",
                  "MAKI": b"MAKI01C "}
        kinds = {"PNG": "a PNG picture", "GIF": "a GIF picture", "JPEG": "a JPEG picture",
                 "zip": "a zip archive", "MAKI": "a MAKI picture", "BMP": "a BMP picture"}
        for kind, start in starts.items():
            for read_as in ("vhp", "kty", "blk"):
                name = f"{kind}.{read_as}"
                write_bytes(self.path(name), start + bytes(3000))
                said = f"looks like {kinds[kind]}, not {read_as.upper()}"
                status, _, err = planar("convert", name, cwd=self.dir)
                self.assertEqual(status, 1, err)
                self.assertIn(f"planar: {name}: {said} (give -f {read_as} to read it all the "
                              "same)\n", err)
                self.assertFalse(os.path.exists(self.path(f"{kind}.png")))
                status, out, _ = planar("info", "--json", name, cwd=self.dir)
                self.assertEqual(status, 1)
                self.assertTrue(json.loads(out)["error"].startswith(said), out)
        # A bitmap is told by its size field, which must be the file's size.
        bmp = b"BM" + struct.pack("<I", BLK_SIZE) + bytes(BLK_SIZE - 6)
        write_bytes(self.path("BMP.blk"), bmp)
        status, _, err = planar("convert", "BMP.blk", cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertIn("planar: BMP.blk: looks like a BMP picture, not BLK", err)
        # Named with -f, it converts as before, with the warning.
        for name, read_as in (("PNG.blk", "blk"), ("JPEG.kty", "kty"), ("BMP.blk", "blk")):
            status, _, err = planar("convert", "-f", read_as, "-t", "bmp", name, cwd=self.dir)
            kind = name.split(".")[0]
            self.assertEqual(status, 0, err)
            self.assertIn(f"planar: {name}: warning: read as {read_as}, looks like {kinds[kind]}, "
                          f"not {read_as.upper()}\n", err)
            self.assertTrue(os.path.exists(self.path(kind + ".bmp")), name)


class Info(Folder):
    def test_text_lines(self):
        status, out, err = planar("info", example("kty"), example("blk"))
        self.assertEqual((status, err), (0, ""))
        lines = out.decode().splitlines()
        self.assertEqual(lines[0], example("kty") + ": kty, 640x200, 8 colours, pixel aspect 1:2, "
                         "looks sound")
        self.assertEqual(lines[1], example("blk") + ": blk, 640x400, 16 colours, pixel aspect 1:1, "
                         "looks sound")
        status, out, _ = planar("info", "-f", "blk", example("vhp"))
        size = os.path.getsize(example("vhp"))
        self.assertIn(f"does not look sound: {size} bytes long", out.decode())

    def test_json(self):
        missing = self.path("missing.vhp")
        status, out, _ = planar("info", "--json", *[example(k) for k in FORMATS], missing)
        self.assertEqual(status, 1)
        records = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual(len(records), 5)
        for record, kind in zip(records, FORMATS):
            self.assertEqual(list(record), ["path", "format", "width", "height", "colours",
                                            "aspect", "palette", "warnings"])
            width, rows, palette, _ = djp_picture(program_output(kind, "TO_DJP", False, self.dir))
            self.assertEqual((record["path"], record["format"]), (example(kind), kind))
            self.assertEqual((record["width"], record["height"]), (width, rows))
            self.assertEqual(record["aspect"], [1, 2] if kind == "kty" else [1, 1])
            self.assertEqual(record["colours"], 8 if kind == "kty" else 16)
            self.assertEqual([tuple(e) for e in record["palette"]], palette)
            self.assertEqual(record["warnings"], [])
        self.assertEqual(records[4], {"path": missing, "error": "No such file or directory"})

    @linux_only("names on Windows are UTF-16, so none is other than UTF-8")
    def test_json_paths_stay_valid(self):
        # A name that is not UTF-8 is shown with U+FFFD, and its bytes are given as well.
        raw = b"odd \xff \"quote\".blk"
        shutil.copy(example("blk"), os.path.join(self.dir, os.fsdecode(raw)))
        status, out, _ = planar("info", "--json", os.fsdecode(raw), "missing \xe9.blk",
                                os.fsdecode(b"missing \xe9.blk"), cwd=self.dir)
        self.assertEqual(status, 1)
        found, valid, missing = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        self.assertEqual(found["path"], "odd \ufffd \"quote\".blk")
        self.assertEqual(base64.b64decode(found["path_bytes"]), raw)
        with open(os.path.join(os.fsencode(self.dir), base64.b64decode(found["path_bytes"])), "rb"):
            pass  # a script can open it by these bytes
        self.assertNotIn("path_bytes", valid)
        self.assertEqual(base64.b64decode(missing["path_bytes"]), b"missing \xe9.blk")
        self.assertEqual(list(missing), ["path", "path_bytes", "error"])


class Thumbnail(Folder):
    def thumbnail(self, kind, size):
        out = self.path(f"{kind}.{size}.png")
        status, _, err = planar("thumbnail", "-s", str(size), example(kind), out)
        self.assertEqual((status, err), (0, ""))
        data = read_bytes(out)
        chunks = png_chunks(data)
        self.assertEqual([k for k, _ in chunks], ["IHDR", "IDAT", "IEND"])
        width, height, depth, colour_type = struct.unpack(">IIBB", dict(chunks)["IHDR"][:10])
        self.assertEqual((depth, colour_type), (8, 2))
        raw = zlib.decompress(dict(chunks)["IDAT"])
        return width, height, raw

    def shown(self, kind):
        """The picture as shown, 640 x 400 RGB rows (tall pixels doubled)."""
        width, rows, palette, indices = djp_picture(program_output(kind, "TO_DJP", True, self.dir))
        colours = palette if kind == "mki" else level17(palette)
        return [[colours[indices[y * width + x]] for x in range(width)] for y in range(rows)]

    def rows_of(self, width, height, raw):
        return unfiltered_rows(raw, height, 3 * width, 3)

    def test_sizes(self):
        for kind, size, expected in (("blk", 256, (256, 160)), ("kty", 128, (128, 80)),
                                     ("mki", 100, (100, 63)), ("vhp", 2000, (640, 400))):
            width, height, _ = self.thumbnail(kind, size)
            self.assertEqual((width, height), expected, (kind, size))

    def test_full_size_is_the_picture_and_half_size_averages(self):
        shown = self.shown("kty")
        width, height, raw = self.thumbnail("kty", 640)
        rows = self.rows_of(width, height, raw)
        self.assertEqual(rows, [b"".join(bytes(p) for p in row) for row in shown])
        width, height, raw = self.thumbnail("kty", 320)
        rows = self.rows_of(width, height, raw)
        for y in range(0, height, 7):
            for x in range(0, width, 5):
                block = [shown[2 * y + dy][2 * x + dx] for dy in (0, 1) for dx in (0, 1)]
                for c in range(3):
                    mean = sum(p[c] for p in block) / 4
                    self.assertLessEqual(abs(rows[y][3 * x + c] - mean), 0.5, (x, y, c))

    def test_failures(self):
        status, _, err = planar("thumbnail", "-s", "64", self.path("missing.kty"),
                                self.path("t.png"))
        self.assertEqual(status, 1)
        self.assertIn("missing.kty: No such file or directory", err)
        status, _, err = planar("thumbnail", "-s", "64", example("kty"), "/dev/full")
        self.assertEqual(status, 1)
        self.assertIn("No space left on device", err)


KTY_COLOURS = [(0, 0, 0), (0, 0, 255), (255, 0, 0), (255, 0, 255),
               (0, 255, 0), (0, 255, 255), (255, 255, 0), (255, 255, 255)]


def test_picture(width=640, height=400, colours=KTY_COLOURS, paired=False):
    """Row-major (r, g, b) pixels: bands, a checkerboard and a noisy block, so that every
    encoder meets flat areas, dithers and detail; rows in identical pairs when `paired`."""
    count, state, pixels = len(colours), 7, []
    for y in range(height):
        row = []
        source_y = y - (y % 2) if paired else y
        for x in range(width):
            if source_y < height // 3:
                k = x // 40
            elif source_y < 2 * height // 3:
                k = (x // 2 + source_y // 2) % 2 + 3
            else:
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                k = (state >> 16) if x < width // 2 else x // 80 + source_y // 50
            row.append(colours[k % count])
        if paired and y % 2:
            row = pixels[-width:]
        pixels.extend(row)
    return pixels


def png_by_hand(width, height, pixels, depth=8, interlaced=False):
    """An RGB PNG of 8 or 16 bits a sample, Adam7-interlaced if asked, written here."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    passes = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)) if interlaced else ((0, 0, 1, 1),)
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        if x0 >= width:
            continue
        for y in range(y0, height, dy):
            raw.append(0)
            for x in range(x0, width, dx):
                for v in pixels[y * width + x]:
                    raw += bytes((v,)) if depth == 8 else struct.pack(">H", v * 257)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, int(interlaced))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + \
        chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def decoded_colours(path, kind):
    """(width, height, [(r, g, b)] per pixel at full range) of a file of the four formats, read
    back through planar's DJP."""
    out = path + ".djp"
    planar("convert", "-q", "-t", "djp", "--no-double", "-o", out, path, check=0)
    width, rows, palette, indices = djp_picture(read_bytes(out))
    shown = palette if kind == "mki" else level17(palette)
    return width, rows, [shown[i] for i in indices]


def grey_png(width, height, stream):
    """A grey 8-bit PNG whose one IDAT holds `stream`."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", stream) + \
        chunk(b"IEND", b"")


def zeros_deflated(count):
    """A zlib stream of `count` zero bytes, made a megabyte at a time."""
    packer, block, out = zlib.compressobj(9), bytes(1 << 20), []
    for _ in range(count >> 20):
        out.append(packer.compress(block))
    out.append(packer.compress(bytes(count & ((1 << 20) - 1))))
    return b"".join(out) + packer.flush()


class PngInput(Folder):
    def run_measured(self, *args):
        """(status, stderr, peak resident KiB) of one planar run. A process's peak counts the
        memory of the process it was forked from, so planar is started from a fresh, small
        interpreter rather than from this one, which the other tests have grown."""
        measure = ("import os, sys\n"
                   "pid = os.fork()\n"
                   "if pid == 0:\n"
                   "    os.execv(sys.argv[1], sys.argv[1:])\n"
                   "_, status, usage = os.wait4(pid, 0)\n"
                   "print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)\n")
        done = subprocess.run([sys.executable, "-c", measure, os.path.join(BIN, "planar"), *args],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        status, peak = done.stdout.split()
        return int(status), done.stderr, int(peak)

    def test_a_size_no_format_holds_is_refused_from_the_header(self):
        # 32 KB declaring 32768 x 1024: its 128 MiB of pixels are never decoded.
        write_bytes(self.path("wide.png"), grey_png(32768, 1024, zeros_deflated(1024 * 32769)))
        self.assertLess(os.path.getsize(self.path("wide.png")), 64 << 10)
        status, err, peak = self.run_measured("convert", "-t", "blk", "-o", self.path("w.blk"),
                                              self.path("wide.png"))
        self.assertEqual(status, 1)
        self.assertIn("wide.png: a BLK picture is 640 x 400, not 32768 x 1024", err)
        self.assertLess(peak, 64 << 10, "KiB at the peak")
        self.assertFalse(os.path.exists(self.path("w.blk")))

    def test_image_data_after_the_rows_is_refused(self):
        rows = 400 * 641
        write_bytes(self.path("exact.png"), grey_png(640, 400, zeros_deflated(rows)))
        # Some 64 KB whose stream goes on for 64 MiB after the last row.
        write_bytes(self.path("zeros.png"), grey_png(640, 400, zeros_deflated(rows + (64 << 20))))
        write_bytes(self.path("junk.png"), grey_png(640, 400, zeros_deflated(rows) + b"junk"))
        status, _, err = planar("convert", "-t", "blk", "exact.png", cwd=self.dir)
        self.assertEqual((status, err), (0, "1 converted, 0 failed\n"))
        for name in ("zeros.png", "junk.png"):
            status, _, err = planar("convert", "-t", "kty", name, cwd=self.dir)
            self.assertEqual(status, 1, err)
            self.assertIn(f"planar: {name}: cannot read the PNG: data after the picture\n", err)


@unittest.skipIf(Image is None, "needs Pillow")
class Encode(Folder):
    def save(self, name, pixels, mode, width=640, height=400):
        """A PNG made by Pillow: "P" (indexed), "RGB", "RGBA" or "I;16" (grey, 16 bits)."""
        if mode == "P":
            table = {colour: i for i, colour in enumerate(dict.fromkeys(pixels))}
            image = Image.new("P", (width, height))
            image.putpalette([c for colour in table for c in colour])
            image.putdata([table[colour] for colour in pixels])
        elif mode == "I;16":
            image = Image.new("I;16", (width, height))
            image.putdata([r * 257 for r, _, _ in pixels])
        else:
            image = Image.new("RGB", (width, height))
            image.putdata(pixels)
            image = image.convert(mode)
        image.save(self.path(name))
        return self.path(name)

    def test_every_kind_of_png_to_every_format(self):
        colours = test_picture()
        grey = [(v, v, v) for v in (0, 255, 136, 255)]  # levels 0, 15, 8
        greys = test_picture(colours=grey)
        inputs = [(self.save("p.png", colours, "P"), colours),
                  (self.save("rgb.png", colours, "RGB"), colours),
                  (self.save("rgba.png", colours, "RGBA"), colours),
                  (self.save("grey16.png", greys, "I;16"), greys)]
        write_bytes(self.path("i16.png"), png_by_hand(640, 400, colours, 16, True))
        inputs.append((self.path("i16.png"), colours))
        for source, pixels in inputs:
            for kind in FORMATS:
                if kind == "kty" and pixels is greys:
                    continue
                out = self.path(os.path.basename(source) + "." + kind)
                status, _, err = planar("convert", "-t", kind, "-o", out, source)
                self.assertEqual((status, err), (0, "1 converted, 0 failed\n"), (source, kind))
                self.assertEqual(decoded_colours(out, kind), (640, 400, pixels), (source, kind))

    def test_through_png_the_programs_give_the_same_bmp(self):
        for kind, program in FORMATS.items():
            png = self.path(kind + ".png")
            planar("convert", "-q", "-o", png, example(kind), check=0)
            encoded = self.path("again." + kind)
            # The KTY card is 640 x 200: its PNG has every row twice.
            planar("convert", "-q", "-t", kind, *(["--halve"] if kind == "kty" else []), "-o",
                   encoded, png, check=0)
            ours = self.path(kind + ".bmp")
            subprocess.run([os.path.join(BIN, program), "TO_BMP", encoded, ours], check=True,
                           capture_output=True)
            self.assertEqual(read_bytes(ours), program_output(kind, "TO_BMP", False, self.dir), kind)
        # MAKI to VHP: the same picture and palette, so the same BMP as the MAKI card's.
        planar("convert", "-q", "-t", "vhp", "-o", self.path("m.vhp"), example("mki"), check=0)
        subprocess.run([os.path.join(BIN, "rondix"), "TO_BMP", self.path("m.vhp"),
                        self.path("m.bmp")], check=True, capture_output=True)
        self.assertEqual(read_bytes(self.path("m.bmp")),
                         program_output("mki", "TO_BMP", False, self.dir))

    def test_what_does_not_fit_is_refused_before_writing(self):
        seventeen = [(17 * k, 0, 0) for k in range(16)] + [(0, 17, 0)]
        small = self.save("small.png", test_picture(320, 200), "RGB", 320, 200)
        many = self.save("many.png", test_picture(colours=seventeen), "RGB")
        odd = self.save("odd.png", test_picture(colours=KTY_COLOURS[:7] + [(17, 34, 51)]), "RGB")
        tall = self.save("tall.png", test_picture(640, 200), "RGB", 640, 200)
        cases = [
            (["-t", "mki", small], "a MAKI picture is 640 x 400, not 320 x 200; crop or scale"),
            (["-t", "vhp", small], "a VHP picture is 640 x 400 or 640 x 200, not 320 x 200"),
            (["-t", "blk", many], "17 colours at 4-bit levels do not fit: a BLK picture has at "
                                  "most 16; reduce the picture to 16 colours (--nearest keeps"),
            (["-t", "kty", odd], "1 colour is not among KTY's eight (black, blue, red, magenta, "
                                 "green, cyan, yellow, white; components 0 and 255, or 240), "
                                 "17,34,51; --nearest maps each to the nearest of them"),
            (["-t", "blk", "--no-double", tall], "a BLK picture is 640 x 400, not 640 x 200; "
                                                 "without --no-double every row"),
            (["-t", "kty", "--halve", odd], "--halve needs every row followed by a copy of "
                                            "itself, and rows 132 and 133 differ"),
        ]
        for args, message in cases:
            status, _, err = planar("convert", "-q", "-o", self.path("out"), *args)
            self.assertEqual(status, 1, args)
            self.assertIn(message, err, args)
            self.assertFalse(os.path.exists(self.path("out")), args)
        # A 640 x 200 picture gets every row twice where the format holds only 640 x 400.
        planar("convert", "-q", "-t", "mki", "-o", self.path("t.mki"), tall, check=0)
        short = test_picture(640, 200)
        doubled = [c for y in range(200) for c in short[y * 640:(y + 1) * 640] * 2]
        self.assertEqual(decoded_colours(self.path("t.mki"), "mki"), (640, 400, doubled))

    def test_levels_are_rounded_with_a_warning(self):
        colours = KTY_COLOURS[:6] + [(100, 50, 7), (240, 240, 240)]
        source = self.save("levels.png", test_picture(colours=colours), "RGB")
        for kind in ("vhp", "blk"):
            out = self.path("l." + kind)
            status, _, err = planar("convert", "-q", "-t", kind, "-o", out, source)
            self.assertEqual(status, 0)
            self.assertEqual(err, "planar: " + source + ": warning: 1 colour is not at 4-bit levels "
                             "(v x 17 or v x 16) and was rounded to the nearest, 100,50,7 to "
                             "102,51,0\n")
            rounded = [(102, 51, 0) if c == (100, 50, 7) else (255, 255, 255)
                       if c == (240, 240, 240) else c for c in test_picture(colours=colours)]
            self.assertEqual(decoded_colours(out, kind)[2], rounded, kind)
        # MAKI keeps 8-bit components as they are.
        planar("convert", "-q", "-t", "mki", "-o", self.path("l.mki"), source, check=0)
        self.assertEqual(decoded_colours(self.path("l.mki"), "mki")[2], test_picture(colours=colours))

    def test_halve_and_nearest(self):
        paired = test_picture(paired=True)
        source = self.save("paired.png", paired, "P")
        for kind in ("vhp", "kty"):
            out = self.path("h." + kind)
            planar("convert", "-q", "-t", kind, "--halve", "-o", out, source, check=0)
            halved = [c for y in range(0, 400, 2) for c in paired[y * 640:(y + 1) * 640]]
            self.assertEqual(decoded_colours(out, kind), (640, 200, halved), kind)
        # Twenty colours: the four least used go to the nearest of the sixteen kept.
        twenty = [(17 * k, 17 * k, 0) for k in range(16)] + [(0, 0, 17 * k) for k in range(1, 5)]
        pixels = [twenty[16 + (i // 1000) % 4] if i % 1000 == 0 else twenty[(i // 640) % 16]
                  for i in range(640 * 400)]
        source = self.save("twenty.png", pixels, "RGB")
        status, _, err = planar("convert", "-q", "-t", "vhp", "--nearest", "-o",
                                self.path("n.vhp"), source)
        self.assertEqual(status, 0, err)
        self.assertIn("warning: --nearest changed 256 pixels (4 colours) to the nearest of the "
                      "16 most used", err)
        got = decoded_colours(self.path("n.vhp"), "vhp")[2]
        self.assertEqual(sum(a != b for a, b in zip(got, pixels)), 256)
        self.assertEqual(got[0], (0, 0, 0))  # (0, 0, 8) is nearest black
        # KTY: its own eight colours.
        status, _, err = planar("convert", "-q", "-t", "kty", "--nearest", "-o",
                                self.path("n.kty"), source)
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"warning: --nearest changed \d+ pixels \(\d+ colours\) to the "
                              r"nearest of KTY's eight")
        self.assertLessEqual(set(decoded_colours(self.path("n.kty"), "kty")[2]), set(KTY_COLOURS))

    def test_eight_colours_use_three_planes(self):
        # Indexed with its eight colours at indices 8 to 15: moved down for three planes.
        image = Image.new("P", (640, 400))
        image.putpalette([0] * 24 + [c for colour in KTY_COLOURS for c in colour])
        image.putdata([8 + KTY_COLOURS.index(c) for c in test_picture()])
        image.save(self.path("high.png"), bits=4)
        planar("convert", "-q", "-t", "vhp", "-o", self.path("e.vhp"), self.path("high.png"),
               check=0)
        _, out, _ = planar("info", self.path("e.vhp"), check=0)
        self.assertIn(b"8 colours", out)
        self.assertEqual(decoded_colours(self.path("e.vhp"), "vhp")[2], test_picture())


def main():
    global BIN, EXAMPLES
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BIN, EXAMPLES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    result = unittest.main(argv=[sys.argv[0], *sys.argv[3:]], exit=False).result
    # A test left out says why in the log, not only as an "s" among the dots.
    for test, reason in result.skipped:
        print(f"SKIPPED {test.id()}: {reason}", file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
