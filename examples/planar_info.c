/* Reads a picture file, finds its format, decodes it and prints its size, its palette and
 * what does not look sound about it. Every call is checked: a file that cannot be read (a
 * folder, a failing disk) or decoded is reported on standard error with exit status 1.
 *   cc planar_info.c $(pkg-config --cflags --libs planar) -o planar_info
 *   ./planar_info testcard.vhp
 */
#include <errno.h>
#include <planar.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads the whole of `file` into a buffer allocated with malloc; NULL with errno set when it
   cannot. The formats need far less than `limit` bytes, so a longer file is read only so far. */
static unsigned char *read_all(FILE *file, size_t limit, size_t *size) {
  size_t capacity = 1 << 16, used = 0;
  unsigned char *data = malloc(capacity);
  if (data == NULL) return NULL;
  for (;;) {
    used += fread(data + used, 1, capacity - used, file);
    if (ferror(file)) {
      const int error = errno;
      free(data);
      errno = error;
      return NULL;
    }
    if (feof(file) || used == limit) break;
    if (used == capacity) {
      const size_t larger = capacity * 2 < limit ? capacity * 2 : limit;
      unsigned char *grown = realloc(data, larger);
      if (grown == NULL) {
        free(data);
        errno = ENOMEM;
        return NULL;
      }
      data = grown;
      capacity = larger;
    }
  }
  *size = used;
  return data;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const char *path = argv[1];
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    fprintf(stderr, "%s: %s\n", path, strerror(errno));
    return 1;
  }
  size_t size = 0;
  unsigned char *data = read_all(file, (size_t)16 << 20, &size);
  const int read_error = errno;
  if (fclose(file) != 0 && data != NULL) {
    fprintf(stderr, "%s: %s\n", path, strerror(errno));
    free(data);
    return 1;
  }
  if (data == NULL) {
    fprintf(stderr, "%s: %s\n", path, strerror(read_error));
    return 1;
  }

  /* The format from the bytes and the name; a file plainly of another kind, or empty, is
     refused here. */
  planar_inspection inspection;
  int status = planar_inspect(PLANAR_UNKNOWN, data, size, path, &inspection);
  if (status == PLANAR_ERROR_OTHER_KIND) {
    char text[160];
    planar_warning_text(&inspection, PLANAR_WARNING_OTHER_KIND, text, sizeof text);
    fprintf(stderr, "%s: %s\n", path, text);
    free(data);
    return 1;
  }
  static planar_picture picture; /* about 256 KB */
  if (status == 0) status = planar_decode(inspection.format, data, size, &picture);
  free(data);
  if (status != 0) {
    fprintf(stderr, "%s: %s\n", path, planar_status_text(status));
    return 1;
  }

  printf("%s: %s, %u x %u, aspect %u:%u, %u colours\n", path, planar_format_name(inspection.format),
         picture.width, picture.height, picture.aspect_x, picture.aspect_y, inspection.colours);
  for (int i = 0; i < 16; ++i)
    printf("%2d: %3u %3u %3u\n", i, picture.palette[i][0], picture.palette[i][1],
           picture.palette[i][2]);
  for (unsigned bit = 1; bit != 0 && bit <= inspection.warnings; bit <<= 1) {
    char text[160];
    if (planar_warning_text(&inspection, bit, text, sizeof text) > 0) printf("warning: %s\n", text);
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "%s: cannot write standard output: %s\n", path, strerror(errno));
    return 1;
  }
  return 0;
}
