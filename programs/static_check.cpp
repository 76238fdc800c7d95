// Built and run when the build is configured: does a program linked with the static C library
// (and the flags of this build) start and use the heap and a stream here?
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  std::string text = "runs";
  void* block = std::malloc(4096);
  if (block == nullptr) return 1;
  std::free(block);
  std::printf("%s\n", text.c_str());
  return 0;
}
