#!/usr/bin/env python3
"""Works out the two-pass stretch of a few one-row pictures, independently of
the program, and prints them as the C++ table ResamplerPrecisionTable.h.

Run: python3 tests/imaging/tables/resampler-precision.py > tests/imaging/tables/ResamplerPrecisionTable.h

The cluster weights follow the stretch's definition in single precision (every
operation rounded to a 32-bit float), rounding halves to even. The script also
works each stretch out with halves rounded away from zero, with the cluster
arithmetic in double precision, and without clamping the totals, and picks
stretches on which each of those readings gives other bytes or weights, so the
table tells them apart.
"""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def round_even(x):
    return int(round(x))  # Python rounds halves to even


def round_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def box(v):
    return 1.0 if -0.5 <= v <= 0.5 else 0.0


def linear(v):
    if -1.0 <= v < 0.0:
        return v + 1.0
    if 0.0 <= v < 1.0:
        return 1.0 - v
    return 0.0


KERNELS = {'Box': (box, 1.0), 'Linear': (linear, 1.0)}


def clusters(kernel, src_w, dst_w, single=True, rnd=round_even):
    """Weights of each destination column for source 0..src_w, destination 0..dst_w."""
    filt, kwidth = KERNELS[kernel]
    f = f32 if single else (lambda x: x)
    if src_w == 1:
        return [[(0, 256)] for _ in range(dst_w)]
    scale = f(dst_w / src_w)
    shrinking = scale < 1.0
    s = f(1.0 / scale)
    width = f(kwidth * s) if shrinking else kwidth
    table = []
    for i in range(dst_w):
        center = f(f(0 - 0.5) + f(f(float(i) + 0.5) * s))
        entries, total = [], 0
        for p in range(math.floor(f(center - width)), math.ceil(f(center + width)) + 1):
            if shrinking:
                w = rnd(f(f(filt(f(f(center - p) * scale)) * 256.0) * scale))
            else:
                w = rnd(f(filt(f(center - p)) * 256.0))
            if w == 0:
                continue
            entries.append([min(max(p, 0), src_w - 1), w])
            total += w
        if not entries:
            entries.append([min(max(math.floor(center), 0), src_w - 1), 256])
        elif total != 256:
            entries[(len(entries) - 1) // 2][1] -= total - 256
        table.append([tuple(e) for e in entries])
    return table


def stretch(table, row, clamp=True):
    """One-row source: the vertical pass multiplies by 256, the horizontal pass
    sums; a 16.16 total becomes a level."""
    out = []
    for entries in table:
        total = sum(row[p] * 256 * w for p, w in entries)
        if clamp:
            level = 255 if total > 0xFF0000 else 0 if total < 0 else (total >> 16) & 0xFF
        else:
            level = (total & 0xFFFFFFFF) >> 16 & 0xFF
        out.append(level)
    return out


def row_for(src_w, seed):
    # A fixed mix of dark, light and middle levels.
    levels = [0, 255, 17, 240, 128, 3, 250, 64, 191, 9]
    return [levels[(i * 7 + seed) % len(levels)] for i in range(src_w)]


def differs(kernel, src_w, dst_w, row):
    good = clusters(kernel, src_w, dst_w)
    result = stretch(good, row)
    return {
        'round': clusters(kernel, src_w, dst_w, rnd=round_away) != good,
        'double': clusters(kernel, src_w, dst_w, single=False) != good,
        'clamp': stretch(good, row, clamp=False) != result,
    }


def search():
    chosen, need = [], {'round', 'double', 'clamp'}
    wanted = {}
    for kernel in ('Box', 'Linear'):
        for src_w in range(2, 41):
            for dst_w in range(1, 41):
                row = row_for(src_w, src_w + dst_w)
                d = differs(kernel, src_w, dst_w, row)
                for what, hit in d.items():
                    if hit and what not in wanted and what != 'clamp':
                        wanted[what] = (kernel, src_w, dst_w)
    # The clamp: at strong reductions the box kernel's weights, each rounded
    # up, sum to more than 256 and the correction leaves the middle entry
    # negative. A black picture whose one white pixel sits there wraps to
    # white without the clamp.
    for src_w in range(2, 400):
        table = clusters('Box', src_w, 1)
        p, w = min(table[0], key=lambda e: e[1])
        if w < 0:
            row = [0] * src_w
            row[p] = 255
            wanted['clamp'] = ('Box', src_w, 1, row)
            break
    return wanted


def main():
    wanted = search()
    cases = []
    for what in ('round', 'double'):
        kernel, src_w, dst_w = wanted[what]
        cases.append((what, kernel, src_w, dst_w, row_for(src_w, src_w + dst_w)))
    cases.append(('clamp',) + wanted['clamp'])
    # Plain stretches without ties: enlarging and halving.
    cases.append(('plain', 'Linear', 3, 7, row_for(3, 10)))
    cases.append(('plain', 'Box', 8, 4, row_for(8, 12)))

    print('// Made by tests/imaging/tables/resampler-precision.py; do not edit by hand.')
    print('// Each row: kernel, source width, destination width, source levels, the')
    print('// clusters as {position, weight} with -1 ending a cluster, destination levels.')
    print('#pragma once')
    print('// clang-format off')
    print('#include <vector>')
    print('struct TPrecisionCase {')
    print('    const char* What;')
    print('    const char* Kernel;')
    print('    int SrcWidth, DstWidth;')
    print('    std::vector<int> Source;')
    print('    std::vector<int> Clusters;')
    print('    std::vector<int> Result;')
    print('};')
    print('inline const std::vector<TPrecisionCase>& PrecisionCases() {')
    print('    static const std::vector<TPrecisionCase> cases = {')
    for what, kernel, src_w, dst_w, row in cases:
        table = clusters(kernel, src_w, dst_w)
        flat = []
        for entries in table:
            for p, w in entries:
                flat += [p, w]
            flat.append(-1)
        d = differs(kernel, src_w, dst_w, row)
        note = ', '.join(k for k, v in d.items() if v) or 'none'
        print('        // %s: other readings that differ: %s' % (what, note))
        print('        {"%s", "%s", %d, %d, {%s},' % (what, kernel, src_w, dst_w, ', '.join(map(str, row))))
        print('         {%s},' % ', '.join(map(str, flat)))
        print('         {%s}},' % ', '.join(map(str, stretch(table, row))))
    print('    };')
    print('    return cases;')
    print('}')
    print('// clang-format on')


main()
