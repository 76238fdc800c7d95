// tesmar: MAKI pictures to DJP, BMP or PMT.
#include "front/driver.h"
#include "maki/maki.h"

namespace {

constexpr char kUsage[] =
    "tesmar ver1.00\n"
    "usage: tesmar <COMMAND> <inputfile> <outputfile>\n"
    " <COMMAND> ... DJ505JC, TO_DJP or TO_BMP.\n";

}  // namespace

int main(int argc, char** argv) {
  const Program tesmar{.usage = kUsage, .load_picture = maki::load_picture};
  return run_program(tesmar, argc, argv);
}
