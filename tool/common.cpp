// Loading, naming and JSON text shared by the commands.
#include <cstdio>
#include <cstring>

#include "tool/commands.h"

namespace tool {

// The size is compared first, so an empty or short input gives false without a byte being read
// past its end.
bool is_png(const InputFile& input) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return input.bytes.size() >= sizeof kSignature &&
         std::memcmp(input.bytes.data(), kSignature, sizeof kSignature) == 0;
}

const char* finished_kind(const uint8_t* data, std::size_t size) {
  // Checks the length before it compares, so `data` is not read at all when `size` is 0.
  const auto starts_with = [&](const char* magic, std::size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
  };
  if (starts_with("\x89PNG\r\n\x1A\n", 8)) return "PNG";
  if (starts_with("DJ505J", 6)) return "DJP";
  // The length is passed by hand because this magic ends in a zero byte, which a string length
  // would leave out.
  if (starts_with("Pm\x04\x00", 4)) return "PMT";
  // "BM" is two letters that text starts with too: the reserved words are zero and the
  // header that follows the file header has one of the sizes bitmaps have.
  if (starts_with("BM", 2) && size >= 18) {
    // Little-endian, byte by byte, so neither alignment nor the machine's byte order matters. The
    // top byte is widened to unsigned first, since a value from 0x80 up shifted by 24 would not
    // fit an int. The last byte read below is data[17], hence the 18 asked for above.
    const uint32_t reserved =
        data[6] | data[7] << 8 | data[8] << 16 | static_cast<uint32_t>(data[9]) << 24;
    const uint32_t header =
        data[14] | data[15] << 8 | data[16] << 16 | static_cast<uint32_t>(data[17]) << 24;
    if (reserved == 0 && (header == 12 || header == 40 || header == 52 || header == 56 ||
                          header == 108 || header == 124)) {
      return "BMP";
    }
  }
  return nullptr;
}

namespace {

// Tells the format of an input already read, looks at its bytes and decodes it with
// `decode(format, data, size)` (a status of planar.h).
template <typename Decode>
std::string decode_with(const std::string& path, planar_format from, const InputFile& input,
                        planar_format& format, FileFacts& facts, Decode decode) {
  // `format` is set even when the input is refused further on, while `facts` is filled only once
  // decoding has succeeded.
  const uint8_t* data = input.bytes.data();
  const std::size_t size = input.bytes.size();
  // Standard input has no name to go by, so only its content can tell the format.
  const char* name = path == "-" ? nullptr : path.c_str();
  format = from != PLANAR_UNKNOWN ? from : planar_detect(data, size, name);
  if (format == PLANAR_UNKNOWN && is_png(input)) {
    return "a PNG picture: planar reads PNG only to write one of the four formats (convert -t "
           "vhp, mki, kty or blk)";
  }
  if (format == PLANAR_UNKNOWN) {
    return "cannot tell the format: no MAKI magic, and the name does not end in .vhp, .mki, "
           ".kty or .blk (name it with --from)";
  }
  // With --from the format is the user's word, and another kind's magic only a warning.
  planar_inspection inspection;
  // Inspection comes before decoding, so a refusal here leaves the caller's picture untouched.
  const int looked = planar_inspect(from, data, size, name, &inspection);
  if (looked == PLANAR_ERROR_OTHER_KIND) {
    // The first call, with no buffer, only measures the text; the second writes it. The extra byte
    // in its size is for the closing zero, which lands on the string's own: a text of 40
    // characters gets a buffer of 41.
    std::string text(planar_warning_text(&inspection, PLANAR_WARNING_OTHER_KIND, nullptr, 0), '\0');
    planar_warning_text(&inspection, PLANAR_WARNING_OTHER_KIND, text.data(), text.size() + 1);
    return text + " (give -f " + planar_format_name(format) + " to read it all the same)";
  }
  if (looked != PLANAR_OK) return planar_status_text(looked);
  if (const int status = decode(format, data, size); status != PLANAR_OK) {
    return planar_status_text(status);
  }
  // The inspection saw only the bytes that were kept, so the file's larger size must be put in
  // before the facts are made from it.
  if (input.cut_short && input.file_size > inspection.file_size)
    inspection.file_size = input.file_size;
  facts = facts_of(inspection);
  // This has to follow the assignment of `facts`, which would drop a warning added earlier.
  if (input.cut_short) {
    facts.warnings.push_back("longer than " + std::to_string(kMaxInputBytes >> 20) +
                             " MiB, more than any picture needs; only that much was read");
  }
  return "";
}

}  // namespace

