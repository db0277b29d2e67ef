"""TGA files read through the TGA import filter (libtga-read).

    import tga_read
    tga_read.info("x.tga")            # the record of `tgaconv --info --json`
    tga_read.open("x.tga")            # a PIL.Image.Image (raw pixels without Pillow)
    tga_read.open("x.tga", "RGBA")    # in a mode of your choice: L, LA, RGB, RGBA, P
    import tga_read.pillow            # PIL.Image.open decodes TGA files through the filter

The library is found beside the module in the install (Debian:
/usr/lib/x86_64-linux-gnu/libtga-read.so.1), or where $TGA_READ_LIBRARY
names it.
"""

import ctypes
import json
import os
import weakref

from . import _library as _c

__all__ = ["Error", "Picture", "Reader", "info", "open"]

# Modes by the format that gives them, and what each takes: the library's
# format and the bytes of a pixel in the buffer. Pillow keeps RGB in four
# bytes a pixel (red, green, blue, unused), which RGBA rows fill as they
# are, so that an RGB image wraps the decoded buffer as L, P and RGBA do;
# LA (rare: grey and alpha files) is copied once into Pillow's layout.
_MODE_OF_FORMAT = {_c.GREY8: "L", _c.GREY_ALPHA8: "LA", _c.RGB8: "RGB", _c.RGBA8: "RGBA", _c.INDEX8: "P"}
_LAYOUT = {
    "L": (_c.GREY8, 1),
    "P": (_c.INDEX8, 1),
    "RGB": (_c.RGBA8, 4),
    "RGBA": (_c.RGBA8, 4),
    "LA": (_c.GREY_ALPHA8, 2),
}


_libc = ctypes.CDLL(None)
_libc.malloc.restype = ctypes.c_void_p
_libc.malloc.argtypes = [ctypes.c_size_t]
_libc.free.argtypes = [ctypes.c_void_p]


def _uncleared(size):
    """size bytes from malloc, freed with the last reference (Pillow's image
    holds one). Not cleared: the library writes every byte, and a block of the
    size just freed comes back from malloc with its pages in place, as Pillow's
    own decoder takes its image's memory."""
    address = _libc.malloc(max(size, 1))
    if not address:
        raise MemoryError(f"{size} bytes for the pixels")
    block = (ctypes.c_char * size).from_address(address)
    weakref.finalize(block, _libc.free, address)
    return block


