/* A complete host in plain C: loads the filter, opens a TGA file through a
 * host stream, and prints the image's description and a checksum of its
 * rows. Build and run: tga_host FILTER.so FILE.tga
 *
 * The records, routine types and constants shared with the filter come from
 * its installed headers (include/tga-filter/host/, with
 * -I PREFIX/include/tga-filter). */
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <host/routine_table.h>

/* ---- our stream: a FILE behind the I/O object ---- */

typedef struct { HostIo io; FILE *file; } FileIo;  /* io first: the filter's HostIo* is ours */

static int32_t FileRead(HostIo *io, void *dest, int32_t wanted, uint32_t *count) {
    *count = (uint32_t)fread(dest, 1, (size_t)wanted, ((FileIo *)io)->file);
    return 0;
}
static int32_t FileSeek(HostIo *io, int32_t origin, uint32_t position) {
    (void)origin; /* the filter always seeks from the start */
    return fseek(((FileIo *)io)->file, (long)position, SEEK_SET) == 0 ? 0 : -1;
}

/* ---- our output routines: user value 1 points at this ---- */

typedef struct {
    ImageSectionHeader header;
    uint32_t rows, paletteEntries, rowBytes;
    uint32_t checksum;
    int ended;
} Image;

static int16_t OnBoundary(int32_t code, int32_t zero, void *user1, void *user2) {
    (void)zero; (void)user2;
    if (code == BoundaryEnd) ((Image *)user1)->ended = 1;
    return 0; /* go on: all rows in one read call */
}
static void OnImageHeader(const ImageSectionHeader *header, void *user1, void *user2) {
    Image *image = user1;
    (void)user2;
    image->header = *header;
    image->rowBytes = header->bitsPerPixel / 8 * header->imageWidth;
}
static void OnPaletteEntry(int8_t r, int8_t g, int8_t b, void *user1, void *user2) {
    (void)r; (void)g; (void)b; (void)user2;
    ((Image *)user1)->paletteEntries++;
}
static void OnScanLine(const uint8_t *row, void *user1, void *user2) {
    Image *image = user1;
    (void)user2;
    for (uint32_t i = 0; i < image->rowBytes; ++i) image->checksum = image->checksum * 31 + row[i];
    image->rows++;
}

static const char *Kind(uint32_t flags) {
    if (flags & ImageDirectRgb) return "direct colour (blue, green, red)";
    if (flags & ImagePalette) return "colour-mapped";
    if (flags & ImageGrey) return "grey-scale";
    return "unknown";
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILTER.so FILE.tga\n", argv[0]);
        return 1;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    VwGetRtnsFn getRtns = module != NULL ? (VwGetRtnsFn)dlsym(module, "VwGetRtns") : NULL;
    if (getRtns == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    VwRtnTable table;
    memset(&table, 0, sizeof table);
    getRtns(&table, kVwVersionAllSlots);

    FileIo io = {{NULL, FileRead, NULL, FileSeek}, fopen(argv[2], "rb")};
    if (io.file == NULL) {
        perror(argv[2]);
        return 1;
    }
    HostStream stream = {{NULL, NULL, NULL}, &io.io};

    /* One instance: allocate, local up (it resets every output slot), then
     * install our routines and the user values. */
    TgaProc *proc = ((VwAllocProcFn)table.slot[kSlotAllocProc])();
    if (proc == NULL) return 1;
    FilterLocal *local = NULL;
    ((VwLocalUpFn)table.slot[kSlotLocalUp])(NULL, &local, proc);
    VwSetSoRtnFn setSoRtn = (VwSetSoRtnFn)table.slot[kSlotSetSoRtn];
    setSoRtn(SoRtnBoundaryId, (SoRoutine)OnBoundary, proc);
    setSoRtn(SoRtnImageHeaderId, (SoRoutine)OnImageHeader, proc);
    setSoRtn(SoRtnPaletteEntryId, (SoRoutine)OnPaletteEntry, proc);
    setSoRtn(SoRtnScanLineId, (SoRoutine)OnScanLine, proc);
    Image image;
    memset(&image, 0, sizeof image);
    ((VwSetUserFn)table.slot[kSlotSetUser])(&image, NULL, proc);

    int status = 1;
    FilterInfo info;
    const int32_t opened = ((VwStreamOpenFn)table.slot[kSlotStreamOpen])(&stream, kTgaFileId, NULL, &info, proc);
    if (opened != kOpenOk) {
        fprintf(stderr, "%s: open refused it (%d)\n", argv[2], (int)opened);
    } else if (((VwStreamSectionFn)table.slot[kSlotStreamSection])(&stream, proc) != kStreamOk) {
        fprintf(stderr, "%s: no image data\n", argv[2]);
    } else {
        /* The boundary routine never stops us, so one read call delivers
         * every row, or all there are when direct-colour data ends early. */
        while (!image.ended) {
            const uint32_t before = image.rows;
            if (((VwStreamReadFn)table.slot[kSlotStreamRead])(&stream, proc) == kReadNotDeliverable) break;
            if (image.rows == before && !image.ended) break;
        }
        printf("%s: %u x %u, %s, %u bits per delivered pixel, %s, %u palette entries\n", info.formatName,
               image.header.imageWidth, image.header.imageHeight, Kind(image.header.imageFlags),
               image.header.bitsPerPixel, (image.header.imageFlags & ImageBottomUp) ? "bottom-up" : "top-down",
               image.paletteEntries);
        printf("%u rows, checksum %08x\n", image.rows, image.checksum);
        status = image.rows == image.header.imageHeight ? 0 : 2;
    }
    /* Release in the host's order: close, local down, free. */
    ((VwStreamCloseFn)table.slot[kSlotStreamClose])(&stream, proc);
    void *hostValue = NULL;
    ((VwLocalDownFn)table.slot[kSlotLocalDown])(local, &hostValue);
    ((VwFreeProcFn)table.slot[kSlotFreeProc])(proc);
    fclose(io.file);
    dlclose(module);
    return status;
}
