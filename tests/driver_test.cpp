// The driver in-process, with stand-in decoders, so that tall pictures, decoder failures and
// missing memory can be staged. The command-line cases run through a real program in
// murket_test.cpp.
#include "front/driver.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "front/decode_error.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"

namespace {

// Runs the command-line driver inside the test process and checks its exit status, its standard
// output and the file it leaves. The load functions take a decoder's place: one gives a 200-row
// picture with pixels twice as tall as wide, the others return a failure or throw. The fixture
// holds a Program with the working decoder and an output path; a test swaps in the decoder or
// allocator it wants to fail, passes its command words through run and compares the outcome.
int16_t load_tall(Picture& picture, const char*) {
  store_into(test_card(200), picture);
  picture.aspect_x = 1;
  picture.aspect_y = 2;
  return 0;
}
int16_t load_refused(Picture&, const char*) { return -1; }
int16_t load_fatal(Picture&, const char*) { throw DecodeError("[XX] broken.\n\n"); }
int16_t load_starved(Picture&, const char*) { throw std::bad_alloc(); }
int16_t load_unopened(Picture&, const char* path) {
  throw DecodeError(std::string("[XX] Unable to open file ") + path + "\n", true);
}

struct DriverRun {
  int status;
  std::string out;
};

DriverRun run(Program program, std::vector<std::string> words) {
  // The program name comes first and counts in argc; the null pointer that ends argv does not. The
  // pointers lead into the strings of words, so words must not grow once they are taken.
  words.insert(words.begin(), "conv");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const int status = run_program(program, static_cast<int>(words.size()), argv.data());
  return {status, testing::internal::GetCapturedStdout()};
}

class DriverTest : public ::testing::Test {
 protected:
  Program program{.usage = "conv v1\nusage: conv <COMMAND> <inputfile> <outputfile>\n",
                  .load_picture = load_tall};
  TempDir dir;
  // Built from dir, so it has to stay declared after it: members are initialised in declaration
  // order.
  std::string out = dir / "out";
};

// The doubling request as the options and the command word leave it, seen in the rows of a
// 200-row picture with tall pixels.
TEST_F(DriverTest, LineDoublingFromOptionsAndCommand) {
  struct Case {
    std::vector<std::string> words;
    std::size_t size;
  };
  // One byte a pixel and 780 bytes besides: 128780 for 200 rows, 256780 for 400.
  const std::size_t single = 780 + 640 * 200, doubled = 780 + 640 * 400;
  // The last of several -a and -a- counts, -a- does not hold back the DJ505 commands, and other
  // characters after -a leave it on.
  const Case cases[] = {
      {{"TO_DJP", "in", out}, single},
      {{"-a", "TO_DJP", "in", out}, doubled},
      {{"-A", "TO_DJP", "in", out}, doubled},
      {{"-a-", "DJ505JC", "in", out}, doubled},
      {{"dj505jm", "in", out}, doubled},
      {{"-a", "-a-", "TO_DJP", "in", out}, single},
      {{"-a-", "-a", "TO_DJP", "in", out}, doubled},
      {{"-A?", "TO_DJP", "in", out}, doubled},
      {{"-ab", "TO_DJP", "in", out}, doubled},
  };
  for (const Case& c : cases) {
    const DriverRun r = run(program, c.words);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(out).size(), c.size) << c.words[0] << " " << c.words[1];
  }
}

TEST_F(DriverTest, DecoderFailures) {
  struct Case {
    LoadPicture load;
    std::string tail;
  };
  // The driver's own line follows a plain refusal and a DecodeError built with true; the message
  // of one built without it stands alone.
  const Case cases[] = {
      {load_refused, "Cannot decode file in.\n"},
      {load_fatal, "[XX] broken.\n\n"},
      {load_unopened, "[XX] Unable to open file in\nCannot decode file in.\n"},
  };
  for (const Case& c : cases) {
    program.load_picture = c.load;
    const DriverRun r = run(program, {"TO_BMP", "in", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "conv : (TO_BMP) in -> " + out + "\n" + c.tail);
    EXPECT_FALSE(file_exists(out));
  }
}

TEST_F(DriverTest, MissingMemory) {
  Program starved_planes = program;
  starved_planes.obtain_plane = [](std::size_t) -> void* { return nullptr; };
  DriverRun r = run(starved_planes, {"TO_PMT", "in", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "conv : (TO_PMT) in -> " + out + "\nNot enough memory for input-buffer.\n");

  // A bad_alloc out of the decoder has to end in the same message as a plane that could not be
  // had.
  Program starved_decoder = program;
  starved_decoder.load_picture = load_starved;
  r = run(starved_decoder, {"TO_PMT", "in", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "conv : (TO_PMT) in -> " + out + "\nNot enough memory for input-buffer.\n");

  Program starved_output = program;
  starved_output.obtain_output_buffer = [](std::size_t) -> void* { return nullptr; };
  r = run(starved_output, {"TO_PMT", "in", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "conv : (TO_PMT) in -> " + out + "\nNot enough memory for output-buffer.\n");
  // None of the three runs may create the file, so one check at the end covers them all.
  EXPECT_FALSE(file_exists(out));
}

}  // namespace
