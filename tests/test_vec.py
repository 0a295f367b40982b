"""Vec3 and Mat3: ERFA's routines for the shared arithmetic orders, numpy.linalg for the rest,
and short transcriptions for the orders ERFA does not share."""

import math
import random

import erfa
import numpy as np
import pytest

from _tovra_native import Mat3, Vec3

NAN = float("nan")


def hexes(values):
    # -0 and +0 compare as one value; NaN keeps its own hex.
    return [float(v + 0.0).hex() if v == v else "nan" for v in np.ravel(values)]


def rand_rows(rng, scale=1.0):
    return [[rng.uniform(-scale, scale) for _ in range(3)] for _ in range(3)]


@pytest.fixture
def rng():
    return random.Random(20240611)


def angles():
    r = random.Random(7)
    return [0.0, math.pi / 2, -math.pi, 1e-9, 3.0, -2.5] + [r.uniform(-10, 10) for _ in range(40)]


@pytest.mark.parametrize("ours, theirs", [(Mat3.rot_x, erfa.rx), (Mat3.rot_y, erfa.ry), (Mat3.rot_z, erfa.rz)])
def test_rotations_match_erfa_bit_for_bit(ours, theirs):
    for angle in angles():
        assert hexes(ours(angle).data) == hexes(theirs(angle, np.eye(3)))


def test_products_transpose_norm_match_erfa_bit_for_bit(rng):
    for _ in range(300):
        a, b = rand_rows(rng, 1e3), rand_rows(rng)
        v = [rng.uniform(-1e6, 1e6) for _ in range(3)]
        ma, mb, vv = Mat3(a), Mat3(b), Vec3(*v)
        assert hexes(Mat3.mul_mat(ma, mb).data) == hexes(erfa.rxr(a, b))
        assert hexes(Mat3.compose(ma, mb).data) == hexes(erfa.rxr(a, b))
        p = Mat3.mul_vec(ma, vv)
        assert hexes([p.x, p.y, p.z]) == hexes(erfa.rxp(a, v))
        assert hexes(ma.transpose().data) == hexes(erfa.tr(a))
        assert vv.norm().hex() == float(erfa.pm(v)).hex()


def test_frame_rotation_sense():
    p = Mat3.mul_vec(Mat3.rot_z(math.pi / 2), Vec3(1, 0, 0))
    assert (p.x, p.y, p.z) == (math.cos(math.pi / 2), -1.0, 0.0)


