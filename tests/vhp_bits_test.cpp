// The VHP bit reader and its two explicit prefix codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/vhp_decoding.h"
#include "tests/support/vhp_encoder.h"

namespace {

using vhp::CodeEntry;
using vhp_test::BitWriter;
using vhp_test::OpenDecoder;

std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const DecodeError& error) {
    return error.message;
  }
  return "(no failure)";
}

TEST(VhpBits, MostSignificantBitFirstThenEndOfFile) {
  OpenDecoder in({0xA5, 0x0F});
  const std::vector<int> expected = {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(vhp::read_bit(*in.d), expected[i]) << i;
  EXPECT_EQ(message_of([&] { vhp::read_bit(*in.d); }), "[VHP-DECODER] Unexpected end-of-file.\n");
}

TEST(VhpBits, ReadBitsAcrossBytesAndZeroWidth) {
  OpenDecoder in({0xA5, 0x0F, 0x80});
  EXPECT_EQ(vhp::read_bits(*in.d, 0), 0);  // consumes nothing
  EXPECT_EQ(vhp::read_bits(*in.d, 12), 0xA50);
  EXPECT_EQ(vhp::read_bits(*in.d, -3), 0);
  EXPECT_EQ(vhp::read_bits(*in.d, 5), 0b11111);
  EXPECT_EQ(vhp::read_bit(*in.d), 0);  // bit 6 of the third byte: nothing was skipped
}

// Lengths 3, 2, 2, 1 for a, b, c, d: the exchange sort yields d, c, b, a, where a stable
// sort would keep b before c. b and c share one code, so the order decides the symbol.
TEST(VhpCodes, ExchangeSortOrderDecidesBetweenDuplicateCodes) {
  vhp::CodeTable table{};
  table.entries[0] = {'a', 0b001, 3};
  table.entries[1] = {'b', 0b01, 2};
  table.entries[2] = {'c', 0b01, 2};
  table.entries[3] = {'d', 0b1, 1};
  table.count = 4;
  vhp::sort_codes(table);
  std::string order;
  for (int i = 0; i < 4; ++i) order += static_cast<char>(table.entries[i].value);
  EXPECT_EQ(order, "dcba");

  OpenDecoder in({0b01100100});
  in.d->code_table = table;
  EXPECT_EQ(vhp::decode_symbol(*in.d), 'c');  // bits 0 1
  EXPECT_EQ(vhp::decode_symbol(*in.d), 'd');  // bit 1
  EXPECT_EQ(vhp::decode_symbol(*in.d), 'a');  // bits 0 0 1
}

// The order the plain exchange sort gives, pass by pass to the end, for tables of random
// lengths: few lengths or many, short tables and full ones, and a hand-made length past the
// 4-bit field.
TEST(VhpCodes, SortMakesTheExchangeSortsOrder) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    vhp::CodeTable table{};
    table.count = static_cast<uint16_t>(round == 0 ? 1024 : 2 + random() % 1023);
    const int lengths = 1 + round % 16;
    for (int k = 0; k < table.count; ++k) {
      table.entries[k].value = static_cast<uint16_t>(k);
      table.entries[k].length = static_cast<uint16_t>(random() % lengths);
    }
    if (round == 39) table.entries[5].length = 40;
    std::vector<CodeEntry> expected(table.entries.begin(), table.entries.begin() + table.count);
    for (std::size_t i = 0; i + 1 < expected.size(); ++i)
      for (std::size_t j = i + 1; j < expected.size(); ++j)
        if (expected[j].length < expected[i].length) std::swap(expected[i], expected[j]);
    vhp::sort_codes(table);
    for (int k = 0; k < table.count; ++k)
      ASSERT_EQ(table.entries[k].value, expected[k].value) << "round " << round << " entry " << k;
  }
}

struct MatchCase {
  const char* name;
  std::vector<CodeEntry> entries;
  Bytes input;
  std::vector<uint16_t> symbols;  // decoded in turn
};

