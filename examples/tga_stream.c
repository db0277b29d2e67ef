/* Any size in bounded memory: a TGA file to a PAM file (RGBA), a band of
 * rows at a time, top row first whatever the file's row order.
 *   tga_stream FILE.tga > FILE.pam
 *   tga_stream FILE.tga - MIB   (rows decoded and dropped; MIB: the memory
 *                                budget for bottom-up files, in MiB)
 * Answers 0, 1 when the file cannot be read, 3 when its data ended early. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tga_read.h>

enum { kBandRows = 64 };

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: tga_stream FILE.tga [- [MIB]] > FILE.pam\n");
        return 1;
    }
    const int writing = argc < 3 || strcmp(argv[2], "-") != 0;
    tga_options options;
    memset(&options, 0, sizeof options);
    if (argc == 4) options.memory_budget = strtoull(argv[3], NULL, 10) << 20;

    tga_reader *reader = NULL;
    tga_status status = tga_read_open_file(argv[1], &options, &reader);
    if (status != TGA_OK && status != TGA_INCOMPLETE) {
        fprintf(stderr, "%s: %s (%s)\n", argv[1], tga_status_text(status), tga_read_message(reader));
        tga_read_close(reader);
        return 1;
    }
    const tga_info *info = tga_read_info(reader);
    fprintf(stderr, "%s: %u x %u, type %u, %u bits, %s, alpha %s\n", argv[1], info->width, info->height,
            info->image_type, info->pixel_depth,
            info->orientation == TGA_TOP_LEFT || info->orientation == TGA_TOP_RIGHT ? "top-down" : "bottom-up",
            info->alpha_kept ? "kept" : "none");

    const size_t stride = (size_t)info->width * 4;
    unsigned char *band = (unsigned char *)malloc(stride * kBandRows);
    if (band == NULL) {
        tga_read_close(reader);
        return 1;
    }
    if (writing) printf("P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", info->width, info->height);
    int ended_early = status == TGA_INCOMPLETE;
    uint64_t rows = 0;
    for (;;) {
        uint32_t delivered = 0;
        status = tga_read_rows(reader, TGA_RGBA8, band, stride, kBandRows, &delivered);
        if (status == TGA_INCOMPLETE) ended_early = 1;
        else if (status != TGA_OK) break;
        if (delivered == 0) break;
        if (writing) fwrite(band, stride, delivered, stdout);
        rows += delivered;
    }
    if (status != TGA_OK && status != TGA_INCOMPLETE) {
        fprintf(stderr, "%s: %s (%s)\n", argv[1], tga_status_text(status), tga_read_message(reader));
    } else {
        fprintf(stderr, "%llu rows%s\n", (unsigned long long)rows, ended_early ? ", the data ended early" : "");
    }
    free(band);
    tga_read_close(reader);
    if (status != TGA_OK && status != TGA_INCOMPLETE) return 1;
    return ended_early ? 3 : 0;
}
