// gavrel end to end: KTY files made by the test encoder or by hand, converted by the built
// program, and the output files compared pixel by pixel with the picture the format gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kty/kty.h"
#include "tests/support/files.h"
#include "tests/support/kty_encoder.h"
#include "tests/support/pictures.h"

namespace {

ProcessResult run_gavrel(const TempDir& dir, const std::vector<std::string>& args) {
  return run_process(program_path("gavrel"), "gavrel", args, dir.path);
}

// ---- The picture a file must give -------------------------------------------------------

const Bytes kPatternA = {0x12, 0x48, 0x9C};
const Bytes kPatternC = {0xE1, 0x73, 0x05};
const Bytes kPatternB = {0x5A, 0xC3, 0x96, 0xA5, 0x3C, 0x69};

// A different pattern for every tail position k, 255 bytes included.
Bytes varied_pattern(int k, std::size_t size) {
  Bytes pattern(size);
  for (std::size_t j = 0; j < size; ++j) pattern[j] = static_cast<uint8_t>(k * 37 + j * 101 + 13);
  return pattern;
}

// What the end of the file gives in place of every missing pattern byte.
Bytes ones(std::size_t size) { return Bytes(size, 0xFF); }

struct Expected {
  IndexedPicture picture;
  std::vector<uint8_t> covered = std::vector<uint8_t>(kKtyCells, 0);

  explicit Expected(int height) : picture(640, height) {}

  Expected& cover(int x0, int y0, int x1, int y1, int cell_rows, const Bytes& pattern) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        covered[static_cast<std::size_t>(y * kKtyColumns + x)] = 1;
        kty_paint_cell(picture, x, y, cell_rows, pattern);
      }
    }
    return *this;
  }
  Expected& cover(int x, int y, int cell_rows, const Bytes& pattern) {
    return cover(x, y, x, y, cell_rows, pattern);
  }

  // Paints every cell left uncovered with pattern_of(k) for the k-th of them, in grid order,
  // and returns the tail's bytes.
  Bytes tail(const std::function<Bytes(int k)>& pattern_of) {
    const int cell_rows = picture.height == 400 ? 4 : 2;
    Bytes bytes;
    int k = 0;
    for (int cell = 0; cell < kKtyCells; ++cell) {
      if (covered[static_cast<std::size_t>(cell)]) continue;
      const Bytes pattern = pattern_of(k++);
      kty_paint_cell(picture, cell % kKtyColumns, cell / kKtyColumns, cell_rows, pattern);
      bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    }
    return bytes;
  }
};

struct EdgeCase {
  std::string name;
  Bytes file;
  IndexedPicture expected;
};

// A file of groups and its expected picture, finished by a tail of varied patterns.
EdgeCase with_varied_tail(std::string name, KtyFile file, Expected expected) {
  const std::size_t size = expected.picture.height == 400 ? 6 : 3;
  file.raw(expected.tail([size](int k) { return varied_pattern(k, size); }));
  return {std::move(name), file.bytes, expected.picture};
}

// A file that ends where it stands: every uncovered cell gets the all-ones tail pattern.
EdgeCase ending_early(std::string name, KtyFile file, Expected expected) {
  const std::size_t size = expected.picture.height == 400 ? 6 : 3;
  expected.tail([size](int) { return ones(size); });
  return {std::move(name), file.bytes, expected.picture};
}

