/* libplanar: 16-colour planar pictures (VHP, MAKI, KTY, BLK) decoded from memory and encoded
 * into it.
 *
 * Plain C99, no global state: every call works only on what it is given, so calls on
 * different threads never meet. Memory in, memory out; the caller owns every struct. No call
 * reads outside [data, data + size) whatever the bytes, and none allocates more than a fixed
 * working state the input cannot enlarge.
 *
 * Status: every call that can fail returns 0 or a status; planar_status_text gives its text.
 * The numbers below are part of the interface and never change meaning.
 */
#ifndef PLANAR_H
#define PLANAR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define PLANAR_API
#elif defined(__GNUC__)
#define PLANAR_API __attribute__((visibility("default")))
#else
#define PLANAR_API
#endif

typedef enum planar_format { PLANAR_UNKNOWN = 0, PLANAR_VHP, PLANAR_MAKI, PLANAR_KTY, PLANAR_BLK } planar_format;

typedef struct planar_picture {
  unsigned width, height;           /* 640 x 400, or 640 x 200 */
  unsigned aspect_x, aspect_y;      /* 1 and 2 when pixels are twice as tall as wide, else 1 and 1 */
  unsigned char palette[16][3];     /* red, green, blue, as the decoder stores them */
  unsigned char pixels[640 * 400];  /* one colour index (0 to 15) per pixel, top row first */
} planar_picture;

/* Statuses. 1 to 15 come from the library itself, the others from one format's decoder or
   encoder; planar_status_text gives the decoder's own message for them. */
enum planar_status {
  PLANAR_OK = 0,
  PLANAR_ERROR_ARGUMENT = 1,      /* a NULL pointer with a non-zero size, or no picture */
  PLANAR_ERROR_FORMAT = 2,        /* not one of the four formats */
  PLANAR_ERROR_MEMORY = 3,        /* the fixed working state could not be had */
  PLANAR_ERROR_PICTURE = 4,       /* planar_encode: a picture the format cannot hold */
  PLANAR_ERROR_ENCODER = 5,       /* planar_encode: the encoder could not code the picture */
  PLANAR_ERROR_EMPTY = 6,         /* no bytes at all: an empty file is no picture */
  PLANAR_ERROR_OTHER_KIND = 7,    /* planar_inspect: plainly a file of another kind */

  PLANAR_ERROR_VHP_END_OF_FILE = 16,   /* "[VHP-DECODER] Unexpected end-of-file." */
  PLANAR_ERROR_VHP_UNKNOWN_BITS,       /* "[VHP-DECODER] unknown huffman bits" */
  PLANAR_ERROR_VHP_NOT_FOUND,          /* "[VHP-DECODER] painted pattern not found." */
  PLANAR_ERROR_VHP_ABNORMAL,           /* "[VHP-DECODER] Abnormal program termination." */
  PLANAR_ERROR_VHP_TOO_MANY_CODES,     /* "[VHP-DECODER] Too many pattern codes." */
  PLANAR_ERROR_VHP_MEMORY,             /* "[VHP-DECODER] Out of memory." */

  PLANAR_ERROR_MAKI_BAD_ID = 32,       /* "[MKI-DECODER] Bad ID" */
  PLANAR_ERROR_MAKI_TILE_SIZE,         /* "[MKI-DECODER] Unknown header. (Must be 'tile_size = 0')" */
  PLANAR_ERROR_MAKI_START_POSITION,    /* "[MKI-DECODER] Unknown header. (Bad 'start_position')" */
  PLANAR_ERROR_MAKI_PICTURE_SIZE,      /* "[MKI-DECODER] Unknown header.(Bad 'picture_size')" */
  PLANAR_ERROR_MAKI_FLAG_B,            /* "[MKI-DECODER] Abnormal data.(Bad 'flag-B')" */
  PLANAR_ERROR_MAKI_PIXEL_DATA,        /* "[MKI-DECODER] Abnormal data.(Bad 'Pixel-DATA')" */
  PLANAR_ERROR_MAKI_MEMORY,            /* "[MKI-DECODER] Out of memory." */

  PLANAR_ERROR_KTY_TOO_LARGE = 48      /* needs more bytes than any KTY picture can (4 MiB) */
};

/* Decodes `size` bytes at `data` as `format` into `picture`. 0, or a status whose text
   planar_status_text gives (PLANAR_ERROR_EMPTY for no bytes, whatever the format); after a
   failure the picture's contents are unspecified. */
