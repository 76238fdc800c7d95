"""The GIMP plug-in, run by GIMP itself: one headless gimp-console with a Script-Fu batch.

check_gimp.py GIMP_CONSOLE GIMP_PLUG_IN_DIR PLUG_IN_DIR PLANAR EXAMPLES_DIR

PLUG_IN_DIR holds file-planar/file-planar (the build's own copy); GIMP finds it through the
plug-in-path of a gimprc in a private GIMP2_DIRECTORY, so nothing is installed and GIMP's own
settings, caches and temporary files all go to one folder that is removed at the end. Of
GIMP's own plug-ins (GIMP_PLUG_IN_DIR) only the two the batch needs are on that path, PNG and
Script-Fu, as a fresh profile has GIMP ask every plug-in on its path what it does. GIMP
starts once, for one Script-Fu command; a refusal is caught where it happens, and GIMP prints
its message. The batch:
  - opens each example and exports it through GIMP's own PNG exporter, whose pixels must be
    those of planar's PNG, and exports it in its own format, which must give the example's
    bytes; a 640 x 200 picture opens as 640 x 200 with a 2:1 resolution and the parasite;
  - opens planar's PNG of each example, converts it to RGB and back to indexed (16 colours),
    exports it as every format it fits, and each file must decode (planar, on the library)
    to the example's picture;
  - refuses an RGB image, 17 colours and the test card as KTY, each with its message, warns of
    colours off the 4-bit levels, names a damaged file's decoder message, refuses a PNG named
    .blk and opens a short BLK file with a warning.
Exits 77 (skipped) without Pillow.
"""
import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("skipped: no Pillow (python3-pil)")
    sys.exit(77)

gimp, gimp_plug_ins, plug_in_dir, planar, examples = (os.path.abspath(a) for a in sys.argv[1:6])
ARROW = "\u2192"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def pixels(path):
    with Image.open(path) as image:
        return image.size, image.convert("RGB").tobytes()


def levels(path):
    """The picture's colours as 4-bit levels, which VHP, KTY and BLK store as v x 16 and
    planar shows as v x 17 (the high four bits of both are v)."""
    size, rgb = pixels(path)
    return size, rgb.translate(bytes(c >> 4 for c in range(256)))


def run_planar(*args):
    subprocess.run([planar, *args], check=True, stdout=subprocess.DEVNULL)


def scheme_string(text):
    assert '"' not in text and "\\" not in text
    return '"' + text + '"'


