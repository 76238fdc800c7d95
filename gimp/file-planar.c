/* file-planar: a GIMP 2.10 file plug-in that opens and exports VHP, MAKI, KTY and BLK
 * pictures through libplanar.
 *
 * It only translates between GIMP's images and the library's pictures; all decoding, every
 * check of what a format can hold and its words are the library's (planar_decode, planar_fit,
 * planar_encode), so GIMP refuses what `planar convert -t FORMAT` refuses, and for the same
 * reason. Only the advice on how to make a picture fit is GIMP's own: its menus.
 *
 *   open    an indexed image with the picture's 16 colours (4-bit levels v shown as v x 17,
 *           MAKI's 8-bit levels as they are), one layer; a 640 x 200 picture, whose pixels
 *           are twice as tall as wide, gets a resolution of 144 pixels per inch across and 72
 *           down and the parasite "planar-aspect" ("1:2", a pixel's width to its height). A
 *           file that plainly is of another kind, or text, is refused (planar_inspect), as
 *           BLK and KTY have no magic and would decode it into noise.
 *   export  an indexed image of at most 16 colours (its visible layers merged); RGB and
 *           grayscale images are refused with the menu that makes them indexed. No dialog:
 *           a run from a script takes the same path as one from the menus.
 */
#include <libgimp/gimp.h>
#include <string.h>

#include "planar.h"

#define PLUG_IN_BINARY "file-planar"
#define ASPECT_PARASITE "planar-aspect"
#define TALL_ASPECT "1:2"
#define TALL_X_RESOLUTION 144.0
#define TALL_Y_RESOLUTION 72.0
#define PALETTE_ENTRIES 16
#define LEVEL_SHIFT 4    /* a 4-bit level v is stored as v x 16 */
#define LEVEL_STRETCH 17 /* and shown as v x 17, so 15 is 255 */

typedef struct {
  planar_format format;
  const char *title;     /* as the messages name the format */
  const char *load_name; /* the procedures */
  const char *save_name;
  const char *extension;
  const char *mime_type;
  const char *magic; /* GIMP's magic string, or NULL when only the name tells */
  const char *description;
} FormatEntry;

static const FormatEntry formats[] = {
    {PLANAR_VHP, "VHP", "file-vhp-load", "file-vhp-save", "vhp", "image/x-vhp", NULL,
     "VHP picture"},
    {PLANAR_MAKI, "MAKI", "file-mki-load", "file-mki-save", "mki", "image/x-mki", "0,string,MAKI01",
     "MAKI picture"},
    {PLANAR_KTY, "KTY", "file-kty-load", "file-kty-save", "kty", "image/x-kty", NULL,
     "KTY picture"},
    {PLANAR_BLK, "BLK", "file-blk-load", "file-blk-save", "blk", "image/x-blk", NULL,
     "BLK picture"},
};
#define FORMAT_COUNT (sizeof formats / sizeof formats[0])

static void query(void);
static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_STRING, "filename", "The name of the file to load"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };
  static const GimpParamDef load_return_vals[] = {
      {GIMP_PDB_IMAGE, "image", "Output image"},
  };
  static const GimpParamDef save_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_IMAGE, "image", "Input image"},
      {GIMP_PDB_DRAWABLE, "drawable", "Drawable to export (the visible layers are merged)"},
      {GIMP_PDB_STRING, "filename", "The name of the file to export the image in"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };
  for (size_t i = 0; i < FORMAT_COUNT; ++i) {
    const FormatEntry *f = &formats[i];
    gchar *load_blurb = g_strdup_printf("Loads %s files", f->description);
    gchar *load_help = g_strdup_printf(
        "Opens a %s file as an indexed image of 16 colours. A picture of 640 x 200 pixels, "
        "which are twice as tall as wide, gets a resolution of twice as many pixels per inch "
        "across as down and the parasite \"" ASPECT_PARASITE "\".",
        f->description);
    gchar *save_blurb = g_strdup_printf("Exports images as %s files", f->description);
    gchar *save_help = g_strdup_printf(
        "Exports an indexed image of at most 16 colours as a %s file, with the checks of what "
        "the format holds that planar convert makes. Takes no parameters beyond the file.",
        f->description);
    gimp_install_procedure(f->load_name, load_blurb, load_help, "The planar authors",
                           "The planar authors", "2026", f->description, NULL, GIMP_PLUGIN,
                           G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_return_vals), load_args,
                           load_return_vals);
    gimp_register_file_handler_mime(f->load_name, f->mime_type);
    if (f->magic != NULL)
      gimp_register_magic_load_handler(f->load_name, f->extension, "", f->magic);
    else
      gimp_register_load_handler(f->load_name, f->extension, "");

    /* Every image type, so that an RGB image reaches the plug-in and hears how to fit. */
    gimp_install_procedure(f->save_name, save_blurb, save_help, "The planar authors",
                           "The planar authors", "2026", f->description, "*", GIMP_PLUGIN,
                           G_N_ELEMENTS(save_args), 0, save_args, NULL);
    gimp_register_file_handler_mime(f->save_name, f->mime_type);
    gimp_register_save_handler(f->save_name, f->extension, "");
    g_free(load_blurb);
    g_free(load_help);
    g_free(save_blurb);
    g_free(save_help);
  }
}

