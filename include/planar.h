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
   planar_status_text gives; after a failure the picture's contents are unspecified. */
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

#ifdef __cplusplus
}
#endif

#endif /* PLANAR_H */
