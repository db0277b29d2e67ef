/*
 * libtga-read: TGA files as pixels, for C11 and C++.
 *
 * Every pixel comes from the TGA import filter (duzod_uvi.so), loaded at run
 * time and driven through its routine table; this library reads what the
 * file says of itself, turns the rows upright, mirrors them, expands
 * palettes, applies the alpha rules and converts between pixel formats.
 *
 * Two ways in:
 *   - tga_read_file: the whole picture in one call, top row first, left to
 *     right, like stbi_load;
 *   - a reader (tga_read_open_*, tga_read_rows, tga_read_close): rows one
 *     band at a time in memory bounded by tga_options.memory_budget, whatever
 *     the picture's size or row order.
 *
 * A reader holds no global state and shares nothing with another reader: two
 * readers may be used on two threads at once. One reader is used by one
 * thread at a time.
 *
 * Where the library finds the filter, first found wins:
 *   1. tga_options.filter_path, when not NULL;
 *   2. the environment variable TGA_READ_FILTER, when set and not empty;
 *   3. the installed filter, found from this library's own file (dladdr):
 *      the install's filter folder relative to it (tga-filter/duzod_uvi.so
 *      beside libtga-read.so.1 as installed), else duzod_uvi.so beside it
 *      (the build tree's lib/);
 *   4. the filter of the build tree the library was built in.
 */
#ifndef TGA_READ_H
#define TGA_READ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TGA_READ_VERSION_MAJOR 1
#define TGA_READ_VERSION_MINOR 0

/* Every enumeration ends in a value of 2^31 - 1 that is none of its own,
 * so that it takes 32 bits in every compiler and any int the caller passes
 * is a value of its type (the library refuses those that are not). */
#define TGA_READ_ENUM_MAX 0x7FFFFFFF

/* Pixel formats, 8 bits a channel. GREY8 to RGBA8 have as many bytes a
 * pixel as their value. */
typedef enum tga_format {
    TGA_FORMAT_AUTO = 0,  /* what the file means: tga_info.format */
    TGA_GREY8 = 1,        /* one byte: grey */
    TGA_GREY_ALPHA8 = 2,  /* grey, alpha */
    TGA_RGB8 = 3,         /* red, green, blue */
    TGA_RGBA8 = 4,        /* red, green, blue, alpha (straight, not premultiplied) */
    TGA_INDEX8 = 5,       /* one byte: an index into tga_info.palette */
    TGA_FORMAT_ENUM_MAX = TGA_READ_ENUM_MAX
} tga_format;

typedef enum tga_status {
    TGA_OK = 0,
    TGA_INCOMPLETE = 1,       /* data ended early: every row delivered, the missing ones filled */
    TGA_NOT_TGA = 2,          /* not a TGA file, or one the filter cannot read */
    TGA_UNSUPPORTED = 3,      /* a TGA file of a type or depth that is not decoded */
    TGA_TOO_LARGE = 4,        /* over tga_options.max_pixels, or beyond what the filter can reach */
    TGA_OUT_OF_MEMORY = 5,
    TGA_IO_ERROR = 6,         /* the file could not be opened or read */
    TGA_NO_FILTER = 7,        /* the filter library could not be loaded */
    TGA_BAD_ARGUMENT = 8,     /* a null pointer, a format the file cannot give, a stride too small, ... */
    TGA_STATUS_ENUM_MAX = TGA_READ_ENUM_MAX
} tga_status;

typedef enum tga_alpha_mode {
    TGA_ALPHA_AUTO = 0,  /* tgaconv's rules: the attributes type decides, an alpha 0 everywhere is opaque */
    TGA_ALPHA_KEEP = 1,  /* keep whatever alpha the pixels carry */
    TGA_ALPHA_DROP = 2,  /* no alpha */
    TGA_ALPHA_ENUM_MAX = TGA_READ_ENUM_MAX
} tga_alpha_mode;

/* tga_options.flags */
#define TGA_READ_POSTAGE_STAMP 0x1u  /* the TGA 2.0 postage stamp in place of the image */
#define TGA_READ_FORCE 0x2u          /* skip the header's plausibility test (the filter still refuses what it cannot open) */
#define TGA_READ_INFO_ONLY 0x4u      /* read what the file says of itself, no pixel: the filter is not loaded,
                                        tga_read_rows refuses (TGA_BAD_ARGUMENT), tga_info has no natural format */

