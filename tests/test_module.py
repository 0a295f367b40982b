"""Module frame: import, version refusal, registration once, registry order."""

import importlib.machinery
import importlib.util
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import textwrap

import pytest

import _tovra_native as native

# Every registered module attribute, in registration order (classes, functions, the alias and
# the exported enumeration values). Names not built yet are simply absent.
REGISTRY = [
    "_vallicor_chebyshev_enclosure",
    "IEvaluator", "TtToTdbEvaluator",
    "PenumbralClearanceScan", "PenumbralClearanceScanner", "PenumbralEnvelopeCandidate",
    "penumbral_lawful_azimuth_interval", "penumbral_envelope_candidates",
    "ChebyshevEvaluator", "SpkSegmentEvaluator", "NativeSpkKernelHandle", "NativePckKernelHandle",
    "NativePlanetaryEvaluator", "Type13Evaluator", "LagrangeEvaluator",
    "RelativeEvaluator", "SumEvaluator", "NegateEvaluator",
    "longitude_difference", "longitude_difference_batch", "ecliptic_longitude_batch",
    "find_aspects_to_longitude", "declination_batch", "angular_separation", "find_conjunctions",
    "find_aspects", "find_stations", "find_ingresses",
    "OccultationEvent", "find_occultations",
    "EventType", "STATION", "INGRESS", "OCCULTATION",
    "SearchResult", "SearchPool",
    "Vec3", "Mat3",
    "julian_day", "calendar_from_jd", "load_naif_lsk", "jd_utc_to_et_seconds_past_j2000",
    "earth_rotation_angle", "greenwich_mean_sidereal_time", "apparent_sidereal_time",
    "set_nutation_2000a_tables", "nutation_2000a", "_runtime_avx2_available",
    "nutation_2000r06_series_ready",
    "NutationEpochCache",
    "rotation_matrix_multiply", "rotation_matrix_apply", "apply_aberration_velocity",
    "apply_frame_bias", "mc_from_armc", "asc_from_armc", "vertex_from_armc",
    "east_point_from_armc", "reduce_local_angles", "calculate_houses_cusps",
    "NativeSpeculumPoint", "campanus_regio_sin_zenith_distance", "regiomontanus_pole_height",
    "topocentric_pole_height", "under_pole_w", "under_pole_arc_native",
    "regiomontanus_under_pole_arc", "topocentric_under_pole_arc", "compute_under_pole_pair_arcs",
    "compute_under_pole_arcs_matrix", "placidian_required_ha", "placidian_mundane_arc",
    "compute_placidian_pair_arcs", "compute_placidian_arcs_matrix",
    "horner", "lagrange_interpolate", "spk_chebyshev_record",
    "spk_chebyshev_record_with_derivative", "spk_chebyshev_series_record",
    "spk_chebyshev_series_record_with_derivative", "spk_chebyshev_series_bulk_evaluate",
    "spk_type13_record",
    "read_daf_catalog", "open_spk_kernel", "open_pck_kernel",
    "read_spk_chebyshev_segment_payload", "load_spk_segment_evaluator",
    "read_spk_type13_segment_payload",
    "brent_root", "brent_minimize", "newton_safe", "find_roots", "find_extrema",
    "solve_light_time",
    "Event", "find_solar_eclipses", "find_lunar_eclipses", "find_solar_syzygy_candidates",
    "find_lunar_syzygy_candidates",
    "radec_to_vec3", "vec3_to_radec", "lonlat_to_vec3", "vec3_to_lonlat", "vec3_to_lonlat_signed",
    "geodetic_to_cartesian_wgs84", "ecliptic_to_equatorial", "equatorial_to_ecliptic",
    "TopocentricEvaluator", "FixedStarEvaluator",
    "SphericalCoords", "CubicSmoothingSpline", "SkyPlaneProjection", "SkyPlanePaBinMaxima",
    "MaxPerBin", "Point2D", "LolaPointCloud",
    "normalize_vectors_bulk", "dot_product_bulk", "cross_product_bulk", "project_onto_plane_bulk",
    "cartesian_to_spherical_bulk", "spherical_to_cartesian_bulk", "normalize_longitude_bulk",
    "bin_by_position_angle", "select_max_radius_per_bin", "lexsort_by_bin_and_radius",
    "convex_hull_2d", "ray_hull_intersection",
    "_PhysicalVisibilityDirectExtinctionKernel", "_physical_visibility_resolve_response_weights",
    "HeliacalEvent", "arcus_visionis", "target_topocentric_altitude", "find_sun_at_alt",
    "search_heliacal_rising", "search_heliacal_setting", "heliacal_signed_elongation",
    "mean_obliquity_p03",
    "harmogram_compute_components", "harmogram_trace_batch", "harmogram_intensity_components",
]


def registered_names():
    return [name for name in vars(native) if not name.startswith("__")]


def test_docstring():
    assert native.__doc__ == "Tovra Native Backend Brask"


def test_registered_names_follow_the_registry_order():
    names = registered_names()
    assert len(names) == len(set(names))
    unknown = [name for name in names if name not in REGISTRY]
    assert unknown == []
    assert names == [name for name in REGISTRY if name in names]