TEST(VhpCodes, FirstMatchInTableOrder) {
  const std::vector<MatchCase> cases = {
      // A shorter code that prefixes a longer one always wins; the longer never decodes.
      {"prefix wins", {{7, 0b0, 1}, {8, 0b00, 2}, {9, 0b1, 1}}, {0b00100000}, {7, 7, 9, 7}},
      // Leading zero bits count: code 1 of length 3 is the bits 0 0 1.
      {"leading zeros", {{5, 0b1, 3}, {6, 0b1, 1}}, {0b00110000}, {5, 6}},
      // A length-0 entry reads no bits and never matches.
      {"length zero", {{3, 0, 0}, {4, 0b0, 1}, {5, 0b1, 1}}, {0b01000000}, {4, 5, 4}},
      // Equal codes of equal length: the first after sorting. Moving the short entry to the
      // front puts the second of the pair ahead of the first.
      {"duplicates", {{1, 0b11, 2}, {2, 0b11, 2}, {3, 0b0, 1}}, {0b11000000}, {2, 3, 3}},
      // Two one-bit codes: the bit itself.
      {"two codes", {{0, 0b0, 1}, {1, 0b1, 1}}, {0b10100000}, {1, 0, 1, 0}},
      // Codes longer than 11 bits that begin alike, beside a short one: 000000000001,
      // 0000000000001, then 1.
      {"long codes",
       {{7, 0b1, 1}, {9, 0b1, 13}, {8, 0b1, 12}, {10, 0b1, 14}},
       {0x00, 0x10, 0x00, 0xC0},
       {8, 9, 7}},
  };
  for (const MatchCase& c : cases) {
    OpenDecoder in(c.input);
    for (std::size_t i = 0; i < c.entries.size(); ++i) in.d->code_table.entries[i] = c.entries[i];
    in.d->code_table.count = static_cast<uint16_t>(c.entries.size());
    vhp::sort_codes(in.d->code_table);
    for (std::size_t i = 0; i < c.symbols.size(); ++i)
      EXPECT_EQ(vhp::decode_symbol(*in.d), c.symbols[i]) << c.name << " symbol " << i;
  }
}

TEST(VhpCodes, GivesUpAfterSeventeenBits) {
  // Entries past the count never take part, even when they would match.
  OpenDecoder in({0x00, 0x00, 0x7F});
  in.d->code_table.entries[0] = {1, 0b1, 15};
  in.d->code_table.entries[1] = {2, 0, 1};
  in.d->code_table.count = 1;
  EXPECT_EQ(message_of([&] { vhp::decode_symbol(*in.d); }), "[VHP-DECODER] unknown huffman bits\n");
  // 17 bits went: two bytes and the first bit of the third, whose other seven remain.
  EXPECT_EQ(vhp::read_bits(*in.d, 7), 0x7F);
  EXPECT_EQ(message_of([&] { vhp::read_bit(*in.d); }), "[VHP-DECODER] Unexpected end-of-file.\n");
}

TEST(VhpCodes, MaskCodeIsSixteenLengthsThenTheCodes) {
  BitWriter w;
  for (int v = 0; v < 16; ++v) w.put(v < 2 ? 1 : 0, 4);  // values 0 and 1 get one bit
  w.put(0, 1);                                           // code of value 0
  w.put(1, 1);                                           // code of value 1
  w.put(0b0110, 4);
  OpenDecoder in(w.bytes());
  vhp::read_mask_code(*in.d);
  EXPECT_EQ(in.d->code_table.count, 16);
  EXPECT_EQ(vhp::decode_symbol(*in.d), 0);
  EXPECT_EQ(vhp::decode_symbol(*in.d), 1);
  EXPECT_EQ(vhp::decode_symbol(*in.d), 1);
  EXPECT_EQ(vhp::decode_symbol(*in.d), 0);
}