/* Progress of a reader: work done of work in all, in rows decoded. */
typedef void (*tga_progress_fn)(uint64_t done, uint64_t total, void *user);

/* All zero (or a null pointer in place of the record) means the defaults. */
typedef struct tga_options {
    uint64_t memory_budget;    /* bytes a bottom-up picture may take before it is decoded in
                                  bands from checkpoints; 0: 32 MiB */
    uint64_t max_pixels;       /* pictures of more pixels are refused (TGA_TOO_LARGE); 0: 2^28 */
    tga_alpha_mode alpha;      /* TGA_ALPHA_AUTO */
    uint32_t flags;            /* TGA_READ_* bits */
    const char *filter_path;   /* the filter library; NULL: see the top of this header */
    const char *name;          /* the file's name in tga_read_info_json; NULL: the path given
                                  to tga_read_open_file, or none */
    tga_progress_fn progress;  /* called now and then while rows are decoded; may be NULL */
    void *progress_user;
    uint64_t reserved[8];      /* must be zero: room for later options */
} tga_options;

/* The orientation as stored: where the first stored pixel lies. */
typedef enum tga_orientation {
    TGA_BOTTOM_LEFT = 0,
    TGA_BOTTOM_RIGHT = 1,
    TGA_TOP_LEFT = 2,
    TGA_TOP_RIGHT = 3,
    TGA_ORIENTATION_ENUM_MAX = TGA_READ_ENUM_MAX
} tga_orientation;

/* tga_info.present: which fields hold a value. */
#define TGA_HAS_ID               0x00001u
#define TGA_HAS_EXTENSION        0x00002u  /* a sound TGA 2.0 extension area */
#define TGA_HAS_AUTHOR           0x00004u
#define TGA_HAS_COMMENT          0x00008u  /* any of the four lines */
#define TGA_HAS_DATE             0x00010u
#define TGA_HAS_JOB_NAME         0x00020u
#define TGA_HAS_JOB_TIME         0x00040u
#define TGA_HAS_SOFTWARE         0x00080u
#define TGA_HAS_SOFTWARE_VERSION 0x00100u
#define TGA_HAS_KEY_COLOUR       0x00200u
#define TGA_HAS_ASPECT           0x00400u
#define TGA_HAS_GAMMA            0x00800u
#define TGA_HAS_ATTRIBUTES_TYPE  0x01000u
#define TGA_HAS_POSTAGE_STAMP    0x02000u
#define TGA_HAS_PALETTE          0x04000u
#define TGA_HAS_FILE_SIZE        0x08000u
#define TGA_HAS_TGA2_FOOTER      0x10000u  /* the footer's signature is there */

typedef struct tga_date_time {
    uint16_t year, month, day, hour, minute, second;
} tga_date_time;

typedef struct tga_developer_tag {
    uint16_t tag;
    uint32_t offset;
    uint32_t size;
} tga_developer_tag;

/* What the file is and says of itself; valid until the reader is closed.
 * Texts are UTF-8 (stored Latin-1 converted), NUL-terminated, "" when absent. */
