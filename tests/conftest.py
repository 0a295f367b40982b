import pathlib
import shutil
import sys

import pytest

DATA = pathlib.Path(__file__).parent / "data"

# The checkout's own Python helpers (the shipped nutation tables' loader, tovra_tables).
ROOT = str(pathlib.Path(__file__).resolve().parent.parent)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)


@pytest.fixture
def data_path():
    """Path of a file in the project's test data."""
    return lambda name: DATA / name


@pytest.fixture
def tmp_copy(tmp_path):
    """A private copy of a test-data file, for tests that patch bytes."""

    def copy(name):
        target = tmp_path / name
        shutil.copyfile(DATA / name, target)
        return target

    return copy


@pytest.fixture
def lying():
    """Makes `items` into an instance of a subclass of `kind` whose __len__ claims `claim` items."""

    def make(items, claim, kind=list):
        class Lying(kind):
            def __len__(self):
                return claim

        return Lying(items)

    return make
