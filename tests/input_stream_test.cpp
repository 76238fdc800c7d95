// The buffered input stream, and the VHP bit reader on top of it across many buffer fills.
#include "front/input_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/vhp_decoding.h"
#include "tests/support/vhp_encoder.h"

namespace {

Bytes random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// A buffer of 3 bytes is filled four times for 10 bytes; the end stays the end.
TEST(InputStream, BytesInOrderAcrossFillsThenEndOfFile) {
  TempDir dir;
  const Bytes bytes = random_bytes(10, 1);
  write_file(dir / "in", bytes);
  InputStream stream;
  ASSERT_TRUE(input_open(stream, (dir / "in").c_str()));
  ASSERT_TRUE(input_set_buffer(stream, 3));
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(input_byte(stream), bytes[i]) << i;
  EXPECT_EQ(input_byte(stream), EOF);
  EXPECT_EQ(input_byte(stream), EOF);
  EXPECT_EQ(input_buffered(stream), 0u);
}

// A pipe whose writer sends the bytes in small pieces with pauses between them: each read
// of the file may return less than the buffer, and only the writer's close is the end.
TEST(InputStream, PipeWrittenInSlowPiecesGivesEveryByte) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes bytes = random_bytes(30000, 3);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    for (std::size_t done = 0; done < bytes.size(); done += 1000) {
      out.write(reinterpret_cast<const char*>(bytes.data() + done), 1000);
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  InputStream stream;
  ASSERT_TRUE(input_open(stream, fifo.c_str()));
  ASSERT_TRUE(input_set_buffer(stream, 8192));
  Bytes got;
  for (int c = input_byte(stream); c != EOF; c = input_byte(stream))
    got.push_back(static_cast<uint8_t>(c));
  writer.join();
  EXPECT_EQ(got, bytes);
  EXPECT_FALSE(stream.failed);
}

// A folder opens but cannot be read: the stream ends at once and says it failed. The end of
// an ordinary file is no failure.
TEST(InputStream, ReadErrorIsToldFromTheEnd) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / "file", random_bytes(5, 4));
  for (const bool folder : {true, false}) {
    InputStream stream;
    ASSERT_TRUE(input_open(stream, (dir / (folder ? "folder" : "file")).c_str()));
    ASSERT_TRUE(input_set_buffer(stream, 4));
    while (input_byte(stream) != EOF) {
    }
    EXPECT_TRUE(stream.ended);
    EXPECT_EQ(stream.failed, folder);
  }
}

// Bits of every width and 4-bit symbols in turn over 20000 bytes: the bit reader takes words
// from the stream's buffer where it can and single bytes near each buffer's end, and gives
// exactly the file's bits, first bit highest, whichever way they came.
TEST(InputStream, BitReaderGivesTheFileBitsAcrossBufferFills) {
  vhp_test::BitWriter mask_code;
  for (int v = 0; v < 16; ++v) mask_code.put(4, 4);  // every value a 4-bit code: itself
  for (int v = 0; v < 16; ++v) mask_code.put(static_cast<uint32_t>(v), 4);
  Bytes file = mask_code.bytes();  // 16 bytes, so the data after it starts on a byte
  const Bytes data = random_bytes(20000, 2);
  file.insert(file.end(), data.begin(), data.end());

  vhp_test::OpenDecoder in(file);
  vhp::read_mask_code(*in.d);
  auto bit_at = [&data](std::size_t i) { return (data[i / 8] >> (7 - i % 8)) & 1; };
  auto expected = [&](std::size_t first, int count) {
    unsigned value = 0;
    for (int k = 0; k < count; ++k) value = value << 1 | bit_at(first + k);
    return value;
  };
  std::size_t position = 0;
  const std::size_t total_bits = data.size() * 8;
  for (int width = 1; position + 16 + 4 <= total_bits; width = width % 16 + 1) {
    ASSERT_EQ(vhp::read_bits(*in.d, width), expected(position, width)) << position;
    position += width;
    ASSERT_EQ(vhp::decode_symbol(*in.d), expected(position, 4)) << position;
    position += 4;
  }
  const int left = static_cast<int>(total_bits - position);
  EXPECT_EQ(vhp::read_bits(*in.d, left), expected(position, left) & 0xFFFF);
  EXPECT_THROW(vhp::read_bit(*in.d), DecodeError);
}

}  // namespace