typedef struct tga_info {
    uint32_t width;               /* of the picture delivered (the stamp's with TGA_READ_POSTAGE_STAMP) */
    uint32_t height;
    tga_format format;            /* the natural format: what TGA_FORMAT_AUTO delivers */
    uint32_t present;             /* TGA_HAS_* bits */

    /* The header as stored. */
    uint32_t header_bytes;        /* 18, or fewer for a header cut short (only those fields set) */
    uint8_t image_type;           /* 1, 2, 3, 9, 10, 11 for what is decoded */
    uint8_t pixel_depth;          /* bits a stored pixel */
    uint8_t descriptor;           /* the image descriptor byte */
    uint8_t colour_map_type;
    uint16_t image_width;         /* as the header says */
    uint16_t image_height;
    uint16_t x_origin, y_origin;
    uint16_t map_first_entry, map_length;
    uint8_t map_entry_bits;
    uint8_t alpha_bits;           /* the descriptor's alpha-bit count */
    tga_orientation orientation;  /* as stored */
    uint64_t data_offset;         /* where the image data begins */
    uint64_t file_size;           /* TGA_HAS_FILE_SIZE */
    const char *problem;          /* why the header is not plausible; "" when it is */

    /* Alpha: whether the picture delivered keeps the pixels' alpha, and why in words. */
    int alpha_kept;
    const char *alpha_reason;

    /* The palette (TGA_HAS_PALETTE, format TGA_INDEX8): palette_entries
     * entries of 4 bytes, red, green, blue, alpha (255 where opaque). */
    uint32_t palette_entries;
    const uint8_t *palette;

    /* The image ID field as stored (TGA_HAS_ID). */
    uint32_t id_length;
    const uint8_t *id;

    /* TGA 2.0 extension area fields, each flagged in `present`. */
    const char *author;
    const char *comments[4];
    tga_date_time date;
    const char *job_name;
    uint16_t job_hours, job_minutes, job_seconds;
    const char *software;
    uint16_t software_version;    /* times 100 */
    char software_letter;         /* ' ' when none */
    uint32_t key_colour;          /* A, R, G, B from the top byte down */
    uint16_t aspect_numerator, aspect_denominator;
    uint16_t gamma_numerator, gamma_denominator;
    uint8_t attributes_type;
    uint8_t stamp_width, stamp_height;
    uint32_t colour_correction_offset;  /* 0 when none */
    uint32_t postage_stamp_offset;
    uint32_t scan_line_offset;

    /* The developer area's tags that fit in the file. */
    uint32_t developer_tag_count;
    const tga_developer_tag *developer_tags;

    /* The damage found: one line per area ignored because it does not fit the file. */
    uint32_t damage_count;
    const char *const *damage;

    /* Whether the pixels or the palette's entries carry alpha bits for the
     * alpha rules to judge (whatever the rules then decided). */
    uint8_t alpha_carried;
    uint8_t reserved_bytes[3];
    /* TGA_TEXT_* bits: the texts that were stored as Latin-1 and are given
     * above converted to UTF-8 (a text stored as ASCII or UTF-8 is given as
     * stored). Each byte as stored is the code point of its character. */
    uint32_t latin1_texts;

    uint64_t reserved[7];
} tga_info;

/* tga_info.latin1_texts */
#define TGA_TEXT_AUTHOR    0x01u
#define TGA_TEXT_COMMENT1  0x02u  /* comments[k]: TGA_TEXT_COMMENT1 << k */
#define TGA_TEXT_JOB_NAME  0x20u
#define TGA_TEXT_SOFTWARE  0x40u

/* A stream of the caller's own. Reads and seeks come in any order; the
 * library seeks before it reads anywhere but where the last read ended. */
typedef struct tga_io {
    /* Reads up to `size` bytes at the current position into `buffer`;
     * answers the bytes read (0 only at the end), or -1 on an error. */
    int64_t (*read)(void *user, void *buffer, size_t size);
    /* Moves to `offset` bytes from the start; answers 0, or -1 on an error. */
    int (*seek)(void *user, uint64_t offset);
    /* Puts the stream's length in bytes into *size and answers 0, or
     * answers -1 when it is not known. May be NULL: not known. */
    int (*size)(void *user, uint64_t *size);
} tga_io;

typedef struct tga_reader tga_reader;

/* ---- One call ---------------------------------------------------------- */

/* The whole picture, top row first, left to right, in `format` (AUTO: the
 * natural one, a palette expanded to RGB, or RGBA when its entries carry
 * alpha). Answers pixels to free with tga_read_free, or NULL; *width,
 * *height and *delivered (the format given, when AUTO was asked) are set
 * whenever pixels are answered. *status (when not NULL) gets TGA_OK, or
 * TGA_INCOMPLETE with pixels too, or why there are none. Default options. */
void *tga_read_file(const char *path, tga_format format, uint32_t *width, uint32_t *height,
                    tga_format *delivered, tga_status *status);

/* Frees what tga_read_file answered; NULL is ignored. */
void tga_read_free(void *pixels);