static GQuark planar_error_quark(void) { return g_quark_from_static_string("file-planar-error"); }

/* Fails with "NAME: reason", as GIMP shows it beneath its own "Opening ... failed". */
static void fail(GError **error, const gchar *filename, const gchar *reason) {
  g_set_error(error, planar_error_quark(), 0, "%s: %s", gimp_filename_to_utf8(filename), reason);
}

static gint32 load_image(const FormatEntry *f, const gchar *filename, GError **error) {
  /* Mapped, not read: a BLK file may carry anything after its planes, and only the bytes the
     decoder reaches are ever paged in. */
  GMappedFile *file = g_mapped_file_new(filename, FALSE, error);
  if (file == NULL) return -1;
  planar_picture *picture = g_try_new(planar_picture, 1);
  if (picture == NULL) {
    g_mapped_file_unref(file);
    fail(error, filename, planar_status_text(PLANAR_ERROR_MEMORY));
    return -1;
  }
  const char *data = g_mapped_file_get_contents(file);
  const gsize size = g_mapped_file_get_length(file);
  /* BLK and KTY refuse no content, and VHP little: a file of another kind named as one of
     them would open as a picture of noise. One that plainly is another kind, or text, is
     refused; the lesser signs are said and the picture opens. */
  planar_inspection inspection;
  int status = planar_inspect(f->format, data, size, filename, &inspection);
  const unsigned refused = PLANAR_WARNING_OTHER_KIND | PLANAR_WARNING_TEXT;
  if (status == PLANAR_OK && (inspection.warnings & refused) != 0) {
    char text[160];
    planar_warning_text(&inspection,
                        (inspection.warnings & PLANAR_WARNING_OTHER_KIND) != 0
                            ? PLANAR_WARNING_OTHER_KIND
                            : PLANAR_WARNING_TEXT,
                        text, sizeof text);
    g_mapped_file_unref(file);
    fail(error, filename, text);
    g_free(picture);
    return -1;
  }
  if (status == PLANAR_OK) status = planar_decode(f->format, data, size, picture);
  g_mapped_file_unref(file);
  if (status != PLANAR_OK) {
    fail(error, filename, planar_status_text(status));
    g_free(picture);
    return -1;
  }
  for (unsigned bit = 1; bit != 0 && bit <= inspection.warnings; bit <<= 1) {
    if ((inspection.warnings & bit) == 0) continue;
    char text[160];
    planar_warning_text(&inspection, bit, text, sizeof text);
    g_message("%s: %s", gimp_filename_to_utf8(filename), text);
  }

  guchar colormap[PALETTE_ENTRIES * 3];
  for (int i = 0; i < PALETTE_ENTRIES; ++i)
    for (int c = 0; c < 3; ++c) {
      const unsigned char stored = picture->palette[i][c];
      colormap[3 * i + c] =
          f->format == PLANAR_MAKI ? stored : (guchar)((stored >> LEVEL_SHIFT) * LEVEL_STRETCH);
    }

  const gint width = (gint)picture->width, height = (gint)picture->height;
  const gint32 image = gimp_image_new(width, height, GIMP_INDEXED);
  gimp_image_set_filename(image, filename);
  gimp_image_set_colormap(image, colormap, PALETTE_ENTRIES);
  const gint32 layer = gimp_layer_new(image, "Background", width, height, GIMP_INDEXED_IMAGE, 100,
                                      gimp_image_get_default_new_layer_mode(image));
  gimp_image_insert_layer(image, layer, -1, 0);
  GeglBuffer *buffer = gimp_drawable_get_buffer(layer);
  gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, width, height), 0, gimp_drawable_get_format(layer),
                  picture->pixels, GEGL_AUTO_ROWSTRIDE);
  g_object_unref(buffer);

  if (picture->aspect_y == 2 * picture->aspect_x) {
    /* Pixels twice as tall as wide: GIMP shows the true shape with "Dot for Dot" off. */
    gimp_image_set_resolution(image, TALL_X_RESOLUTION, TALL_Y_RESOLUTION);
    GimpParasite *parasite = gimp_parasite_new(ASPECT_PARASITE, GIMP_PARASITE_PERSISTENT,
                                               sizeof TALL_ASPECT, TALL_ASPECT);
    gimp_image_attach_parasite(image, parasite);
    gimp_parasite_free(parasite);
  }
  g_free(picture);
  return image;
}

