"""Fixtures for the module's tests: the built commands and test program to
compare against, and the real pages.  Paths come from FENWRACK_TOOL,
FENWRACK_WARC_TOOL, FENWRACK_CHUNKED_CONVERT and FENWRACK_REAL_PAGES, or
from the tree's own build folder."""
import os
import subprocess
import tarfile

import pytest
from hypothesis import settings

# No example database in the source tree: each run starts afresh.
settings.register_profile("fenwrack", database=None)
settings.load_profile("fenwrack")

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODES = ["ansi", "ascii", "utf8"]
TOOL_ARGUMENTS = {"ansi": [], "ascii": ["/ascii"], "utf8": ["/utf8"]}


def built(variable, default):
    path = os.environ.get(variable, os.path.join(TOP, default))
    if not os.path.exists(path):
        pytest.skip(f"no {path} (build the tree, or set {variable})")
    return path


@pytest.fixture(scope="session")
def tool_path():
    return built("FENWRACK_TOOL", "build/fenwrack")


@pytest.fixture(scope="session")
def tool(tool_path):
    def run(page, mode):
        p = subprocess.run([tool_path, *TOOL_ARGUMENTS[mode]], input=page, capture_output=True, check=True)
        return p.stdout
    return run


@pytest.fixture(scope="session")
def warc_tool():
    return built("FENWRACK_WARC_TOOL", "build/warc/fenwrack-warc")


@pytest.fixture(scope="session")
def chunked_convert():
    return built("FENWRACK_CHUNKED_CONVERT", "build/tests/chunked_convert")


@pytest.fixture(scope="session")
def real_pages():
    """The archive's pages by name, read without unpacking it."""
    archive = built("FENWRACK_REAL_PAGES", "../shared/corpus/real-html.tar.xz")
    with tarfile.open(archive) as tar:
        return {m.name: tar.extractfile(m).read() for m in sorted(tar, key=lambda m: m.name) if m.isfile()}


def pytest_report_header(config):
    import fenwrack._fenwrack
    return f"fenwrack {fenwrack.__version__} from {fenwrack._fenwrack.__file__}"
