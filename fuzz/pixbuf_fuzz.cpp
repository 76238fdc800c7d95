// Fuzz target of a gdk-pixbuf loader module (built with the module's source, for the format
// PLANAR_PIXBUF_FORMAT names): any bytes through both of its read entries, the incremental
// one fed in pieces of 1, 7, 4096 and 13 bytes in turn, and the whole-file one. Each gives a
// 640 x 400 RGB pixbuf with its options or a GError of GDK_PIXBUF_ERROR with a message, and
// both give the same; anything else (a crash, a sanitizer report, a disagreement) is a finding.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

struct Seen {
  GdkPixbuf* pixbuf = nullptr;
  int updates = 0;
};

void prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  Seen* seen = static_cast<Seen*>(data);
  if (seen->pixbuf != nullptr) std::abort();  // prepared twice
  seen->pixbuf = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void updated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  Seen* seen = static_cast<Seen*>(data);
  if (pixbuf != seen->pixbuf || x != 0 || y != 0 || width != gdk_pixbuf_get_width(pixbuf) ||
      height != gdk_pixbuf_get_height(pixbuf))
    std::abort();
  ++seen->updates;
}

// A picture as the loaders give one, or a failure as they report one.
void check(GdkPixbuf* pixbuf, GError* error) {
  if ((pixbuf == nullptr) == (error == nullptr)) std::abort();
  if (error != nullptr) {
    if (error->domain != GDK_PIXBUF_ERROR || error->message == nullptr || !*error->message)
      std::abort();
    return;
  }
  if (gdk_pixbuf_get_width(pixbuf) != 640 || gdk_pixbuf_get_height(pixbuf) != 400 ||
      gdk_pixbuf_get_n_channels(pixbuf) != 3 || gdk_pixbuf_get_has_alpha(pixbuf) ||
      gdk_pixbuf_get_option(pixbuf, "x-planar-aspect") == nullptr ||
      gdk_pixbuf_get_option(pixbuf, "x-planar-format") == nullptr)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GdkPixbufModule module{};
  fill_vtable(&module);

  Seen seen;
  GError* error = nullptr;
  gpointer context = module.begin_load(nullptr, prepared, updated, &seen, &error);
  if (context == nullptr) std::abort();
  constexpr std::size_t kPieces[] = {1, 7, 4096, 13};
  for (std::size_t at = 0, turn = 0; at < size; ++turn) {
    const std::size_t piece = std::min(kPieces[turn % 4], size - at);
    if (!module.load_increment(context, data + at, static_cast<guint>(piece), &error))
      std::abort();  // bytes are only gathered until the end
    at += piece;
  }
  const bool loaded = module.stop_load(context, &error);
  if (loaded != (seen.pixbuf != nullptr) || (loaded && seen.updates != 1)) std::abort();
  check(seen.pixbuf, error);

  // The whole-file entry gives the same.
  if (size > 0) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file != nullptr) {
      GError* file_error = nullptr;
      GdkPixbuf* whole = module.load(file, &file_error);
      std::fclose(file);
      check(whole, file_error);
      if ((whole == nullptr) != (seen.pixbuf == nullptr)) std::abort();
      if (whole != nullptr) {
        const gsize length = gdk_pixbuf_get_byte_length(whole);
        if (length != gdk_pixbuf_get_byte_length(seen.pixbuf) ||
            std::memcmp(gdk_pixbuf_read_pixels(whole), gdk_pixbuf_read_pixels(seen.pixbuf),
                        length) != 0)
          std::abort();
        g_object_unref(whole);
      } else if (std::strcmp(file_error->message, error->message) != 0) {
        std::abort();
      }
      if (file_error != nullptr) g_error_free(file_error);
    }
  }
  if (seen.pixbuf != nullptr) g_object_unref(seen.pixbuf);
  if (error != nullptr) g_error_free(error);
  return 0;
}
