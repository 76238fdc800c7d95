// Member names from old systems, made UTF-8 whatever the code page they were written in.
#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "tool/archive.h"
#include "tool/commands.h"

namespace tool {

namespace {

void append_escaped(std::string& out, unsigned char byte) {
  char escaped[4];
  std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
  out += escaped;
}

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Copies the UTF-8 of `text` into `out`, control characters as %XX.
void append_utf8(std::string& out, const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_control(byte)) {
      append_escaped(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
}

// Every valid UTF-8 sequence as it is, every other byte as %XX.
std::string escape_non_utf8(const std::string& bytes) {
  std::string out;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence(data + i, bytes.size() - i);
    if (length == 0) {
      append_escaped(out, data[i]);
      ++i;
    } else {
      append_utf8(out, bytes.data() + i, length);
      i += length;
    }
  }
  return out;
}

// Decodes with iconv as far as it goes; a byte it cannot take is kept as %XX and decoding
// starts again after it.
std::string decode_with(iconv_t convert, const std::string& bytes) {
  std::string out;
  char buffer[256];
  std::size_t at = 0;
  while (at < bytes.size()) {
    char* in = const_cast<char*>(bytes.data()) + at;
    std::size_t in_left = bytes.size() - at;
    char* written = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t done = ::iconv(convert, &in, &in_left, &written, &room);
    const int reason = errno;
    append_utf8(out, buffer, static_cast<std::size_t>(written - buffer));
    at = bytes.size() - in_left;
    if (done != static_cast<std::size_t>(-1)) break;
    if (reason == E2BIG) continue;
    append_escaped(out, static_cast<unsigned char>(bytes[at]));
    ++at;
    ::iconv(convert, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  }
  return out;
}

}  // namespace

std::string check_charset(const std::string& charset) {
  const iconv_t convert = ::iconv_open("UTF-8", charset.c_str());
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    return "unknown character set '" + charset +
           "' for --name-charset (try CP932, CP437, "
           "ISO-8859-1; iconv -l lists them)";
  }
  ::iconv_close(convert);
  return "";
}

std::string decode_name(const std::string& bytes, const std::string& charset) {
  if (is_utf8(bytes) || charset.empty()) return escape_non_utf8(bytes);
  const iconv_t convert = ::iconv_open("UTF-8", charset.c_str());
  if (convert == reinterpret_cast<iconv_t>(-1)) return escape_non_utf8(bytes);
  std::string out = decode_with(convert, bytes);
  ::iconv_close(convert);
  return out;
}

}  // namespace tool
