import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
SAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "samples"))


@pytest.fixture(scope="session")
def written(tmp_path_factory):
    """Files from Pillow and ImageMagick, made once for the session."""
    import tga_files

    folder = str(tmp_path_factory.mktemp("written"))
    return tga_files.pillow_files(folder) + tga_files.imagemagick_files(folder)


@pytest.fixture(scope="session")
def samples():
    found = sorted(os.path.join(SAMPLES, name) for name in os.listdir(SAMPLES) if name.endswith(".tga"))
    assert found, SAMPLES
    return found