std::vector<EdgeCase> edge_cases() {
  std::vector<EdgeCase> cases;
  const auto& A = kPatternA;
  const auto& B = kPatternB;
  const auto& C = kPatternC;

  cases.push_back(ending_early("EmptyFile", {}, Expected(200)));
  cases.push_back(with_varied_tail("TailOnly", KtyFile{}.end(), Expected(200)));
  cases.push_back(with_varied_tail("Mode1LastGroupTakesSixByteTail",
                                   KtyFile{}.group(1, A).end().point(2, 3).end().end(),
                                   std::move(Expected(400).cover(2, 3, 4, A))));
  // Cell (1, 0) keeps its 2-row painting: rows 2 and 3 stay 0, as no tail pattern lands there.
  cases.push_back(with_varied_tail(
      "Mode0ThenMode2",
      KtyFile{}.group(0, A).end().point(1, 0).end().group(2, B).end().point(2, 0).end().end(),
      std::move(Expected(400).cover(1, 0, 2, A).cover(2, 0, 4, B))));
  cases.push_back(
      with_varied_tail("ModesUpTo254HaveSixBytePatterns",
                       KtyFile{}.group(254, B).row_run(kty_position(3, 3), 9).end().end().end(),
                       std::move(Expected(400).cover(3, 3, 9, 3, 4, B))));
  // 0xC0 is a column run (one more byte, y1); read as a row run it would cover nothing.
  cases.push_back(
      with_varied_tail("ColumnRunWithBits7And6",
                       KtyFile{}
                           .group(0, A)
                           .column_run(kty_position(5, 2), 6, 0xC0)
                           .row_run(kty_position(0, 10), 3)
                           .end()
                           .end()
                           .end(),
                       std::move(Expected(200).cover(5, 2, 5, 6, 2, A).cover(0, 10, 3, 10, 2, A))));
  cases.push_back(with_varied_tail("BackwardRectanglesCoverNothing",
                                   KtyFile{}
                                       .group(0, A)
                                       .rectangle(kty_position(10, 3), 5, 8)
                                       .rectangle(kty_position(3, 5), 4, 2)
                                       .rectangle(kty_position(0, 0), 1, 1)
                                       .end()
                                       .end()
                                       .end(),
                                   std::move(Expected(200).cover(0, 0, 1, 1, 2, A))));
  cases.push_back(with_varied_tail(
      "CellCoveredTwice",
      KtyFile{}.group(0, A).end().point(3, 3).end().group(0, C).end().point(3, 3).end().end(),
      std::move(Expected(200).cover(3, 3, 2, A).cover(3, 3, 2, C))));
  // Cell 4 shares its plane bytes with cell 5, painted before it; the tail paints every odd
  // cell after its even neighbour.
  cases.push_back(with_varied_tail(
      "EvenAndOddHalfBytes",
      KtyFile{}.group(0, A).end().point(5, 0).end().group(0, C).end().point(4, 0).end().end(),
      std::move(Expected(200).cover(5, 0, 2, A).cover(4, 0, 2, C))));
  cases.push_back(with_varied_tail("CellsOutsideTheGridSkipped",
                                   KtyFile{}
                                       .group(0, A)
                                       .rectangle(16000, 5, 120)
                                       .row_run(kty_position(150, 4), 200)
                                       .column_run(kty_position(7, 97), 120)
                                       .rectangle(kty_position(158, 98), 255, 255)
                                       .end()
                                       .point(160, 0)
                                       .point(0, 100)
                                       .point(200, 254)
                                       .end()
                                       .end(),
                                   std::move(Expected(200)
                                                 .cover(150, 4, 159, 4, 2, A)
                                                 .cover(7, 97, 7, 99, 2, A)
                                                 .cover(158, 98, 159, 99, 2, A))));

  // Each place where the file can end.
  cases.push_back(ending_early("EofAtModeByte", KtyFile{}.group(0, A).end().point(7, 7).end(),
                               std::move(Expected(200).cover(7, 7, 2, A))));
  cases.push_back(ending_early("EofInGroupPattern", KtyFile{}.raw({2, 0x12}), Expected(400)));
  {
    KtyFile file;
    Expected expected(200);
    file.end().raw(varied_pattern(0, 3)).raw({0x4C});
    expected.cover(0, 0, 2, varied_pattern(0, 3)).cover(1, 0, 2, {0x4C, 0xFF, 0xFF});
    cases.push_back(ending_early("EofInTailPattern", file, expected));
  }
  {
    KtyFile file;
    Expected expected(400);
    file.group(1, A).end().point(0, 0).end().end().raw({0x12, 0x34, 0x56, 0x78});
    expected.cover(0, 0, 4, A).cover(1, 0, 4, {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF});
    cases.push_back(ending_early("EofInSixByteTailPattern", file, expected));
  }
  cases.push_back(ending_early("EofAtRectangleFirstByte", KtyFile{}.group(0, A), Expected(200)));
  // s = 0x00FF: cell (95, 1); x1 = y1 = 255 reach past the grid's edges.
  cases.push_back(ending_early("EofAtRectangleSecondByte", KtyFile{}.group(0, A).raw({0x00}),
                               std::move(Expected(200).cover(95, 1, 159, 99, 2, A))));
  cases.push_back(ending_early("EofAtRowRunLastColumn", KtyFile{}.group(0, A).raw({0x40, 5}),
                               std::move(Expected(200).cover(5, 0, 159, 0, 2, A))));
  cases.push_back(ending_early("EofAtRectangleLastColumn", KtyFile{}.group(0, A).raw({0x00, 5}),
                               std::move(Expected(200).cover(5, 0, 159, 99, 2, A))));
  cases.push_back(ending_early("EofAtRectangleLastRow", KtyFile{}.group(0, A).raw({0x00, 5, 7}),
                               std::move(Expected(200).cover(5, 0, 7, 99, 2, A))));
  cases.push_back(ending_early("EofAtColumnRunLastRow", KtyFile{}.group(0, A).raw({0x80, 5}),
                               std::move(Expected(200).cover(5, 0, 5, 99, 2, A))));
  cases.push_back(ending_early("EofAtPointX", KtyFile{}.group(0, A).end().point(3, 4),
                               std::move(Expected(200).cover(3, 4, 2, A))));
  // The missing y is 255: cell (10, 255) lies outside the grid and is skipped.
  cases.push_back(ending_early("EofAtPointY", KtyFile{}.group(0, A).end().point(3, 4).raw({10}),
                               std::move(Expected(200).cover(3, 4, 2, A))));
  return cases;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class GavrelEdgeCase : public testing::TestWithParam<EdgeCase> {};

TEST_P(GavrelEdgeCase, GivesThePicture) {
  const EdgeCase& c = GetParam();
  TempDir dir;
  write_file(dir / "in.kty", c.file);
  const ProcessResult run = run_gavrel(dir, {"TO_DJP", "in.kty", "out.djp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "gavrel : (TO_DJP) in.kty -> out.djp\n");
  const DjpImage djp = parse_djp(read_file(dir / "out.djp"));
  EXPECT_EQ(djp.width, 640);
  ASSERT_EQ(djp.rows, c.expected.height);
  EXPECT_EQ(djp.palette, kty_palette());
  for (int y = 0; y < c.expected.height; ++y)
    for (int x = 0; x < 640; ++x)
      ASSERT_EQ(djp.pixels[static_cast<std::size_t>(y) * 640 + x], c.expected.at(x, y))
          << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Kty, GavrelEdgeCase, testing::ValuesIn(edge_cases()),
                         [](const testing::TestParamInfo<EdgeCase>& info) {
                           return info.param.name;
                         });

// ---- Output formats and line doubling ----------------------------------------------------

uint32_t le(const Bytes& file, std::size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | file.at(at + static_cast<std::size_t>(i));
  return value;
}

// Any of the three output files, reduced to its width, rows, palette, pixels top down and
// (for BMP and PMT) the fields that carry the aspect.
struct Output {
  int width = 0;
  int rows = 0;
  Palette palette{};
  Bytes pixels;
  uint32_t aspect_x = 0, aspect_y = 0;
};

Output read_output(const std::string& path) {
  const Bytes file = read_file(path);
  Output out;
  if (path.ends_with(".djp")) {
    const DjpImage djp = parse_djp(file);
    return {djp.width, djp.rows, djp.palette, djp.pixels};
  }
  if (path.ends_with(".pmt")) {
    if (file.size() < 832 || file[0] != 'P' || file[1] != 'm') throw std::runtime_error("not PMT");
    out.width = static_cast<int>(le(file, 4, 2));
    out.rows = static_cast<int>(le(file, 6, 2));
    out.aspect_x = le(file, 16, 2);
    out.aspect_y = le(file, 18, 2);
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) out.palette[i][c] = file[64 + 3 * i + c];
    out.pixels.assign(file.begin() + 832, file.end());
    return out;
  }
  if (file.size() < 118 || file[0] != 'B' || file[1] != 'M' || le(file, 28, 2) != 4)
    throw std::runtime_error("not a 4-bit BMP");
  out.width = static_cast<int>(le(file, 18, 4));
  out.rows = static_cast<int>(le(file, 22, 4));
  out.aspect_x = le(file, 38, 4);
  out.aspect_y = le(file, 42, 4);
  for (int i = 0; i < 16; ++i)
    out.palette[i] = {file[54 + 4 * i + 2], file[54 + 4 * i + 1], file[54 + 4 * i]};
  const std::size_t row_bytes = static_cast<std::size_t>(out.width) / 2;
  for (int y = out.rows - 1; y >= 0; --y) {
    for (std::size_t k = 0; k < row_bytes; ++k) {
      const uint8_t pair = file.at(118 + static_cast<std::size_t>(y) * row_bytes + k);
      out.pixels.push_back(pair >> 4);
      out.pixels.push_back(pair & 0x0F);
    }
  }
  return out;
}

struct FormatCase {
  int height;
  std::vector<std::string> words;  // the option and command
  std::string output;
  int rows;
  uint32_t aspect_x, aspect_y;  // BMP: pixels per metre; PMT: the aspect fields
};

TEST(Gavrel, ConvertsToEveryFormat) {
  const FormatCase cases[] = {
      {200, {"TO_DJP"}, "out.djp", 200, 0, 0},       {200, {"-a", "TO_DJP"}, "out.djp", 400, 0, 0},
      {200, {"DJ505JC"}, "out.djp", 400, 0, 0},      {200, {"DJ505JM"}, "out.djp", 400, 0, 0},
      {200, {"TO_BMP"}, "out.bmp", 200, 4000, 2000}, {200, {"-a", "TO_BMP"}, "out.bmp", 400, 0, 0},
      {200, {"TO_PMT"}, "out.pmt", 200, 1, 2},       {200, {"-a", "TO_PMT"}, "out.pmt", 400, 1, 1},
      {400, {"DJ505JC"}, "out.djp", 400, 0, 0},      {400, {"-a", "TO_BMP"}, "out.bmp", 400, 0, 0},
      {400, {"TO_PMT"}, "out.pmt", 400, 1, 1},
  };
  const IndexedPicture cards[] = {test_card(200, 8), test_card(400, 8)};
  for (const FormatCase& c : cases) {
    const IndexedPicture& card = cards[c.height == 200 ? 0 : 1];
    std::string words;
    for (const auto& w : c.words) words += w + " ";
    SCOPED_TRACE(std::to_string(c.height) + " rows, " + words);
    TempDir dir;
    write_file(dir / "card.kty", encode_kty(card));
    std::vector<std::string> args = c.words;
    args.insert(args.end(), {"card.kty", c.output});
    const ProcessResult run = run_gavrel(dir, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "gavrel : (" + c.words.back() + ") card.kty -> " + c.output + "\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"card.kty", c.output}));
    const Output out = read_output(dir / c.output);
    EXPECT_EQ(out.width, 640);
    ASSERT_EQ(out.rows, c.rows);
    EXPECT_EQ(out.palette, kty_palette());
    if (!c.output.ends_with(".djp")) {
      EXPECT_EQ(out.aspect_x, c.aspect_x);
      EXPECT_EQ(out.aspect_y, c.aspect_y);
    }
    ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(640) * c.rows);
    const int repeat = c.rows / card.height;
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < 640; ++x)
        ASSERT_EQ(out.pixels[static_cast<std::size_t>(y) * 640 + x], card.at(x, y / repeat))
            << x << "," << y;
  }
}

TEST(Gavrel, MissingInputIsReportedTwice) {
  TempDir dir;
  const ProcessResult run = run_gavrel(dir, {"-a", "TO_BMP", "nothing.kty", "out.bmp"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "gavrel : (TO_BMP) nothing.kty -> out.bmp\n"
            "[KTY-DECODER] Unable to open file nothing.kty\n"
            "Cannot decode file nothing.kty.\n");
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace

namespace {

// A read error and a file longer than any picture needs end the run with the driver's line
// alone; neither leaves an output file. The end of the file stays no error.
TEST(Gavrel, UnreadableOrEndlessInputCannotBeDecoded) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.kty");
  write_file(dir / "zeros.kty", Bytes(kty::kMaxInputBytes + 1, 0));  // a list that never ends
  for (const std::string input : {"folder.kty", "zeros.kty"}) {
    SCOPED_TRACE(input);
    const ProcessResult run = run_gavrel(dir, {"TO_BMP", input, "out.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "gavrel : (TO_BMP) " + input + " -> out.bmp\nCannot decode file " + input + ".\n");
    EXPECT_FALSE(file_exists(dir / "out.bmp"));
  }
}

}  // namespace