PLANAR_API int planar_decode(planar_format format, const void *data, size_t size, planar_picture *picture);
/* Encodes `picture` as `format` into memory allocated with malloc: on success `*data` points
   at `*size` bytes that the caller frees with planar_free; on failure `*data` is NULL and
   `*size` 0. The picture is taken as planar_decode gives it: `width` x `height` indices, top
   row first, and the palette as the format's decoder stores it (4-bit levels v as v x 16 for
   VHP, KTY and BLK, 8-bit components for MAKI); the aspect fields are not read, as each format
   tells the pixels' shape by the height alone. PLANAR_ERROR_PICTURE when the format cannot
   hold it: a size other than 640 x 400 (or 640 x 200 for VHP and KTY), an index above 15,
   palette bytes that are not 4-bit levels (VHP, BLK), and for KTY an index above 7 or a used
   palette entry other than the fixed one. A VHP picture of indices 0 to 7 is written in the
   8-colour mode, and a palette whose entries in use equal a built-in one's is not written. */
PLANAR_API int planar_encode(planar_format format, const planar_picture *picture, unsigned char **data, size_t *size);
/* Making a picture fit a format before planar_encode, with the checks and the words of
   `planar convert -t vhp|mki|kty|blk`, for programs that write the formats from pictures of
   their own (an editor's indexed image, say). */
typedef struct planar_image {
  unsigned width, height;
  const unsigned char *colours; /* colour_count entries of red, green, blue, 8 bits each */
  size_t colour_count;          /* entries may repeat; unused ones are not looked at */
  const unsigned char *indices; /* width x height indices into colours, top row first */
} planar_image;

/* Flags of planar_fit. */
enum planar_fit_flags {
  PLANAR_FIT_NEAREST = 1,  /* colours that do not fit go to the nearest that do (KTY's eight,
                              else the 16 most used), with a warning, instead of a refusal */
  PLANAR_FIT_HALVE = 2,    /* a 640 x 400 image whose rows come in identical pairs becomes
                              640 x 200, pixels twice as tall as wide */
  PLANAR_FIT_NO_DOUBLE = 4 /* refuse a 640 x 200 image for MAKI and BLK, which hold 640 x 400
                              only, rather than write every row twice */
};

/* Which check refused an image. */
enum planar_misfit {
  PLANAR_FITS = 0,
  PLANAR_MISFIT_SIZE = 1,        /* not 640 x 400 (or 640 x 200 for VHP and KTY) */
  PLANAR_MISFIT_NO_DOUBLE = 2,   /* 640 x 200 for MAKI or BLK with PLANAR_FIT_NO_DOUBLE */
  PLANAR_MISFIT_PAIRED_ROWS = 3, /* PLANAR_FIT_HALVE, and two rows of a pair differ */
  PLANAR_MISFIT_COLOURS = 4,     /* more than 16 colours (at 4-bit levels for VHP and BLK) */
  PLANAR_MISFIT_KTY_COLOURS = 5  /* a colour other than KTY's fixed eight */
};

#define PLANAR_FIT_TEXT 256 /* bytes of each text of a planar_fit_report, its 0 included */
#define PLANAR_FIT_WARNINGS 2

typedef struct planar_fit_report {
  int misfit; /* a planar_misfit */
  /* What does not fit, "" when the image fits, for example "17 colours at 4-bit levels do
     not fit: a VHP picture has at most 16". It says nothing of how to make the image fit:
     that is the caller's to add in its own terms (`planar` names an option, an editor its
     menus), chosen by `misfit`. */
  char message[PLANAR_FIT_TEXT];
  /* Said of an image that fits: what PLANAR_FIT_NEAREST changed ("changed 256 pixels (4
     colours) to the nearest of the 16 most used"), then colours that were not at 4-bit
     levels ("1 colour is not at 4-bit levels (v x 17 or v x 16) and was rounded to the
     nearest, 100,50,7 to 102,51,0"). */
  unsigned warning_count;
  char warnings[PLANAR_FIT_WARNINGS][PLANAR_FIT_TEXT];
} planar_fit_report;

/* Makes `image` into the picture planar_encode takes for `format`: the palette as the format's
   decoder stores it (4-bit levels for VHP, KTY and BLK, where v x 17 and v x 16 both give v
   and other components are rounded with a warning; MAKI keeps 8-bit components), the
   colours' order kept where the format allows (a VHP picture of at most 8 colours has them
   moved to indices 0 to 7), and a 640 x 200 image given every row twice for MAKI and BLK.
   0 when the image fits; PLANAR_ERROR_PICTURE when it does not, with `report` saying why;
   PLANAR_ERROR_ARGUMENT for a NULL pointer, no colours or an index outside them;
   PLANAR_ERROR_FORMAT for PLANAR_UNKNOWN; PLANAR_ERROR_MEMORY. `report` may not be NULL and
   is always filled in; `picture` holds nothing of use unless the call gives 0. */
PLANAR_API int planar_fit(planar_format format, const planar_image *image, unsigned flags,
                          planar_picture *picture, planar_fit_report *report);
/* Frees what planar_encode allocated; NULL is allowed. */
PLANAR_API void planar_free(void *data);
/* The decoder's own message for a status (for example "[MKI-DECODER] Bad ID"), without a path.
   Never NULL; an unknown status gives "unknown status". */
