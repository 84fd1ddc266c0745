"""Runs the module's tests where this Python has pytest and hypothesis;
status 77 (skipped) where it lacks them."""
import importlib.util
import os
import sys

missing = [m for m in ("pytest", "hypothesis", "numpy") if importlib.util.find_spec(m) is None]
if missing:
    print(f"{sys.executable} has no {', '.join(missing)}: skipped")
    sys.exit(77)
import pytest  # noqa: E402

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", os.path.dirname(os.path.abspath(__file__))]))
