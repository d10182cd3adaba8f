# Independent reference of the software blend formulas. It writes the golden tables of
# BlendTest.cpp: python3 tests/display/blend_reference.py > tests/display/BlendGolden.inc
import struct
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
def F(x): return x >> 8
def sat(x): return min(255, x)
def div(value, na): return int(f32(f32(value) / f32(na / 255.0))) & 0xFF
def px(v): return [(v >> (8*i)) & 255 for i in range(4)]
def pack(b): return sum((b[i] & 255) << (8*i) for i in range(4))

def three(d, s, w, term):
    da = d[3]; na = F((255 - w) * da) + w
    if na == 0: return d
    out = [div(term(d[c], s[c], da, w), na) for c in range(3)] + [na]
    return out
normal = lambda d, s, da, w: F(F(d*da)*(255-w)) + F(s*w)
def add(d, s, da, w):
    m = sat(d+s); return F(F(m*da)*w) + F(F(d*da)*(255-w)) + F(F(s*w)*(255-da))
def screen(d, s, da, w):
    e = F(d*da); return F(F(s*w)*(255-e)) + e
def mul(d, s, da, w):
    e = F(d*da); q = F(s*w); return F(q*e) + F(e*(255-w)) + F(q*(255-da))

def normalOntoAlpha(d, s):
    sa = f32(s[3]); da = f32(d[3])
    k = f32(f32(255.0 - sa) / 255.0)
    A = f32(f32(da*k) + sa)
    if A < 0.5: return d
    out = []
    for c in range(3):
        t1 = f32(f32(s[c]*sa) / 255.0)
        t2 = f32(f32(d[c] * f32(da/255.0)) * k)
        v = f32(f32(t1 + t2) / f32(A / 255.0))
        out.append(int(v) & 255)
    return out + [int(A) & 255]

def routines(d, s, L, key):
    sa = s[3]
    h = F(sa * L)
    r = {}
    def onOpaqueNormal():
        if sa == 0: return d
        return [d[c] + F(sa*(s[c]-d[c])) for c in range(3)] + [d[3]]
    r['blendNormalOntoOpaque'] = onOpaqueNormal()
    r['copyOpaqueOntoAlpha'] = s[:3] + [255]
    r['blendNormalOpaqueSourceWithAlpha'] = three(d, s, L, normal)
    r['blendNormalOntoAlpha'] = normalOntoAlpha(d, s)
    r['blendNormalWithAlpha'] = three(d, s, h, normal)
    r['blendAddOpaqueSourceWithAlpha'] = three(d, s, L, add)
    r['blendAddOntoAlpha'] = three(d, s, sa, add)
    r['blendAddWithAlpha'] = three(d, s, h, add)
    def scrOpq():
        if sa == 0: return d
        out = []
        for c in range(3):
            t = F(F(s[c]*L)*sa); out.append(sat(d[c] + t - F(t*d[c])))
        return out + [d[3]]
    r['blendScreenOntoOpaqueWithAlpha'] = scrOpq()
    r['blendScreenOpaqueSourceWithAlpha'] = three(d, s, L, screen)
    r['blendScreenOntoAlpha'] = three(d, s, sa, screen)
    r['blendScreenWithAlpha'] = three(d, s, h, screen)
    r['blendMultiplyOpaqueSourceWithAlpha'] = three(d, s, L, mul)
    r['blendMultiplyOntoAlpha'] = three(d, s, sa, mul)
    r['blendMultiplyWithAlpha'] = three(d, s, h, mul)
    r['blendColorKeyWithAlpha'] = d if (pack(s) & 0xFFFFFF) == key else three(d, s, L, normal)
    return r

def opaque_row(mode, kind, L, d, s, key):
    sa = s[3]; full = L == 255
    def each(fn): return [fn(d[c], s[c]) for c in range(3)] + [d[3]]
    def eachA(fn):
        if sa == 0: return d
        return [fn(d[c], s[c]) for c in range(3)] + [d[3]]
    if mode == 0:
        if kind == 1 and full: return list(s)
        if kind == 1: return each(lambda d_, s_: d_ + F(L*(s_-d_)))
        if full: return eachA(lambda d_, s_: d_ + F(sa*(s_-d_)))
        return eachA(lambda d_, s_: d_ + F(F(L*(s_-d_))*sa))
    if mode == 1:
        if kind == 1 and full: return each(lambda d_, s_: sat(d_+s_))
        if kind == 1: return each(lambda d_, s_: sat(d_ + F(L*s_)))
        if full: return eachA(lambda d_, s_: sat(d_ + F(s_*sa)))
        return eachA(lambda d_, s_: sat(d_ + F(sa*F(L*s_))))
    if mode == 2:
        if kind == 1 and full: return each(lambda d_, s_: F(s_*d_))
        if kind == 1: return each(lambda d_, s_: F(d_*(255 - F(L*(255-s_)))))
        if full: return eachA(lambda d_, s_: F(d_*(255 - F((255-s_)*sa))))
        return eachA(lambda d_, s_: F(d_*(255 - F(sa*F(L*(255-s_))))))
    if mode == 3:
        if (pack(s) & 0xFFFFFF) == key: return d
        if full: return s[:3] + [d[3]]
        return each(lambda d_, s_: d_ + F(L*(s_-d_)))
    if mode == 4:
        if kind == 1 and full: return each(lambda d_, s_: sat(d_ + s_ - F(d_*s_)))
        if kind == 1:
            def f(d_, s_):
                t = F(L*s_); return sat(d_ + t - F(d_*t))
            return each(f)
        if full:
            def g(d_, s_):
                t = F(s_*sa); return sat(d_ + t - F(t*d_))
            return eachA(g)
        return routines(d, s, L, key)['blendScreenOntoOpaqueWithAlpha']

