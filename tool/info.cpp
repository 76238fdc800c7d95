// planar info and planar thumbnail: one file at a time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tool/archive.h"
#include "tool/collection.h"
#include "tool/commands.h"
#include "tool/encode.h"

namespace tool {

namespace {

// The caller makes the name fit to print (shown_name, with ":member" for a picture in an archive);
// it is copied here as it is.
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

// The opening of a JSON object: "path" as text, and where the name is not UTF-8 (which the
// text cannot give back) also "path_bytes", its bytes in base64, so that a script can open the
// file; then the member's name, if any.
std::string json_place(const std::string& path, const std::string& member) {
  // The object is left open: callers append further members, each starting with its own comma, and
  // then the closing brace.
  std::string text = "{\"path\": " + json_string(path);
  // The two bytes 83 41 are not UTF-8, so they add "path_bytes" with "g0E=". Base64 has no quote
  // or backslash, so it needs no json_string.
  if (!is_utf8(path)) text += ", \"path_bytes\": \"" + base64(path) + "\"";
  if (!member.empty()) text += ", \"member\": " + json_string(member);
  return text;
}

std::string info_json(const std::string& path, planar_format format, const planar_picture& picture,
                      const FileFacts& facts) {
  std::string line = json_place(path, "") + ", \"format\": \"" + planar_format_name(format) +
                     "\", \"width\": " + std::to_string(picture.width) +
                     ", \"height\": " + std::to_string(picture.height) +
                     ", \"colours\": " + std::to_string(facts.colours) + ", \"aspect\": [" +
                     std::to_string(picture.aspect_x) + ", " + std::to_string(picture.aspect_y) +
                     "], \"palette\": [";
  // All 16 entries are written even when the colour count is 8, so a reader must not take the
  // array's length for that count. std::to_string turns each byte into a number, not a character.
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

namespace {

// One picture's line or JSON object; `member` is "" for a file.
struct InfoRun {
  const Options& options;
  // One buffer and one picture serve the whole run: each input overwrites the one before, so a
  // picture must be printed before the next is read.
  InputFile input;
  // Allocated without being cleared: the contents mean something only after decode_input has given
  // an empty reason.
  std::unique_ptr<planar_picture> picture = std::make_unique_for_overwrite<planar_picture>();
  // Goes to 1 at the first failure and is never set back, so a later success cannot hide it.
  // Skipped files and warnings leave it alone.
  int status = 0;
};

// With --json the failure is an object on standard output, in its turn among the pictures, so that
// a script meets it there; otherwise it is a line on standard error. An empty member means the
// file or archive as a whole.
void show_failure(InfoRun& run, const std::string& path, const std::string& member,
                  const std::string& reason) {
  run.status = 1;
  if (!run.options.json) {
    const std::string name = member.empty() ? shown_name(path) : shown_name(path) + ":" + member;
    std::fprintf(stderr, "planar: %s: %s\n", name.c_str(), reason.c_str());
    return;
  }
  const std::string line = json_place(path, member) + ", \"error\": " + json_string(reason) + "}\n";
  std::fputs(line.c_str(), stdout);
}

// Always on standard error, so that with --json standard output still holds nothing but objects.
void show_skipped(const InfoRun& run, const std::string& name, const std::string& reason) {
  if (run.options.verbose)
    std::fprintf(stderr, "planar: %s: skipped: %s\n", name.c_str(), reason.c_str());
}

// Decodes `run.input` (already read) and prints what it is.
void show_picture(InfoRun& run, const std::string& path, const std::string& member) {
  planar_format format = PLANAR_UNKNOWN;
  FileFacts facts;
  // A member goes by its own name: b.kty inside a.zip is decoded under the name b.kty, not a.zip.
  const std::string& name_for_format = member.empty() ? path : member;
  const std::string reason =
      decode_input(name_for_format, run.options.from, run.input, *run.picture, format, facts);
  if (!reason.empty()) return show_failure(run, path, member, reason);
  std::string line;
  if (run.options.json) {
    line = info_json(path, format, *run.picture, facts);
    // info_json knows no members, so the member is put in afterwards. It opens with exactly what
    // json_place gives for the path alone, so that text's length is the spot: for a.zip it is 16,
    // just before the comma of "format".
    if (!member.empty())
      line.insert(json_place(path, "").size(), ", \"member\": " + json_string(member));
  } else {
    const std::string name = member.empty() ? shown_name(path) : shown_name(path) + ":" + member;
    line = info_line(name, format, *run.picture, facts);
  }
  std::fputs(line.c_str(), stdout);
}

}  // namespace

int run_info(const Options& options) {
  // Checked before any input is expanded, so that an unknown character set ends the run with 2,
  // the status for a bad command line, and not with failures of single members.
  if (!options.name_charset.empty()) {
    if (std::string reason = check_charset(options.name_charset); !reason.empty()) {
      std::fprintf(stderr, "planar: %s\nTry 'planar --help'.\n", reason.c_str());
      return 2;
    }
  }
  InfoRun run{options, {}};
  const Expansion expansion = expand_inputs(options);
  for (const Entry& entry : expansion.entries) {
    const std::string& path = entry.path;
    switch (entry.kind) {
      case EntryKind::skipped:
        show_skipped(run, shown_name(path), entry.reason);
        break;
      case EntryKind::failed:
        show_failure(run, path, "", entry.reason);
        break;
      case EntryKind::picture: {
        const std::string reason =
            path == "-" ? finish_standard_input(expansion, run.input) : read_input(path, run.input);
        if (!reason.empty()) {
          show_failure(run, path, "", reason);
        } else {
          show_picture(run, path, "");
        }
        break;
      }
      case EntryKind::archive: {
        // The "listed" event stays unset, which makes read_archive read each picture itself, in
        // archive order and on this thread. That is what lets the handlers share "run" without a
        // lock.
        MemberEvents events;
        events.skipped = [&](const std::string& member, const std::string& reason) {
          show_skipped(run, member.empty() ? shown_name(path) : shown_name(path) + ":" + member,
                       reason);
        };
        events.failed = [&](const std::string& member, const std::string& reason) {
          show_failure(run, path, member, reason);
        };
        events.picture = [&](const std::string& member, const std::string&, InputFile& input) {
          // Takes the member's bytes without copying them; read_archive does not use its buffer
          // again after this call.
          std::swap(run.input, input);
          show_picture(run, path, member);
          // True asks for the next member, also after a picture that failed to decode; false would
          // end the archive here.
          return true;
        };
        read_archive(entry, expansion, options, events);
        break;
      }
    }
  }
  // Text may still sit in the stdio buffer, so a full disk can show only at this flush. Without it
  // the run could report success for output that was lost.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "planar: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return run.status;
}

// check_files has made sure of exactly two files and a size of at least 1, so both indexes are
// valid.
int run_thumbnail(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  InputFile input;
  const auto picture = std::make_unique_for_overwrite<planar_picture>();
  planar_format format = PLANAR_UNKNOWN;
  FileFacts facts;
  std::string reason = load_file(in, options.from, input, *picture, format, facts);
  std::vector<uint8_t> bytes;
  // Runs only if loading succeeded, since the picture is uninitialised until then. One "reason"
  // carries the first failure of either step to the message below.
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
