"""Reference files and decodes for tgaconv's reference suite.

  pillow MODE RLE ORIENTATION OUT.tga   Pillow writes the test pattern as TGA
  magick TYPE RLE [top] OUT.tga         ImageMagick's convert writes it (-type TYPE,
                                        or -alpha set for TYPE AlphaSet; top-down
                                        rows with "top")
  decode IN.tga OUT.raw                 Pillow decodes a TGA file to raw samples:
                                        L, LA, RGBA, or RGB for everything else
                                        (RGBA for a palette with alpha);
                                        prints the channel count
"""
import subprocess
import sys
import tempfile

from PIL import Image

WIDTH, HEIGHT = 37, 23


def pattern():
    im = Image.new("RGBA", (WIDTH, HEIGHT))
    # Flat bands give run packets, the gradients raw ones.
    im.putdata([((x * 7 + y * 3) % 256, (x * y) % 256, (y // 4) * 40, (x * 11 + 5) % 256)
                for y in range(HEIGHT) for x in range(WIDTH)])
    return im


def in_mode(mode):
    im = pattern()
    if mode == "P":
        return im.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=64)
    return im.convert(mode)


def main(argv):
    if argv[0] == "pillow":
        mode, rle, orientation, out = argv[1:]
        in_mode(mode).save(out, format="TGA", compression="tga_rle" if rle == "rle" else None,
                           orientation=int(orientation))
    elif argv[0] == "magick":
        kind, rle = argv[1:3]
        out = argv[-1]
        options = ["-alpha", "set"] if kind == "AlphaSet" else ["-type", kind]
        if len(argv) == 5 and argv[3] == "top":
            options += ["-orient", "TopLeft"]
        with tempfile.NamedTemporaryFile(suffix=".png") as src:
            pattern().save(src.name)
            subprocess.run(["convert", src.name] + options + ["-compress", "RLE" if rle == "rle" else "None", out],
                           check=True)
    elif argv[0] == "decode":
        src, out = argv[1:]
        im = Image.open(src)
        if im.mode == "P" and (im.palette.mode == "RGBA" or "transparency" in im.info):
            im = im.convert("RGBA")
        elif im.mode not in ("L", "LA", "RGBA"):
            im = im.convert("RGB")
        with open(out, "wb") as f:
            f.write(im.tobytes())
        print(len(im.getbands()))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
