"""The module tga_read and its Pillow plugin, over the library."""

import io
import json
import os
import subprocess
import sys

import pytest
from PIL import Image

import tga_files
import tga_read
import tga_read.pillow
from tga_read.pillow import TgaFilterImageFile, accept


def pillow_own(path):
    """What Pillow's own TGA decoder makes of a file."""
    from PIL import TgaImagePlugin

    with open(path, "rb") as f:
        image = TgaImagePlugin.TgaImageFile(f)
        image.load()
    return image


def module_environment():
    """The environment of a fresh interpreter that imports this tga_read."""
    folder = os.path.dirname(os.path.dirname(os.path.abspath(tga_read.__file__)))
    return dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [folder, os.environ.get("PYTHONPATH")])))


# ---- tga_read.info ----------------------------------------------------------

def test_info_is_tgaconvs_record(samples, written):
    tgaconv = os.environ.get("TGACONV")
    if not tgaconv:
        pytest.skip("TGACONV names no tgaconv to compare with")
    for path in samples + written[:6]:
        printed = subprocess.run([tgaconv, "--info", "--json", path], capture_output=True, text=True, check=True)
        assert tga_read.info(path) == json.loads(printed.stdout), path


def test_info_of_files_that_are_not_tga(tmp_path):
    png = tmp_path / "x.tga"
    Image.new("RGB", (3, 2)).save(png, "PNG")
    record = tga_read.info(str(png))
    assert record["plausible"] is False
    with pytest.raises(tga_read.Error) as missing:
        tga_read.info(str(tmp_path / "missing.tga"))
    assert missing.value.status == tga_read._c.IO_ERROR


# ---- tga_read.open ----------------------------------------------------------

@pytest.mark.parametrize("mode", [None, "L", "LA", "RGB", "RGBA"])
def test_open_gives_pillows_pixels_in_every_mode(written, mode):
    for path in written:
        ours = tga_read.open(path, mode)
        theirs = pillow_own(path)
        if mode is None:
            # The file's own mode; Pillow reads 16-bit colour as RGB too.
            assert ours.mode == theirs.mode, path
        assert ours.size == theirs.size, path
        ours_rgba = ours.convert("RGBA").tobytes()
        if mode in ("L", "LA") and theirs.mode not in ("L", "LA"):
            # Colour to grey: the library weighs as stb_image does, Pillow
            # by ITU-R 601-2; they differ by rounding only.
            theirs_rgba = theirs.convert(mode).convert("RGBA").tobytes()
            assert max(abs(a - b) for a, b in zip(ours_rgba, theirs_rgba)) <= 2, (path, mode)
        else:
            theirs_rgba = (theirs.convert(mode) if mode else theirs).convert("RGBA").tobytes()
            assert ours_rgba == theirs_rgba, (path, mode)


def test_open_palette(written):
    for path in (p for p in written if "-P-" in p or "mapped8" in p):
        ours = tga_read.open(path)
        theirs = pillow_own(path)
        assert ours.mode == "P"
        assert ours.tobytes() == theirs.tobytes(), path  # the same indices
        assert ours.convert("RGB").tobytes() == theirs.convert("RGB").tobytes(), path


def test_open_bytes_and_stamp_and_bad_mode(written):
    path = written[0]
    with open(path, "rb") as f:
        data = f.read()
    assert tga_read.open(data).tobytes() == tga_read.open(path).tobytes()
    with pytest.raises(ValueError):
        tga_read.open(path, "CMYK")
    with pytest.raises(tga_read.Error) as refused:
        tga_read.open(b"GIF89a" + bytes(40))
    assert refused.value.status == tga_read._c.NOT_TGA