/* GIMP's words for making an image fit, after the library's words for what does not. */
static const gchar *advice_for(int misfit, planar_format format) {
  switch (misfit) {
    case PLANAR_MISFIT_SIZE:
      return format == PLANAR_VHP || format == PLANAR_KTY
                 ? "crop or scale it to one of these sizes (Image \342\206\222 Canvas Size, "
                   "Image \342\206\222 Scale Image)"
                 : "crop or scale it to 640 x 400 (Image \342\206\222 Canvas Size, Image "
                   "\342\206\222 Scale Image)";
    case PLANAR_MISFIT_COLOURS:
      return "reduce it to 16 colours: Image \342\206\222 Mode \342\206\222 RGB, then Image "
             "\342\206\222 Mode \342\206\222 Indexed with a maximum number of colours of 16";
    case PLANAR_MISFIT_KTY_COLOURS:
      return "change them to these in Colors \342\206\222 Map \342\206\222 Set Colormap, or "
             "convert with Image \342\206\222 Mode \342\206\222 Indexed and a custom palette "
             "of these eight";
    default:
      return NULL;
  }
}

/* The image's one layer, or its visible layers merged in a copy (`*copy`, deleted by the
   caller), as one layer of the image's size. -1 when nothing is visible. */
static gint32 layer_to_export(gint32 image, gint32 *copy) {
  *copy = -1;
  gint count = 0;
  gint *layers = gimp_image_get_layers(image, &count);
  const gint32 only = count == 1 ? layers[0] : -1;
  g_free(layers);
  gint x = 0, y = 0;
  if (only != -1) gimp_drawable_offsets(only, &x, &y);
  if (only != -1 && x == 0 && y == 0 && gimp_drawable_width(only) == gimp_image_width(image) &&
      gimp_drawable_height(only) == gimp_image_height(image))
    return only;
  *copy = gimp_image_duplicate(image);
  const gint32 merged = gimp_image_merge_visible_layers(*copy, GIMP_CLIP_TO_IMAGE);
  /* One visible layer is not merged, and keeps its own size and offsets. */
  if (merged != -1) gimp_layer_resize_to_image_size(merged);
  return merged;
}