def alpha_row(mode, kind, L, d, s, key):
    full = L == 255; r = routines(d, s, L, key); da = d[3]
    if mode == 0:
        if kind == 1 and full: return r['copyOpaqueOntoAlpha']
        if kind == 1: return r['blendNormalOpaqueSourceWithAlpha']
        if full: return r['blendNormalOntoAlpha']
        return r['blendNormalWithAlpha']
    if mode == 1:
        if kind == 1 and full: return [F(sat(d[c]+s[c])*da) + F(s[c]*(255-da)) for c in range(3)] + [255]
        if kind == 1: return r['blendAddOpaqueSourceWithAlpha']
        if full: return r['blendAddOntoAlpha']
        return r['blendAddWithAlpha']
    if mode == 2:
        if kind == 1 and full: return [F(F(d[c]*da)*s[c]) + F(s[c]*(255-da)) for c in range(3)] + [255]
        if kind == 1: return r['blendMultiplyOpaqueSourceWithAlpha']
        if full: return r['blendMultiplyOntoAlpha']
        return r['blendMultiplyWithAlpha']
    if mode == 3:
        if full:
            if (pack(s) & 0xFFFFFF) == key: return d
            return s[:3] + [255]
        return r['blendColorKeyWithAlpha']
    if mode == 4:
        if kind == 1 and full:
            out = []
            for c in range(3):
                e = F(d[c]*da); out.append(sat(e + F(s[c]*(255-e))))
            return out + [255]
        if kind == 1: return r['blendScreenOpaqueSourceWithAlpha']
        if full: return r['blendScreenOntoAlpha']
        return r['blendScreenWithAlpha']

PAIRS = [(0x00000000, 0x00000000), (0xFF102030, 0xFFF0E0D0), (0x80C86432, 0x80649632),
         (0x00FFFFFF, 0x40804020), (0xFF010101, 0xFF000000), (0xC0FF8000, 0x0A0B0C0D),
         (0xFF646464, 0x80C8C8C8), (0x7F335577, 0xFF123456)]
KEY = 0x123456
import sys
out = []
out.append('// Generated by an independent reference of the formulas; do not edit by hand.')
out.append('static const uint32_t kTargets[] = {%s};' % ', '.join('0x%08Xu' % d for d, s in PAIRS))
out.append('static const uint32_t kSources[] = {%s};' % ', '.join('0x%08Xu' % s for d, s in PAIRS))
out.append('static const uint32_t kColorKey = 0x%06Xu;' % KEY)
out.append('struct RoutineGolden { const char *name; int L; uint32_t expected[%d]; };' % len(PAIRS))
out.append('static const RoutineGolden kRoutineGolden[] = {')
names = list(routines(px(0), px(0), 0, 0).keys())
for L in (128, 37):
    for n in names:
        vals = [pack(routines(px(d), px(s), L, KEY)[n]) for d, s in PAIRS]
        out.append('    {"%s", %d, {%s}},' % (n, L, ', '.join('0x%08Xu' % v for v in vals)))
out.append('};')
out.append('struct RowGolden { int targetFormat, mode, kind, L; uint32_t expected[%d]; };' % len(PAIRS))
out.append('static const RowGolden kRowGolden[] = {')
for tf, fn in ((1, opaque_row), (2, alpha_row)):
    for mode in range(5):
        for kind in (1, 2):
            for L in (255, 100):
                vals = [pack(fn(mode, kind, L, px(d), px(s), KEY)) for d, s in PAIRS]
                out.append('    {%d, %d, %d, %d, {%s}},' % (tf, mode, kind, L, ', '.join('0x%08Xu' % v for v in vals)))
out.append('};')
print('\n'.join(out))
