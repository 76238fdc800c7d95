/* Reads a picture file, finds its format, decodes it and prints its size and palette.
 *   cc planar_info.c $(pkg-config --cflags --libs planar) -o planar_info
 *   ./planar_info testcard.vhp
 */
#include <planar.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  FILE *file = fopen(argv[1], "rb");
  if (file == NULL) {
    perror(argv[1]);
    return 1;
  }
  static unsigned char data[1 << 20];
  const size_t size = fread(data, 1, sizeof data, file);
  fclose(file);

  static planar_picture picture;
  const planar_format format = planar_detect(data, size, argv[1]);
  const int status = planar_decode(format, data, size, &picture);
  if (status != 0) {
    fprintf(stderr, "%s: %s\n", argv[1], planar_status_text(status));
    return 1;
  }
  printf("%s: %s, %u x %u, aspect %u:%u\n", argv[1], planar_format_name(format), picture.width,
         picture.height, picture.aspect_x, picture.aspect_y);
  for (int i = 0; i < 16; ++i)
    printf("%2d: %3u %3u %3u\n", i, picture.palette[i][0], picture.palette[i][1],
           picture.palette[i][2]);
  return 0;
}
