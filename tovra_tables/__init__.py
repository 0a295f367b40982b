"""Term tables that the native backend is handed at run time; the module carries none itself.

The IAU 2000A nutation (IERS 2000_R06) tables are IERS Conventions (2010) Tables 5.3a
(longitude) and 5.3b (obliquity), shipped byte for byte in ``iers2010/``. Each row becomes
``[sin coefficient, cos coefficient, 14 integer multipliers]`` (microarcseconds; the index
column dropped), the j = 0 block first and the j = 1 block after it, which is the layout
``_tovra_native.set_nutation_2000a_tables`` takes:

    import _tovra_native
    import tovra_tables
    tovra_tables.register_nutation_2000a(_tovra_native)
"""

import functools
import pathlib
import re

IERS2010 = pathlib.Path(__file__).resolve().parent / "iers2010"
LONGITUDE_TABLE = IERS2010 / "tab5.3a.txt"
OBLIQUITY_TABLE = IERS2010 / "tab5.3b.txt"

_BLOCK = re.compile(r"^\s*j\s*=\s*(\d+)\s+Number\s+of\s+terms\s*=\s*(\d+)")


def parse_iers_nutation_table(text, name="table"):
    """(rows, j0_count) of one IERS nutation table's text.

    A row is a line of 17 numbers: the index, the sin and cos coefficients and 14 integer
    multipliers. Rows are checked against the table's own block headers ("j = 0  Number of
    terms = N", then j = 1): block sizes, the running index and every field must agree, so a
    damaged copy raises ValueError instead of registering wrong terms.
    """
    blocks = []  # [j, declared count, rows]
    for number, line in enumerate(text.splitlines(), 1):
        header = _BLOCK.match(line)
        if header:
            j, declared = int(header.group(1)), int(header.group(2))
            if j != len(blocks):
                raise ValueError(f"{name}:{number}: block j = {j} out of order")
            blocks.append([j, declared, []])
            continue
        fields = line.split()
        if not fields or not fields[0].isdigit():
            continue
        if not blocks:
            raise ValueError(f"{name}:{number}: term row before the first block header")
        if len(fields) != 17:
            raise ValueError(f"{name}:{number}: expected 17 fields, found {len(fields)}")
        try:
            index = int(fields[0])
            coefficients = [float(f) for f in fields[1:3]]
            multipliers = [int(f) for f in fields[3:]]
        except ValueError as error:
            raise ValueError(f"{name}:{number}: {error}") from None
        expected = sum(len(b[2]) for b in blocks) + 1
        if index != expected:
            raise ValueError(f"{name}:{number}: row index {index}, expected {expected}")
        blocks[-1][2].append(coefficients + multipliers)
    if [b[0] for b in blocks] != [0, 1]:
        raise ValueError(f"{name}: expected the blocks j = 0 and j = 1")
    for j, declared, rows in blocks:
        if len(rows) != declared:
            raise ValueError(f"{name}: block j = {j} declares {declared} terms but holds {len(rows)}")
    return blocks[0][2] + blocks[1][2], len(blocks[0][2])


@functools.cache
def _parsed():
    longitude = parse_iers_nutation_table(LONGITUDE_TABLE.read_text(encoding="ascii"), LONGITUDE_TABLE.name)
    obliquity = parse_iers_nutation_table(OBLIQUITY_TABLE.read_text(encoding="ascii"), OBLIQUITY_TABLE.name)
    return (tuple(map(tuple, longitude[0])), longitude[1], tuple(map(tuple, obliquity[0])), obliquity[1])


def load_nutation_2000a_tables():
    """(longitude_rows, obliquity_rows, longitude_j0_count, obliquity_j0_count): fresh lists,
    in the order of ``set_nutation_2000a_tables``'s arguments (1358 and 1056 rows; 1320 and
    1037 j = 0 terms)."""
    longitude, longitude_j0, obliquity, obliquity_j0 = _parsed()
    return [list(r) for r in longitude], [list(r) for r in obliquity], longitude_j0, obliquity_j0


def register_nutation_2000a(native=None):
    """Registers the shipped tables with the native module (imported when not given)."""
    if native is None:
        import _tovra_native as native
    native.set_nutation_2000a_tables(*load_nutation_2000a_tables())