with tempfile.TemporaryDirectory(prefix="planar-gimp-") as work:
    profile = os.path.join(work, "profile")
    # GIMP saves its gradients on the way out, into a folder it does not make.
    os.makedirs(os.path.join(profile, "gradients"))
    own = os.path.join(work, "gimp-plug-ins")
    os.makedirs(own)
    for name in ["file-png", "script-fu"]:
        os.symlink(os.path.join(gimp_plug_ins, name), os.path.join(own, name))
    with open(os.path.join(profile, "gimprc"), "w") as gimprc:
        gimprc.write('(plug-in-path "%s:%s")\n' % (own, plug_in_dir))
    out = os.path.join(work, "out")
    os.makedirs(out)

    def at(name):
        return os.path.join(work, name)

    # What planar makes of each example: its PNG as it is (640 x 200 kept) and doubled.
    kinds = ["vhp", "mki", "kty", "blk"]
    for kind in kinds:
        example = os.path.join(examples, "testcard." + kind)
        run_planar("convert", "-q", "--no-double", example, "-o", at("own-%s.png" % kind))
        run_planar("convert", "-q", example, "-o", at("doubled-%s.png" % kind))
    # Pictures that must be refused or warned of.
    Image.new("RGB", (640, 400), (10, 200, 30)).save(at("rgb.png"))
    many = Image.new("P", (640, 400))
    many.putpalette([c for i in range(17) for c in (i * 15, 255 - i * 15, 17 * (i % 16))])
    many.putdata([(x // 32) % 17 for y in range(400) for x in range(640)])
    many.save(at("many.png"))
    odd = Image.new("P", (640, 400))
    odd.putpalette([0, 0, 0, 100, 50, 7])
    odd.putdata([x % 2 for y in range(400) for x in range(640)])
    odd.save(at("odd.png"))
    with open(os.path.join(examples, "testcard.vhp"), "rb") as f:
        damaged = f.read()[:40]
    with open(at("damaged.vhp"), "wb") as f:
        f.write(damaged)
    # BLK has no magic: a PNG named .blk is refused, a short BLK file opens with a warning.
    with open(at("own-vhp.png"), "rb") as f, open(at("other.blk"), "wb") as g:
        g.write(f.read())
    with open(os.path.join(examples, "testcard.blk"), "rb") as f, open(at("short.blk"), "wb") as g:
        g.write(f.read(1000))

    # The formats each example's picture fits: the test card has 16 colours, KTY holds 8.
    fits = {"vhp": ["vhp", "mki", "blk"], "mki": ["vhp", "mki", "blk"],
            "kty": kinds, "blk": ["vhp", "mki", "blk"]}
    commands = ["""(define (open path) (car (gimp-file-load RUN-NONINTERACTIVE path path)))
                   (define (layer image) (car (gimp-image-get-active-drawable image)))
                   (define (export image path)
                     (gimp-file-save RUN-NONINTERACTIVE image (layer image) path path))
                   (define (report . words) (gimp-message (apply string-append words)))"""]
    # The shape of a 640 x 200 picture's pixels.
    aspect = """(let ((resolution (gimp-image-get-resolution image))
                      (parasite (gimp-image-get-parasite image "planar-aspect")))
                  (report "RESOLUTION " (number->string (car resolution)) " "
                          (number->string (cadr resolution)) " " (caddr (car parasite))))"""
    for kind in kinds:
        example = scheme_string(os.path.join(examples, "testcard." + kind))
        commands.append(
            """(let ((image (open %s)))
                 (report "SIZE %s " (number->string (car (gimp-image-width image))) " "
                         (number->string (car (gimp-image-height image))) " "
                         (number->string (car (gimp-image-base-type image))) " "
                         (number->string (car (gimp-image-get-colormap image))))
                 %s
                 (file-png-save-defaults RUN-NONINTERACTIVE image (layer image) %s %s)
                 (export image %s)
                 (gimp-image-delete image))"""
            % (example, kind, aspect if kind == "kty" else "", scheme_string(os.path.join(out, "gimp-%s.png" % kind)),
               scheme_string(os.path.join(out, "gimp-%s.png" % kind)),
               scheme_string(os.path.join(out, "same." + kind))))
        exports = " ".join("(export image %s)" % scheme_string(
            os.path.join(out, "from-%s-png.%s" % (kind, target))) for target in fits[kind])
        commands.append(
            """(let ((image (open %s)))
                 (gimp-image-convert-rgb image)
                 (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE
                                             16 FALSE TRUE "")
                 %s
                 (gimp-image-delete image))"""
            % (scheme_string(at("own-%s.png" % kind)), exports))
    refusals = [("rgb.png", "rgb.vhp"), ("many.png", "many.vhp"),
                ("own-vhp.png", "card.kty"), ("odd.png", "odd.blk")]
    for source, target in refusals:
        commands.append("""(let ((image (open %s)))
                             (catch (report "REFUSED %s") (export image %s) (report "DONE %s"))
                             (gimp-image-delete image))"""
                        % (scheme_string(at(source)), target,
                           scheme_string(os.path.join(out, target)), target))
    for name in ["damaged.vhp", "other.blk"]:
        commands.append('(catch (report "REFUSED %s") (open %s))' % (name, scheme_string(at(name))))
    commands.append('(report "SHORT " (number->string (car (gimp-image-height (open %s)))))'
                    % scheme_string(at("short.blk")))

    environment = dict(os.environ, GIMP2_DIRECTORY=profile, HOME=work, TMPDIR=work,
                       XDG_CACHE_HOME=at("cache"), XDG_CONFIG_HOME=at("config"),
                       XDG_DATA_HOME=at("data"), LC_ALL="C.UTF-8")
    # A sanitized plug-in exits with GIMP's libraries still holding what they allocated.
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    environment.pop("DISPLAY", None)
    arguments = [gimp, "-i", "-d", "-f", "-n", "--stack-trace-mode=never",
                 "-b", "(begin %s)" % "\n".join(commands), "-b", "(gimp-quit 0)"]
    result = subprocess.run(arguments, cwd=work, env=environment, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    log = result.stdout.decode("utf-8", "replace")
    check(result.returncode == 0, "gimp-console exited with %d" % result.returncode)

    for kind in kinds:
        example = os.path.join(examples, "testcard." + kind)
        height = 200 if kind == "kty" else 400
        check("SIZE %s 640 %d 2 48" % (kind, height) in log,
              "%s: not an indexed 640 x %d image of 16 colours" % (kind, height))
        if kind == "kty":
            check("RESOLUTION 144.0 72.0 1:2" in log,
                  "kty: no 2:1 resolution and planar-aspect parasite")
        gimp_png = os.path.join(out, "gimp-%s.png" % kind)
        check(os.path.exists(gimp_png) and pixels(gimp_png) == pixels(at("own-%s.png" % kind)),
              "%s: GIMP's PNG is not planar's picture" % kind)
        same = os.path.join(out, "same." + kind)
        with open(example, "rb") as f:
            check(os.path.exists(same) and open(same, "rb").read() == f.read(),
                  "%s: exported unchanged, not the example's bytes" % kind)
        for target in fits[kind]:
            exported = os.path.join(out, "from-%s-png.%s" % (kind, target))
            if not os.path.exists(exported):
                failures.append("%s's PNG: no %s file" % (kind, target))
                continue
            decoded = os.path.join(out, "decoded-%s-%s.png" % (kind, target))
            run_planar("convert", "-q", exported, "-o", decoded)
            check(levels(decoded) == levels(at("doubled-%s.png" % kind)),
                  "%s's PNG as %s: decodes to another picture" % (kind, target))

    expected = [
        "rgb.vhp: a VHP file holds an indexed picture of at most 16 colours, and this image is "
        "RGB; make it indexed with Image %s Mode %s Indexed, with a maximum number of colours "
        "of 16" % (ARROW, ARROW),
        "many.vhp: 17 colours at 4-bit levels do not fit: a VHP picture has at most 16; reduce "
        "it to 16 colours: Image %s Mode %s RGB, then Image %s Mode %s Indexed with a maximum "
        "number of colours of 16" % (ARROW, ARROW, ARROW, ARROW),
        "card.kty: 14 colours are not among KTY's eight (black, blue, red, magenta, green, "
        "cyan, yellow, white; components 0 and 255, or 240), the first",
        "odd.blk: 1 colour is not at 4-bit levels (v x 17 or v x 16) and was rounded to the "
        "nearest, 100,50,7 to 102,51,0",
        "damaged.vhp: [VHP-DECODER] Unexpected end-of-file.",
        "other.blk: looks like a PNG picture, not BLK",
        "short.blk: 1000 bytes long, where a BLK file is 128048 (what is missing is colour 0)",
        "SHORT 400",
    ]
    for message in expected:
        check(message in log, "missing from GIMP's output: " + message)
    for name in ["rgb.vhp", "many.vhp", "card.kty", "damaged.vhp", "other.blk"]:
        check("REFUSED " + name in log, name + ": not refused")
    check("DONE odd.blk" in log and "batch command executed successfully" in log,
          "the batch did not run to its end")
    for name in ["rgb.vhp", "many.vhp", "card.kty"]:
        check(not os.path.exists(os.path.join(out, name)), name + ": written though refused")
    check(os.path.exists(os.path.join(out, "odd.blk")), "odd.blk: not written")
    if failures:
        print(log)

for failure in failures:
    print("FAIL:", failure)
if not failures:
    print("GIMP opens, exports and refuses as planar does")
sys.exit(1 if failures else 0)
