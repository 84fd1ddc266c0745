#!/usr/bin/env python3
"""The generated files in src/ must be what their generators write today
(src/stop_words.inc, scripts/make_stop_words.py's, is checked first; then
scripts/make_html_names.py's and scripts/make_case_table.py's): an edit by
hand, or a change to the hashes or the sizes without running the generator
again, fails here.  Every file a generator writes is compared.  Skipped (77)
where html5lib is not installed.
The one-byte modes' index multiplier in src/entity.cpp must be the one that
scripts/find_form_multiplier.py finds.
Usage: generated_test.py SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile


def check_multiplier(source):
    found = subprocess.run([sys.executable, os.path.join(source, "scripts", "find_form_multiplier.py")],
                           capture_output=True, text=True, check=True).stdout.strip()
    with open(os.path.join(source, "src", "entity.cpp")) as f:
        kept = re.search(r"index_multiplier = (0x[0-9a-f]+);", f.read()).group(1)
    if found != kept:
        print(f"FAIL src/entity.cpp has the multiplier {kept}, scripts/find_form_multiplier.py finds {found}")
        return False
    print("ok src/entity.cpp's index multiplier is the one the script finds")
    return True


def check_stop_words(source):
    """src/stop_words.inc is what scripts/make_stop_words.py writes from
    the lists kept in scripts/stop_words/."""
    with tempfile.TemporaryDirectory() as made_dir:
        made = os.path.join(made_dir, "stop_words.inc")
        subprocess.run([sys.executable, os.path.join(source, "scripts", "make_stop_words.py"), made], check=True)
        with open(made, "rb") as f, open(os.path.join(source, "src", "stop_words.inc"), "rb") as g:
            if f.read() != g.read():
                print("FAIL src/stop_words.inc differs from scripts/make_stop_words.py's output;"
                      " run: scripts/make_stop_words.py")
                return False
    print("ok src/stop_words.inc is the generator's output")
    return True


def main():
    source = sys.argv[1]
    if not check_multiplier(source) or not check_stop_words(source):
        return 1
    generator = os.path.join(source, "scripts", "make_html_names.py")
    # The generator runs on the Python its first line names, the system's,
    # where Debian puts html5lib.
    with open(generator) as f:
        interpreter = f.readline()[2:].strip()
    if subprocess.run([interpreter, "-c", "import html5lib"], capture_output=True).returncode != 0:
        print(f"SKIP html5lib is not installed for {interpreter} (Debian: python3-html5lib)")
        return 77
    failed = 0
    for name in ("make_html_names.py", "make_case_table.py"):
        failed += compare_generated(source, interpreter, os.path.join(source, "scripts", name))
    return 1 if failed else 0


def compare_generated(source, interpreter, generator):
    """The number of files that generator writes otherwise than src/ has them."""
    name = os.path.basename(generator)
    with tempfile.TemporaryDirectory() as made_dir:
        subprocess.run([interpreter, generator, made_dir], check=True, stdout=subprocess.DEVNULL)
        made = sorted(os.listdir(made_dir))
        if not made:
            print(f"FAIL scripts/{name} wrote nothing")
            return 1
        failed = 0
        for file in made:
            with open(os.path.join(made_dir, file), "rb") as f:
                fresh = f.read()
            kept_path = os.path.join(source, "src", file)
            kept = open(kept_path, "rb").read() if os.path.exists(kept_path) else None
            if fresh != kept:
                failed += 1
                print(f"FAIL src/{file} differs from scripts/{name}'s output; run: scripts/{name} src")
            else:
                print(f"ok src/{file} is the generator's output")
    return failed


if __name__ == "__main__":
    sys.exit(main())
