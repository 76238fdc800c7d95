"""Pillow plug-in for 16-colour planar pictures: VHP, MAKI, KTY and BLK.

    import planar_pillow
    from PIL import Image
    image = Image.open("testcard.vhp")   # mode "P", 640 x 400 or 640 x 200

The decoding is libplanar's (loaded through ctypes; no compiled extension). A file is taken
as the library takes it: MAKI by its magic under any name (Pillow's accept test), the others by
the extension of its name (any case). The image has the picture's 16-colour palette, with the levels planar writes to PNG:
the 4-bit levels of VHP, KTY and BLK, which the decoders store as v * 16, become v * 17 (so 15
is 255); MAKI's 8-bit levels stay. info["aspect"] is what Pillow's PNG reader sets from a pHYs
chunk, pixels per unit across and down: (2, 1) for pixels twice as tall as wide, else (1, 1).

info["warnings"] lists what does not look sound about the file, in the words planar uses
("100 bytes long, where a BLK file is 128048 (what is missing is colour 0)"), empty when it
looks sound; they are also given to Python's warnings.warn as one PlanarWarning per file.

A file that fails to decode raises OSError with the decoder's message, and so does an empty
file ("empty file"). A file named as one of the formats whose content is plainly another kind
(a PNG picture named .blk) is not taken, so that Pillow's own readers may open it.

The library is found, in this order: the path in the environment variable PLANAR_LIBRARY;
the library installed with this module (the same prefix); libplanar.so.1 wherever the dynamic
loader finds it.
"""

import ctypes
import ctypes.util
import os
import warnings

from PIL import Image, ImageFile, ImagePalette

# Where `cmake --install` put the library, relative to the folder of this module; filled in
# when the module is installed.
_LIBRARY_FROM_MODULE = "@PLANAR_LIBRARY_FROM_MODULE@"
_SONAME = "libplanar.so.1"

# planar_format and the statuses of planar_inspect, as include/planar.h numbers them.
_UNKNOWN, _VHP, _MAKI, _KTY, _BLK = 0, 1, 2, 3, 4
_ERROR_EMPTY, _ERROR_OTHER_KIND = 6, 7
_WARNING_OTHER_KIND = 1
_WARNING_TEXT_BYTES = 256

_WIDTH_LIMIT, _HEIGHT_LIMIT = 640, 400
# The library tells a file by the MAKI magic (7 bytes) and its name, so the start of a file is
# enough to know it; the rest is read only once it is known to be a planar picture.
_DETECT_BYTES = 16


class _Picture(ctypes.Structure):
    """struct planar_picture of include/planar.h."""

    _fields_ = [
        ("width", ctypes.c_uint),
        ("height", ctypes.c_uint),
        ("aspect_x", ctypes.c_uint),
        ("aspect_y", ctypes.c_uint),
        ("palette", (ctypes.c_ubyte * 3) * 16),
        ("pixels", ctypes.c_ubyte * (_WIDTH_LIMIT * _HEIGHT_LIMIT)),
    ]


class _Inspection(ctypes.Structure):
    """struct planar_inspection of include/planar.h."""

    _fields_ = [
        ("format", ctypes.c_int),
        ("colours", ctypes.c_uint),
        ("warnings", ctypes.c_uint),
        ("other_kind", ctypes.c_char_p),
        ("file_size", ctypes.c_ulonglong),
        ("palette_bits", ctypes.c_uint),
        ("header_byte", ctypes.c_uint),
        ("outside", ctypes.c_uint),
        ("missing", ctypes.c_ulonglong),
        ("trailing", ctypes.c_ulonglong),
    ]


class PlanarWarning(UserWarning):
    """A file opened by planar_pillow does not look sound: read as its format, it has what no
    sound file of that format has (its texts are in the image's info["warnings"])."""


def _library_candidates():
    configured = os.environ.get("PLANAR_LIBRARY")
    if configured:
        # Asked for by name: that library or none.
        return [configured]
    candidates = []
    if not _LIBRARY_FROM_MODULE.startswith("@"):
        here = os.path.dirname(os.path.abspath(__file__))
        candidates.append(os.path.normpath(os.path.join(here, _LIBRARY_FROM_MODULE)))
    candidates.append(ctypes.util.find_library("planar") or _SONAME)
    if _SONAME not in candidates:
        candidates.append(_SONAME)
    return candidates


def _load_library():
    tried = []
    for candidate in _library_candidates():
        if os.path.sep in candidate and not os.path.exists(candidate):
            tried.append(f"{candidate}: no such file")
            continue
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(str(error))
            continue
        library.planar_decode.argtypes = [
            ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Picture)]
        library.planar_decode.restype = ctypes.c_int
        library.planar_detect.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
        library.planar_detect.restype = ctypes.c_int
        library.planar_status_text.argtypes = [ctypes.c_int]
        library.planar_status_text.restype = ctypes.c_char_p
        library.planar_inspect.argtypes = [
            ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
            ctypes.POINTER(_Inspection)]
        library.planar_inspect.restype = ctypes.c_int
        library.planar_warning_text.argtypes = [
            ctypes.POINTER(_Inspection), ctypes.c_uint, ctypes.c_char_p, ctypes.c_size_t]
        library.planar_warning_text.restype = ctypes.c_size_t
        return library
    raise ImportError("planar_pillow: libplanar not found (set PLANAR_LIBRARY to its path): "
                      + "; ".join(tried))


