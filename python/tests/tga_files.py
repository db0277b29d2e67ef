"""TGA files for the tests, made here from a photograph: by Pillow and by
ImageMagick (convert-im6.q16) in both row orders, raw and run-length,
grey, colour-mapped, 16, 24 and 32 bits; and files Pillow 9.4 cannot read.
Run with Debian's /usr/bin/python3 (Pillow)."""

import glob
import os
import shutil
import struct
import subprocess

from PIL import Image

IMAGEMAGICK = "convert-im6.q16"
SIZE = (61, 37)  # small, and odd so that no row is a round number of bytes


# The forest path of plasma-workspace-wallpapers, as the decode benchmark uses.
PHOTOGRAPH = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"


def photograph():
    """A real photograph, 2560 x 1600: the forest path, else the JPEG of the
    wallpapers nearest that size."""
    if os.path.exists(PHOTOGRAPH):
        return PHOTOGRAPH
    found = glob.glob("/usr/share/wallpapers/*/contents/images/*.jpg")
    if not found:
        raise FileNotFoundError("no photograph in /usr/share/wallpapers")

    def pixels(path):
        w, h = os.path.basename(path).split(".")[0].split("x")
        return int(w) * int(h)

    return min(found, key=lambda p: (abs(pixels(p) - 2560 * 1600), p))


def small_pictures():
    """The photograph made small, in the modes the writers take: RGB, RGBA
    with an alpha ramp, L, LA, P (64 colours)."""
    photo = Image.open(photograph())
    photo.draft("RGB", (SIZE[0] * 4, SIZE[1] * 4))  # the JPEG decoded small
    rgb = photo.convert("RGB").resize(SIZE)
    ramp = Image.linear_gradient("L").resize(SIZE)
    rgba = rgb.copy()
    rgba.putalpha(ramp)
    grey = rgb.convert("L")
    la = grey.copy().convert("LA")
    la.putalpha(ramp)
    return {"RGB": rgb, "RGBA": rgba, "L": grey, "LA": la, "P": rgb.quantize(64)}


def pillow_files(folder):
    """Pillow's TGA writer: every mode, top-down and bottom-up, raw and run-length."""
    made = []
    for mode, picture in small_pictures().items():
        for orientation, order in ((1, "topdown"), (-1, "bottomup")):
            for compression in (None, "tga_rle"):
                path = os.path.join(folder, f"pillow-{mode}-{order}-{'rle' if compression else 'raw'}.tga")
                picture.save(path, compression=compression, orientation=orientation)
                made.append(path)
    return made


# ImageMagick's kinds: arguments that make each from the RGBA picture.
IMAGEMAGICK_KINDS = {
    "grey8": ["-alpha", "off", "-colorspace", "gray"],
    "mapped8": ["-alpha", "off", "-colors", "200", "-type", "palette"],
    "direct16": ["-alpha", "off", "-depth", "5"],
    "direct24": ["-alpha", "off"],
    "direct32": ["-alpha", "on"],
}


def imagemagick_files(folder):
    if shutil.which(IMAGEMAGICK) is None:
        raise FileNotFoundError(IMAGEMAGICK)
    source = os.path.join(folder, "source.png")
    small_pictures()["RGBA"].save(source)
    made = []
    for kind, arguments in IMAGEMAGICK_KINDS.items():
        for orient, order in (("BottomLeft", "bottomup"), ("TopLeft", "topdown")):
            for compress, packing in (("None", "raw"), ("RLE", "rle")):
                path = os.path.join(folder, f"im6-{kind}-{order}-{packing}.tga")
                subprocess.run([IMAGEMAGICK, source, *arguments, "-orient", orient, "-compress", compress, path],
                               check=True)
                made.append(path)
    return made


def header(image_type, width, height, depth, descriptor, map_spec=None):
    map_type, first, length, bits = (1, *map_spec) if map_spec else (0, 0, 0, 0)
    return struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, first, length, bits, 0, 0, width, height, depth,
                       descriptor)


def rle_across_rows(path, width=5, height=4):
    """Run-length 24-bit, top-down, in run packets of 7 pixels that cross
    rows: the TGA format allows it, Pillow 9.4 answers "buffer overrun".
    Returns the path and the pixels, top row first, as (r, g, b)."""
    data = bytearray(header(10, width, height, 24, 0x20))
    pixels = []
    left = width * height
    packet = 0
    while left:
        run = min(left, 7)
        colour = ((packet * 40) % 256, (packet * 90) % 256, 255 - packet * 10)
        data += bytes((0x80 | (run - 1), colour[2], colour[1], colour[0]))
        pixels += [colour] * run
        left -= run
        packet += 1
    with open(path, "wb") as out:
        out.write(data)
    return path, pixels


def truncated(path, source, keep=0.6):
    """The first part of a file, its pixels cut short."""
    with open(source, "rb") as whole:
        data = whole.read()
    with open(path, "wb") as out:
        out.write(data[:int(len(data) * keep)])
    return path


def large_bottom_up(path, width=12000, height=12000):
    """A run-length, bottom-up, 24-bit file of width x height pixels in a few
    MiB: rows of full packets, the colour changing every 1000 rows."""
    with open(path, "wb") as out:
        out.write(header(10, width, height, 24, 0))
        for band in range(0, height, 1000):
            packets = bytearray()
            left = width
            while left:
                run = min(left, 128)
                packets += bytes((0x80 | (run - 1), band // 1000 * 20, 100, 200))
                left -= run
            out.write(bytes(packets) * min(1000, height - band))
    return path


def with_extension(path, source, author="", comment="", software="", software_version=0, attributes_type=None,
                   gamma=None):
    """A copy of a TGA file with a TGA 2.0 extension area and footer."""
    def text(value, size):
        raw = value.encode("latin-1")[:size - 1]
        return raw + bytes(size - len(raw))

    with open(source, "rb") as f:
        data = f.read()
    area = bytearray(struct.pack("<H", 495))
    area += text(author, 41)
    area += text(comment, 81) + bytes(81 * 3)
    area += struct.pack("<6H", 12, 24, 2026, 13, 14, 15)  # date: month, day, year, hour, minute, second
    area += text("", 41) + struct.pack("<3H", 0, 0, 0)    # job name and time
    area += text(software, 41) + struct.pack("<H", software_version) + b" "
    area += struct.pack("<I", 0)                          # key colour
    area += struct.pack("<HH", 0, 0)                      # aspect ratio
    area += struct.pack("<HH", *(gamma or (0, 0)))
    area += struct.pack("<III", 0, 0, 0)                  # colour correction, stamp, scan lines
    area += bytes((attributes_type if attributes_type is not None else 0,))
    assert len(area) == 495
    footer = struct.pack("<II", len(data), 0) + b"TRUEVISION-XFILE.\0"
    with open(path, "wb") as out:
        out.write(data + bytes(area) + footer)
    return path
