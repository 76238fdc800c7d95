// The pictures every program is measured on: the test card and, per format, kinds of content
// that load each part of its decoder, made by the test encoders from seeded random content.
// A decoder tuned to one picture can be slow on another; this set is what users' folders
// hold in small.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "front/picture.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"

struct BenchPicture {
  std::string program;    // rondix, tesmar, gavrel or murket
  std::string name;       // file name, with the format's extension
  Bytes file;             // as the encoder wrote it
  IndexedPicture expect;  // the pixels the decoder must give (the palette is not compared)
  std::string note;       // what the encoder made of it, where it says
};

// The whole set, the same on every call.
std::vector<BenchPicture> bench_set();

using LoadPicture = int16_t (*)(Picture& picture, const char* path);

// Whether `load` decodes the file at `path`, which holds picture.file, into the pixels the
// encoder meant.
bool decodes_as_expected(const BenchPicture& picture, const char* path, LoadPicture load);
