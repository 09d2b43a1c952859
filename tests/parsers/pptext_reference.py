#!/usr/bin/env python3
"""Text boxes from a probability map with NumPy and OpenCV, as a reference for the decoder.

Input (little-endian): uint32 H, W, float32 mask and confidence thresholds, int32 maximum
detections, then H*W float32 values. Output: uint32 box count, then per box float32 centre x,
centre y, width, height, angle, score. A second mode, "sum", reads arrays (uint32 n, then n
float32 values) and writes the pairwise sum of each as float32 (np.sum itself up to 8192 values).
"""
import struct
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(3)

f32 = np.float32


def pairwise(values):
    # np.sum is NumPy's pairwise sum for up to 8192 values; longer arrays are summed in blocks of
    # 8192 there, so the halving above that is written out.
    n = len(values)
    if n <= 8192:
        return f32(np.sum(values))
    m = 8 * (n // 16)
    return f32(pairwise(values[:m]) + pairwise(values[m:]))


def ordered_box(contour):
    points = sorted(list(cv2.boxPoints(cv2.minAreaRect(contour))), key=lambda p: p[0])
    tl, bl = (points[0], points[1]) if points[1][1] > points[0][1] else (points[1], points[0])
    tr, br = (points[2], points[3]) if points[3][1] > points[2][1] else (points[3], points[2])
    if tl[0] >= tr[0] or tl[1] >= bl[1] or tr[1] >= br[1] or bl[0] >= br[0]:
        return None
    cx = f32(f32(f32(tr[0] + tl[0]) + br[0]) + bl[0]) * f32(0.25)
    cy = f32(f32(f32(tl[1] + tr[1]) + br[1]) + bl[1]) * f32(0.25)
    square = lambda v: f32(v) * f32(v)  # a float32 power may round differently from the product
    width = np.sqrt(square(tl[1] - tr[1]) + square(tl[0] - tr[0]), dtype=f32)
    height = np.sqrt(square(tr[1] - br[1]) + square(tr[0] - br[0]), dtype=f32)
    angle = f32(np.arctan2(f32(tr[1] - tl[1]), f32(tr[0] - tl[0]))) * f32(57.29578)
    return cx, cy, width, height, angle, (tl, tr, br, bl)


def box_score(pred, corners):
    tl, tr, br, bl = corners
    moved = np.array([[tl[0] + 2, tl[1] + 2], [tr[0] - 2, tr[1] + 2], [br[0] - 2, br[1] - 2], [bl[0] + 2, bl[1] - 2]],
                     dtype=f32)
    quad = np.trunc(moved).astype(np.int32)
    mask = np.zeros(pred.shape, dtype=np.uint8)
    cv2.fillPoly(mask, [quad], 1)
    total = pairwise((mask.astype(f32) * pred).ravel())
    return float(total) / (int(np.count_nonzero(mask)) + 1e-5)


def detect(pred, mask_thr, conf_thr, max_det):
    h, w = pred.shape
    bitmap = (pred > mask_thr).astype(np.uint8)
    bitmap = cv2.dilate(bitmap, np.ones((3, 3), np.uint8))
    contours, _ = cv2.findContours(bitmap, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
    contours = [c for c in contours if cv2.contourArea(c) > 8.0]
    if max_det < len(contours):
        areas = -np.array([cv2.contourArea(c) for c in contours], dtype=np.float64)
        keep = np.argpartition(areas, max_det)[:max_det]
        contours = [contours[i] for i in keep]
    out = []
    for contour in contours:
        box = ordered_box(contour)
        if box is None:
            continue
        cx, cy, bw, bh, angle, corners = box
        if min(bw, bh) < 8:
            continue
        score = box_score(pred, corners)
        if float(f32(conf_thr)) > score:
            continue
        clamp = lambda v: min(max(v, f32(0)), f32(1))
        out.append([clamp(cx / f32(w)), clamp(cy / f32(h)), clamp(f32(float(bw) * 1.4142135623730951) / f32(w)),
                    clamp(f32(float(bh) * 1.4142135623730951) / f32(h)), np.rint(angle), f32(score)])
    return out


def main(mode, source, target):
    data = open(source, "rb").read()
    if mode == "sum":
        sums, at = [], 0
        while at < len(data):
            (n,) = struct.unpack_from("<I", data, at)
            sums.append(pairwise(np.frombuffer(data, dtype="<f4", count=n, offset=at + 4)))
            at += 4 + 4 * n
        open(target, "wb").write(np.array(sums, dtype="<f4").tobytes())
        return
    global cv2
    try:
        import cv2
    except ImportError:
        sys.exit(3)
    h, w, mask_thr, conf_thr, max_det = struct.unpack_from("<2Iffi", data, 0)
    pred = np.frombuffer(data, dtype="<f4", count=h * w, offset=20).reshape(h, w)
    boxes = detect(pred, mask_thr, conf_thr, max_det)
    with open(target, "wb") as f:
        f.write(struct.pack("<I", len(boxes)))
        for box in boxes:
            f.write(np.array(box, dtype="<f4").tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
