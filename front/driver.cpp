/*
 * Runs one conversion from the command line to an exit status. Leading options are read first,
 * then a command word picks the writer and the doubling, and two paths name the input and output.
 * The program's decoder fills the planes and the chosen writer turns them into the output file. A
 * decoder can fail by throwing or by returning a negative value, and both ways can meet in
 * `loaded`. Once the planes are requested, every way out releases them.
 */
#include "front/driver.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "front/decode_error.h"
#include "front/writers.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

enum OutputFormat { kDjp = 1, kBmp = 2, kPmt = 3 };

struct Command {
  std::string_view word;
  OutputFormat format;
  bool forces_doubling;
};

// Searched in this order; a word matches only an entry it equals in full.
constexpr Command kCommands[] = {
    {"DJ505JC", kDjp, true}, {"DJ505JM", kDjp, true}, {"TO_DJP", kDjp, false},
    {"TO_BMP", kBmp, false}, {"TO_PMT", kPmt, false},
};

// Only ASCII letters are folded; bytes of 0x80 and above stay as they are.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int print_usage(const Program& program) {
  std::fputs(program.usage, stdout);
  std::fputs("\n", stdout);
  return kFailure;
}

int16_t write_picture(OutputFormat format, Sink& sink, const Picture& picture, const char* path,
                      int line_doubling) {
  switch (format) {
    case kDjp:
      return write_djp(sink, picture, path, line_doubling);
    case kBmp:
      return write_bmp(sink, picture, path, line_doubling);
    case kPmt:
      return write_pmt(sink, picture, path, line_doubling);
  }
  // Reached only by a value outside the three enumerators, each of which returns above.
  return kWriteFailed;
}

}  // namespace

int run_program(const Program& program, int argc, char** argv) {
  if (argc < 2) return print_usage(program);

  int line_doubling = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-') break;
    // One option per word: only the letter right after the "-" counts.
    const char letter = ascii_upper(word[1]);
    // A lone "-" has the terminator as its letter, so it shows the usage too.
    if (letter == '\0' || letter == '?') return print_usage(program);
    if (letter != 'A') {
      std::printf("Incorrect command-line option. : %s\n", word);
      return kFailure;
    }
    // "-A" and "-a" turn doubling on, "-A-" turns it off; when repeated, the last one counts.
    line_doubling = word[2] == '-' ? 0 : 1;
  }
  // Words after the third are ignored.
  if (argc - i < 3) {
    std::fputs("Too few command-line arguments.\n", stdout);
    return kFailure;
  }

  std::string command_word = argv[i];
  for (char& c : command_word) c = ascii_upper(c);
  const char* input_path = argv[i + 1];
  const char* output_path = argv[i + 2];

  const Command* command = nullptr;
  for (const Command& entry : kCommands) {
    if (command_word == entry.word) {
      command = &entry;
      break;
    }
  }
  if (command == nullptr) {
    std::printf("Bad '<FORMAT>' name. : %s\n", command_word.c_str());
    return kFailure;
  }
  // Applied after the options, so "-A-" has no effect on DJ505JC or DJ505JM.
  if (command->forces_doubling) line_doubling = 1;

  std::printf("%s : (%s) %s -> %s\n", argv[0], command_word.c_str(), input_path, output_path);

  Picture picture{};
  if (picture_alloc(picture, program.obtain_plane) != 0) {
    // A failed allocation can leave some planes attached, so they are released here as well.
    picture_free(picture);
    std::fputs("Not enough memory for input-buffer.\n", stdout);
    return kFailure;
  }

  int16_t loaded = 0;
  try {
    loaded = program.load_picture(picture, input_path);
  } catch (const DecodeError& error) {
    // This also clears the record, so when `loaded` becomes -1 the second picture_free below meets
    // only null planes.
    picture_free(picture);
    // Printed with fputs, not as a format, so a "%" in the message stays literal.
    std::fputs(error.message.c_str(), stdout);
    if (!error.cannot_decode) return kFailure;
    loaded = -1;
  } catch (const std::bad_alloc&) {
    // A decoder's working memory is input-side memory, like the planes.
    picture_free(picture);
    std::fputs("Not enough memory for input-buffer.\n", stdout);
    return kFailure;
  }
  if (loaded < 0) {
    picture_free(picture);
    std::printf("Cannot decode file %s.\n", input_path);
    return kFailure;
  }

  Sink sink;
  sink.buffer_size = program.output_buffer_size;
  sink.obtain_buffer = program.obtain_output_buffer;
  const int16_t written = write_picture(command->format, sink, picture, output_path, line_doubling);
  // The result is a plain code, so the planes can go before it is examined.
  picture_free(picture);

  switch (written) {
    case kWritten:
      return kSuccess;
    case kNoOutputBuffer:
      std::fputs("Not enough memory for output-buffer.\n", stdout);
      return kFailure;
    case kNotCreated:
      std::printf("Cannot create file %s\n", output_path);
      return kFailure;
    // Includes a picture outside the plane limits, which the writers refuse before opening the
    // file.
    default:
      std::fputs("Cannot write output.\n", stdout);
      return kFailure;
  }
}
