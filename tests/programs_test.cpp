// What the four programs share, run end to end: the usage texts, byte for byte, and what a
// full disk leaves behind.
#include <gtest/gtest.h>
#include <iconv.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

// The text in Shift_JIS (code page 932), as the programs print it.
std::string shift_jis(const std::string& utf8) {
  iconv_t convert = iconv_open("CP932", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string in = utf8;
  std::string out(in.size() * 2, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t from_left = in.size(), to_left = out.size();
  const std::size_t done = iconv(convert, &from, &from_left, &to, &to_left);
  iconv_close(convert);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible");
  out.resize(out.size() - to_left);
  return out;
}

struct Usage {
  std::string program;
  std::vector<std::string> lines;
};

std::vector<Usage> usages() {
  const std::vector<std::string> japanese = {
      "              DJ505JCはDJP生成で、640*200画像は640*400画像に変換",
      "              それ以外の場合は、ドット比の調整は行いません",
      " -a ......... DJ505JC以外でも 640*200画像を 640*400 に変換します",
  };
  std::vector<Usage> all = {
      {"rondix",
       {"rondix ver1.00", "usage: rondix [-a] <COMMAND> <inputfile> <outputfile>",
        " <COMMAND> .. DJ505JC, TO_DJP or TO_BMP."}},
      {"gavrel",
       {"gavrel ver1.00", "usage: gavrel [-a] <COMMAND> <inputfile> <outputfile>",
        " <COMMAND> .. DJ505JC, TO_DJP or TO_BMP."}},
      {"tesmar",
       {"tesmar ver1.00", "usage: tesmar <COMMAND> <inputfile> <outputfile>",
        " <COMMAND> ... DJ505JC, TO_DJP or TO_BMP."}},
      {"murket",
       {"MURKET v1.00", "usage: murket <COMMAND> <inputfile> <outputfile>",
        " <COMMAND> ... DJ505JC, TO_DJP or TO_BMP."}},
  };
  for (int i = 0; i < 2; ++i)
    all[i].lines.insert(all[i].lines.end(), japanese.begin(), japanese.end());
  return all;
}

// Each line ends in a line break, and an empty line follows the text; status 1.
TEST(Programs, UsageTextsByteForByte) {
  for (const Usage& usage : usages()) {
    if (!file_exists(program_path(usage.program))) continue;  // not built here
    std::string want;
    for (const std::string& line : usage.lines) want += shift_jis(line) + "\n";
    want += "\n";
    TempDir dir;
    for (const auto& args : {std::vector<std::string>{}, {"-"}, {"-?"}, {"-a", "-?", "TO_BMP"}}) {
      SCOPED_TRACE(usage.program + " with " + std::to_string(args.size()) + " words");
      const ProcessResult run =
          run_process(program_path(usage.program), usage.program, args, dir.path);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, want);
    }
  }
}

// A disk that fills up part way, here a limit on the file's size: the run says "Cannot
// write output." with status 1, and what was written before the failure stays in the file,
// the picture's first bytes. A limit inside the last output buffer fails only when that
// buffer is written out as the file is closed.
TEST(Programs, FullDiskKeepsWhatWasWritten) {
  struct Run {
    std::string program, example, command, output;
  };
  const Run runs[] = {{"murket", "testcard.blk", "TO_BMP", "out.bmp"},
                      {"gavrel", "testcard.kty", "TO_DJP", "out.djp"},
                      {"rondix", "testcard.vhp", "TO_PMT", "out.pmt"}};
  for (const Run& r : runs) {
    if (!file_exists(program_path(r.program))) continue;
    TempDir dir;
    write_file(dir / r.example, read_file(std::string(SOURCE_DIR) + "/examples/" + r.example));
    const std::string progress =
        r.program + " : (" + r.command + ") " + r.example + " -> " + r.output + "\n";
    ASSERT_EQ(
        run_process(program_path(r.program), r.program, {r.command, r.example, r.output}, dir.path)
            .status,
        0);
    const Bytes whole = read_file(dir / r.output);
    const long long size = static_cast<long long>(whole.size());
    for (const long long limit : {1LL, 100LL, size / 2, size - 100, size - 1, size}) {
      SCOPED_TRACE(r.program + ", limit " + std::to_string(limit) + " of " + std::to_string(size));
      std::remove((dir / r.output).c_str());
      RunOptions options;
      options.file_size_limit = limit;
      const ProcessResult run = run_process(program_path(r.program), r.program,
                                            {r.command, r.example, r.output}, dir.path, options);
      const bool fits = limit == size;
      EXPECT_EQ(run.status, fits ? 0 : 1);
      EXPECT_EQ(run.out, fits ? progress : progress + "Cannot write output.\n");
      const Bytes kept = read_file(dir / r.output);
      EXPECT_EQ(kept, Bytes(whole.begin(), whole.begin() + limit));
    }
  }
}

}  // namespace

namespace {

// Standard input from a pipe whose writer sends the example in pieces, pausing between
// them, as a slow process upstream would: each read may come back short before the end,
// and the picture must still be the one the file gives.
TEST(Programs, InputThroughASlowPipeGivesThePicture) {
  const std::pair<std::string, std::string> runs[] = {{"rondix", "testcard.vhp"},
                                                      {"tesmar", "testcard.mki"},
                                                      {"gavrel", "testcard.kty"},
                                                      {"murket", "testcard.blk"}};
  for (const auto& [program, example] : runs) {
    if (!file_exists(program_path(program))) continue;
    SCOPED_TRACE(program);
    TempDir dir;
    const Bytes file = read_file(std::string(SOURCE_DIR) + "/examples/" + example);
    write_file(dir / example, file);
    ASSERT_EQ(run_process(program_path(program), program, {"TO_BMP", example, "file.bmp"}, dir.path)
                  .status,
              0);
    RunOptions slow;
    slow.feed_input = true;
    slow.input = file;
    slow.piece_bytes = 2000;
    slow.pause_ms = 10;
    const ProcessResult run = run_process(program_path(program), program,
                                          {"TO_BMP", "/dev/stdin", "pipe.bmp"}, dir.path, slow);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, program + " : (TO_BMP) /dev/stdin -> pipe.bmp\n");
    EXPECT_TRUE(read_file(dir / "pipe.bmp") == read_file(dir / "file.bmp"));  // no dump of it
  }
}

}  // namespace
