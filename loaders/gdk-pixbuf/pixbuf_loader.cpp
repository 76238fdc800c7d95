// gdk-pixbuf loader module of one of the four planar formats, over libplanar.
//
// gdk-pixbuf picks a module by the MIME type it guesses (from the name and the content) or by
// the module's signature, and then hands it bytes alone: no name, no type. VHP, KTY and BLK
// have no magic, so one module cannot tell them apart; this source is built once per format,
// with PLANAR_PIXBUF_FORMAT naming it, into libpixbufloader-planar-<format>.so. Only MAKI's
// module has a signature ("MAKI01" at offset 0); the others are found by MIME type only, so
// they never claim another program's file by its content.
//
// A picture is shown as planar's PNG shows it: 8-bit RGB (a pixbuf has no palette), 4-bit
// levels as v * 17, MAKI's as stored, and 640 x 200 pictures with every row twice, as
// gdk-pixbuf has no pixel aspect. The options x-planar-aspect ("1:2" or "1:1") and
// x-planar-format (the format's short name) say what the picture was.
//
// Both ways of loading end in one decode of the whole file: the formats are not made to be
// shown a part at a time (VHP and KTY paint across the whole picture, MAKI combines rows far
// apart), so incremental loading only gathers bytes until the loader is closed. Nothing here is
// global: every load has its own context, so the module is thread-safe.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gmodule.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "loaders/common/loader_picture.h"

#ifndef PLANAR_PIXBUF_FORMAT
#error "PLANAR_PIXBUF_FORMAT names the format this module loads (PLANAR_VHP, ...)"
#endif

namespace {

struct ModuleFormat {
  planar_format format;
  const char* name;  // gdk-pixbuf's name of the format, as planar names it
  const char* description;
  const char* mime_type;  // as desktop/planar.xml declares it
  const char* extension;
  // The library tells the formats by content and name; the module stands for a name with its
  // format's extension, so that MAKI's magic still decides as it does everywhere else.
  const char* detect_name;
};

constexpr ModuleFormat kFormats[] = {
    {PLANAR_VHP, "vhp", "VHP picture", "image/x-vhp", "vhp", "picture.vhp"},
    {PLANAR_MAKI, "mki", "MAKI picture", "image/x-mki", "mki", "picture.mki"},
    {PLANAR_KTY, "kty", "KTY picture", "image/x-kty", "kty", "picture.kty"},
    {PLANAR_BLK, "blk", "BLK picture", "image/x-blk", "blk", "picture.blk"},
};

constexpr const ModuleFormat& module_format() {
  for (const ModuleFormat& format : kFormats)
    if (format.format == PLANAR_PIXBUF_FORMAT) return format;
  throw "PLANAR_PIXBUF_FORMAT is not one of the four formats";  // a compile-time error
}
constexpr const ModuleFormat& kModule = module_format();

// The decoded picture as an RGB pixbuf with its options, or NULL and `error` set: the
// decoder's own message for a damaged file.
GdkPixbuf* picture_pixbuf(const loader::Decoded& decoded, GError** error) {
  if (decoded.status != PLANAR_OK) {
    const GdkPixbufError code = decoded.status == PLANAR_ERROR_MEMORY
                                    ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                    : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, planar_status_text(decoded.status));
    return nullptr;
  }
  const planar_picture& picture = *decoded.picture;
  const unsigned repeat = loader::row_repeat(picture);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(picture.width),
                                     static_cast<int>(picture.height * repeat));
  if (pixbuf == nullptr) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "not enough memory for the picture");
    return nullptr;
  }
  const auto palette = loader::display_palette(decoded.format, picture);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (unsigned y = 0; y < picture.height; ++y) {
    guchar* row = pixels + static_cast<std::size_t>(y * repeat) * stride;
    const unsigned char* indices = picture.pixels + static_cast<std::size_t>(y) * picture.width;
    for (unsigned x = 0; x < picture.width; ++x)
      std::memcpy(row + 3 * x, palette[indices[x] & 15].data(), 3);
    for (unsigned copy = 1; copy < repeat; ++copy)
      std::memcpy(row + static_cast<std::size_t>(copy) * stride, row, 3 * picture.width);
  }
  gdk_pixbuf_set_option(pixbuf, loader::kAspectKey, loader::aspect_text(picture));
  gdk_pixbuf_set_option(pixbuf, loader::kFormatKey, planar_format_name(decoded.format));
  return pixbuf;
}

