# Sourced by the scripts: finds CPython 3.13, creates .venv in the checkout, builds and installs
# the extension module into it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

find_python313() {
    local candidate prefix
    if command -v python3.13 >/dev/null 2>&1 && python3.13 -c 'import sys; assert sys.version_info[:2] == (3, 13)' >/dev/null 2>&1; then
        command -v python3.13
        return 0
    fi
    if command -v pyenv >/dev/null 2>&1; then
        for candidate in $(pyenv versions --bare 2>/dev/null | grep -E '^3\.13(\.[0-9]+)?$' | sort -V -r); do
            prefix="$(pyenv prefix "$candidate" 2>/dev/null)" || continue
            if [ -x "$prefix/bin/python3.13" ]; then
                echo "$prefix/bin/python3.13"
                return 0
            fi
        done
    fi
    return 1
}

ensure_venv() {
    if [ -x "$VENV/bin/python" ] && "$VENV/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 13)' >/dev/null 2>&1; then
        return 0
    fi
    local py
    if ! py="$(find_python313)"; then
        echo "No CPython 3.13 found: install it (python3.13 on the PATH, or 'pyenv install 3.13') and run this again." >&2
        exit 1
    fi
    rm -rf "$VENV"
    "$py" -m venv "$VENV"
    "$VENV/bin/python" -m pip install --quiet --upgrade pip
}

pip_install() {
    "$VENV/bin/python" -m pip install --quiet --disable-pip-version-check "$@"
}

# Builds with the pinned tools already in the venv (no isolated build environment), so that a
# rebuild reuses build/ and needs no download.
install_module() {
    pip_install -r "$ROOT/scripts/build-requirements.txt"
    pip_install --no-build-isolation --force-reinstall --no-deps "$ROOT"
}
