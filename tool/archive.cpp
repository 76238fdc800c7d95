// Archives through libarchive's read loop: open, next header until the end, each member's
// data as a stream, one code path for every format, and libarchive's own words when it fails.
//
// Names: libarchive converts a member's name into the character set of the current locale,
// and its LHA reader stops at a member whose name it cannot convert. So it is given a UTF-8
// locale of its own (C.UTF-8, set for this thread around every call with uselocale, whatever
// the user's locale is), and LHA's names are asked for as ISO-8859-1, which maps every byte to
// one character: they arrive unchanged. The other formats' readers give a name that is not
// marked as UTF-8 (zip's flag, pax headers, 7z's and Joliet's UTF-16) as its bytes. Every
// name is then taken as UTF-8 when it is valid UTF-8, and otherwise decoded here from
// --name-charset (for LHA, CP932 unless given: the code page its names were mostly written
// in), a byte that still cannot be decoded kept as %XX.
//
// On Windows libarchive has no iconv, and in the C locale of the process it keeps a name that
// carries no character set as its bytes (archive_entry_pathname), while a name marked as
// Unicode comes whole only as UTF-8 (archive_entry_pathname_utf8; the other form narrows it
// character by character, or not at all). Which kind a name is, it does not say: see
// windows_name.
//
// A named archive is read through the system's side (read_at), so its path never passes
// through libarchive's conversions either.
#include "tool/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/collection.h"
#include "tool/commands.h"
#include "tool/system.h"

