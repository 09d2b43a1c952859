#!/usr/bin/env python3
"""XFeat keypoint detection with NumPy, as a reference for the decoder.

Input (little-endian): uint32 Cf, Hf, Wf, Ck, Hk, Wk, Hh, Wh, input width, input height, int32
maximum keypoints, float64 x and y scale, then the feats, keypoints and heatmaps float32 values
(NCHW, batch 1).
Output: uint32 keypoint count (0xFFFFFFFF when no position is a candidate), then per keypoint
float32 x, y, score and Cf float64 descriptor values.
"""
import struct
import sys

try:
    import numpy as np
    from numpy.lib.stride_tricks import sliding_window_view
except ImportError:
    sys.exit(3)

f32 = np.float32


def sample(plane, ix, iy):
    """Bilinear sample at pixel coordinates (ix, iy), zero outside, in float64."""
    h, w = plane.shape
    x0, y0 = int(np.floor(ix)), int(np.floor(iy))
    x1, y1 = x0 + 1, y0 + 1

    def at(x, y):
        return float(plane[y, x]) if 0 <= x < w and 0 <= y < h else 0.0

    return (at(x0, y0) * (x1 - ix) * (y1 - iy) + at(x0, y1) * (x1 - ix) * (iy - y0)
            + at(x1, y0) * (ix - x0) * (y1 - iy) + at(x1, y1) * (ix - x0) * (iy - y0))


def grid_sample(plane, gx, gy):
    h, w = plane.shape
    return sample(plane, ((gx + 1.0) * w - 1.0) * 0.5, ((gy + 1.0) * h - 1.0) * 0.5)


def main(source, target):
    data = open(source, "rb").read()
    head = "<10Iidd"
    cf, hf, wf, ck, hk, wk, hh, wh, in_w, in_h, max_kp, sx, sy = struct.unpack_from(head, data, 0)
    at = struct.calcsize(head)

    def take(n):
        nonlocal at
        values = np.frombuffer(data, dtype="<f4", count=n, offset=at)
        at += 4 * n
        return values

    feats = take(cf * hf * wf).reshape(cf, hf, wf)
    logits = take(ck * hk * wk).reshape(ck, hk, wk)
    heat = take(hh * wh).reshape(hh, wh)

    norm = np.maximum(np.sqrt((feats * feats).sum(axis=0, dtype=f32)), f32(1e-12))
    dense = feats / norm

    e = np.exp(logits - logits.max(axis=0))
    prob = e[:64] / e.sum(axis=0, dtype=f32)
    score_map = prob.reshape(8, 8, hk, wk).transpose(2, 0, 3, 1).reshape(hk * 8, wk * 8)

    window = sliding_window_view(np.pad(score_map, 2), (5, 5)).max(axis=(2, 3))
    ys, xs = np.nonzero((score_map == window) & (score_map > f32(0.05)))
    out = open(target, "wb")
    if len(xs) == 0:
        out.write(struct.pack("<I", 0xFFFFFFFF))
        return

    last_x, last_y = float(in_w - 1), float(in_h - 1)
    scores = np.empty(len(xs), dtype=f32)
    for i, (x, y) in enumerate(zip(xs, ys)):
        if x == 0 and y == 0:
            scores[i] = -1
            continue
        gx, gy = 2.0 * x / last_x - 1.0, 2.0 * y / last_y - 1.0
        scores[i] = f32(grid_sample(heat, gx, gy) * grid_sample(score_map, gx, gy))

    order = np.argsort(-scores, kind="quicksort")
    k = min(max_kp, len(xs)) if max_kp >= 0 else max(len(xs) + max_kp, 0)
    rows = []
    for i in order[:k]:
        if not scores[i] > 0:
            continue
        x, y = int(xs[i]), int(ys[i])
        ix = ((f32(2) * (f32(x) / f32(last_x)) - f32(1) + f32(1)) * f32(wf) - f32(1)) * f32(0.5)
        iy = ((f32(2) * (f32(y) / f32(last_y)) - f32(1) + f32(1)) * f32(hf) - f32(1)) * f32(0.5)
        d = np.array([sample(dense[c], float(ix), float(iy)) for c in range(cf)])
        if np.isnan(d).any():
            continue
        d = d / max(np.sqrt((d * d).sum()), 1e-12)
        rows.append((f32(x * sx), f32(y * sy), scores[i], d))
    out.write(struct.pack("<I", len(rows)))
    for x, y, s, d in rows:
        out.write(np.array([x, y, s], dtype="<f4").tobytes())
        out.write(d.astype("<f8").tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
