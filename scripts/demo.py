"""Main job of the native backend, on real defaults."""

import importlib.metadata
import sys

import _tovra_native as native


def main() -> int:
    print(native.__doc__)
    print("version", importlib.metadata.version("tovra-native"))
    names = [name for name in vars(native) if not name.startswith("__")]
    print(f"{len(names)} registered names:")
    for name in names:
        print("  " + name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