static gboolean save_image(const FormatEntry *f, const gchar *filename, gint32 image,
                           GError **error) {
  const GimpImageBaseType mode = gimp_image_base_type(image);
  if (mode != GIMP_INDEXED) {
    gchar *reason = g_strdup_printf(
        "a %s file holds an indexed picture of at most 16 colours, and this image is %s; make "
        "it indexed with Image \342\206\222 Mode \342\206\222 Indexed, with a maximum number "
        "of colours of 16",
        f->title, mode == GIMP_RGB ? "RGB" : "grayscale");
    fail(error, filename, reason);
    g_free(reason);
    return FALSE;
  }

  gint32 copy = -1;
  const gint32 layer = layer_to_export(image, &copy);
  if (layer == -1) {
    if (copy != -1) gimp_image_delete(copy);
    fail(error, filename, "the image has no visible layer to export");
    return FALSE;
  }
  const gint width = gimp_drawable_width(layer), height = gimp_drawable_height(layer);
  gint colour_count = 0;
  guchar *colormap = gimp_image_get_colormap(image, &colour_count);
  /* Indices, and with an alpha channel a second byte each, which the formats have no room
     for: every pixel keeps its colour. */
  const Babl *format = gimp_drawable_get_format(layer);
  const gint bytes = babl_format_get_bytes_per_pixel(format);
  const gsize count = (gsize)width * (gsize)height;
  guchar *pixels = (width > 0 && height > 0 && count <= G_MAXSIZE / (gsize)bytes)
                       ? g_try_malloc(count * (gsize)bytes)
                       : NULL;
  guchar *indices = pixels != NULL ? g_try_malloc(count) : NULL;
  gboolean done = FALSE;
  gsize see_through = 0;
  planar_picture *picture = g_try_new(planar_picture, 1);
  if (pixels == NULL || indices == NULL || picture == NULL) {
    fail(error, filename, planar_status_text(PLANAR_ERROR_MEMORY));
    goto out;
  }
  GeglBuffer *buffer = gimp_drawable_get_buffer(layer);
  gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, format, pixels,
                  GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  for (gsize i = 0; i < count; ++i) {
    indices[i] = pixels[i * (gsize)bytes];
    if (bytes > 1 && pixels[i * (gsize)bytes + 1] != 255) ++see_through;
  }

  const planar_image source = {(unsigned)width, (unsigned)height, colormap,
                               colour_count > 0 ? (size_t)colour_count : 0, indices};
  planar_fit_report report;
  int status = planar_fit(f->format, &source, 0, picture, &report);
  if (status == PLANAR_ERROR_PICTURE) {
    const gchar *advice = advice_for(report.misfit, f->format);
    gchar *reason = advice != NULL ? g_strdup_printf("%s; %s", report.message, advice)
                                   : g_strdup(report.message);
    fail(error, filename, reason);
    g_free(reason);
    goto out;
  }
  if (status != PLANAR_OK) {
    fail(error, filename, planar_status_text(status));
    goto out;
  }
  for (unsigned i = 0; i < report.warning_count; ++i)
    g_message("%s: %s", gimp_filename_to_utf8(filename), report.warnings[i]);
  if (see_through > 0)
    g_message("%s: %" G_GSIZE_FORMAT
              " pixels are not opaque; the formats have no transparency, so each keeps its "
              "colour",
              gimp_filename_to_utf8(filename), see_through);

  unsigned char *data = NULL;
  size_t size = 0;
  status = planar_encode(f->format, picture, &data, &size);
  if (status != PLANAR_OK) {
    fail(error, filename, planar_status_text(status));
    goto out;
  }
  /* Written beside the file under another name and renamed over it: a failure leaves the
     old file or none, never part of a new one. */
  done = g_file_set_contents(filename, (const gchar *)data, (gssize)size, error);
  planar_free(data);

out:
  g_free(picture);
  g_free(indices);
  g_free(pixels);
  g_free(colormap);
  if (copy != -1) gimp_image_delete(copy);
  return done;
}

static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals) {
  static GimpParam values[2];
  GError *error = NULL;
  GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
  gegl_init(NULL, NULL);

  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;

  for (size_t i = 0; i < FORMAT_COUNT; ++i) {
    const FormatEntry *f = &formats[i];
    if (strcmp(name, f->load_name) == 0 && nparams >= 2) {
      const gint32 image = load_image(f, param[1].data.d_string, &error);
      if (image != -1) {
        *nreturn_vals = 2;
        values[1].type = GIMP_PDB_IMAGE;
        values[1].data.d_image = image;
        status = GIMP_PDB_SUCCESS;
      } else {
        status = GIMP_PDB_EXECUTION_ERROR;
      }
    } else if (strcmp(name, f->save_name) == 0 && nparams >= 4) {
      status = save_image(f, param[3].data.d_string, param[1].data.d_int32, &error)
                   ? GIMP_PDB_SUCCESS
                   : GIMP_PDB_EXECUTION_ERROR;
    }
  }

  if (status != GIMP_PDB_SUCCESS && error != NULL) {
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = error->message;
  }
  values[0].data.d_status = status;
}
