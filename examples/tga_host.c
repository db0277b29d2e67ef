/* A complete host in plain C: loads the filter, opens a TGA file through a
 * host stream, and prints the image's description and a checksum of its
 * rows. Build and run: tga_host FILTER.so FILE.tga
 *
 * The records below are the ones the host shares with the filter; their
 * layouts are fixed, so a C host declares them itself. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* ---- records and routine types shared with the filter ---- */

typedef struct HostIo HostIo;
typedef int32_t (*IoReadFn)(HostIo *io, void *dest, int32_t wanted, uint32_t *count);
typedef int32_t (*IoSeekFn)(HostIo *io, int32_t origin, uint32_t position);
struct HostIo { void *word0; IoReadFn ioRead; void *word2; IoSeekFn ioSeek; };
typedef struct { void *word[3]; HostIo *io; } HostStream;

typedef struct {
    uint32_t headerSize, imageFlags, imageWidth, imageHeight, bandWidth, bandRows, bitsPerPixel, planeCount;
    uint32_t reserved[5];
} ImageSectionHeader;
typedef struct { uint32_t kind, flags; uint8_t hostBytes[16]; char formatName[40]; } FilterInfo;

_Static_assert(offsetof(HostIo, ioSeek) == 24, "HostIo layout");
_Static_assert(offsetof(HostStream, io) == 24, "HostStream layout");
_Static_assert(sizeof(ImageSectionHeader) == 52, "image header layout");
_Static_assert(sizeof(FilterInfo) == 64, "filter info layout");

typedef struct TgaProc TgaProc;     /* opaque */
typedef struct FilterLocal FilterLocal; /* opaque to this host */
typedef void (*Routine)(void);

enum { kSlotStreamOpen = 0, kSlotStreamSection = 1, kSlotStreamRead = 2, kSlotLocalUp = 8, kSlotLocalDown = 9,
       kSlotAllocProc = 10, kSlotFreeProc = 11, kSlotSetUser = 12, kSlotSetSoRtn = 13, kSlotStreamClose = 14,
       kSlots = 36 };
enum { kTgaFileId = 1512, kHostVersion = 30 };
enum { kSoBoundary = 5, kSoImageHeader = 26, kSoPaletteEntry = 28, kSoScanLine = 30 };
enum { kBoundaryEnd = 2 };
enum { kImageBottomUp = 0x01, kImageGrey = 0x02, kImagePalette = 0x08, kImageDirectRgb = 0x20 };

typedef void (*GetRtnsFn)(Routine *table, uint16_t hostVersion);
typedef int32_t (*StreamOpenFn)(HostStream *, uint16_t, void *, FilterInfo *, TgaProc *);
typedef int32_t (*StreamFn)(HostStream *, TgaProc *);
typedef void (*StreamCloseFn)(HostStream *, TgaProc *);
typedef TgaProc *(*AllocProcFn)(void);
typedef void (*FreeProcFn)(TgaProc *);
typedef void (*LocalUpFn)(void *, FilterLocal **, TgaProc *);
typedef void (*LocalDownFn)(FilterLocal *, void **);
typedef void (*SetUserFn)(void *, void *, TgaProc *);
typedef void (*SetSoRtnFn)(uint16_t, Routine, TgaProc *);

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
    if (code == kBoundaryEnd) ((Image *)user1)->ended = 1;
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
    if (flags & kImageDirectRgb) return "direct colour (blue, green, red)";
    if (flags & kImagePalette) return "colour-mapped";
    if (flags & kImageGrey) return "grey-scale";
    return "unknown";
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILTER.so FILE.tga\n", argv[0]);
        return 1;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    GetRtnsFn getRtns = module != NULL ? (GetRtnsFn)dlsym(module, "VwGetRtns") : NULL;
    if (getRtns == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    Routine table[kSlots];
    memset(table, 0, sizeof table);
    getRtns(table, kHostVersion);

    FileIo io = {{NULL, FileRead, NULL, FileSeek}, fopen(argv[2], "rb")};
    if (io.file == NULL) {
        perror(argv[2]);
        return 1;
    }
    HostStream stream = {{NULL, NULL, NULL}, &io.io};

    /* One instance: allocate, local up (it resets every output slot), then
     * install our routines and the user values. */
    TgaProc *proc = ((AllocProcFn)table[kSlotAllocProc])();
    if (proc == NULL) return 1;
    FilterLocal *local = NULL;
    ((LocalUpFn)table[kSlotLocalUp])(NULL, &local, proc);
    SetSoRtnFn setSoRtn = (SetSoRtnFn)table[kSlotSetSoRtn];
    setSoRtn(kSoBoundary, (Routine)OnBoundary, proc);
    setSoRtn(kSoImageHeader, (Routine)OnImageHeader, proc);
    setSoRtn(kSoPaletteEntry, (Routine)OnPaletteEntry, proc);
    setSoRtn(kSoScanLine, (Routine)OnScanLine, proc);
    Image image;
    memset(&image, 0, sizeof image);
    ((SetUserFn)table[kSlotSetUser])(&image, NULL, proc);

    int status = 1;
    FilterInfo info;
    const int32_t opened = ((StreamOpenFn)table[kSlotStreamOpen])(&stream, kTgaFileId, NULL, &info, proc);
    if (opened != 0) {
        fprintf(stderr, "%s: open refused it (%d)\n", argv[2], (int)opened);
    } else if (((StreamFn)table[kSlotStreamSection])(&stream, proc) != 0) {
        fprintf(stderr, "%s: no image data\n", argv[2]);
    } else {
        /* The boundary routine never stops us, so one read call delivers
         * every row, or all there are when direct-colour data ends early. */
        while (!image.ended) {
            const uint32_t before = image.rows;
            if (((StreamFn)table[kSlotStreamRead])(&stream, proc) == 0) break;
            if (image.rows == before && !image.ended) break;
        }
        printf("%s: %u x %u, %s, %u bits per delivered pixel, %s, %u palette entries\n", info.formatName,
               image.header.imageWidth, image.header.imageHeight, Kind(image.header.imageFlags),
               image.header.bitsPerPixel, (image.header.imageFlags & kImageBottomUp) ? "bottom-up" : "top-down",
               image.paletteEntries);
        printf("%u rows, checksum %08x\n", image.rows, image.checksum);
        status = image.rows == image.header.imageHeight ? 0 : 2;
    }
    /* Release in the host's order: close, local down, free. */
    ((StreamCloseFn)table[kSlotStreamClose])(&stream, proc);
    void *hostValue = NULL;
    ((LocalDownFn)table[kSlotLocalDown])(local, &hostValue);
    ((FreeProcFn)table[kSlotFreeProc])(proc);
    fclose(io.file);
    dlclose(module);
    return status;
}