class Error(OSError):
    """A file the library cannot read: `status` is the tga_status, `args[0]` the reason."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _text(raw):
    return raw.decode("utf-8", "replace") if raw else ""


def _error(status, reader, path):
    words = _text(_c.lib.tga_status_text(status))
    detail = _text(_c.lib.tga_read_message(reader)) if reader else ""
    where = f"{os.fsdecode(path)}: " if path is not None else ""
    return Error(status, where + (f"{words} ({detail})" if detail and detail != words else words))


class Reader:
    """One open file: its info, then its rows. Use as a context manager, or close()."""

    def __init__(self, source, mode=None, stamp=False, alpha=None, memory_budget=0, max_pixels=0):
        options = None  # the library's defaults
        if stamp or alpha is not None or memory_budget or max_pixels:
            options = _c.Options()
            options.memory_budget = memory_budget
            options.max_pixels = max_pixels
            options.alpha = {"keep": _c.ALPHA_KEEP, "drop": _c.ALPHA_DROP}[alpha] if alpha else _c.ALPHA_AUTO
            options.flags = _c.POSTAGE_STAMP if stamp else 0
            options = ctypes.byref(options)
        self._handle = ctypes.c_void_p()
        self._data = None
        self.path = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            # The buffer must outlive the reader: keep a reference.
            self._data = (ctypes.c_char * len(source)).from_buffer_copy(source) if not isinstance(
                source, bytearray) else (ctypes.c_char * len(source)).from_buffer(source)
            status = _c.lib.tga_read_open_memory(self._data, len(source), options, ctypes.byref(self._handle))
        else:
            self.path = os.fsencode(source)
            status = _c.lib.tga_read_open_file(self.path, options, ctypes.byref(self._handle))
        self.status = status
        if status not in (_c.OK, _c.INCOMPLETE):
            error = _error(status, self._handle, self.path)
            self._json = _c.lib.tga_read_info_json(self._handle) if self._handle else None
            self.close()
            raise error
        self._info = _c.lib.tga_read_info(self._handle).contents
        self.width = self._info.width
        self.height = self._info.height
        self.natural_mode = _MODE_OF_FORMAT[self._info.format]
        self.mode = mode or self.natural_mode
        if self.mode not in _LAYOUT:
            self.close()
            raise ValueError(f"mode {self.mode!r}: one of L, LA, RGB, RGBA, P")

    def close(self):
        if self._handle:
            _c.lib.tga_read_close(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    @property
    def info(self):
        """The record of `tgaconv --info --json` for this file, as a dict."""
        return json.loads(_c.lib.tga_read_info_json(self._handle).decode("utf-8"))

    @property
    def ctypes_info(self):
        """tga_info itself (valid while the reader is open)."""
        return self._info

    def palette(self):
        """The palette as bytes, 4 a colour (red, green, blue, alpha), or None."""
        if not self._info.palette_entries:
            return None
        return ctypes.string_at(self._info.palette, 4 * self._info.palette_entries)

    def id_field(self):
        return ctypes.string_at(self._info.id, self._info.id_length) if self._info.id_length else b""

    def read(self):
        """Every row, top first, in one call: (buffer, bytes a pixel, incomplete)."""
        library_format, pixel_bytes = _LAYOUT[self.mode]
        stride = self.width * pixel_bytes
        buffer = _uncleared(stride * self.height)
        delivered = ctypes.c_uint32()
        status = _c.lib.tga_read_rows(self._handle, library_format, buffer, stride, self.height,
                                      ctypes.byref(delivered))
        if status not in (_c.OK, _c.INCOMPLETE):
            raise _error(status, self._handle, self.path)
        if delivered.value != self.height:
            raise Error(_c.IO_ERROR, f"{self.height} rows expected, {delivered.value} delivered")
        if status == _c.INCOMPLETE:
            self.status = status
        return buffer, pixel_bytes, self.status == _c.INCOMPLETE

    def image(self):
        """The picture as a PIL.Image.Image wrapping the decoded buffer (read-only until changed)."""
        image, incomplete = self.pixels()
        image.info.update(pillow_info(self))
        if incomplete:
            image.info["tga_incomplete"] = True
        return image

    def pixels(self):
        """The picture as a PIL.Image.Image without its info, and whether the data ended early."""
        from PIL import Image

        buffer, pixel_bytes, incomplete = self.read()
        size = (self.width, self.height)
        if self.mode == "LA":
            image = Image.frombytes("LA", size, bytes(buffer))
        else:
            # What Image.frombuffer does for the modes it maps, for RGB too.
            image = Image.Image()._new(Image.core.map_buffer(buffer, size, "raw", 0, (self.mode, 0, 1)))
            image.readonly = 1
        if self.mode == "P":
            palette = self.palette() or bytes(4)
            if self._info.alpha_kept:
                image.putpalette(palette, "RGBA")
            else:
                image.putpalette(_drop_fourth(palette), "RGB")
        return image, incomplete

    def picture(self):
        buffer, pixel_bytes, incomplete = self.read()
        data = bytes(buffer)
        if self.mode == "RGB":
            data = _drop_fourth(data)
        return Picture(self.width, self.height, self.mode, data, self.palette() if self.mode == "P" else None,
                       self.info, incomplete)


def _drop_fourth(data):
    out = bytearray(len(data) // 4 * 3)
    for channel in range(3):
        out[channel::3] = data[channel::4]
    return bytes(out)


class Picture:
    """Pixels without Pillow: width, height, mode (L, LA, RGB, RGBA, P), data
    (rows top first, packed), palette (RGBA bytes for P), info, incomplete."""

    def __init__(self, width, height, mode, data, palette, info, incomplete):
        self.width, self.height, self.mode, self.data = width, height, mode, data
        self.palette, self.info, self.incomplete = palette, info, incomplete
        self.size = (width, height)

    def __repr__(self):
        return f"<tga_read.Picture {self.mode} {self.width}x{self.height}>"


# The record's keys Pillow's own TGA plugin sets, beside the record itself.
def pillow_info(reader):
    record = reader.info
    info = {key: value for key, value in record.items() if key != "file"}
    info["compression"] = "tga_rle" if record.get("runLength") else None
    if info["compression"] is None:
        del info["compression"]
    info["orientation"] = -1 if record.get("bottomUp") else 1
    identifier = reader.id_field()
    if identifier:
        info["id_section"] = identifier
    return info


def info(path):
    """The record `tgaconv --info --json` prints for the file, as a dict.
    Raises Error when the file cannot be read."""
    options = _c.Options()
    handle = ctypes.c_void_p()
    encoded = os.fsencode(path)
    status = _c.lib.tga_read_open_file(encoded, ctypes.byref(options), ctypes.byref(handle))
    try:
        # A file that cannot be read raises, as open() does; any other file
        # has its record, a file that is not TGA included ("plausible": false).
        record = _c.lib.tga_read_info_json(handle) if handle else None
        if record is None or status == _c.IO_ERROR:
            raise _error(status, handle, encoded)
        return json.loads(record.decode("utf-8"))
    finally:
        if handle:
            _c.lib.tga_read_close(handle)


def open(path, mode=None, **options):
    """The picture in `mode` (None: the file's own: L, LA, RGB, RGBA or P).

    A PIL.Image.Image when Pillow is there, else a Picture. `path` may be a
    path or the file's bytes. Options: stamp=True (the postage stamp),
    alpha="keep"/"drop", memory_budget, max_pixels."""
    with Reader(path, mode, **options) as reader:
        try:
            import PIL.Image  # noqa: F401
        except ImportError:
            return reader.picture()
        return reader.image()