_library = _load_library()


def _warning_text(inspection, bit):
    text = ctypes.create_string_buffer(_WARNING_TEXT_BYTES)
    _library.planar_warning_text(ctypes.byref(inspection), bit, text, len(text))
    return text.value.decode("utf-8", "replace")


def _warning_texts(inspection):
    texts, bit = [], 1
    while bit <= inspection.warnings:
        if inspection.warnings & bit:
            texts.append(_warning_text(inspection, bit))
        bit <<= 1
    return texts


def _name_of(image_file):
    name = image_file.filename or getattr(image_file.fp, "name", None)
    if isinstance(name, str):
        return os.fsencode(name)
    if isinstance(name, bytes):
        return name
    return None


class _PlanarDecoder(ImageFile.PyDecoder):
    """Hands over the colour indices already decoded when the file was opened."""

    _pulls_fd = True

    def __init__(self, mode, indices):
        super().__init__(mode)
        self._indices = indices

    def decode(self, buffer):
        self.set_as_raw(self._indices, "P")
        return -1, 0


Image.register_decoder("planar", _PlanarDecoder)


class _PlanarImageFile(ImageFile.ImageFile):
    _planar_format = 0
    _four_bit_levels = True

    def _open(self):
        name = _name_of(self)
        start = self.fp.read(_DETECT_BYTES)
        if _library.planar_detect(start, len(start), name) != self._planar_format:
            raise SyntaxError(f"not a {self.format} picture")
        data = start + self.fp.read()
        where = os.fsdecode(name) if name else "picture"

        # The library's own look at the file, as planar's: no bytes are no picture, and a file
        # of another kind under one of these names is left to the reader of its kind.
        inspection = _Inspection()
        status = _library.planar_inspect(_UNKNOWN, data, len(data), name,
                                         ctypes.byref(inspection))
        if status == _ERROR_OTHER_KIND:
            raise SyntaxError(f"{where}: {_warning_text(inspection, _WARNING_OTHER_KIND)}")
        picture = _Picture()
        if status == 0:
            status = _library.planar_decode(self._planar_format, data, len(data),
                                            ctypes.byref(picture))
        if status != 0:
            text = _library.planar_status_text(status).decode("utf-8", "replace")
            raise OSError(f"{where}: {text}")
        if not (0 < picture.width <= _WIDTH_LIMIT and 0 < picture.height <= _HEIGHT_LIMIT):
            raise OSError(f"libplanar gave a picture of {picture.width} x {picture.height}")

        palette = bytearray()
        for entry in picture.palette:
            for level in entry:
                palette.append(level + (level >> 4) if self._four_bit_levels else level)
        indices = ctypes.string_at(picture.pixels, picture.width * picture.height)

        _set_mode(self, "P")
        self._size = (picture.width, picture.height)
        self.palette = ImagePalette.raw("RGB", bytes(palette))
        # pHYs order: pixels per unit across, then down.
        self.info["aspect"] = (picture.aspect_y or 1, picture.aspect_x or 1)
        self.info["warnings"] = _warning_texts(inspection)
        if self.info["warnings"]:
            warnings.warn(f"{where}: does not look sound: " + "; ".join(self.info["warnings"]),
                          PlanarWarning, stacklevel=2)
        self.tile = [("planar", (0, 0) + self._size, 0, (indices,))]


def _set_mode(image, mode):
    # Pillow 10.1 made `mode` a read-only property over `_mode`.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


def _accept_maki(prefix):
    """MAKI's magic: "MAKI01A" or "MAKI01B"."""
    return prefix[:6] == b"MAKI01" and prefix[6:7] in (b"A", b"B")


def _plugin(format_id, description, planar_format, extension, mime, four_bit_levels,
            accept=None):
    plugin = type(f"{format_id}ImageFile", (_PlanarImageFile,), {
        "format": format_id,
        "format_description": description,
        "_planar_format": planar_format,
        "_four_bit_levels": four_bit_levels,
    })
    # MAKI is told by its magic; only the file's name tells the other three, and _open sees it.
    Image.register_open(format_id, plugin, accept)
    Image.register_extension(format_id, extension)
    Image.register_mime(format_id, mime)
    return plugin


VhpImageFile = _plugin("VHP", "VHP picture", _VHP, ".vhp", "image/x-vhp", True)
MakiImageFile = _plugin("MAKI", "MAKI picture", _MAKI, ".mki", "image/x-mki", False,
                        _accept_maki)
KtyImageFile = _plugin("KTY", "KTY picture", _KTY, ".kty", "image/x-kty", True)
BlkImageFile = _plugin("BLK", "BLK picture", _BLK, ".blk", "image/x-blk", True)
