"""Builds the Python module fenwrack over the library's own sources, with no
CMake: the list of sources and their per-file options come from
src/library_sources.txt, and version.h is made here as CMakeLists.txt makes
it.  The module is built for this Python's own version; with
FENWRACK_LIMITED_API=1, on Python 3.11 or later, it is built on the stable
ABI instead (abi3.so, one build for every later Python too), at a cost to
threads that the README gives."""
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


def project_settings():
    """The version and the strings that CMakeLists.txt puts into version.h."""
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        cmake = f.read()
    settings = {"PROJECT_VERSION": re.search(r"^project\(\w+ VERSION ([0-9.]+)", cmake, re.M).group(1)}
    for name, value in re.findall(r'^set\((FENWRACK_\w+) "([^"]*)"\)', cmake, re.M):
        settings[name] = re.sub(r"\$\{(\w+)\}", lambda m: settings[m.group(1)], value)
    return settings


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


def portable():
    """FENWRACK_PORTABLE=1 (or ON): the portable byte searches only, as CMake's option."""
    return os.environ.get("FENWRACK_PORTABLE", "0").upper() not in ("", "0", "OFF", "NO", "FALSE")


def chunk_group():
    """Which chunk paths this build has, as CMakeLists.txt decides."""
    if portable():
        return None
    machine = platform.machine().lower()
    if machine in ("x86_64", "amd64") and sys.maxsize > 2**32:
        return "x86_64"
    if machine in ("aarch64", "arm64") and sys.byteorder == "little":
        return "aarch64"
    return None


def warc_sources():
    """fenwrack.warc_to_wet's sources and libraries, from warc/sources.txt,
    unless FENWRACK_WARC=0: ([file], [library])."""
    if os.environ.get("FENWRACK_WARC", "1") == "0":
        return [], []
    sources, libraries = [], []
    with open(os.path.join(TOP, "warc", "sources.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2 and fields[0] == "source":
                sources.append(fields[1])
            elif len(fields) == 2 and fields[0] == "library":
                libraries.append(fields[1])
    return sources, libraries


def library_sources():
    """[(file, options)] and [definition] from src/library_sources.txt."""
    groups = {"all", chunk_group()}
    sources, definitions = [], []
    with open(os.path.join(TOP, "src", "library_sources.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#") or fields[0] not in groups:
                continue
            if fields[1].startswith("-D"):
                definitions.append(fields[1][2:])
            else:
                sources.append((fields[1], fields[2:]))
    return sources, definitions


# As the CMake release build compiles the library: optimised, without the
# C++ runtime's exceptions and run-time types, names hidden.
LIBRARY_OPTIONS = ["-std=c++20", "-O3", "-g0", "-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics",
                   "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
WARNINGS = ["-Wall", "-Wextra", "-Wconversion", "-Wshadow", "-Wpedantic"]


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
        ext.depends = [path for path, _ in sources] + ["include/fenwrack.h", "warc/wet.h"]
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
    ext_modules=[Extension("fenwrack._fenwrack", ["python/_fenwrack.cpp"], define_macros=macros,
                           py_limited_api=LIMITED_API, language="c++")],
    cmdclass={"build_ext": build_library_ext},
    options=options,
)
