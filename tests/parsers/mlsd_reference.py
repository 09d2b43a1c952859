#!/usr/bin/env python3
"""M-LSD line selection with NumPy, as a reference for the decoder.

Input (little-endian): uint32 N, C, H, W, uint32 heat count, int32 topK, float32 score and
distance thresholds, uint32 input width and height, then N*C*H*W tpMap float32 values and the
heat float32 values.
Output: uint32 line count, then per line float32 start x, start y, end x, end y, confidence.
"""
import struct
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(3)

f32 = np.float32


def main(source, target):
    data = open(source, "rb").read()
    n, c, h, w, count, top_k, score_thr, dist_thr, in_w, in_h = struct.unpack_from("<5Iiff2I", data, 0)
    at = struct.calcsize("<5Iiff2I")
    tp = np.frombuffer(data, dtype="<f4", count=n * c * h * w, offset=at).reshape(n, c, h, w)
    at += 4 * n * c * h * w
    heat = np.frombuffer(data, dtype="<f4", count=count, offset=at)

    m = min(top_k, count)
    selected = np.argpartition(heat, count - m)[count - m:]
    order = selected[np.argsort(-heat[selected], kind="quicksort")]

    out = []
    for i in order:
        row, col = divmod(int(i), w)
        s = heat[i]
        sx = float(tp[0, 1, row, col]) + col
        sy = float(tp[0, 2, row, col]) + row
        ex = float(tp[0, 3, row, col]) + col
        ey = float(tp[0, 4, row, col]) + row
        length = np.sqrt((sx - ex) ** 2 + (sy - ey) ** 2)
        if not (s > score_thr and length > float(f32(dist_thr))):
            continue
        norm = lambda v, size: f32(f32(v) * f32(2)) / f32(size)
        conf = float(s)
        if conf < -0.1 or conf > 1.1:
            continue  # dropped, not fatal
        conf = min(max(conf, 0.0), 1.0)
        out.append([norm(sx, in_w), norm(sy, in_h), norm(ex, in_w), norm(ey, in_h), f32(conf)])
    with open(target, "wb") as f:
        f.write(struct.pack("<I", len(out)))
        for line in out:
            f.write(np.array(line, dtype="<f4").tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
