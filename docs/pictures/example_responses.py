# Writes illustrative one-channel 32-bit float WAV impulse responses (biquad cascades) for the README pictures.
import math, struct, sys

def biquad_peak(rate, f0, q, gain_db):
    a = 10 ** (gain_db / 40); w = 2 * math.pi * f0 / rate; al = math.sin(w) / (2 * q)
    a0 = 1 + al / a
    return [(1 + al * a) / a0, -2 * math.cos(w) / a0, (1 - al * a) / a0], [1, -2 * math.cos(w) / a0, (1 - al / a) / a0]

def biquad_lowshelf(rate, f0, gain_db, s=1.0):
    A = 10 ** (gain_db / 40); w = 2 * math.pi * f0 / rate; cw = math.cos(w)
    al = math.sin(w) / 2 * math.sqrt((A + 1 / A) * (1 / s - 1) + 2); sa = 2 * math.sqrt(A) * al
    a0 = (A + 1) + (A - 1) * cw + sa
    b = [A * ((A + 1) - (A - 1) * cw + sa) / a0, 2 * A * ((A - 1) - (A + 1) * cw) / a0, A * ((A + 1) - (A - 1) * cw - sa) / a0]
    a = [1, -2 * ((A - 1) + (A + 1) * cw) / a0, ((A + 1) + (A - 1) * cw - sa) / a0]
    return b, a

def run(sections, n, delay):
    x = [0.0] * n; x[delay] = 1.0
    for b, a in sections:
        y = []; x1 = x2 = y1 = y2 = 0.0
        for v in x:
            o = b[0] * v + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
            x2, x1, y2, y1 = x1, v, y1, o
            y.append(o)
        x = y
    return x

def write(path, rate, samples):
    data = b''.join(struct.pack('<f', v) for v in samples)
    fmt = struct.pack('<HHIIHH', 3, 1, rate, rate * 4, 4, 32)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 4 + 8 + 16 + 8 + len(data)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data)

for rate in (44100, 48000):
    left = run([biquad_lowshelf(rate, 80, 4), biquad_peak(rate, 180, 3, -6), biquad_peak(rate, 2500, 1.5, -3)], 1024, 0)
    right = run([biquad_lowshelf(rate, 80, 3), biquad_peak(rate, 240, 4, -5), biquad_peak(rate, 3500, 2, -2.5)], 1024, 0)
    write(f'left{rate}.wav', rate, [0.5 * v for v in left])
    write(f'right{rate}.wav', rate, [0.5 * v for v in right])
