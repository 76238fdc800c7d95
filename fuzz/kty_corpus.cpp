// Writes the KTY seed corpus into the folder named on the command line: encoder output of
// both heights, with and without groups, and short hand-made files that stop in each list.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/kty_encoder.h"
#include "tests/support/pictures.h"

int main(int argc, char** argv) {
  // Exactly one argument is needed; any other count ends with status 2 before a folder or file is
  // made.
  if (argc != 2) {
    std::fputs("usage: kty_corpus DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  auto put = [&](const std::string& name, const Bytes& bytes) {
    write_file(dir + "/" + name, bytes);
  };

  // Both picture heights the decoder gives, 200 and 400, are covered, with 8 colours, the most a
  // KTY picture has.
  put("card200", encode_kty(test_card(200, 8)));
  put("card400", encode_kty(test_card(400, 8)));
  put("random200", encode_kty(random_picture(1, 200, 8)));
  put("random400_tail", encode_kty(random_picture(2, 400, 8), {.groups = false}));
  put("card400_single_cells", encode_kty(test_card(400, 8), {.min_cells = 1}));

  const Bytes a = {0x12, 0x48, 0x9C};
  const Bytes b = {0x5A, 0xC3, 0x96, 0xA5, 0x3C, 0x69};
  put("empty", {});
  put("column_run_c0",
      KtyFile{}.group(0, a).column_run(kty_position(5, 2), 6, 0xC0).end().end().end().bytes);
  // Each group takes two end() calls, one after its runs and rectangles and one after its points,
  // even when it has no points. A third end() closes the list of groups, and the raw bytes of b
  // follow as the tail.
  put("mixed_modes", KtyFile{}
                         .group(0, a)
                         .rectangle(kty_position(3, 3), 9, 7)
                         .end()
                         .point(1, 1)
                         .end()
                         .group(1, a)
                         .row_run(kty_position(0, 50), 159)
                         .end()
                         .end()
                         .group(7, b)
                         .column_run(kty_position(80, 0), 99)
                         .end()
                         .point(159, 99)
                         .end()
                         .end()
                         .raw(b)
                         .bytes);
  // Column 160 is one past the last, 159, and a grid of 160 x 100 cells has positions 0 to 15999,
  // so 16000 is the first one outside.
  put("outside_grid",
      KtyFile{}.group(2, b).rectangle(16000, 200, 200).end().point(160, 0).end().end().bytes);
  put("eof_in_rectangle", KtyFile{}.group(0, a).raw({0x00, 5}).bytes);
  // The lone 10 starts a second point whose y never comes.
  put("eof_at_point_y", KtyFile{}.group(0, a).end().point(3, 4).raw({10}).bytes);
  return 0;
}
