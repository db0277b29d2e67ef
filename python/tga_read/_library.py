"""libtga-read through ctypes: the records and routines of tga_read.h."""

import ctypes
import os

# Installed, _install.py names the library relative to this folder; in the
# build tree $TGA_READ_LIBRARY names it, and wins when set.
try:
    from . import _install
except ImportError:  # the source tree
    _install = None

# tga_format
AUTO, GREY8, GREY_ALPHA8, RGB8, RGBA8, INDEX8 = range(6)
# tga_status
OK, INCOMPLETE, NOT_TGA, UNSUPPORTED, TOO_LARGE, OUT_OF_MEMORY, IO_ERROR, NO_FILTER, BAD_ARGUMENT = range(9)
# tga_alpha_mode
ALPHA_AUTO, ALPHA_KEEP, ALPHA_DROP = range(3)
# tga_options.flags
POSTAGE_STAMP = 0x1
# tga_orientation
BOTTOM_LEFT, BOTTOM_RIGHT, TOP_LEFT, TOP_RIGHT = range(4)


class Options(ctypes.Structure):
    _fields_ = [
        ("memory_budget", ctypes.c_uint64),
        ("max_pixels", ctypes.c_uint64),
        ("alpha", ctypes.c_int),
        ("flags", ctypes.c_uint32),
        ("filter_path", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("progress", ctypes.c_void_p),
        ("progress_user", ctypes.c_void_p),
        ("reserved", ctypes.c_uint64 * 8),
    ]


class DateTime(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint16) for name in ("year", "month", "day", "hour", "minute", "second")]


class Info(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("format", ctypes.c_int),
        ("present", ctypes.c_uint32),
        ("header_bytes", ctypes.c_uint32),
        ("image_type", ctypes.c_uint8),
        ("pixel_depth", ctypes.c_uint8),
        ("descriptor", ctypes.c_uint8),
        ("colour_map_type", ctypes.c_uint8),
        ("image_width", ctypes.c_uint16),
        ("image_height", ctypes.c_uint16),
        ("x_origin", ctypes.c_uint16),
        ("y_origin", ctypes.c_uint16),
        ("map_first_entry", ctypes.c_uint16),
        ("map_length", ctypes.c_uint16),
        ("map_entry_bits", ctypes.c_uint8),
        ("alpha_bits", ctypes.c_uint8),
        ("orientation", ctypes.c_int),
        ("data_offset", ctypes.c_uint64),
        ("file_size", ctypes.c_uint64),
        ("problem", ctypes.c_char_p),
        ("alpha_kept", ctypes.c_int),
        ("alpha_reason", ctypes.c_char_p),
        ("palette_entries", ctypes.c_uint32),
        ("palette", ctypes.POINTER(ctypes.c_uint8)),
        ("id_length", ctypes.c_uint32),
        ("id", ctypes.POINTER(ctypes.c_uint8)),
        ("author", ctypes.c_char_p),
        ("comments", ctypes.c_char_p * 4),
        ("date", DateTime),
        ("job_name", ctypes.c_char_p),
        ("job_hours", ctypes.c_uint16),
        ("job_minutes", ctypes.c_uint16),
        ("job_seconds", ctypes.c_uint16),
        ("software", ctypes.c_char_p),
        ("software_version", ctypes.c_uint16),
        ("software_letter", ctypes.c_char),
        ("key_colour", ctypes.c_uint32),
        ("aspect_numerator", ctypes.c_uint16),
        ("aspect_denominator", ctypes.c_uint16),
        ("gamma_numerator", ctypes.c_uint16),
        ("gamma_denominator", ctypes.c_uint16),
        ("attributes_type", ctypes.c_uint8),
        ("stamp_width", ctypes.c_uint8),
        ("stamp_height", ctypes.c_uint8),
        ("colour_correction_offset", ctypes.c_uint32),
        ("postage_stamp_offset", ctypes.c_uint32),
        ("scan_line_offset", ctypes.c_uint32),
        ("developer_tag_count", ctypes.c_uint32),
        ("developer_tags", ctypes.c_void_p),
        ("damage_count", ctypes.c_uint32),
        ("damage", ctypes.POINTER(ctypes.c_char_p)),
        ("alpha_carried", ctypes.c_uint8),
        ("reserved_bytes", ctypes.c_uint8 * 3),
        ("latin1_texts", ctypes.c_uint32),
        ("reserved", ctypes.c_uint64 * 7),
    ]


def _path():
    explicit = os.environ.get("TGA_READ_LIBRARY")
    if explicit:
        return explicit
    if _install is not None:
        return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _install.LIBRARY))
    return "libtga-read.so.1"  # wherever the loader finds it


def _load():
    lib = ctypes.CDLL(_path())
    reader_p = ctypes.c_void_p
    status = ctypes.c_int
    signatures = {
        "tga_status_text": (ctypes.c_char_p, [status]),
        "tga_read_open_file": (status, [ctypes.c_char_p, ctypes.POINTER(Options), ctypes.POINTER(reader_p)]),
        "tga_read_open_memory": (status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Options),
                                          ctypes.POINTER(reader_p)]),
        "tga_read_info": (ctypes.POINTER(Info), [reader_p]),
        "tga_read_rows": (status, [reader_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32,
                                   ctypes.POINTER(ctypes.c_uint32)]),
        "tga_read_message": (ctypes.c_char_p, [reader_p]),
        "tga_read_info_json": (ctypes.c_char_p, [reader_p]),
        "tga_read_close": (None, [reader_p]),
    }
    for name, (result, arguments) in signatures.items():
        routine = getattr(lib, name)
        routine.restype = result
        routine.argtypes = arguments
    return lib


lib = _load()