/* The status in a few words ("data ended early"); never NULL. */
const char *tga_status_text(tga_status status);

/* ---- Streaming --------------------------------------------------------- */

/* Opens a reader over a file, a buffer (`data` must stay valid until the
 * reader is closed) or the caller's stream (`io` is copied; `user` goes to
 * its calls). `options` may be NULL.
 *
 * Answers TGA_OK, TGA_INCOMPLETE (uncompressed data shorter than its rows:
 * the rows can still be read) or why the file cannot be read. *reader is set
 * whenever the library could make one, on failure too, so that
 * tga_read_message and tga_read_info_json can say what went wrong; it is
 * NULL otherwise. Close every reader set, whatever the answer. */
tga_status tga_read_open_file(const char *path, const tga_options *options, tga_reader **reader);
tga_status tga_read_open_memory(const void *data, size_t size, const tga_options *options,
                                tga_reader **reader);
tga_status tga_read_open_io(const tga_io *io, void *user, const tga_options *options,
                            tga_reader **reader);

/* What the file is and says of itself; NULL for a NULL reader, or when not
 * even the header could be read. */
const tga_info *tga_read_info(const tga_reader *reader);

/* Delivers the next rows, top row first, each left to right, into `rows`:
 * row k at rows + k * stride, in `format` (AUTO: tga_info.format; INDEX8
 * only when that is the natural format; the format may change from call to
 * call). At most `count` rows; *delivered (when not NULL) gets how many, 0
 * once every row has been delivered. Nothing is allocated per call, but the
 * first call of a bottom-up picture decodes it once through (into memory
 * within the budget, or recording checkpoints for its bands), unless that
 * call asks for every row (count >= tga_info.height): each row is then
 * decoded straight into its place in `rows`, as tga_read_file does; RGBA
 * rows of 8 MiB and more in all then go past the processor's caches, which
 * could not hold them (tga_read_file, whose memory is new, writes through
 * them, where the kernel cleared its pages). Answers
 * TGA_OK; TGA_INCOMPLETE from the call that finds the data ended early on
 * (the missing rows come filled as zero bytes of the natural format); or an
 * error, which every later call answers again. */
tga_status tga_read_rows(tga_reader *reader, tga_format format, void *rows, size_t stride,
                         uint32_t count, uint32_t *delivered);

/* The last warning or error, one line of text without the file's name; ""
 * when there is none. Valid until the next call on the reader. */
const char *tga_read_message(const tga_reader *reader);

/* Every warning met so far, in order, each one line of text without the
 * file's name (tga_read_message keeps only the last): the data ended early,
 * indices beyond the palette, areas ignored, ... The count grows as rows are
 * read; the whole list is there once every row has been delivered. Each text
 * is valid until the reader is closed; NULL past the count. */
uint32_t tga_read_warning_count(const tga_reader *reader);
const char *tga_read_warning(const tga_reader *reader, uint32_t index);

/* Sets the memory budget (as tga_options.memory_budget, 0 for the
 * default) of a reader whose rows have not been read yet: a caller that
 * learns from tga_info what else it must hold for this picture gives the
 * reader what is left. Answers TGA_OK; TGA_BAD_ARGUMENT for a NULL reader,
 * one opened for its information only, or once rows have been read (the
 * budget then stays as it was). */
tga_status tga_read_set_memory_budget(tga_reader *reader, uint64_t bytes);

/* Whether the picture was decoded in bands from checkpoints, since it is
 * bottom-up and over the memory budget; known once rows have been read. */
int tga_read_banded(const tga_reader *reader);

/* The header and what the file says of itself as one JSON object on one
 * line, the same record as `tgaconv --info --json` prints; valid until the
 * reader is closed. NULL for a NULL reader. */
const char *tga_read_info_json(const tga_reader *reader);

/* The same as lines of text, as `tgaconv --info` prints them. */
const char *tga_read_info_text(const tga_reader *reader);

/* Closes the reader and frees all it holds; NULL is ignored. */
void tga_read_close(tga_reader *reader);

#ifdef __cplusplus
}
#endif

#endif /* TGA_READ_H */
