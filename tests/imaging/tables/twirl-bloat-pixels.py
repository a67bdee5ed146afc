#!/usr/bin/env python3
"""Works out which source pixel each pixel of a 5 x 5 picture takes after a
twirl or a bloat sampled through the box kernel, independently of the
program, and prints the C++ table TwirlBloatTable.h.

Run: python3 tests/imaging/tables/twirl-bloat-pixels.py > tests/imaging/tables/TwirlBloatTable.h

Destination pixel (i, j) asks the mapping for the point (i + 32767/65536,
j + 32767/65536) in single precision; the answer goes back to 16.16 with
Round(v * 65536), halves to even; the box kernel then reads the source at
((U - 32767) / 65536, (V - 32767) / 65536): with c = Ceil(X) and f = c - X it
takes pixel c - 1 when f >= 0.5, else pixel c (both at f = 0.5: the weight
correction leaves c - 1), cut to the picture; outside it, or with the chosen
pixel cut away, the result is transparent (-1 in the table).

The strengths are searched so that the table changes when the pixel-centre
offset becomes 0x8000 or when the rounding back to 16.16 truncates instead,
while staying the same when any sine, cosine or arctangent is one or two
units in the last place off (the C library's single-precision functions need
not round exactly).
"""
import math
import struct

W = H = 5


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def ulp_shift(x, n):
    if n == 0:
        return x
    bits = struct.unpack('I', struct.pack('f', x))[0]
    if x > 0 or (x == 0 and n > 0):
        bits += n if x >= 0 else -n
    else:
        bits -= n
    return struct.unpack('f', struct.pack('I', bits & 0xFFFFFFFF))[0]


def twirl(amount, x, y, e):
    frx, fry = f32(W * 0.5), f32(H * 0.5)
    dx, dy = f32(x - frx), f32(y - fry)
    r = f32(math.sqrt(f32(f32(dx * dx) + f32(dy * dy))))
    a = f32(ulp_shift(f32(math.atan2(dy, dx)), e[0]) + f32(r * amount))
    return (f32(frx + f32(r * ulp_shift(f32(math.cos(a)), e[1]))),
            f32(fry + f32(r * ulp_shift(f32(math.sin(a)), e[2]))))


def bloat(power, x, y, e):
    piw, pih = f32(math.pi / W), f32(math.pi / H)
    bp = f32(power * max(W, H))
    ax, ay = f32(piw * x), f32(pih * y)
    t = f32(f32(bp * ulp_shift(f32(math.sin(ay)), e[0])) * ulp_shift(f32(math.sin(ax)), e[1]))
    return (f32(x + f32(t * ulp_shift(f32(math.cos(ax)), e[2]))),
            f32(y + f32(t * ulp_shift(f32(math.cos(ay)), e[3]))))


def to_fixed(v, mode):
    p = f32(v * 65536.0)
    if mode == 'even':
        return int(round(p))
    return int(p)  # truncation toward zero


def box_pick(X, n):
    c = math.ceil(X)
    if c < 0 or c > n:
        return None
    f = f32(c - X)
    k = -1 if f >= 0.5 else 0
    p = c + k
    return p if 0 <= p < n else None


def table(mapping, amount, offset=0x7FFF, mode='even', e=(0, 0, 0, 0)):
    out = []
    for j in range(H):
        for i in range(W):
            x = f32(((i << 16) + offset) / 65536.0)
            y = f32(((j << 16) + offset) / 65536.0)
            sx, sy = mapping(amount, x, y, e)
            U, V = to_fixed(sx, mode) - offset, to_fixed(sy, mode) - offset
            px = box_pick(f32(f32(U) / 65536.0), W)
            py = box_pick(f32(f32(V) / 65536.0), H)
            out.append(-1 if px is None or py is None else py * W + px)
    return out


def robust(mapping, amount, good):
    shifts = [(a, b, c, d) for a in (-2, 0, 2) for b in (-2, 0, 2) for c in (-2, 0, 2) for d in (-2, 0, 2)]
    return all(table(mapping, amount, e=s) == good for s in shifts)


def find(mapping, start, step, count):
    for n in range(count):
        amount = f32(start + n * step)
        good = table(mapping, amount)
        if (table(mapping, amount, offset=0x8000) != good and table(mapping, amount, mode='trunc') != good
                and robust(mapping, amount, good)):
            return amount, good
    raise SystemExit('no strength found')


def main():
    rows = [('Twirl',) + find(twirl, 0.05, 0.000123, 200000),
            ('Bloat',) + find(bloat, 0.05, 0.0000371, 200000)]
    print('// Made by tests/imaging/tables/twirl-bloat-pixels.py; do not edit by hand.')
    print('// The source pixel (y * 5 + x) each destination pixel of a 5 x 5 picture')
    print('// takes through the box kernel, row by row; -1: transparent.')
    print('#pragma once')
    print('// clang-format off')
    print('#include <vector>')
    print('struct TTwirlBloatCase {')
    print('    const char* Kind;')
    print('    float Strength;')
    print('    std::vector<int> Pixels;')
    print('};')
    print('inline const std::vector<TTwirlBloatCase>& TwirlBloatCases() {')
    print('    static const std::vector<TTwirlBloatCase> cases = {')
    for kind, amount, pixels in rows:
        print('        {"%s", %.9gf, {%s}},' % (kind, amount, ', '.join(map(str, pixels))))
    print('    };')
    print('    return cases;')
    print('}')
    print('// clang-format on')


main()
