"""A Pillow plugin: once imported, PIL.Image.open decodes TGA files through
the TGA import filter (libtga-read) in place of Pillow's own TGA decoder.

    import tga_read.pillow
    from PIL import Image
    im = Image.open("x.tga")   # im.info: the record of `tgaconv --info --json`
    im.load()

Pillow's TGA writer stays as it is.
"""

from PIL import Image, ImageFile

from . import Error, Reader, pillow_info
from . import _library as _c

# Pillow hands accept() the first 16 bytes: up to the height, before the
# pixel depth. What they must say for a file we decode.
_TYPES = {1, 2, 3, 9, 10, 11}
_MAP_ENTRY_BITS = {15, 16, 24, 32}
_PREFIX_BYTES = 16
_RUN_LENGTH_BIT = 8
_COLOUR_MAPPED = 1
# Modes whose decoded rows are laid out as Pillow keeps them (RGB in four
# bytes a pixel): the image wraps them as they are.
_MAPPED = {"L", "RGB", "RGBA"}


def _word(prefix, at):
    return prefix[at] | prefix[at + 1] << 8


def accept(prefix):
    if len(prefix) < _PREFIX_BYTES:
        return False
    map_type, image_type = prefix[1], prefix[2]
    if map_type > 1 or image_type not in _TYPES:
        return False
    if image_type & ~_RUN_LENGTH_BIT == _COLOUR_MAPPED and map_type == 0:
        return False
    if map_type == 1 and _word(prefix, 5) != 0 and prefix[7] not in _MAP_ENTRY_BITS:
        return False
    return _word(prefix, 12) != 0 and _word(prefix, 14) != 0


class TgaFilterImageFile(ImageFile.ImageFile):
    format = "TGA"
    format_description = "Targa (through the TGA import filter)"

    def _open(self):
        # A named file is read by the library itself; anything else (a
        # stream, a buffer) is handed over as its bytes.
        name = getattr(self.fp, "name", None)
        try:
            if isinstance(name, (str, bytes)) and self.fp.seekable():
                self.fp.seek(0)
                self._reader = Reader(name)
            else:
                self.fp.seek(0)
                self._reader = Reader(self.fp.read())
        except Error as error:
            if getattr(error, "status", None) in (_c.NOT_TGA, _c.UNSUPPORTED):
                raise SyntaxError(str(error)) from error
            raise
        self._size = (self._reader.width, self._reader.height)
        self.mode = self._reader.natural_mode
        self.info.update(pillow_info(self._reader))
        # Nothing for Pillow's decoders: load() below does the work.
        self.tile = []

    def load(self):
        reader = getattr(self, "_reader", None)
        if reader is not None:
            self._reader = None
            try:
                if self.mode in _MAPPED:
                    # The decoded buffer is the image's memory (freed with it).
                    buffer, _, incomplete = reader.read()
                    self.im = Image.core.map_buffer(buffer, self.size, "raw", 0, (self.mode, 0, 1))
                else:
                    image, incomplete = reader.pixels()
                    self.im = image.im
                    if image.palette is not None:
                        self.palette = image.palette
            finally:
                reader.close()
            self.readonly = 1
            if incomplete:
                self.info["tga_incomplete"] = True
            self.load_end()
        return Image.Image.load(self)

    def load_end(self):
        if self._exclusive_fp and self._close_exclusive_fp_after_loading:
            self.fp.close()
        self.fp = None


def register():
    """Makes PIL.Image.open use this plugin for TGA files. Pillow's other
    plugins are loaded first, so that its own TGA decoder cannot come back;
    the TGA entry keeps its place among the formats."""
    Image.init()
    Image.register_open(TgaFilterImageFile.format, TgaFilterImageFile, accept)
    Image.register_extensions(TgaFilterImageFile.format, [".tga", ".icb", ".vda", ".vst"])


register()
