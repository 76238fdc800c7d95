// murket: BLK pictures to DJP, BMP or PMT.
#include "blk/blk.h"
#include "front/driver.h"

namespace {

constexpr char kUsage[] =
    "MURKET v1.00\n"
    "usage: murket <COMMAND> <inputfile> <outputfile>\n"
    " <COMMAND> ... DJ505JC, TO_DJP or TO_BMP.\n";

}  // namespace

int main(int argc, char** argv) {
  const Program murket{
      .usage = kUsage, .load_picture = blk::load_picture, .output_buffer_size = 28672};
  return run_program(murket, argc, argv);
}
