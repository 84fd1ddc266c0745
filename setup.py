"""Builds the Python module fenwrack over the library's own sources, with no
CMake, from the lists that CMake reads: the sources, their per-file
options, the library's options and warnings and which chunk paths this
processor takes from src/library_sources.txt, fenwrack-warc's sources from
warc/sources.txt, and the version for version.h from cmake/version.txt.  The module is built for this Python's own version; with
FENWRACK_LIMITED_API=1, on Python 3.11 or later, it is built on the stable
ABI instead (abi3.so, one build for every later Python too), at a cost to
threads that bench/README.md gives."""
import os
import platform
import re
import sys
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = os.path.dirname(os.path.abspath(__file__))
LIMITED_API = os.environ.get("FENWRACK_LIMITED_API", "0") == "1"
if LIMITED_API and sys.version_info < (3, 11):
    sys.exit("FENWRACK_LIMITED_API=1 needs Python 3.11 or later: the buffer protocol joined the stable ABI there")


def list_lines(path, word=None):
    """The lines of one of the lists that CMake reads too, as fields, without
    comments; only those that begin with word, when given."""
    with open(os.path.join(TOP, path), encoding="utf-8") as f:
        lines = [line.split() for line in f if line.strip() and not line.lstrip().startswith("#")]
    return [fields for fields in lines if word is None or fields[0] == word]


def project_settings():
    """The strings that CMakeLists.txt puts into version.h, from cmake/version.txt."""
    with open(os.path.join(TOP, "cmake", "version.txt"), encoding="utf-8") as f:
        values = dict(line.rstrip("\n").split(None, 1) for line in f if line.strip() and not line.startswith("#"))
    return {"PROJECT_VERSION": values["version"].strip(),
            "FENWRACK_COPYRIGHT": "Copyright " + values["copyright_holders"].strip(),
            "FENWRACK_LICENCE": values["licence"].strip()}


def write_version_header(folder):
    settings = project_settings()
    with open(os.path.join(TOP, "src", "version.h.in"), encoding="utf-8") as f:
        text = re.sub(r"@(\w+)@", lambda m: settings[m.group(1)], f.read())
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "version.h")
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def setting(name, default):
    """An on-or-off setting from the environment, as CMake's option of that name."""
    return os.environ.get(name, default).upper() not in ("", "0", "OFF", "NO", "FALSE")


def portable():
    """FENWRACK_PORTABLE=1: the portable byte searches only."""
    return setting("FENWRACK_PORTABLE", "0")


def avx512():
    """FENWRACK_AVX512=0: no AVX-512 chunk path."""
    return setting("FENWRACK_AVX512", "1")


def chunk_group():
    """Which chunk paths this build has: the group of the "cpu" line of
    src/library_sources.txt that this machine matches, as CMake finds it."""
    if portable():
        return None
    machine = platform.machine().lower()
    pointer_size = "8" if sys.maxsize > 2**32 else "4"
    for _, group, size, order, *processors in list_lines("src/library_sources.txt", "cpu"):
        if machine in processors and size in ("any", pointer_size) and order in ("any", sys.byteorder):
            return group
    return None


def warc_sources():
    """fenwrack.warc_to_wet's sources and libraries, from warc/sources.txt,
    unless FENWRACK_WARC=0: ([file], [library])."""
    if os.environ.get("FENWRACK_WARC", "1") == "0":
        return [], []
    return ([fields[1] for fields in list_lines("warc/sources.txt", "source")],
            [fields[1] for fields in list_lines("warc/sources.txt", "library")])


def library_sources():
    """[(file, options)] and [definition] from src/library_sources.txt."""
    groups = {"all", chunk_group()}
    sources, definitions = [], []
    for fields in list_lines("src/library_sources.txt"):
        if fields[0] not in groups:
            continue
        if fields[1].startswith("-D"):
            if not (fields[1] == "-DFENWRACK_HAVE_AVX512_CHUNKS" and not avx512()):
                definitions.append(fields[1][2:])
        elif not (fields[1] == "src/chunks_avx512.cpp" and not avx512()):
            sources.append((fields[1], fields[2:]))
    return sources, definitions


# As the CMake release build compiles the library: optimised, with the
# library's own options, names hidden.
LIBRARY_OPTIONS = (["-std=c++20", "-O3", "-g0"] + list_lines("src/library_sources.txt", "options")[0][1:] +
                   ["-fvisibility=hidden", "-fvisibility-inlines-hidden"])
WARNINGS = list_lines("src/library_sources.txt", "warnings")[0][1:]


class build_library_ext(build_ext):
    """Compiles the library's sources first, each with its own options, and
    links their objects into the module."""

    def build_extension(self, ext):
        generated = os.path.join(self.build_temp, "generated")
        write_version_header(generated)
        sources, definitions = library_sources()
        macros = [(d, None) for d in definitions] + [("NDEBUG", None)]
        if portable():
            macros.append(("FENWRACK_PORTABLE", None))
        # warc/wet.h names the modes, also in a build without warc_to_wet.
        include_dirs = ["include", "src", "warc", generated]
        warc, libraries = warc_sources()
        if warc:
            # fenwrack-warc's code is ordinary C++, with exceptions.
            sources += [(path, ["-fexceptions", "-frtti"]) for path in warc]
            ext.define_macros = ext.define_macros + [("FENWRACK_HAVE_WARC", None)]
            ext.libraries = ext.libraries + libraries

        def compile_one(source):
            path, options = source
            return self.compiler.compile([path], output_dir=self.build_temp, macros=macros,
                                         include_dirs=include_dirs,
                                         extra_postargs=LIBRARY_OPTIONS + WARNINGS + options,
                                         depends=[os.path.join(generated, "version.h")])

        jobs = int(os.environ.get("FENWRACK_BUILD_JOBS", "4"))
        with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
            objects = [obj for objs in pool.map(compile_one, sources) for obj in objs]
        ext.extra_objects = objects
        ext.include_dirs = include_dirs
        ext.extra_compile_args = LIBRARY_OPTIONS + WARNINGS + ["-pthread"]
        ext.extra_link_args = ext.extra_link_args + ["-pthread"]  # convert_many's threads
        ext.depends = [path for path, _ in sources] + ["include/fenwrack.h", "warc/wet.h", "python/pool.h",
                                                       "python/conversion.h"]
        super().build_extension(ext)


# Not CMake's build folder: setuptools' own beside it, one for each kind of
# build, so that neither's module lands in the other's wheel.
build_base = os.path.join("build-python", "abi3" if LIMITED_API else "version")
os.makedirs(build_base, exist_ok=True)
options = {"build": {"build_base": build_base}, "egg_info": {"egg_base": build_base}}
macros = []
if LIMITED_API:
    macros.append(("Py_LIMITED_API", "0x030B0000"))
    options["bdist_wheel"] = {"py_limited_api": "cp311"}

setup(
    version=project_settings()["PROJECT_VERSION"],
    # The binding, and convert_many()'s threads (python/CMakeLists.txt names the same).
    ext_modules=[Extension("fenwrack._fenwrack", ["python/_fenwrack.cpp", "python/pool.cpp"], define_macros=macros,
                           py_limited_api=LIMITED_API, language="c++")],
    cmdclass={"build_ext": build_library_ext},
    options=options,
)
