"""Every ```python block of README.md runs as written, from a directory outside the checkout.

Each block is run by itself in a fresh interpreter whose working directory is empty, so the
example may rely only on what an installed module provides (the module, `tovra_tables` beside
it, and the kernel packages), not on the checkout's own files."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.MULTILINE | re.DOTALL)
TIMEOUT_S = 120  # the first search takes well under a second; the margin is for sanitizer runs


def python_blocks():
    text = README.read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start()) + 1, m.group(1)) for m in BLOCK.finditer(text)]


def test_readme_has_a_runnable_example():
    assert python_blocks(), "README.md has no ```python block"


@pytest.mark.parametrize("line, code", python_blocks(), ids=lambda v: f"line{v}" if isinstance(v, int) else "")
def test_readme_block_runs_from_any_directory(tmp_path, line, code):
    script = tmp_path / f"readme_line{line}.py"
    script.write_text(code, encoding="utf-8")
    env = dict(os.environ)
    # The build under test stays first on the path wherever the child starts.
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=TIMEOUT_S)
    assert run.returncode == 0, f"README.md block at line {line} failed:\n{run.stderr}"
    assert run.stderr == ""
    assert run.stdout.strip()


def readme_function(name):
    """The source of a top-level function defined in a README block, up to its first blank line."""
    for _, code in python_blocks():
        match = re.search(rf"^def {name}\(.*?(?=^\S|\n\n|\Z)", code, re.MULTILINE | re.DOTALL)
        if match:
            return match.group(0)
    raise LookupError(f"no README block defines {name}()")


# Seconds from 2025-01-01 0h UT: each side of the rounding half-minute, and the last seconds of a
# day and of a year, where the minutes round up into the next day.
@pytest.mark.parametrize("seconds, text", [
    (0.0, "2025-01-01 00:00"), (29.0, "2025-01-01 00:00"), (31.0, "2025-01-01 00:01"),
    (-1.0, "2025-01-01 00:00"), (-29.0, "2025-01-01 00:00"), (-31.0, "2024-12-31 23:59"),
    (86400.0 * 59 - 10.0, "2025-03-01 00:00"), (12 * 3600.0 + 59 * 60 + 29.5, "2025-01-01 12:59"),
    (12 * 3600.0 + 59 * 60 + 30.5, "2025-01-01 13:00"),
])
def test_first_search_utc_helper_carries_midnight(seconds, text):
    import _tovra_native as tv

    scope = {"tv": tv}
    exec(readme_function("utc"), scope)
    assert scope["utc"](tv.julian_day(2025, 1, 1) + seconds / 86400.0) == text