def defined_dynamic_symbols(path):
    """Names of the defined global and weak symbols of an ELF64 file's dynamic symbol table (what
    `nm -D --defined-only` lists)."""
    data = pathlib.Path(path).read_bytes()
    assert data[:5] == b"\x7fELF\x02", "not an ELF64 file"
    order = "<" if data[5] == 1 else ">"
    shoff, = struct.unpack_from(order + "Q", data, 0x28)
    shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
    sections = [struct.unpack_from(order + "IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = []
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != 11:  # SHT_DYNSYM
            continue
        strtab = sections[link][4]
        for pos in range(offset + entsize, offset + size, entsize):  # entry 0 is the null symbol
            name, info, _, shndx, _, _ = struct.unpack_from(order + "IBBHQQ", data, pos)
            if shndx != 0 and info >> 4 in (1, 2):  # defined; STB_GLOBAL or STB_WEAK
                names.append(data[strtab + name:data.index(b"\0", strtab + name)].decode())
    return names


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads an ELF file")
def test_entry_point_is_the_only_exported_symbol():
    assert defined_dynamic_symbols(native.__file__) == ["PyInit__tovra_native"]


def test_reimport_returns_the_cached_module_without_registering_again():
    before = {name: getattr(native, name) for name in registered_names()}
    del sys.modules["_tovra_native"]
    try:
        again = importlib.import_module("_tovra_native")
    finally:
        sys.modules["_tovra_native"] = native
    assert again is native
    assert all(getattr(again, name) is obj for name, obj in before.items())


def test_sub_interpreters_are_refused():
    interpreters = pytest.importorskip("_interpreters")
    interp = interpreters.create()
    try:
        result = interpreters.run_string(interp, "import _tovra_native")
    finally:
        interpreters.destroy(interp)
    assert result is not None and "ImportError" in str(result)


def other_interpreters():
    found = []
    for version in ("3.12", "3.14", "3.11"):
        exe = shutil.which(f"python{version}")
        candidates = [exe] if exe else []
        pyenv = shutil.which("pyenv")
        if pyenv:
            listing = subprocess.run([pyenv, "versions", "--bare"], capture_output=True, text=True).stdout
            for line in listing.split():
                if line.startswith(version + "."):
                    prefix = subprocess.run([pyenv, "prefix", line], capture_output=True, text=True).stdout.strip()
                    candidates.append(os.path.join(prefix, "bin", f"python{version}"))
        for path in candidates:
            try:
                ok = subprocess.run([path, "-c", "import sys"], capture_output=True).returncode == 0
            except OSError:
                ok = False
            if ok:
                found.append(path)
                break
    return found


@pytest.mark.parametrize("interpreter", other_interpreters() or [None])
def test_other_interpreter_versions_are_refused(interpreter):
    if interpreter is None:
        pytest.skip("no CPython other than 3.13 is installed")
    script = textwrap.dedent(
        """
        import importlib.machinery, importlib.util, os, sys
        sys.setdlopenflags(os.RTLD_LAZY)
        path = sys.argv[1]
        loader = importlib.machinery.ExtensionFileLoader("_tovra_native", path)
        spec = importlib.util.spec_from_file_location("_tovra_native", path, loader=loader)
        try:
            importlib.util.module_from_spec(spec)
        except ImportError as exc:
            print(exc)
        else:
            print("LOADED")
        """
    )
    out = subprocess.run(
        [interpreter, "-c", script, native.__file__], capture_output=True, text=True, check=True
    ).stdout.strip()
    version = subprocess.run(
        [interpreter, "-c", "import sys; print(sys.version)"], capture_output=True, text=True, check=True
    ).stdout.strip()
    assert "undefined symbol" not in out
    assert out == (
        "Python version mismatch: module was compiled for Python 3.13, "
        f"but the interpreter version is incompatible: {version}."
    )


def test_installed_package_registers_its_nutation_tables(tmp_path):
    # What a user gets from `pip install .`: run from a directory outside the checkout, in
    # isolated mode (no PYTHONPATH, no script directory), so that only the installed wheel can
    # answer. The scripts install the wheel into the venv before the tests run.
    code = textwrap.dedent("""
        import importlib.metadata, pathlib, sysconfig
        import _tovra_native, tovra_tables
        site = {pathlib.Path(sysconfig.get_path(k)).resolve() for k in ("purelib", "platlib")}
        assert pathlib.Path(_tovra_native.__file__).resolve().parent in site, _tovra_native.__file__
        assert pathlib.Path(tovra_tables.__file__).resolve().parent.parent in site, tovra_tables.__file__
        shipped = {str(f) for f in importlib.metadata.files("tovra-native")}
        assert {"tovra_tables/__init__.py", "tovra_tables/iers2010/README.md",
                "tovra_tables/iers2010/tab5.3a.txt", "tovra_tables/iers2010/tab5.3b.txt"} <= shipped, shipped
        assert not _tovra_native.nutation_2000r06_series_ready()
        tovra_tables.register_nutation_2000a(_tovra_native)
        assert _tovra_native.nutation_2000r06_series_ready()
        print(*_tovra_native.nutation_2000a(2451545.0))
    """)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    out = subprocess.run([sys.executable, "-I", "-c", code], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    dpsi, deps = map(float, out.stdout.split())
    # erfa.nut06a(2451545.0, 0.0), in degrees, within 1 mas
    assert dpsi == pytest.approx(-0.0038700007985607615, abs=3e-7)
    assert deps == pytest.approx(-0.001602610576795914, abs=3e-7)
