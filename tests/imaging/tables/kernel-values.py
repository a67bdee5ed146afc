#!/usr/bin/env python3
"""Works out kernel weights at interior points from the kernels' formulas,
independently of the program, in double precision from the single-precision
argument (with pi*a in sinc, Blackman's window cosine and Albrecht's running
Horner result rounded to single precision, as the formulas say).

Run: python3 tests/imaging/tables/kernel-values.py
The printed rows are the expected values of the interior-value tests in
KernelTests.cpp.
"""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


ALBRECHT = {
    2: [0.5383553946707251, 0.4616446053292749],
    3: [0.346100822018625, 0.497340635096738, 0.156558542884637],
    7: [0.0639644241143904, 0.239938645993528, 0.350159563238205, 0.247741118970808,
        0.085438256055858, 0.0123202033692932, 0.000437788257917735],
    11: [0.0118717127796602, 0.0719533651951142, 0.187887160922585, 0.275808174097291,
         0.248904243244464, 0.141729867200712, 0.0502002976228256, 0.0104589649084984,
         0.0011361511274166, 4.96285981703436e-05, 4.3430326268572e-07],
}


def sinc(a):
    if a == 0:
        return 1.0
    x = f32(math.pi * a)
    return math.sin(x) / x


def box(v):
    return 1.0 if -0.5 <= v <= 0.5 else 0.0


def linear(v):
    if -1 <= v < 0:
        return v + 1
    if 0 <= v < 1:
        return 1 - v
    return 0.0


def cosine(v):
    return (math.cos(math.pi * v) + 1) * 0.5 if abs(v) < 1 else 0.0


def spline(v):
    a = abs(v)
    if a < 1:
        return a ** 3 / 2 - a * a + 2 / 3
    if a < 2:
        return (2 - a) ** 3 / 6
    return 0.0


def cubic(v, c=-0.5):
    a = abs(v)
    if a < 1:
        return (c + 2) * a ** 3 - (c + 3) * a * a + 1
    if a < 2:
        return c * (a ** 3 - 5 * a * a + 8 * a - 4)
    return 0.0


def mitchell(v):
    a = abs(v)
    if a < 1:
        return (21 * a ** 3 - 36 * a * a + 16) * 0.05555555555555555
    if a < 2:
        return (-7 * a ** 3 + 36 * a * a - 60 * a + 32) * 0.05555555555555555
    return 0.0


def windowed(window, width=3.0):
    def k(v):
        a = abs(v)
        return sinc(a) * window(a, width) if a < width else 0.0
    return k


def wcos(v, width):
    return math.cos(math.pi * v * f32(1 / width))


def albrecht(terms):
    def window(v, width):
        c = wcos(v, width)
        coef = ALBRECHT[terms]
        r = f32(coef[-1])
        for k in range(terms - 2, -1, -1):
            r = f32(r * c + coef[k])
        return r
    return window


def lanczos(v, width):
    return sinc(f32(v * f32(1 / width)))


def gaussian(sigma):
    return lambda v, width: 2 ** (-v * v / sigma)


def blackman(v, width):
    c = f32(wcos(v, width))
    return 0.34 + 0.5 * c + 0.16 * c * c


def hann(v, width):
    return 0.5 + 0.5 * wcos(v, width)


def hamming(v, width):
    return 0.54 + 0.46 * wcos(v, width)


def sinsh(coeff=0.5):
    def k(v):
        return 1.0 if v == 0 else coeff * math.sin(math.pi * v) / math.sinh(coeff * math.pi * v)
    return k


def hermite(bias=0.0, tension=0.0):
    def k(v):
        kf = math.floor(v)
        u = abs(kf - v)
        h00 = 2 * u ** 3 - 3 * u * u + 1
        h01 = -2 * u ** 3 + 3 * u * u
        h10 = u ** 3 - 2 * u * u + u
        h11 = u ** 3 - u * u
        g = (1 - tension) / 2
        P, M = (1 + bias) * g, (1 - bias) * g
        return {-2: h11 * M, -1: h01 + h10 * M + h11 * (P - M),
                0: h00 + h10 * (P - M) - h11 * P, 1: -h10 * P}.get(kf, 0.0)
    return k


DEFAULTS = [
    (0, box, [0.3]), (1, linear, [0.3]), (2, cosine, [0.3]), (3, spline, [0.3, 1.3]),
    (4, cubic, [0.3, 1.3]), (5, mitchell, [0.3, 1.3]),
    (6, windowed(albrecht(7)), [0.6, 1.3]), (7, windowed(lanczos), [1.3, 2.2]),
    (8, windowed(gaussian(1.33)), [1.3, 2.2]), (9, windowed(blackman), [1.3, 2.2]),
    (10, windowed(hann), [1.3, 2.2]), (11, windowed(hamming), [1.3, 2.2]),
    (12, sinsh(), [1.3, 2.2]), (13, hermite(), [0.3, -1.3]),
]

PARAMETERS = [
    ('Cubic Coeff -1', lambda v: cubic(v, -1.0), [1.3]),
    ('Albrecht Terms 3', windowed(albrecht(3)), [1.3]),
    ('Albrecht Terms 11', windowed(albrecht(11)), [1.3]),
    ('Gaussian Sigma 0.7', windowed(gaussian(f32(0.7))), [1.3]),
    ('Lanczos Width 4', windowed(lanczos, 4.0), [3.5]),
    ('Hann Width 4', windowed(hann, 4.0), [3.5]),
    ('Sinsh Coeff 1', sinsh(1.0), [1.3]),
    ('Hermite Bias 0.3 Tension -0.4', hermite(f32(0.3), f32(-0.4)), [-1.3, -0.6, 0.4, 1.25]),
]

for index, k, xs in DEFAULTS:
    for x in xs:
        print('{%d, %sf, %.9gf},' % (index, x, k(f32(x))))
print()
for name, k, xs in PARAMETERS:
    for x in xs:
        print('{"%s", %sf, %.9gf},' % (name, x, k(f32(x))))