def test_open_without_pillow(written):
    # PIL made unimportable: raw bytes, size and mode, the same pixels.
    path = next(p for p in written if "pillow-RGBA-bottomup-rle" in p)
    code = f"""
import sys
sys.modules["PIL"] = None
import tga_read
p = tga_read.open({path!r})
print(type(p).__name__, p.mode, p.width, p.height, p.data.hex())
p = tga_read.open({path!r}, "RGB")
print(p.mode, len(p.data))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=module_environment()).stdout.split("\n")
    kind, mode, width, height, data = out[0].split()
    want = pillow_own(path)
    assert (kind, mode, int(width), int(height)) == ("Picture", "RGBA", *want.size)
    assert bytes.fromhex(data) == want.tobytes()
    assert out[1] == f"RGB {want.size[0] * want.size[1] * 3}"


# ---- the Pillow plugin ------------------------------------------------------

def test_plugin_takes_tga_from_pillows_own(written):
    assert Image.OPEN["TGA"][0] is TgaFilterImageFile
    for path in written:
        image = Image.open(path)
        assert isinstance(image, TgaFilterImageFile) and image.format == "TGA"
        image.load()
        want = pillow_own(path)
        assert image.mode == want.mode and image.size == want.size
        assert image.convert("RGBA").tobytes() == want.convert("RGBA").tobytes(), path
        assert image.info["orientation"] == want.info["orientation"], path
        assert image.info.get("compression") == want.info.get("compression"), path


def test_plugin_reads_what_pillow_cannot(tmp_path, written):
    path, pixels = tga_files.rle_across_rows(str(tmp_path / "across.tga"))
    with pytest.raises(OSError, match="buffer overrun"):
        pillow_own(path)
    image = Image.open(path)
    image.load()
    assert list(image.convert("RGB").getdata()) == pixels

    source = next(p for p in written if "pillow-RGB-bottomup-rle" in p)
    cut = tga_files.truncated(str(tmp_path / "cut.tga"), source)
    with pytest.raises(OSError):
        pillow_own(cut)
    image = Image.open(cut)
    image.load()
    assert image.size == Image.open(source).size
    assert image.info.get("tga_incomplete") is True
    # The rows the data holds are the rows of the whole file.
    whole = Image.open(source).convert("RGB")
    bottom = (0, whole.size[1] * 3 // 4, whole.size[0], whole.size[1])
    assert image.convert("RGB").crop(bottom).tobytes() == whole.crop(bottom).tobytes()


def test_plugin_info_holds_tga2_fields(tmp_path, samples):
    path = tga_files.with_extension(str(tmp_path / "tga2.tga"), samples[0], author="Ann \u00e9 Author",
                                    comment="first line", software="painter", software_version=123)
    image = Image.open(path)
    record = tga_read.info(path)
    assert record.get("tga2") is True
    for key, value in record.items():
        if key != "file":
            assert image.info[key] == value, key
    text = json.dumps(image.info, default=repr, ensure_ascii=False)
    assert "Ann \u00e9 Author" in text and "painter" in text and "first line" in text


def test_plugin_from_a_stream_and_from_bytes(written):
    path = written[3]
    with open(path, "rb") as f:
        data = f.read()
    image = Image.open(io.BytesIO(data))
    assert isinstance(image, TgaFilterImageFile)
    assert image.tobytes() == pillow_own(path).tobytes()


def test_accept_judges_sixteen_bytes(written, tmp_path):
    for path in written:
        with open(path, "rb") as f:
            assert accept(f.read(16)), path
    # Other formats' first bytes, and headers no TGA file has.
    others = {}
    for fmt, ext in (("PNG", "png"), ("BMP", "bmp"), ("GIF", "gif"), ("JPEG", "jpg"), ("PPM", "ppm"),
                     ("TIFF", "tif"), ("ICO", "ico"), ("WEBP", "webp")):
        target = tmp_path / f"x.{ext}"
        Image.new("RGB", (16, 16), (10, 20, 30)).save(target, fmt)
        others[fmt] = target
        with open(target, "rb") as f:
            assert not accept(f.read(16)), fmt
    bad = bytearray(open(written[0], "rb").read(16))
    for at, value in ((1, 2), (2, 4), (2, 32), (12, 0)):
        changed = bytearray(bad)
        changed[at] = value
        if at == 12:
            changed[13] = 0
        assert not accept(bytes(changed)), (at, value)
    assert not accept(bytes(bad[:15]))
    # Other formats still open with their own plugins.
    for fmt, target in others.items():
        with Image.open(target) as image:
            assert image.format == fmt
            image.load()


def test_plugin_refuses_non_tga_like_pillow(tmp_path):
    # Passes accept (16 bytes alike) but is no TGA file: the library says so.
    path = tmp_path / "fake.tga"
    path.write_bytes(bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 7, 0]))
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(path)


def test_one_liner_from_a_fresh_interpreter(tmp_path):
    path, _ = tga_files.rle_across_rows(str(tmp_path / "x.tga"))
    code = 'import tga_read.pillow; from PIL import Image; Image.open("x.tga").load()'
    subprocess.run([sys.executable, "-c", code], cwd=tmp_path, check=True, env=module_environment())


def test_natural_mode_and_rgba_agree_on_every_sample(samples):
    # The file's own mode (a palette with its alpha, grey with alpha) shows
    # the same picture as the library's RGBA.
    for path in samples:
        natural = tga_read.open(path)
        rgba = tga_read.open(path, "RGBA")
        assert natural.convert("RGBA").tobytes() == rgba.tobytes(), (path, natural.mode)
        plugin = Image.open(path)
        assert plugin.convert("RGBA").tobytes() == rgba.tobytes(), path


# ---- pictures larger than the caches ----------------------------------------
# 8.4 MB as RGBA: the library writes a whole picture this large past the caches.
LARGE = (1501, 1401)


@pytest.fixture(scope="session")
def large_pictures():
    photo = Image.open(tga_files.photograph())
    photo.draft("RGB", LARGE)
    rgb = photo.convert("RGB").resize(LARGE)
    rgba = rgb.copy()
    rgba.putalpha(Image.linear_gradient("L").resize(LARGE))
    return {"RGB": rgb, "RGBA": rgba}


@pytest.mark.parametrize("mode,compression,orientation", [
    ("RGB", None, -1), ("RGB", None, 1), ("RGB", "tga_rle", -1), ("RGB", "tga_rle", 1),
    ("RGBA", None, -1), ("RGBA", "tga_rle", 1),
])
def test_plugin_gives_pillows_pixels_of_large_pictures(tmp_path, large_pictures, mode, compression, orientation):
    path = str(tmp_path / "large.tga")
    large_pictures[mode].save(path, compression=compression, orientation=orientation)
    image = Image.open(path)
    assert isinstance(image, TgaFilterImageFile)
    image.load()
    want = pillow_own(path)
    assert (image.mode, image.size) == (want.mode, want.size) == (mode, LARGE)
    assert image.tobytes() == want.tobytes()
    assert "tga_incomplete" not in image.info


@pytest.mark.parametrize("compression", [None, "tga_rle"])
def test_plugin_fills_what_a_large_cut_file_lacks(tmp_path, large_pictures, compression):
    # Bottom-up: the rows the data holds are the lowest ones.
    source = str(tmp_path / "whole.tga")
    large_pictures["RGB"].save(source, compression=compression)
    cut = tga_files.truncated(str(tmp_path / "cut.tga"), source, keep=0.5)
    image = Image.open(cut)
    image.load()
    assert image.info.get("tga_incomplete") is True
    whole = pillow_own(source)
    bottom = (0, LARGE[1] * 2 // 3, LARGE[0], LARGE[1])
    assert image.crop(bottom).tobytes() == whole.crop(bottom).tobytes()
    top = image.crop((0, 0, LARGE[0], LARGE[1] // 3))
    assert top.getextrema() == ((0, 0), (0, 0), (0, 0))  # filled black