std::string decode_input(const std::string& path, planar_format from, const InputFile& input,
                         planar_picture& picture, planar_format& format, FileFacts& facts) {
  return decode_with(path, from, input, format, facts,
                     [&](planar_format f, const uint8_t* data, std::size_t size) {
                       return planar_decode(f, data, size, &picture);
                     });
}

std::string load_file(const std::string& path, planar_format from, InputFile& input,
                      planar_picture& picture, planar_format& format, FileFacts& facts) {
  if (std::string reason = read_input(path, input); !reason.empty()) return reason;
  return decode_input(path, from, input, picture, format, facts);
}

std::string load_file(const std::string& path, planar_format from, InputFile& input,
                      planar_core::PlaneStore& planes, planar_format& format, FileFacts& facts) {
  if (std::string reason = read_input(path, input); !reason.empty()) return reason;
  return decode_input(path, from, input, planes, format, facts);
}

std::string decode_input(const std::string& path, planar_format from, const InputFile& input,
                         planar_core::PlaneStore& planes, planar_format& format, FileFacts& facts) {
  return decode_with(path, from, input, format, facts,
                     [&](planar_format f, const uint8_t* data, std::size_t size) {
                       return planar_core::decode_planes(f, data, size, planes);
                     });
}

std::string shown_name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string replace_extension(const std::string& input, const char* extension) {
  // Only a dot past the start of the last name counts: with ".png", "a.b/c" becomes "a.b/c.png",
  // "d/.vhp" becomes "d/.vhp.png" and "x.tar.vhp" becomes "x.tar.png". Inputs that differ only in
  // extension get the same path, so a caller has to settle who writes it.
  const std::size_t slash = input.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = input.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot != std::string::npos && dot > name) return input.substr(0, dot) + extension;
  return input + extension;
}

std::size_t utf8_sequence(const unsigned char* bytes, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char c = bytes[0];
  if (c < 0x80) return 1;
  // Lead byte, continuation bytes, no overlong or surrogate forms, nothing above U+10FFFF.
  std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (c > 0xF4) length = 0;
  // The length must be held against `size` before the loop reads the continuation bytes: E2 82 AC
  // gives 3, but the same start cut to two bytes gives 0.
  bool good = length > 0 && length <= size;
  for (std::size_t k = 1; good && k < length; ++k) good = (bytes[k] & 0xC0) == 0x80;
  if (good && length == 3) {
    // E0 followed by less than A0 would encode something below U+0800, which fits two bytes; ED
    // followed by A0 or more would be a surrogate.
    good = !(c == 0xE0 && bytes[1] < 0xA0) && !(c == 0xED && bytes[1] >= 0xA0);
  }
  if (good && length == 4) {
    // F0 followed by less than 90 would be below U+10000, and F4 followed by 90 or more lies above
    // U+10FFFF.
    good = !(c == 0xF0 && bytes[1] < 0x90) && !(c == 0xF4 && bytes[1] >= 0x90);
  }
  return good ? length : 0;
}

bool is_utf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence(bytes + i, text.size() - i);
    if (length == 0) return false;
    // At least 1 here, so the loop ends; an empty text passes as UTF-8.
    i += length;
  }
  return true;
}

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast keeps a byte from 0x80 up from turning negative and spilling ones over the group.
    // Bytes lacking at the end stay zero: "Ma" makes 0x4D6100, digits 19, 22 and 4, and so "TWE=".
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = utf8_sequence(bytes + i, size - i); length > 0) {
      // Copied whole, so a character of several bytes is never split.
      out.append(text, i, length);
      i += length;
    } else {
      // One replacement for each bad byte, then a fresh start at the next: E2 82 41 gives two of
      // them and "A", so a broken sequence does not swallow the valid text after it.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
  return out;
}

}  // namespace tool
