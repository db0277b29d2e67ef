/* The whole picture in one call, as RGBA: tga_read_file FILE.tga */
#include <stdio.h>
#include <tga_read.h>

/* Decodes the file named on the command line into one RGBA buffer and prints its size and first
   pixel. Exit codes: 2 for wrong usage, 1 when no buffer comes back. */
int main(int argc, char **argv) {
    if (argc != 2) return fprintf(stderr, "usage: tga_read_file FILE.tga\n"), 2;
    uint32_t width, height;
    tga_status status;
    unsigned char *rgba = (unsigned char *)tga_read_file(argv[1], TGA_RGBA8, &width, &height, NULL, &status);
    if (rgba == NULL) return fprintf(stderr, "%s: %s\n", argv[1], tga_status_text(status)), 1;
    printf("%u x %u, top left pixel %u %u %u %u (%s)\n", width, height, rgba[0], rgba[1], rgba[2], rgba[3],
           tga_status_text(status));
    tga_read_free(rgba);
    return 0;
}
