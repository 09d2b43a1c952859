#!/usr/bin/env python3
"""FastSAM decoding with NumPy, as a reference for the decoder.

Input (little-endian): uint32 input height, input width, number of classes, number of
prototypes P, prototype height and width; float32 confidence, IoU and mask thresholds; then for
each of the three levels uint32 H, W followed by the YOLO values (numClasses + 5, H, W) and the
mask-coefficient values (P, H, W); then the prototype values (P, PH, PW). All float32, NCHW.
Output: uint32 detection count, then per detection 10 float64 (x1, y1, x2, y2, score, class,
level, anchor, column, row), then the masks (count × height × width bytes).
"""
import struct
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(3)

f32 = np.float32


def descending(keys):
    """Stable ascending order, reversed: highest first, ties in descending index order."""
    return np.argsort(np.asarray(keys), kind="stable")[::-1]


def decode(yolo, in_h, in_w, conf, iou, n):
    cands = []
    for level, t in enumerate(yolo):
        s = 8 << level
        _, h, w = t.shape
        for r in range(h):
            for c in range(w):
                v = t[:, r, c].astype(np.float64)
                left, top = c - v[0] + 0.5, r - v[1] + 0.5
                right, bottom = v[2] + c + 0.5, v[3] + r + 0.5
                cx = float(f32((left + right) * 0.5 * s))
                cy = float(f32((top + bottom) * 0.5 * s))
                bw = float(f32((right - left) * s))
                bh = float(f32((bottom - top) * s))
                cls = int(np.argmax(v[5:5 + n]))
                cands.append((cx, cy, bw, bh, v[4], v[5 + cls], cls, level, 0, c, r))
    cands = [x for x in cands if x[4] > conf]
    if len(cands) > 3000 and len({x[4] for x in cands}) > 1:
        cands = [cands[i] for i in descending([x[4] for x in cands])[:3000]]
    dets = [[cx - 0.5 * bw, cy - 0.5 * bh, cx + 0.5 * bw, cy + 0.5 * bh, score, cls, level, anchor, c, r]
            for cx, cy, bw, bh, _, score, cls, level, anchor, c, r in cands if score > conf]
    if len(dets) > 3000:
        dets = [dets[i] for i in descending([d[4] for d in dets])[:3000]]
    boxes = np.array([[d[k] + d[5] * 7680.0 for k in range(4)] for d in dets], dtype=f32).reshape(-1, 4)
    scores = np.array([d[4] for d in dets], dtype=f32)
    keep = nms(boxes, scores, f32(iou))
    result = [list(dets[i]) for i in keep[:300]]
    # Snap to the border, then the best detection covering the image becomes the image.
    for d in result:
        d[0] = 0.0 if d[0] < 20 else d[0]
        d[1] = 0.0 if d[1] < 20 else d[1]
        d[2] = float(in_w) if d[2] > in_w - 20 else d[2]
        d[3] = float(in_h) if d[3] > in_h - 20 else d[3]
    over = []
    for k, d in enumerate(result):
        inter = max(0.0, min(d[3], in_h) - max(d[1], 0.0)) * max(0.0, min(d[2], in_w) - max(d[0], 0.0))
        union = (d[2] - d[0]) * (d[3] - d[1]) + in_w * in_h - inter
        if inter / union > 0.9:
            over.append(k)
    if over:
        best = over[int(np.argmax([result[k][4] for k in over]))]
        result[best][0:4] = [0.0, 0.0, float(in_w), float(in_h)]
        result[best][5] = 0.0
    return result


def nms(boxes, scores, thr):
    area = (boxes[:, 2] - boxes[:, 0] + f32(1)) * (boxes[:, 3] - boxes[:, 1] + f32(1))
    order = list(descending(scores))
    keep = []
    while order:
        i = order[0]
        keep.append(i)
        rest = []
        for j in order[1:]:
            w = max(f32(0), min(boxes[i, 2], boxes[j, 2]) - max(boxes[i, 0], boxes[j, 0]) + f32(1))
            h = max(f32(0), min(boxes[i, 3], boxes[j, 3]) - max(boxes[i, 1], boxes[j, 1]) + f32(1))
            inter = f32(w * h)
            if not f32(inter / f32(area[i] + area[j] - inter)) > thr:
                rest.append(j)
        order = rest
    return keep


def masks_of(dets, coeff_maps, protos, out_h, out_w, thr):
    p, ph, pw = protos.shape
    rows = np.minimum(ph - 1, np.floor(np.arange(out_h) * (1.0 / (out_h / ph))).astype(np.int64))
    cols = np.minimum(pw - 1, np.floor(np.arange(out_w) * (1.0 / (out_w / pw))).astype(np.int64))
    out = np.zeros((len(dets), out_h, out_w), dtype=np.uint8)
    for k, d in enumerate(dets):
        level, c, r = int(d[6]), int(d[8]), int(d[9])
        coeff = coeff_maps[level][:p, r, c]
        raw = np.zeros((ph, pw), dtype=f32)
        for q in range(p):
            raw += coeff[q] * protos[q]
        prob = (f32(1) / (f32(1) + np.exp(-raw)))[rows][:, cols]
        edge = lambda v, lim: 0 if not np.isfinite(v) or v < 0 else int(min(np.trunc(v), lim))
        x1, y1, x2, y2 = edge(d[0], out_w), edge(d[1], out_h), edge(d[2], out_w), edge(d[3], out_h)
        out[k, y1:y2, x1:x2] = prob[y1:y2, x1:x2] > thr
    return out


def main(source, target):
    data = open(source, "rb").read()
    in_h, in_w, n, p, ph, pw, conf, iou, mask_thr = struct.unpack_from("<6I3f", data, 0)
    at = struct.calcsize("<6I3f")

    def take(count, shape):
        nonlocal at
        values = np.frombuffer(data, dtype="<f4", count=count, offset=at).reshape(shape)
        at += 4 * count
        return values

    yolo, coeffs = [], []
    for _ in range(3):
        h, w = struct.unpack_from("<2I", data, at)
        at += 8
        yolo.append(take((n + 5) * h * w, (n + 5, h, w)))
        coeffs.append(take(p * h * w, (p, h, w)))
    protos = take(p * ph * pw, (p, ph, pw))

    dets = decode(yolo, in_h, in_w, conf, iou, n)
    masks = masks_of(dets, coeffs, protos, in_h, in_w, mask_thr)
    with open(target, "wb") as f:
        f.write(struct.pack("<I", len(dets)))
        for d in dets:
            f.write(np.array(d, dtype="<f8").tobytes())
        f.write(masks.tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