PLANAR_API const char *planar_status_text(int status);
/* MAKI by its magic; the others by `name`'s extension (.vhp .mki .kty .blk, any case) when content
   cannot tell; PLANAR_UNKNOWN where neither tells. `name` may be NULL. */
PLANAR_API planar_format planar_detect(const void *data, size_t size, const char *name);
/* The format's short name: "vhp", "mki", "kty", "blk", or NULL for PLANAR_UNKNOWN and others. */
PLANAR_API const char *planar_format_name(planar_format format);
PLANAR_API const char *planar_version(void); /* "1.1.0" style */

/* What planar_inspect finds: signs that a file is not sound as the format it is read as. BLK
   and KTY refuse no content, and VHP little, so a file of another kind read as one of them
   still decodes, into noise; these are what a sound file of the format never has. Each is one
   bit of planar_inspection.warnings; planar_warning_text gives its text, shown here for a BLK
   file. */
enum planar_warning {
  PLANAR_WARNING_OTHER_KIND = 1 << 0,   /* "looks like a PNG picture, not BLK": another kind's
                                           magic (PNG, BMP, GIF, JPEG, zip, MAKI, DJP, PMT) */
  PLANAR_WARNING_TEXT = 1 << 1,         /* "starts with text" */
  PLANAR_WARNING_SIZE = 1 << 2,         /* BLK: "100 bytes long, where a BLK file is 128048 (what
                                           is missing is colour 0)", or "(the rest is ignored)" */
  PLANAR_WARNING_PALETTE_BITS = 1 << 3, /* BLK, VHP: "1 of the 48 palette bytes has its high bits
                                           set" */
  PLANAR_WARNING_HEADER_BITS = 1 << 4,  /* VHP: "header byte 0x89 has bits 3 to 7 set" */
  PLANAR_WARNING_OUTSIDE_GRID = 1 << 5, /* KTY: "2 of its rectangles and points reach outside the
                                           160 x 100 cell grid" */
  PLANAR_WARNING_ENDS_EARLY = 1 << 6,   /* KTY: "ends 3 bytes before the picture is complete";
                                           MAKI: "ends 3 bytes before the lengths in its header
                                           say (read as zeros)" */
  PLANAR_WARNING_TRAILING = 1 << 7,     /* KTY: "5 bytes after the end of the picture" */
  PLANAR_WARNING_SHORT_HEADER = 1 << 8  /* MAKI: "ends within the header and flag A" */
};

/* What planar_inspect tells about a file beyond its picture. The caller owns it; the texts are
   made from these fields. */
typedef struct planar_inspection {
  planar_format format;         /* the format it was read as: the one given, or the one told */
  unsigned colours;             /* 16, or 8 for KTY and for VHP pictures of three planes */
  unsigned warnings;            /* planar_warning bits; 0 when it looks sound */
  const char *other_kind;       /* with PLANAR_WARNING_OTHER_KIND: "a PNG picture" and the
                                   like (static text), else NULL */
  unsigned long long file_size; /* `size`. A caller that read only the start of a longer file
                                   sets the file's own length here before asking for texts */
  unsigned palette_bits;        /* palette bytes with high bits set, of 48 */
  unsigned header_byte;         /* VHP: the header byte */
  unsigned outside;             /* KTY: rectangles and points outside the grid */
  unsigned long long missing;   /* bytes short of what the picture needs; 0 when unknown */
  unsigned long long trailing;  /* KTY: bytes after the end of the picture */
} planar_inspection;

/* Looks at `size` bytes at `data` read as `format`, or, when `format` is PLANAR_UNKNOWN, as
   planar_detect tells it from the bytes and `name` (which may be NULL). Fills `inspection`
   and gives 0, or:
     PLANAR_ERROR_EMPTY       no bytes (whatever the format);
     PLANAR_ERROR_FORMAT      the format is not one of the four, or cannot be told;
     PLANAR_ERROR_OTHER_KIND  the format was told, not given, and the file is plainly of another
                              kind: another kind's magic at its start, in a file not sound as
                              the format either. `inspection` is filled; the text of its
                              PLANAR_WARNING_OTHER_KIND names the kind. A caller that gives the
                              format gets the same as a warning;
     PLANAR_ERROR_ARGUMENT    `inspection` is NULL, or `data` is NULL with a non-zero size.
   Reads only [data, data + size); allocates nothing. */
PLANAR_API int planar_inspect(planar_format format, const void *data, size_t size, const char *name,
                              planar_inspection *inspection);
/* Writes the text of `warning` (one planar_warning bit) for `inspection` into `text`, at most
   `size` bytes with the closing NUL, and gives the length of the whole text, as snprintf does
   (0, and "", for a bit that is not set). `text` may be NULL when `size` is 0. Texts are at
   most 128 bytes. */
PLANAR_API size_t planar_warning_text(const planar_inspection *inspection, unsigned warning,
                                      char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* PLANAR_H */
