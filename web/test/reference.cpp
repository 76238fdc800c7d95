// The reference the browser test compares the page with: one file inspected and decoded by
// the native library as the page does it, written to standard output as
//   ok FORMAT WIDTH HEIGHT ASPECT_X ASPECT_Y WARNINGS\n, then WARNINGS lines of warning text,
//   then 48 palette bytes (red, green, blue, at the levels a PNG carries) and WIDTH * HEIGHT
//   colour indices, top row first; or
//   error FORMAT MESSAGE\n   (FORMAT is "-" when no format was recognised).
// Exit status 0 in both cases; 2 when the file cannot be read.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "include/planar.h"

namespace {

// A 4-bit level v stored as v * 16 becomes v * 17 in a PNG, so 15 is full intensity; MAKI's
// levels are 8-bit already.
unsigned char png_level(planar_format format, unsigned char stored) {
  return format == PLANAR_MAKI ? stored : static_cast<unsigned char>(stored + (stored >> 4));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_reference FILE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "web_reference: cannot open %s\n", argv[1]);
    return 2;
  }
  std::vector<unsigned char> bytes;
  unsigned char block[65536];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return 2;

  // The name as the page gives it: the file's own name, without its folder.
  const char* name = argv[1];
  for (const char* p = argv[1]; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  planar_inspection inspection;
  int status = planar_inspect(PLANAR_UNKNOWN, bytes.data(), bytes.size(), name, &inspection);
  const planar_format format = inspection.format;
  const char* format_name = planar_format_name(format);
  auto picture = std::make_unique<planar_picture>();
  if (status == PLANAR_OK)
    status = planar_decode(format, bytes.data(), bytes.size(), picture.get());
  char text[256];
  if (status != 0) {
    const char* message = planar_status_text(status);
    if (status == PLANAR_ERROR_OTHER_KIND) {
      planar_warning_text(&inspection, PLANAR_WARNING_OTHER_KIND, text, sizeof text);
      message = text;
    }
    std::printf("error %s %s\n", format_name ? format_name : "-", message);
    return 0;
  }
  std::vector<std::string> warnings;
  for (unsigned bit = 1; bit != 0 && bit <= inspection.warnings; bit <<= 1) {
    if (planar_warning_text(&inspection, bit, text, sizeof text) > 0) warnings.emplace_back(text);
  }
  std::printf("ok %s %u %u %u %u %zu\n", format_name, picture->width, picture->height,
              picture->aspect_x, picture->aspect_y, warnings.size());
  for (const std::string& warning : warnings) std::printf("%s\n", warning.c_str());
  for (const auto& entry : picture->palette) {
    for (const unsigned char level : entry) std::putchar(png_level(format, level));
  }
  std::fwrite(picture->pixels, 1, std::size_t{picture->width} * picture->height, stdout);
  return std::fflush(stdout) == 0 ? 0 : 2;
}
