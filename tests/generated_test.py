#!/usr/bin/env python3
"""src/html_names.inc must be what scripts/make_html_names.py writes today:
an edit by hand, or a change to the hash or the sizes without running the
generator again, fails here.  Skipped (77) where html5lib is not installed.
The one-byte modes' index multiplier in src/entity.cpp must be the one that
scripts/find_form_multiplier.py finds.
Usage: generated_test.py SOURCE_DIR"""
import os
import re
import subprocess
import sys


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


def main():
    source = sys.argv[1]
    if not check_multiplier(source):
        return 1
    generator = os.path.join(source, "scripts", "make_html_names.py")
    # The generator runs on the Python its first line names, the system's,
    # where Debian puts html5lib.
    with open(generator) as f:
        interpreter = f.readline()[2:].strip()
    if subprocess.run([interpreter, "-c", "import html5lib"], capture_output=True).returncode != 0:
        print(f"SKIP html5lib is not installed for {interpreter} (Debian: python3-html5lib)")
        return 77
    made = subprocess.run([interpreter, generator], capture_output=True, check=True).stdout
    with open(os.path.join(source, "src", "html_names.inc"), "rb") as f:
        kept = f.read()
    if made != kept:
        print("FAIL src/html_names.inc differs from scripts/make_html_names.py's output;"
              " run: scripts/make_html_names.py > src/html_names.inc")
        return 1
    print("ok src/html_names.inc is the generator's output")
    return 0


if __name__ == "__main__":
    sys.exit(main())
