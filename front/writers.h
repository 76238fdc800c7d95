// The three output formats. Every number in them is little-endian.
//
// DJP   offset 0  "DJ505J"            PMT   offset 0  "Pm", 4, 0
//       6  width (16)                       4  width, 6 rows in file, 8 origin_x,
//       8  rows in the file (16)            10 origin_y (doubled with the rows),
//       10 0 (16)                           12 pmt_extra, 14 0, 16 aspect x, 18 aspect y,
//       12 palette area, 768 bytes          20 0 (32), 24 forty zero bytes
//       780 one colour index per pixel      64 palette area, 768 bytes
//                                           832 one colour index per pixel
// The palette area is 256 entries of red, green, blue: the picture's 16, then zeros.
//
// BMP   a Windows bitmap, 16 colours, 4 bits per pixel, uncompressed, rows bottom-up, the
//       left pixel of each pair in the high nibble; pixels start at offset 118.
//
// Result of every writer: 0 written, 1 no memory for the output buffer, 2 the file was not
// created, 3 a write failed (the partial file stays). A picture that breaks the record's
// limits is refused with 3 before any file is created.
#pragma once

#include <cstdint>

#include "front/picture.h"
#include "front/sink.h"

enum WriterResult : int16_t {
  kWritten = 0,
  kNoOutputBuffer = 1,
  kNotCreated = 2,
  kWriteFailed = 3,
};

constexpr uint32_t kBmpPixelOffset = 118;
constexpr uint32_t kDjpPixelOffset = 780;
constexpr uint32_t kPmtPixelOffset = 832;

int16_t write_djp(Sink& sink, const Picture& picture, const char* path, int line_doubling);
int16_t write_bmp(Sink& sink, const Picture& picture, const char* path, int line_doubling);
int16_t write_pmt(Sink& sink, const Picture& picture, const char* path, int line_doubling);