// Whole-file loading: the file is read to its end or to the loaders' limit.
GdkPixbuf* load_file(FILE* file, GError** error) {
  GByteArray* bytes = g_byte_array_new();
  guint8 chunk[65536];
  std::size_t got;
  while (bytes->len < loader::kMaxInputBytes &&
         (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    g_byte_array_append(bytes, chunk,
                        static_cast<guint>(std::min(got, loader::kMaxInputBytes - bytes->len)));
  GdkPixbuf* pixbuf = nullptr;
  if (std::ferror(file)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "the file could not be read");
  } else {
    pixbuf = picture_pixbuf(loader::decode(bytes->data, bytes->len, kModule.detect_name), error);
  }
  g_byte_array_unref(bytes);
  return pixbuf;
}

// One incremental load: the host's callbacks and the bytes so far.
struct Load {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray* bytes;
};

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError**) {
  Load* load = g_new0(Load, 1);
  load->size_func = size_func;
  load->prepared_func = prepared_func;
  load->updated_func = updated_func;
  load->user_data = user_data;
  load->bytes = g_byte_array_new();
  return load;
}

gboolean load_increment(gpointer context, const guchar* data, guint size, GError**) {
  Load* load = static_cast<Load*>(context);
  const std::size_t room = loader::kMaxInputBytes - load->bytes->len;
  g_byte_array_append(load->bytes, data, static_cast<guint>(std::min<std::size_t>(size, room)));
  return TRUE;
}

// The whole picture at once: sized, prepared and updated in one step.
gboolean stop_load(gpointer context, GError** error) {
  Load* load = static_cast<Load*>(context);
  const loader::Decoded decoded =
      loader::decode(load->bytes->data, load->bytes->len, kModule.detect_name);
  gboolean done = FALSE;
  if (decoded.status == PLANAR_OK && load->size_func != nullptr) {
    // A host that asks only for the size (gdk_pixbuf_get_file_info) answers 0 here.
    int width = static_cast<int>(decoded.picture->width);
    int height = static_cast<int>(loader::display_height(*decoded.picture));
    load->size_func(&width, &height, load->user_data);
    if (width == 0 || height == 0) done = TRUE;
  }
  if (!done) {
    if (GdkPixbuf* pixbuf = picture_pixbuf(decoded, error)) {
      if (load->prepared_func != nullptr) load->prepared_func(pixbuf, nullptr, load->user_data);
      if (load->updated_func != nullptr)
        load->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                           gdk_pixbuf_get_height(pixbuf), load->user_data);
      g_object_unref(pixbuf);
      done = TRUE;
    }
  }
  g_byte_array_unref(load->bytes);
  g_free(load);
  return done;
}

// gdk-pixbuf's tables hold plain char pointers; it never writes through them.
gchar* text(const char* literal) { return const_cast<gchar*>(literal); }

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = load_file;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // Only MAKI has a magic number; a table with no entry lets content alone choose no other.
  static GdkPixbufModulePattern maki_signature[] = {
      {text("MAKI01"), nullptr, 100},
      {nullptr, nullptr, 0},
  };
  static GdkPixbufModulePattern no_signature[] = {{nullptr, nullptr, 0}};
  static gchar* mime_types[] = {text(kModule.mime_type), nullptr};
  static gchar* extensions[] = {text(kModule.extension), nullptr};
  info->name = text(kModule.name);
  info->signature = kModule.format == PLANAR_MAKI ? maki_signature : no_signature;
  info->description = text(kModule.description);
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = text("MIT");
}

}  // extern "C"
