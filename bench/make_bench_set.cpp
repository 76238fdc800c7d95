// Writes the benchmark pictures into the folder named on the command line, one file each, and
// prints a line per file: the program that reads it, its name, its size and what it holds.
// bench/compare.py times every program on these.
#include <cstdio>
#include <string>

#include "bench/bench_set.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_bench_set DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  for (const BenchPicture& picture : bench_set()) {
    write_file(dir + "/" + picture.name, picture.file);
    std::printf("%s %s %zu %s\n", picture.program.c_str(), picture.name.c_str(),
                picture.file.size(), picture.note.c_str());
  }
  return 0;
}
