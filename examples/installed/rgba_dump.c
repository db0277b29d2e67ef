/* A program outside the project, as its tests build it against an installed
 * libtga-read with pkg-config: the picture of FILE.tga as RGBA, written to
 * OUT as the width and height (two 32-bit words, this machine's order) and
 * the rows, top first. Answers 0, 3 when the data ended early, 1 when there
 * are no pixels. rgba_dump FILE.tga OUT */
#include <stdio.h>
#include <tga_read.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: rgba_dump FILE.tga OUT\n");
        return 1;
    }
    uint32_t size[2];
    tga_format delivered;
    tga_status status;
    unsigned char *rgba = (unsigned char *)tga_read_file(argv[1], TGA_RGBA8, &size[0], &size[1], &delivered, &status);
    if (rgba == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], tga_status_text(status));
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    const size_t bytes = (size_t)size[0] * size[1] * 4;
    const int written = out != NULL && fwrite(size, sizeof size, 1, out) == 1 && fwrite(rgba, 1, bytes, out) == bytes;
    if (out == NULL || fclose(out) != 0 || !written || delivered != TGA_RGBA8) {
        perror(argv[2]);
        tga_read_free(rgba);
        return 1;
    }
    tga_read_free(rgba);
    return status == TGA_INCOMPLETE ? 3 : 0;
}
