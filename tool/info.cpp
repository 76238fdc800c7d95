// planar info and planar thumbnail: one file at a time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tool/commands.h"
#include "tool/encode.h"

namespace tool {

namespace {

std::string info_line(const std::string& path, planar_format format, const planar_picture& picture,
                      const FileFacts& facts) {
  std::string line = path + ": " + planar_format_name(format) + ", " +
                     std::to_string(picture.width) + "x" + std::to_string(picture.height) + ", " +
                     std::to_string(facts.colours) + " colours, pixel aspect " +
                     std::to_string(picture.aspect_x) + ":" + std::to_string(picture.aspect_y);
  if (facts.warnings.empty()) return line + ", looks sound\n";
  line += ", does not look sound: ";
  for (std::size_t i = 0; i < facts.warnings.size(); ++i) {
    line += (i > 0 ? "; " : "") + facts.warnings[i];
  }
  return line + "\n";
}

// The opening of a JSON object and its "path" as text, and where the name is not UTF-8 (which the
// text cannot give back) also "path_bytes", its bytes in base64, so that a script can open the
// file.
std::string json_path(const std::string& path) {
  std::string fields = "{\"path\": " + json_string(path);
  if (!is_utf8(path)) fields += ", \"path_bytes\": \"" + base64(path) + "\"";
  return fields;
}

std::string info_json(const std::string& path, planar_format format, const planar_picture& picture,
                      const FileFacts& facts) {
  std::string line = json_path(path) + ", \"format\": \"" + planar_format_name(format) +
                     "\", \"width\": " + std::to_string(picture.width) +
                     ", \"height\": " + std::to_string(picture.height) +
                     ", \"colours\": " + std::to_string(facts.colours) + ", \"aspect\": [" +
                     std::to_string(picture.aspect_x) + ", " + std::to_string(picture.aspect_y) +
                     "], \"palette\": [";
  for (std::size_t i = 0; i < 16; ++i) {
    const unsigned char* entry = picture.palette[i];
    line += (i > 0 ? ", [" : "[") + std::to_string(entry[0]) + ", " + std::to_string(entry[1]) +
            ", " + std::to_string(entry[2]) + "]";
  }
  line += "], \"warnings\": [";
  for (std::size_t i = 0; i < facts.warnings.size(); ++i) {
    line += (i > 0 ? ", " : "") + json_string(facts.warnings[i]);
  }
  return line + "]}\n";
}

}  // namespace

int run_info(const Options& options) {
  InputFile input;
  const auto picture = std::make_unique_for_overwrite<planar_picture>();
  int status = 0;
  for (const std::string& path : options.files) {
    planar_format format = PLANAR_UNKNOWN;
    FileFacts facts;
    const std::string reason = load_file(path, options.from, input, *picture, format, facts);
    std::string line;
    if (!reason.empty()) {
      status = 1;
      if (!options.json) {
        std::fprintf(stderr, "planar: %s: %s\n", shown_name(path).c_str(), reason.c_str());
        continue;
      }
      line = json_path(path) + ", \"error\": " + json_string(reason) + "}\n";
    } else {
      line = options.json ? info_json(path, format, *picture, facts)
                          : info_line(shown_name(path), format, *picture, facts);
    }
    std::fputs(line.c_str(), stdout);
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "planar: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

int run_thumbnail(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  InputFile input;
  const auto picture = std::make_unique_for_overwrite<planar_picture>();
  planar_format format = PLANAR_UNKNOWN;
  FileFacts facts;
  std::string reason = load_file(in, options.from, input, *picture, format, facts);
  std::vector<uint8_t> bytes;
  if (reason.empty()) reason = encode_thumbnail(*picture, format, options.thumbnail_size, bytes);
  if (!reason.empty()) {
    std::fprintf(stderr, "planar: %s: %s\n", shown_name(in).c_str(), reason.c_str());
    return 1;
  }
  OutputRules rules;
  rules.device_allowed = true;  // the output is named: -o /dev/null is written directly
  Temporaries temporaries;
  reason = write_output(out, bytes, rules, temporaries, &input);
  if (!reason.empty()) {
    std::fprintf(stderr, "planar: %s: cannot write %s: %s\n", shown_name(in).c_str(),
                 out == "-" ? "standard output" : out.c_str(), reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tool