TEST(VhpCodes, PatternCodeListEndsAtValueZeroAfterTheFirstEntry) {
  for (const bool four_planes : {true, false}) {
    const int width = four_planes ? 10 : 9;
    BitWriter w;
    w.put(0, width);  // first entry: symbol 0, length 1, code 0
    w.put(1, 4);
    w.put(0, 1);
    w.put(0x02F, width);  // second entry: length 2, code 3
    w.put(2, 4);
    w.put(3, 2);
    w.put(0, width);  // the end: no length, no code follows
    w.put(0b011, 3);  // symbols: 0, then 0x02F
    OpenDecoder in(w.bytes(), 200, four_planes);
    in.d->code_table.entries[700] = {9, 9, 9};  // stale entries are cleared
    vhp::read_pattern_code(*in.d);
    EXPECT_EQ(in.d->code_table.count, 2);
    EXPECT_EQ(in.d->code_table.entries[700].length, 0);
    EXPECT_EQ(vhp::decode_symbol(*in.d), 0);
    EXPECT_EQ(vhp::decode_symbol(*in.d), 0x02F);
  }
}

TEST(VhpCodes, PatternCodeListLongerThanTheTableIsRefused) {
  BitWriter w;
  for (int i = 0; i < 1024; ++i) {
    w.put(1 + i % 1000, 10);
    w.put(0, 4);
  }
  BitWriter full = w;
  full.put(0, 10);  // exactly 1024 entries: accepted
  OpenDecoder fits(full.bytes());
  vhp::read_pattern_code(*fits.d);
  EXPECT_EQ(fits.d->code_table.count, 1024);

  w.put(5, 10);  // a 1025th entry
  w.put(0, 4);
  w.put(0, 10);
  OpenDecoder in(w.bytes());
  EXPECT_EQ(message_of([&] { vhp::read_pattern_code(*in.d); }),
            "[VHP-DECODER] Too many pattern codes.\n");
}

}  // namespace

namespace {

void* no_memory(std::size_t) { return nullptr; }

TEST(VhpInput, NoStreamBufferIsOutOfMemory) {
  TempDir dir;
  write_file(dir / "in.vhp", {0x00});
  vhp::VhpDecoder d;
  EXPECT_EQ(message_of([&] { vhp::open_input(d, (dir / "in.vhp").c_str(), no_memory); }),
            "[VHP-DECODER] Out of memory.\n\n");
}

}  // namespace

namespace {

// Where the file ends inside or after a code: a code whose bits are all there decodes, even
// as the very last bits of the file; one cut short ends with end-of-file, and so does a
// search for an unknown code that runs out of bits before its 17th.
TEST(VhpCodes, EndOfFileAroundACode) {
  struct Case {
    const char* name;
    std::vector<CodeEntry> entries;
    Bytes input;
    std::vector<uint16_t> symbols;
    std::string failure;
  };
  const std::string eof = "[VHP-DECODER] Unexpected end-of-file.\n";
  const std::vector<Case> cases = {
      {"last bits of the file", {{4, 0b00000001, 8}}, {0x01}, {4}, eof},
      {"cut short", {{4, 0b1, 1}, {5, 0, 9}}, {0x00}, {}, eof},
      {"long code across bytes",
       {{6, 0b101010101010101, 15}, {7, 0b0, 1}},
       {0xAA, 0xAA},
       {6, 7},
       eof},
      {"unknown, short file", {{1, 0b1, 15}}, {0x00, 0x00}, {}, eof},
      {"unknown, 17 bits there",
       {{1, 0b1, 15}},
       {0x00, 0x00, 0x00},
       {},
       "[VHP-DECODER] unknown huffman bits\n"},
  };
  for (const Case& c : cases) {
    OpenDecoder in(c.input);
    for (std::size_t i = 0; i < c.entries.size(); ++i) in.d->code_table.entries[i] = c.entries[i];
    in.d->code_table.count = static_cast<uint16_t>(c.entries.size());
    vhp::sort_codes(in.d->code_table);
    for (const uint16_t symbol : c.symbols) EXPECT_EQ(vhp::decode_symbol(*in.d), symbol) << c.name;
    EXPECT_EQ(message_of([&] { vhp::decode_symbol(*in.d); }), c.failure) << c.name;
  }
}

}  // namespace
