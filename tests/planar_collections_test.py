#!/usr/bin/env python3
"""End-to-end tests of planar on collections: folders walked with -r, and archives.

    planar_collections_test.py BIN_DIR EXAMPLES_DIR [unittest arguments]

Every archive is made here from the project's own examples with the standard tools: bsdtar
(zip, tar and its compressed forms, 7z), lha (LHA, levels 0 to 2) and xorriso (ISO 9660); the
cases whose tool is missing say they are skipped. Hostile names are written by hand.
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zlib

import planar_test
from planar_test import example, read_bytes

KINDS = ("vhp", "mki", "kty", "blk")
# Under Wine the trees hold no links: Wine shows a Unix link as what it leads to, where Windows
# has links of its own.
LINKS = not planar_test.UNDER_WINE
SKIPPED = 5 if LINKS else 3  # in a tree of make_tree: empty, fifo, readme.txt (loop, link.vhp)


def planar(*args, cwd=None, stdin=None, env=None):
    """Runs planar; gives (status, stdout bytes, stderr text)."""
    done = subprocess.run([os.path.join(planar_test.BIN, "planar"), *args], cwd=cwd,
                          capture_output=True, env=env,
                          stdin=stdin if stdin is not None else subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr.decode()


def write_bytes(path, data):
    """Writes `data` to `path`, making its folders."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def all_files(folder):
    """Every path below `folder`, relative, folders ending in "/"."""
    found = []
    for root, folders, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        for name in folders:
            found.append(os.path.normpath(os.path.join(rel, name)) + "/")
        for name in files:
            found.append(os.path.normpath(os.path.join(rel, name)))
    return sorted(found)


def zip_by_hand(members, utf8_flag=False):
    """A zip of stored members [(name bytes, data)], with or without the UTF-8 flag."""
    flags = 0x800 if utf8_flag else 0
    local, central = bytearray(), bytearray()
    for name, data in members:
        crc = zlib.crc32(data)
        offset = len(local)
        local += b"PK\x03\x04" + (20).to_bytes(2, "little") + flags.to_bytes(2, "little")
        local += bytes(6) + crc.to_bytes(4, "little") + len(data).to_bytes(4, "little") * 2
        local += len(name).to_bytes(2, "little") + bytes(2) + name + data
        central += b"PK\x01\x02" + (20).to_bytes(2, "little") * 2 + flags.to_bytes(2, "little")
        central += bytes(6) + crc.to_bytes(4, "little") + len(data).to_bytes(4, "little") * 2
        central += len(name).to_bytes(2, "little") + bytes(12) + offset.to_bytes(4, "little")
        central += name
    end = b"PK\x05\x06" + bytes(4) + len(members).to_bytes(2, "little") * 2
    end += len(central).to_bytes(4, "little") + len(local).to_bytes(4, "little") + bytes(2)
    return bytes(local + central + end)


