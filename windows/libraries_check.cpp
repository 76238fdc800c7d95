// The libraries the Windows build makes from Debian's sources, linked statically and used
// once each, under Wine: libdeflate compresses and decompresses, libpng and zlib say their
// versions, and libarchive reads a zip, a tar.gz, .bz2, .xz and .zst, 7z, LHA and ISO 9660 as
// planar reads archives. Prints what each gives; exits 1 when any is missing.
#include <archive.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool deflate_round_trip() {
  const std::string text(10000, 'x');
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (compressor == nullptr || decompressor == nullptr) return false;
  std::vector<char> packed(libdeflate_zlib_compress_bound(compressor, text.size()));
  const std::size_t size =
      libdeflate_zlib_compress(compressor, text.data(), text.size(), packed.data(), packed.size());
  std::string back(text.size(), '\0');
  std::size_t got = 0;
  const bool same = size > 0 &&
                    libdeflate_zlib_decompress(decompressor, packed.data(), size, back.data(),
                                               back.size(), &got) == LIBDEFLATE_SUCCESS &&
                    back == text;
  libdeflate_free_compressor(compressor);
  libdeflate_free_decompressor(decompressor);
  return same;
}

}  // namespace

int main() {
  int missing = 0;
  const bool deflate = deflate_round_trip();
  std::printf("libdeflate %s: %s\n", LIBDEFLATE_VERSION_STRING, deflate ? "ok" : "FAILED");
  missing += !deflate;
  std::printf("libpng %s, zlib %s\n", png_get_libpng_ver(nullptr), zlibVersion());
  archive* reader = archive_read_new();
  struct Support {
    const char* name;
    int (*add)(archive*);
  } const supports[] = {
      {"zip", archive_read_support_format_zip},         {"tar", archive_read_support_format_tar},
      {"7z", archive_read_support_format_7zip},         {"lha", archive_read_support_format_lha},
      {"iso9660", archive_read_support_format_iso9660}, {"gzip", archive_read_support_filter_gzip},
      {"bzip2", archive_read_support_filter_bzip2},     {"xz", archive_read_support_filter_xz},
      {"zstd", archive_read_support_filter_zstd},
  };
  std::printf("%s:", archive_version_details());
  for (const Support& support : supports) {
    // ARCHIVE_WARN: the reader works through an outside program, which planar does not run.
    const bool built_in = support.add(reader) == ARCHIVE_OK;
    std::printf(" %s%s", support.name, built_in ? "" : " (MISSING)");
    missing += !built_in;
  }
  std::printf("\n");
  archive_read_free(reader);
  return missing == 0 ? 0 : 1;
}
