// Member names from old systems, made UTF-8 whatever the code page they were written in.
#include <cstdio>

#include "tool/archive.h"
#include "tool/commands.h"
#include "tool/system.h"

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

// Decodes as far as it goes; a byte it cannot take is kept as %XX and decoding
// starts again after it.
std::string decode_with(const TextDecoder& decoder, const std::string& bytes) {
  std::string out;
  char buffer[256];
  std::size_t at = 0;
  while (at < bytes.size()) {
    const char* in = bytes.data() + at;
    std::size_t in_left = bytes.size() - at;
    char* written = buffer;
    std::size_t room = sizeof buffer;
    const DecodeStop stop = decode_text(decoder, in, in_left, written, room);
    append_utf8(out, buffer, static_cast<std::size_t>(written - buffer));
    at = bytes.size() - in_left;
    if (stop == DecodeStop::done) break;
    if (stop == DecodeStop::output_full) continue;
    append_escaped(out, static_cast<unsigned char>(bytes[at]));
    ++at;
    reset_text_decoder(decoder);
  }
  return out;
}

}  // namespace

std::string check_charset(const std::string& charset) {
  TextDecoder decoder = open_text_decoder(charset);
  if (decoder.handle == nullptr) {
    return "unknown character set '" + charset + "' for --name-charset (try CP932, CP437, " +
           "ISO-8859-1; " + text_decoder_names_hint() + ")";
  }
  close_text_decoder(decoder);
  return "";
}

std::string decode_name(const std::string& bytes, const std::string& charset) {
  if (is_utf8(bytes) || charset.empty()) return escape_non_utf8(bytes);
  TextDecoder decoder = open_text_decoder(charset);
  if (decoder.handle == nullptr) return escape_non_utf8(bytes);
  std::string out = decode_with(decoder, bytes);
  close_text_decoder(decoder);
  return out;
}

}  // namespace tool
