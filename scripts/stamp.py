"""Stamps of what went into an install step of the scripts, so that a step whose inputs have not
changed since it last succeeded is skipped.

    stamp.py fresh STAMP KIND [ARGS...]        prints the inputs' digest; exit 0 if STAMP holds
                                              that digest and the install it recorded is intact
    stamp.py record STAMP DIGEST KIND [ARGS...] records DIGEST (taken before the step ran) and
                                              the install as it is now

KIND `module`: the files the module is built from (everything in the checkout but what the build
never reads), the versions of the build tools installed, and the interpreter; the install is the
installed module's RECORD, so that a module installed by other means is rebuilt.
KIND `pip ARGS`: the arguments of a pip install and the contents of the requirement files they
name, and the interpreter; the install is the distributions present after it, all of which must
still be present with the same versions.

Run by the venv's interpreter. Written with the standard library only.
"""

import hashlib
import json
import os
import pathlib
import re
import sys
import sysconfig

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Top-level entries the module's build never reads, besides the hidden ones (.git, .venv, .ci) and
# the documents: the tests, the benchmarks, the build trees, and the scripts but for the build
# tools' pins.
NOT_BUILT_FROM = {"build", "tests", "bench"}
KEPT_SCRIPTS = {"build-requirements.txt"}
BUILD_REQUIREMENTS = ROOT / "scripts" / "build-requirements.txt"
MODULE_DISTRIBUTION = "tovra_native"


def interpreter():
    return [sys.version, os.path.realpath(getattr(sys, "_base_executable", sys.executable)), sys.prefix,
            sysconfig.get_config_var("SOABI") or ""]


def source_files():
    """Relative paths, sorted, of every file the module may be built from."""
    found = []
    for directory, subdirectories, files in os.walk(ROOT):
        here = pathlib.Path(directory)
        relative = here.relative_to(ROOT)
        if relative == pathlib.Path("."):
            subdirectories[:] = [d for d in subdirectories if d not in NOT_BUILT_FROM and not d.startswith(".")]
            files = [f for f in files if not f.endswith(".md") and not f.startswith(".")]
        elif relative == pathlib.Path("scripts"):
            files = [f for f in files if f in KEPT_SCRIPTS]
        subdirectories[:] = [d for d in subdirectories if d != "__pycache__"]
        found.extend(str(relative / f) for f in files if not f.endswith(".pyc"))
    return sorted(found)


def file_digest(path):
    try:
        return hashlib.sha256(path.read_bytes()).hexdigest()
    except OSError as error:  # a dangling link or an unreadable file still counts, as itself
        return f"unreadable: {error.strerror}"


def normalised(name):
    return re.sub(r"[-_.]+", "_", name).lower()


def requirement_names(path):
    names = []
    for line in path.read_text(encoding="utf-8").splitlines():
        match = re.match(r"\s*([A-Za-z0-9][A-Za-z0-9._-]*)", line)
        if match:
            names.append(normalised(match.group(1)))
    return names


def distributions():
    """{normalised name: (version, dist-info directory)} of what the venv has installed, from the
    directory names alone (reading every distribution's metadata takes several times as long)."""
    found = {}
    for directory in dict.fromkeys((sysconfig.get_path("purelib"), sysconfig.get_path("platlib"))):
        try:
            entries = os.listdir(directory)
        except OSError:
            continue
        for entry in entries:
            if entry.endswith(".dist-info") and "-" in entry:
                name, version = entry[:-len(".dist-info")].split("-", 1)
                found[normalised(name)] = (version, os.path.join(directory, entry))
    return found


def inputs(kind, args):
    if kind == "module":
        parts = [[path, file_digest(ROOT / path)] for path in source_files()]
        present = distributions()
        tools = [[name, present.get(name, ("absent",))[0]] for name in requirement_names(BUILD_REQUIREMENTS)]
        described = {"sources": parts, "tools": tools}
    elif kind == "pip":
        files = [file_digest(pathlib.Path(args[i + 1])) for i, arg in enumerate(args[:-1]) if arg == "-r"]
        described = {"args": args, "files": files}
    else:
        raise SystemExit(f"stamp.py: unknown kind {kind!r}")
    described["interpreter"] = interpreter()
    return hashlib.sha256(json.dumps(described).encode()).hexdigest()


def installed(kind):
    present = distributions()
    if kind == "module":
        if MODULE_DISTRIBUTION not in present:
            return None
        return file_digest(pathlib.Path(present[MODULE_DISTRIBUTION][1]) / "RECORD")
    return sorted(f"{name}=={version}" for name, (version, _) in present.items())


def intact(kind, recorded):
    if kind == "module":
        return recorded is not None and recorded == installed(kind)
    return set(recorded or ()) <= set(installed(kind))


def main(argv):
    command, stamp = argv[0], pathlib.Path(argv[1])
    if command == "fresh":
        kind, args = argv[2], argv[3:]
        digest = inputs(kind, args)
        print(digest)
        try:
            held = json.loads(stamp.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return 1
        return 0 if held.get("inputs") == digest and intact(kind, held.get("installed")) else 1
    if command == "record":
        digest, kind = argv[2], argv[3]
        stamp.parent.mkdir(parents=True, exist_ok=True)
        partial = stamp.with_name(stamp.name + ".partial")
        partial.write_text(json.dumps({"inputs": digest, "installed": installed(kind)}), encoding="utf-8")
        partial.replace(stamp)
        return 0
    raise SystemExit(f"stamp.py: unknown command {command!r}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
