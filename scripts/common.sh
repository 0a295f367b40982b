# Sourced by the scripts: finds CPython 3.13, creates .venv in the checkout, builds and installs
# the extension module into it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

# What the script is doing, said as each step starts (on stderr, so that output stays clean).
say() {
    echo "-- $*" >&2
}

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
    say "creating .venv with $py and upgrading its pip"
    rm -rf "$VENV"
    "$py" -m venv "$VENV"
    "$VENV/bin/python" -m pip install --quiet --upgrade pip
}

pip_install() {
    "$VENV/bin/python" -m pip install --quiet --disable-pip-version-check "$@"
}

# Stamps of the install steps that succeeded, kept in .venv so that a new venv starts without
# them (scripts/stamp.py says what each covers).
STAMPS="$VENV/.tovra-stamps"
stamp() {
    "$VENV/bin/python" "$ROOT/scripts/stamp.py" "$@"
}

# pip_install_once NAME WHAT ARGS...: says WHAT and runs pip install ARGS, unless the same
# requirements were installed into this venv by the scripts and all they installed is still
# there. A failed install leaves no stamp.
pip_install_once() {
    local file="$STAMPS/$1" what="$2" digest
    shift 2
    if digest="$(stamp fresh "$file" pip "$@")"; then
        return 0
    fi
    rm -f "$file"
    say "$what"
    pip_install "$@"
    stamp record "$file" "$digest" pip "$@"
}

# Builds with the pinned tools already in the venv (no isolated build environment), so that a
# rebuild reuses build/ and needs no download. Skipped when nothing the module is built from
# has changed since the installed build was made by this function. pip stays quiet about
# everything but the build backend's own steps and the compiler's [n/N] progress; the whole
# log is kept, and shown in part if the build fails.
install_module() {
    pip_install_once build-tools "installing the pinned build tools (scripts/build-requirements.txt)" \
        -r "$ROOT/scripts/build-requirements.txt"
    local file="$STAMPS/module" digest
    # The digest is taken before the build, so that a file changed while it runs is built next time.
    if digest="$(stamp fresh "$file" module)"; then
        say "the installed module is up to date (nothing it is built from has changed)"
        return 0
    fi
    rm -f "$file"
    say "building the module and installing it into .venv (first time: a few minutes; a rebuild only what changed)"
    mkdir -p "$ROOT/build"
    local log="$ROOT/build/pip-install.log" status=0
    build_module 2>&1 | tee "$log" | build_progress || status=$?
    if [ "$status" -ne 0 ]; then
        echo "building the module failed; the end of $log:" >&2
        tail -n 60 "$log" >&2
        exit "$status"
    fi
    stamp record "$file" "$digest" module
}

build_module() {
    "$VENV/bin/python" -m pip install -v --disable-pip-version-check --no-build-isolation --force-reinstall \
        --no-deps "$ROOT"
}

# The lines of a pip -v build worth a newcomer's eye: scikit-build-core's "***" steps, ninja's
# "[n/N] Building CXX object .../src/x.cpp.o" lines, shortened to "[n/N] src/x.cpp", and the
# compiler's warnings and errors.
build_progress() {
    local line
    while IFS= read -r line; do
        line="${line#"${line%%[![:space:]]*}"}"
        case "$line" in
            "*** "*) echo "   $line" >&2 ;;
            "["[0-9]*/[0-9]*"] Building "*)
                local object="${line##* }"
                object="${object#*.dir/}"
                echo "   ${line%%]*}] ${object%.o}" >&2 ;;
            "["[0-9]*/[0-9]*"] "*) echo "   $line" >&2 ;;
            # The compiler's own word on our sources, so that a warning is seen where it appears.
            *": warning: "* | *": error: "*) echo "   $line" >&2 ;;
        esac
    done
}