# Transcriptions of the orders with no ERFA counterpart. Dots go through erfa.pdp, whose order
# (a.x*b.x + a.y*b.y) + a.z*b.z is the one the row tests and Gram-Schmidt use.
def det_t(m):
    return (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * m[0][2] + (
        (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * m[0][0] - (m[2][2] * m[1][0] - m[1][2] * m[2][0]) * m[0][1]
    )


def inv_t(m):
    r = 1.0 / det_t(m)
    return [
        [(m[1][1] * m[2][2] - m[1][2] * m[2][1]) * r, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r,
         (m[0][1] * m[1][2] - m[1][1] * m[0][2]) * r],
        [(m[1][2] * m[2][0] - m[2][2] * m[1][0]) * r, (m[0][0] * m[2][2] - m[2][0] * m[0][2]) * r,
         (m[1][0] * m[0][2] - m[1][2] * m[0][0]) * r],
        [(m[1][0] * m[2][1] - m[1][1] * m[2][0]) * r, (m[2][0] * m[0][1] - m[2][1] * m[0][0]) * r,
         (m[0][0] * m[1][1] - m[1][0] * m[0][1]) * r],
    ]


def unit_t(v):
    n = math.sqrt(float(erfa.pdp(v, v)))
    return [c / n for c in v]


def gram_schmidt_t(m):
    r0, r1, r2 = m
    u0 = unit_t(r0)
    s0 = float(erfa.pdp(u0, u0))
    p = float(erfa.pdp(r1, u0)) / s0
    u1 = unit_t([r1[k] - p * u0[k] for k in range(3)])
    s1 = float(erfa.pdp(u1, u1))
    q0 = float(erfa.pdp(r2, u0)) / s0
    q1 = float(erfa.pdp(r2, u1)) / s1
    u2 = unit_t([(r2[k] - q0 * u0[k]) - q1 * u1[k] for k in range(3)])
    return [u0, u1, u2]


def test_unit_determinant_inverse_orthonormalize_bit_for_bit(rng):
    for _ in range(300):
        rows = rand_rows(rng, 10.0)
        m = Mat3(rows)
        v = Vec3(*rows[0])
        u = v.unit()
        assert hexes([u.x, u.y, u.z]) == hexes(unit_t(rows[0]))
        assert m.determinant().hex() == det_t(rows).hex()
        assert hexes(m.inverse().data) == hexes(inv_t(rows))
        assert hexes(m.orthonormalize().data) == hexes(gram_schmidt_t(rows))


def test_determinant_and_inverse_against_numpy(rng):
    worst_det = worst_inv = 0.0
    for _ in range(300):
        # Well conditioned: a rotation scaled per row, plus a small perturbation.
        q, _ = np.linalg.qr(np.array(rand_rows(rng)))
        a = np.diag([rng.uniform(0.5, 2.0) for _ in range(3)]) @ q + 0.1 * np.array(rand_rows(rng))
        m = Mat3(a.tolist())
        ref_det = np.linalg.det(a)
        worst_det = max(worst_det, abs(m.determinant() - ref_det) / abs(ref_det))
        ref_inv = np.linalg.inv(a)
        worst_inv = max(worst_inv, np.max(np.abs(np.array(m.inverse().data) - ref_inv)) / np.max(np.abs(ref_inv)))
    assert worst_det < 1e-13 and worst_inv < 1e-13


def test_orthonormalize_against_numpy_qr(rng):
    for _ in range(300):
        a = np.eye(3) + 0.3 * np.array(rand_rows(rng))
        q, r = np.linalg.qr(a.T)
        expected = (q * np.sign(np.diag(r))).T  # columns of Q, signed so that diag(R) > 0
        got = Mat3(a.tolist()).orthonormalize()
        assert np.max(np.abs(np.array(got.data) - expected)) < 1e-13
        assert got.is_orthonormal()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Vec3(0, 0, 0).unit(), "Vec3::unit: cannot normalise a zero vector"),
        (lambda: Mat3().orthonormalize(), "Vec3::unit: cannot normalise a zero vector"),
        (lambda: Mat3([[1, 2, 3], [2, 4, 6], [0, 0, 1]]).orthonormalize(), "Vec3::unit: cannot normalise a zero vector"),
        (lambda: Mat3([[1, 0, 0], [0, 1, 0], [1, 1, 0]]).orthonormalize(), "Vec3::unit: cannot normalise a zero vector"),
        (lambda: Mat3([[1e-6, 0, 0], [0, 1e-6, 0], [0, 0, 1e-6]]).inverse(), "Mat3::inverse: matrix is singular"),
        (lambda: Mat3().inverse(), "Mat3::inverse: matrix is singular"),
    ],
)
def test_runtime_errors(call, message):
    with pytest.raises(RuntimeError) as err:
        call()
    assert str(err.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: Mat3([[1, 2, 3], [4, 5, 6]]),
        lambda: Mat3([[1, 2, 3], [4, 5, 6], [7, 8]]),
        lambda: Mat3([[1, 2, 3], [4, 5, 6], [7, 8, 9]], 1),
        lambda: Vec3(),
        lambda: Vec3(1, 2),
        lambda: Vec3(x=1, y=2, z=3),
        lambda: Mat3.mul_vec(Mat3(), None),
        lambda: Mat3.mul_mat(Mat3(), Vec3(1, 2, 3)),
        lambda: Mat3.identity().is_orthonormal("x"),
    ],
)
def test_unmatched_arguments_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_values_and_properties():
    assert Vec3(3, 4, 0).norm() == 5.0
    assert all(math.isnan(c) for c in (lambda u: (u.x, u.y, u.z))(Vec3(NAN, 0, 0).unit()))
    assert Mat3().data == [[0.0] * 3] * 3
    m = Mat3.identity()
    assert m.data == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    first = m.data
    assert first is not m.data
    first[0][0] = 5.0
    assert m.data[0][0] == 1.0
    m.data = [[1, 2, 3], [4, 5, 6], [7, 8, 10]]
    assert m.data == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 10.0]]
    with pytest.raises(TypeError):
        m.data = [[1, 2, 3], [4, 5, 6]]
    v = Vec3(1, 2, 3)
    v.x, v.z = 7, -0.5
    assert (v.x, v.y, v.z) == (7.0, 2.0, -0.5)
    with pytest.raises(AttributeError):
        v.w = 1.0
    # Methods leave self alone.
    m.transpose(), m.inverse(), m.orthonormalize()
    assert m.data[2] == [7.0, 8.0, 10.0]


def test_inverse_threshold_and_nan():
    tiny = Mat3([[2e-6, 0, 0], [0, 2e-6, 0], [0, 0, 2e-6]])
    assert tiny.inverse().data[0][0] == 1.0 / (2e-6 * 2e-6 * 2e-6) * (2e-6 * 2e-6)
    assert Mat3([[1e-6, 0, 0], [0, 1e-6, 0], [0, 0, 1e-6]]).determinant() == 9.999999999999999e-19
    assert all(math.isnan(x) for row in Mat3([[NAN, 0, 0], [0, 1, 0], [0, 0, 1]]).inverse().data for x in row)


@pytest.mark.parametrize(
    "rows, epsilon, expected",
    [
        ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], 1e-12, True),
        ([[1 + 1e-11, 0, 0], [0, 1, 0], [0, 0, 1]], 1e-12, False),
        ([[1 + 1e-11, 0, 0], [0, 1, 0], [0, 0, 1]], 1e-10, True),
        ([[1, 0, 0], [0, 1, 0], [0, 0, NAN]], 1e-12, True),
        ([[NAN] * 3] * 3, 1e-12, True),
        ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], -1.0, False),
        ([[0, 0, 1], [1, 0, 0], [0, 1, 0]], 1e-12, True),
        ([[1, 1e-6, 0], [0, 1, 0], [0, 0, 1]], 1e-12, False),
    ],
)
def test_is_orthonormal(rows, epsilon, expected):
    assert Mat3(rows).is_orthonormal(epsilon) is expected
    if epsilon == 1e-12:
        assert Mat3(rows).is_orthonormal() is expected
