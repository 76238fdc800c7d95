// gavrel: KTY pictures to DJP, BMP or PMT.
#include "kty/kty.h"
#include "front/driver.h"

namespace {

// The last four lines are Shift_JIS. They say: DJ505JC produces DJP and turns a 640*200
// picture into 640*400; otherwise the dot ratio is left alone; -a turns 640*200 pictures
// into 640*400 with the other commands too.
constexpr char kUsage[] =
    "gavrel ver1.00\n"
    "usage: gavrel [-a] <COMMAND> <inputfile> <outputfile>\n"
    " <COMMAND> .. DJ505JC, TO_DJP or TO_BMP.\n"
    "              DJ505JC\x82\xCD" "DJP\x90\xB6\x90\xAC\x82\xC5\x81" "A640*200\x89\xE6\x91\x9C\x82\xCD" "640*400\x89\xE6\x91\x9C\x82\xC9\x95\xCF\x8A\xB7\n"
    "              \x82\xBB\x82\xEA\x88\xC8\x8AO\x82\xCC\x8F\xEA\x8D\x87\x82\xCD\x81" "A\x83h\x83" "b\x83g\x94\xE4\x82\xCC\x92\xB2\x90\xAE\x82\xCD\x8Ds\x82\xA2\x82\xDC\x82\xB9\x82\xF1\n"
    " -a ......... DJ505JC\x88\xC8\x8AO\x82\xC5\x82\xE0 640*200\x89\xE6\x91\x9C\x82\xF0 640*400 \x82\xC9\x95\xCF\x8A\xB7\x82\xB5\x82\xDC\x82\xB7\n";

}  // namespace

int main(int argc, char** argv) {
  const Program gavrel{.usage = kUsage, .load_picture = kty::load_picture};
  return run_program(gavrel, argc, argv);
}