namespace tool {

namespace {

constexpr std::size_t kBlockBytes = 1u << 16;
constexpr std::size_t kReadStep = 1u << 16;
const char* const kLhaDefaultCharset = "CP932";

bool starts_lha(const std::vector<uint8_t>& head) {
  return head.size() >= 7 && head[2] == '-' && head[3] == 'l' && head[6] == '-';
}

}  // namespace

struct ArchiveReader {
  archive* handle = nullptr;
  Utf8Locale names_locale;
  // A named archive: read at offsets through the system's side, so that its name never
  // passes through libarchive's own conversions.
  ReadableFile file;
  uint64_t offset = 0;
  bool byte_names = false;  // LHA: names as ISO-8859-1, decoded here from `charset`
  std::string charset;
  // Standard input: the bytes read to tell what it is, then the rest in blocks.
  const std::vector<uint8_t>* head = nullptr;
  bool head_given = false;
  std::vector<uint8_t> block;
  int64_t member_size = -1;  // the size the member's header gives, or -1
};

void ArchiveClose::operator()(ArchiveReader* reader) const {
  if (reader == nullptr) return;
  {
    const ThreadLocaleScope scope(reader->names_locale);
    if (reader->handle != nullptr) archive_read_free(reader->handle);
  }
  close_readable(reader->file);
  free_utf8_locale(reader->names_locale);
  delete reader;
}

namespace {

std::string error_of(archive* handle) {
  const char* text = archive_error_string(handle);
  if (text != nullptr && *text != '\0') return text;
  return "damaged archive";
}

la_ssize_t read_standard_input(archive* handle, void* data, const void** buffer) {
  ArchiveReader& reader = *static_cast<ArchiveReader*>(data);
  if (!reader.head_given) {
    reader.head_given = true;
    if (!reader.head->empty()) {
      *buffer = reader.head->data();
      return static_cast<la_ssize_t>(reader.head->size());
    }
  }
  reader.block.resize(kBlockBytes);
  const ReadResult got = read_stdin(reader.block.data(), reader.block.size());
  if (got.bytes < 0) archive_set_error(handle, got.error, "%s", std::strerror(got.error));
  *buffer = reader.block.data();
  return got.bytes;
}

la_ssize_t read_file(archive* handle, void* data, const void** buffer) {
  ArchiveReader& reader = *static_cast<ArchiveReader*>(data);
  reader.block.resize(kBlockBytes);
  const ReadResult got =
      read_at(reader.file, reader.block.data(), reader.block.size(), reader.offset);
  if (got.bytes < 0) {
    archive_set_error(handle, got.error, "%s", std::strerror(got.error));
  } else {
    reader.offset += static_cast<uint64_t>(got.bytes);
  }
  *buffer = reader.block.data();
  return got.bytes;
}

// Offsets past the end are the reader's to find out: the next read gives nothing.
la_int64_t seek_file(archive*, void* data, la_int64_t offset, int whence) {
  ArchiveReader& reader = *static_cast<ArchiveReader*>(data);
  const auto size = static_cast<la_int64_t>(reader.file.size);
  la_int64_t from = 0;
  if (whence == SEEK_CUR) from = static_cast<la_int64_t>(reader.offset);
  if (whence == SEEK_END) from = size;
  const la_int64_t to = from + offset;
  if (to < 0) return ARCHIVE_FATAL;
  reader.offset = static_cast<uint64_t>(to);
  return to;
}

la_int64_t skip_file(archive*, void* data, la_int64_t request) {
  ArchiveReader& reader = *static_cast<ArchiveReader*>(data);
  if (request <= 0) return 0;
  const uint64_t left = reader.file.size > reader.offset ? reader.file.size - reader.offset : 0;
  const la_int64_t skipped = std::min(request, static_cast<la_int64_t>(left));
  reader.offset += static_cast<uint64_t>(skipped);
  return skipped;
}

bool has_c1_controls(const char* utf8) {
  for (const auto* at = reinterpret_cast<const unsigned char*>(utf8); *at != 0; ++at) {
    if (at[0] == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F) return true;
  }
  return false;
}

// A member's name on Windows, from its two forms: the bytes when they are UTF-8 already, or
// when --name-charset says how to read them, or when the UTF-8 form shows C1 control
// characters (bytes 0x80 to 0x9F taken one by one, which no name marked as Unicode holds);
// else the UTF-8 form, which is all a marked name has (a name of Latin-1 bytes reads the
// same either way).
std::string windows_name(const char* bytes, const char* utf8, const std::string& charset) {
  if (bytes != nullptr &&
      (is_utf8(bytes) || !charset.empty() || utf8 == nullptr || has_c1_controls(utf8))) {
    return bytes;
  }
  return utf8 != nullptr ? utf8 : "";
}

// A name given as ISO-8859-1 in UTF-8 back to its bytes: every character is below U+0100.
std::string latin1_bytes(const char* text) {
  std::string bytes;
  for (const auto* at = reinterpret_cast<const unsigned char*>(text); *at != 0; ++at) {
    if (*at >= 0xC0 && (at[1] & 0xC0) == 0x80) {
      bytes += static_cast<char>(((at[0] & 0x1F) << 6) | (at[1] & 0x3F));
      ++at;
    } else {
      bytes += static_cast<char>(*at);
    }
  }
  return bytes;
}

}  // namespace

bool archives_supported() { return true; }

Archive open_archive(const std::string& path, const std::vector<uint8_t>& stdin_head,
                     const std::string& charset, std::string& error) {
  Archive reader(new ArchiveReader);
  reader->names_locale = make_utf8_locale();
  const ThreadLocaleScope scope(reader->names_locale);
  archive* handle = archive_read_new();
  if (handle == nullptr) {
    error = std::strerror(ENOMEM);
    return nullptr;
  }
  reader->handle = handle;
  archive_read_support_filter_gzip(handle);
  archive_read_support_filter_bzip2(handle);
  archive_read_support_filter_xz(handle);
  archive_read_support_filter_lzma(handle);
  archive_read_support_filter_zstd(handle);
  archive_read_support_format_zip(handle);
  archive_read_support_format_lha(handle);
  archive_read_support_format_tar(handle);
  archive_read_support_format_7zip(handle);
  archive_read_support_format_iso9660(handle);

  // LHA is told by its header before libarchive reads one, as the option must come first.
  std::vector<uint8_t> head = stdin_head;
  if (path != "-") {
    reader->file = open_readable(path, true);
    if (reader->file.handle == -1 || reader->file.error != 0) {
      error = std::strerror(reader->file.error);
      return nullptr;
    }
    head.assign(8, 0);
    const ReadResult got = read_at(reader->file, head.data(), head.size(), 0);
    head.resize(got.bytes > 0 ? static_cast<std::size_t>(got.bytes) : 0);
  }
  reader->charset = charset;
  if (starts_lha(head)) {
    reader->byte_names = true;
    if (charset.empty()) reader->charset = kLhaDefaultCharset;
    archive_read_set_format_option(handle, "lha", "hdrcharset", "ISO-8859-1");
  }

  int status = ARCHIVE_OK;
  if (path == "-") {
    reader->head = &stdin_head;
    status = archive_read_open(handle, reader.get(), nullptr, read_standard_input, nullptr);
  } else {
    archive_read_set_callback_data(handle, reader.get());
    archive_read_set_read_callback(handle, read_file);
    archive_read_set_seek_callback(handle, seek_file);
    archive_read_set_skip_callback(handle, skip_file);
    status = archive_read_open1(handle);
  }
  if (status != ARCHIVE_OK) {
    error = error_of(handle);
    return nullptr;
  }
  return reader;
}

Step next_member(ArchiveReader& reader, Member& member, std::string& error) {
  const ThreadLocaleScope scope(reader.names_locale);
  archive_entry* entry = nullptr;
  int status = ARCHIVE_RETRY;
  while (status == ARCHIVE_RETRY) status = archive_read_next_header(reader.handle, &entry);
  if (status == ARCHIVE_EOF) return Step::end;
  if (status == ARCHIVE_FATAL || entry == nullptr) {
    error = error_of(reader.handle);
    return Step::fatal;
  }
  const char* bytes = archive_entry_pathname(entry);
  const char* utf8 = archive_entry_pathname_utf8(entry);
  std::string name;
  if (archive_decodes_names()) {
    name = reader.byte_names ? latin1_bytes(utf8 != nullptr ? utf8 : "")
                             : windows_name(bytes, utf8, reader.charset);
  } else {
    const char* either = bytes != nullptr ? bytes : utf8 != nullptr ? utf8 : "";
    name = reader.byte_names ? latin1_bytes(either) : either;
  }
  member.name = decode_name(name, reader.charset);
  const mode_t type = archive_entry_filetype(entry);
  member.folder = type == AE_IFDIR;
  member.hard_link = archive_entry_hardlink(entry) != nullptr;
  member.regular = type == AE_IFREG && !member.hard_link;
  member.encrypted = archive_entry_is_data_encrypted(entry) != 0;
  reader.member_size = archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : -1;
  // ARCHIVE_WARN: the header was read with a remark (a name it could not convert, say), and
  // the member is there to be read.
  if (status == ARCHIVE_FAILED) {
    error = error_of(reader.handle);
    return Step::failed;
  }
  return Step::ok;
}

Step read_member(ArchiveReader& reader, InputFile& input, std::size_t upto, std::string& error) {
  const ThreadLocaleScope scope(reader.names_locale);
  upto = std::min(upto, kMaxInputBytes);
  // The size the header gives is taken for a start (one more byte finds the end), not for
  // the truth: a member whose size lies is read as far as its data goes.
  if (input.bytes.empty() && reader.member_size >= 0) {
    input.bytes.reserve(std::min(static_cast<std::size_t>(reader.member_size), upto) + 1);
  }
  for (;;) {
    const std::size_t have = input.bytes.size();
    if (have >= upto) break;
    std::size_t want = std::min(kReadStep, upto - have);
    if (input.bytes.capacity() > have) want = std::min(want, input.bytes.capacity() - have);
    input.bytes.resize(have + want);
    const la_ssize_t got = archive_read_data(reader.handle, input.bytes.data() + have, want);
    if (got == ARCHIVE_RETRY) {
      input.bytes.resize(have);
      continue;
    }
    if (got < 0) {
      input.bytes.resize(have);
      error = error_of(reader.handle);
      return got == ARCHIVE_FATAL ? Step::fatal : Step::failed;
    }
    input.bytes.resize(have + static_cast<std::size_t>(got));
    if (got == 0) return Step::ok;
  }
  if (input.bytes.size() == kMaxInputBytes) {
    uint8_t probe = 0;
    input.cut_short = archive_read_data(reader.handle, &probe, 1) == 1;
  }
  return Step::ok;
}

}  // namespace tool