def tar_by_hand(members):
    """A plain tar of [(name, data)], names as given."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="planar-collections-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def loose_png(self, kind):
        """The PNG planar writes for the example of `kind` given as a file."""
        out = self.path(f"loose-{kind}.png")
        if not os.path.exists(out):
            status, _, err = planar("convert", example(kind), "-o", out)
            self.assertEqual(status, 0, err)
        return read_bytes(out)

    def make_source(self):
        """src/d/ with one example of each kind under its own name, and a text file."""
        for kind in KINDS:
            write_bytes(self.path("src", "d", f"{kind}card.{kind}"), read_bytes(example(kind)))
        write_bytes(self.path("src", "notes.txt"), b"not a picture\n")
        return self.path("src")


class Trees(Folder):
    def make_tree(self):
        tree = self.path("photos")
        write_bytes(os.path.join(tree, "2", "a.vhp"), read_bytes(example("vhp")))
        write_bytes(os.path.join(tree, "2", "deep", "er", "K.KTY"), read_bytes(example("kty")))
        write_bytes(os.path.join(tree, "B.BLK"), read_bytes(example("blk")))
        # MAKI is told by its magic, whatever its name.
        write_bytes(os.path.join(tree, "Upper", "NONAME"), read_bytes(example("mki")))
        write_bytes(os.path.join(tree, "readme.txt"), b"hello\n")
        write_bytes(os.path.join(tree, "2", "empty"), b"")
        if LINKS:
            os.symlink("..", os.path.join(tree, "2", "loop"))
            os.symlink("a.vhp", os.path.join(tree, "2", "link.vhp"))
        os.mkfifo(os.path.join(tree, "fifo"))
        return tree

    def test_without_r_a_folder_fails(self):
        tree = self.make_tree()
        status, _, err = planar("convert", tree)
        self.assertEqual(status, 1)
        self.assertIn(f"planar: {tree}: Is a directory (use -r to convert what it holds)", err)
        self.assertEqual(all_files(self.path("photos", "2"))[0], "a.vhp")

    def test_walk_mirrors_the_tree(self):
        tree = self.make_tree()
        status, _, err = planar("convert", "-r", "photos", "-o", "png", cwd=self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, f"4 converted, 0 failed, {SKIPPED} skipped\n")
        self.assertEqual([f for f in all_files(self.path("png")) if not f.endswith("/")],
                         ["photos/2/a.png", "photos/2/deep/er/K.png", "photos/B.png",
                          "photos/Upper/NONAME.png"])
        self.assertEqual(read_bytes(self.path("png", "photos", "2", "a.png")),
                         self.loose_png("vhp"))
        # Nothing was written inside the tree, and the loop was not entered.
        self.assertNotIn("2/a.png", all_files(tree))
        # An output folder inside the tree is not walked: a second run finds the same inputs.
        for _ in range(2):
            status, _, err = planar("convert", "-r", "-t", "blk", ".", "-o", "again", cwd=tree)
            self.assertEqual((status, err), (0, f"4 converted, 0 failed, {SKIPPED} skipped\n"))
        self.assertFalse(os.path.exists(os.path.join(tree, "again", "again")))

    def test_verbose_names_each_skipped_file_in_order(self):
        self.make_tree()
        status, _, err = planar("convert", "-r", "-v", "photos", "-o", "png", cwd=self.dir)
        self.assertEqual(status, 0, err)
        skipped = [line for line in err.splitlines() if ": skipped: " in line]
        links = ["planar: photos/2/link.vhp", "planar: photos/2/loop"] if LINKS else []
        self.assertEqual([line.split(": skipped: ")[0] for line in skipped],
                         ["planar: photos/2/empty", *links, "planar: photos/fifo",
                          "planar: photos/readme.txt"])
        if LINKS:
            self.assertIn("symbolic link", skipped[1])
        self.assertIn("not a regular file", skipped[len(links) + 1])

    def test_beside_the_inputs_and_links_named_are_followed(self):
        self.make_tree()
        os.symlink("photos", self.path("linked"))
        status, _, err = planar("convert", "-r", "linked", "-t", "bmp", cwd=self.dir)
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.isfile(self.path("photos", "2", "deep", "er", "K.bmp")))
        self.assertTrue(os.path.isfile(self.path("photos", "Upper", "NONAME.bmp")))

    def test_info_walks_and_dot_goes_straight_below(self):
        self.make_tree()
        status, out, err = planar("info", "-r", ".", cwd=self.path("photos"))
        self.assertEqual((status, err), (0, ""))
        self.assertEqual([line.split(":")[0] for line in out.decode().splitlines()],
                         ["./2/a.vhp", "./2/deep/er/K.KTY", "./B.BLK", "./Upper/NONAME"])
        status, _, err = planar("convert", "-r", ".", "-o", self.path("out"),
                                cwd=self.path("photos"))
        self.assertEqual(status, 0, err)
        self.assertIn("B.png", os.listdir(self.path("out")))


class Archives(Folder):
    # (file name, the command that makes it from the source folder, the tool it needs)
    MAKERS = [
        ("a.zip", ["bsdtar", "--format", "zip", "-cf", "{out}", "d", "notes.txt"], "bsdtar"),
        ("a.tar", ["bsdtar", "-cf", "{out}", "d", "notes.txt"], "bsdtar"),
        ("a.tar.gz", ["bsdtar", "-czf", "{out}", "d", "notes.txt"], "bsdtar"),
        ("a.tbz2", ["bsdtar", "-cjf", "{out}", "d", "notes.txt"], "bsdtar"),
        ("a.tar.xz", ["bsdtar", "-cJf", "{out}", "d", "notes.txt"], "bsdtar"),
        ("a.tar.zst", ["bsdtar", "--zstd", "-cf", "{out}", "d", "notes.txt"], "zstd"),
        ("a.7z", ["bsdtar", "--format", "7zip", "-cf", "{out}", "d", "notes.txt"], "bsdtar"),
        ("a.iso", ["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", "{out}", "."],
         "xorriso"),
    ] + [(f"a{level}.lzh", ["lha", f"c{level}", "{out}"] +
          [f"d/{kind}card.{kind}" for kind in KINDS] + ["notes.txt"], "lha")
         for level in (0, 1, 2)]

    def make(self, name, command, tool):
        if shutil.which(tool) is None or shutil.which(command[0]) is None:
            self.skipTest(f"{tool} is not installed")
        source = self.path("src")
        if not os.path.isdir(source):
            self.make_source()
        out = self.path(name)
        subprocess.run([word.replace("{out}", out) for word in command], cwd=source,
                       check=True, capture_output=True)
        return out

    def test_each_kind(self):
        for name, command, tool in self.MAKERS:
            with self.subTest(archive=name):
                archive = self.make(name, command, tool)
                if name.endswith(".lzh"):
                    self.assertEqual(read_bytes(archive)[20], int(name[1]), "header level")
                out = self.path("out-" + name)
                status, _, err = planar("convert", archive, "-o", out)
                self.assertEqual((status, err), (0, "4 converted, 0 failed, 1 skipped\n"))
                stem = name.split(".")[0]
                for kind in KINDS:
                    self.assertEqual(read_bytes(os.path.join(out, stem, "d", f"{kind}card.png")),
                                     self.loose_png(kind))
                self.assertEqual(len(all_files(out)), 6)  # the folders a/ and a/d/ and four

    def test_beside_the_archive_and_found_in_a_walk(self):
        archive = self.make("pics.zip", self.MAKERS[0][1], "bsdtar")
        os.makedirs(self.path("tree", "x"))
        shutil.move(archive, self.path("tree", "x", "pics.zip"))
        status, _, err = planar("convert", "-r", "tree", cwd=self.dir)
        self.assertEqual((status, err), (0, "4 converted, 0 failed, 1 skipped\n"))
        self.assertTrue(os.path.isfile(self.path("tree", "x", "pics", "d", "mkicard.png")))
        status, _, err = planar("convert", "-r", "tree", "-o", "out", "-t", "bmp", cwd=self.dir)
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.isfile(self.path("out", "tree", "x", "pics", "d", "blkcard.bmp")))

    def test_standard_input(self):
        archive = self.make("a.tar.gz", self.MAKERS[2][1], "bsdtar")
        with open(archive, "rb") as stdin:
            status, _, err = planar("convert", "-", "-o", self.path("out"), stdin=stdin)
        self.assertEqual((status, err), (0, "4 converted, 0 failed, 1 skipped\n"))
        self.assertEqual(read_bytes(self.path("out", "d", "ktycard.png")), self.loose_png("kty"))
        with open(archive, "rb") as stdin:
            status, _, err = planar("convert", "-", "-o", "-", stdin=stdin)
        self.assertEqual(status, 2)
        self.assertIn("an archive holds several", err)

    def test_info_json_over_an_iso(self):
        iso = self.make("cd.iso", self.MAKERS[7][1], "xorriso")
        status, out, err = planar("info", "-r", "--json", iso)
        self.assertEqual((status, err), (0, ""))
        records = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual(sorted((r["member"], r["format"]) for r in records),
                         sorted((f"d/{kind}card.{kind}", kind) for kind in KINDS))
        for record in records:
            self.assertEqual(list(record)[:3], ["path", "member", "format"])
            self.assertEqual(record["path"], iso)
        status, out, err = planar("info", "-v", iso)
        self.assertIn(f"planar: {iso}:notes.txt: skipped: not a picture", err)
        self.assertIn(f"{iso}:d/vhpcard.vhp: vhp, 640x400", out.decode())

    def test_an_archive_in_an_archive_is_skipped(self):
        inner = zip_by_hand([(b"in.mki", read_bytes(example("mki")))])
        write_bytes(self.path("outer.zip"), zip_by_hand(
            [(b"inner.zip", inner), (b"top.blk", read_bytes(example("blk")))]))
        status, _, err = planar("convert", "-v", self.path("outer.zip"), "-o", self.path("out"))
        self.assertEqual(status, 0, err)
        self.assertIn("outer.zip:inner.zip: skipped: an archive inside an archive", err)
        self.assertEqual(all_files(self.path("out")), ["outer/", "outer/top.png"])


    def test_links_in_an_archive_are_skipped(self):
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
            data = read_bytes(example("blk"))
            info = tarfile.TarInfo("a.blk")
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
            for name, kind in (("same.blk", tarfile.LNKTYPE), ("soft.blk", tarfile.SYMTYPE)):
                link = tarfile.TarInfo(name)
                link.type, link.linkname = kind, "a.blk"
                tar.addfile(link)
        write_bytes(self.path("in.tar"), out.getvalue())
        status, _, err = planar("convert", "-v", self.path("in.tar"), "-o", self.path("out"))
        self.assertEqual(status, 0, err)
        self.assertIn("in.tar:same.blk: skipped: a hard link to an earlier member", err)
        self.assertIn("in.tar:soft.blk: skipped: not a regular file", err)
        self.assertEqual(all_files(self.path("out")), ["in/", "in/a.png"])


class Hostile(Folder):
    def assert_nothing_outside(self, out, expected):
        """`out` holds just `expected`, and the test folder nothing but the inputs and `out`."""
        self.assertEqual([f for f in all_files(out) if not f.endswith("/")], expected)
        outside = [f for f in all_files(self.dir) if not f.startswith(("out", "in.", "loose-"))]
        self.assertEqual(outside, [])

    def test_names_that_leave_the_folder(self):
        picture = read_bytes(example("blk"))
        bad = [b"../up.blk", b"/abs.blk", b"a/../../twice.blk", b"..\\dos.blk", b"C:/drive.blk"]
        for kind, data in (("zip", zip_by_hand([(name, picture) for name in bad] +
                                                [(b"./a//ok.blk", picture)])),
                           ("tar", tar_by_hand([(name.decode(), picture) for name in bad] +
                                               [("./a//ok.blk", picture)]))):
            with self.subTest(kind=kind):
                archive = self.path(f"in.{kind}")
                write_bytes(archive, data)
                out = self.path(f"out{kind}")
                status, _, err = planar("convert", archive, "-o", out)
                self.assertEqual(status, 1)
                self.assertIn("1 converted, 5 failed", err)
                self.assertIn(f"in.{kind}:../up.blk: not converted: its name leads out", err)
                self.assertIn(f"in.{kind}:/abs.blk: not converted: its name is absolute", err)
                self.assert_nothing_outside(out, ["in/a/ok.png"])
                os.remove(archive)

    @staticmethod
    def any_locale():
        """The names come out the same whatever the locale: C. But Wine names the machine's
        files in the locale's character set, so under Wine it stays UTF-8."""
        return {} if planar_test.UNDER_WINE else {"LC_ALL": "C"}

    def test_names_not_in_utf8(self):
        picture = read_bytes(example("blk"))
        shift_jis = "\u30c6\u30b9\u30c8".encode("cp932")  # three katakana
        write_bytes(self.path("in.zip"), zip_by_hand([(shift_jis + b".blk", picture),
                                                      (b"caf\xc3\xa9.blk", picture)]))
        env = dict(os.environ, **self.any_locale())
        status, out, err = planar("info", self.path("in.zip"), env=env)
        self.assertEqual(status, 0, err)
        self.assertEqual([line.split(": blk")[0].split("zip:")[1] for line in
                          out.decode().splitlines()], ["%83e%83X%83g.blk", "caf\u00e9.blk"])
        status, _, err = planar("convert", self.path("in.zip"), "--name-charset", "CP932",
                                "-o", self.path("out"), env=env)
        self.assertEqual(status, 0, err)
        self.assert_nothing_outside(self.path("out"), ["in/caf\u00e9.png", "in/\u30c6\u30b9\u30c8.png"])
        status, _, err = planar("info", "--name-charset", "NO-SUCH-SET", self.path("in.zip"))
        self.assertEqual(status, 2)
        self.assertIn("unknown character set", err)

    def test_lha_names_in_a_legacy_code_page(self):
        # lha stores names as given; the placeholder names are then overwritten in place, and
        # each level 0 header's checksum (the sum of its bytes) made again.
        if shutil.which("lha") is None:
            self.skipTest("lha is not installed")
        os.makedirs(self.path("src"))
        for name in ("AAAAAA.blk", "BBBBBB.blk", "after.blk"):
            shutil.copy(example("blk"), self.path("src", name))
        subprocess.run(["lha", "c0", self.path("in.lzh"), "AAAAAA.blk", "BBBBBB.blk",
                        "after.blk"], cwd=self.path("src"), check=True, capture_output=True)
        shutil.rmtree(self.path("src"))
        data = bytearray(read_bytes(self.path("in.lzh")))
        names = {b"AAAAAA.blk": "\u30c6\u30b9\u30c8.blk".encode("cp932"),
                 b"BBBBBB.blk": b"\x83\xff\xa0\x80ok.blk"}
        header = 0
        while data[header] != 0:  # level 0: size, checksum, method, packed size, ..., name
            size, packed = data[header], int.from_bytes(data[header + 7:header + 11], "little")
            name_at = header + 22
            name = bytes(data[name_at:name_at + data[header + 21]])
            if name in names:
                data[name_at:name_at + len(name)] = names[name]
                data[header + 1] = sum(data[header + 2:header + 2 + size]) & 0xFF
            header += 2 + size + packed
        write_bytes(self.path("in.lzh"), data)
        status, _, err = planar("convert", self.path("in.lzh"), "-o", self.path("out"),
                                env=dict(os.environ, **self.any_locale()))
        self.assertEqual((status, err), (0, "3 converted, 0 failed\n"))
        self.assert_nothing_outside(self.path("out"), sorted(
            ["in/after.png", "in/\u30c6\u30b9\u30c8.png", "in/%83%FF%A0%80ok.png"]))

    def assert_cut_in_the_third(self, archive):
        """`archive`, cut in its third member's data: one failure, the two before converted."""
        status, _, err = planar("convert", archive, "-o", self.path("out"))
        self.assertEqual(status, 1)
        self.assertIn(f"planar: {archive}:m2.blk: ", err)
        self.assertTrue(err.endswith("2 converted, 1 failed\n"), err)
        self.assert_nothing_outside(self.path("out"), ["in/m0.png", "in/m1.png"])
        shutil.rmtree(self.path("out"))
        os.remove(archive)

    def test_damaged_and_encrypted(self):
        pictures = [(f"m{i}.blk".encode(), read_bytes(example("blk"))) for i in range(4)]
        whole = tar_by_hand([(n.decode(), d) for n, d in pictures])
        write_bytes(self.path("in.tar"), whole[:512 * 3 + 2 * (512 + len(pictures[0][1]))])
        self.assert_cut_in_the_third(self.path("in.tar"))
        if shutil.which("lha") is not None:
            # The same in LHA, whose members are read side by side: still one failure.
            os.makedirs(self.path("src"))
            for name, data in pictures:
                write_bytes(self.path("src", name.decode()), data)
            subprocess.run(["lha", "c0", self.path("in.lzh"), *[n.decode() for n, _ in pictures]],
                           cwd=self.path("src"), check=True, capture_output=True)
            shutil.rmtree(self.path("src"))
            data, header = read_bytes(self.path("in.lzh")), 0
            for _ in range(2):  # level 0: size, checksum, method, packed size, ...
                header += 2 + data[header] + int.from_bytes(data[header + 7:header + 11], "little")
            packed = int.from_bytes(data[header + 7:header + 11], "little")
            write_bytes(self.path("in.lzh"), data[:header + 2 + data[header] + packed // 2])
            self.assert_cut_in_the_third(self.path("in.lzh"))
        if shutil.which("bsdtar") is None:
            return
        os.makedirs(self.path("src"))
        shutil.copy(example("mki"), self.path("src", "secret.mki"))
        subprocess.run(["bsdtar", "--format", "zip", "--options", "zip:encryption=zipcrypt",
                        "--passphrase", "word", "-cf", self.path("in.zip"), "secret.mki"],
                       cwd=self.path("src"), check=True, capture_output=True)
        shutil.rmtree(self.path("src"))
        status, _, err = planar("convert", self.path("in.zip"), "-o", self.path("out"))
        self.assertEqual((status, err), (1, f"planar: {self.path('in.zip')}:secret.mki: "
                                            "encrypted\n0 converted, 1 failed\n"))

    def test_a_member_past_the_size_limit(self):
        big = read_bytes(example("blk")) + bytes((16 << 20) + 10 - 128048)
        write_bytes(self.path("in.zip"), zip_by_hand([(b"big.blk", big)]))
        status, _, err = planar("convert", self.path("in.zip"), "-o", self.path("out"))
        self.assertEqual(status, 0, err)
        self.assertIn("in.zip:big.blk: warning: read as blk, longer than 16 MiB", err)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    planar_test.main()  # sets the folders it shares with these tests, and runs them
