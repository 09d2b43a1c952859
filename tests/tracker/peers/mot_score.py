#!/usr/bin/env python3
"""CLEAR-MOT and identity scores of a tracking run (MOTA, id switches, IDF1), with SciPy's
linear_sum_assignment for the matching. A ground-truth box and a hypothesis match when their
IoU is at least 0.5; a correspondence of the previous frame is kept while it still matches.

Input lines: "F" starts a frame; "G id x y w h" is a ground-truth box, "H id x y w h" a
hypothesis. Output: one line "mota idf1 idsw fn fp gt"."""
import sys

try:
    import numpy as np
    from scipy.optimize import linear_sum_assignment
except ImportError as error:
    print(f"missing module: {error}")
    sys.exit(3)

THRESHOLD = 0.5


def iou(a, b):
    ax2, ay2, bx2, by2 = a[0] + a[2], a[1] + a[3], b[0] + b[2], b[1] + b[3]
    w = max(0.0, min(ax2, bx2) - max(a[0], b[0]))
    h = max(0.0, min(ay2, by2) - max(a[1], b[1]))
    inter = w * h
    union = a[2] * a[3] + b[2] * b[3] - inter
    return inter / union if union > 0 else 0.0


def read(path):
    frames = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "F":
                frames.append(({}, {}))
            else:
                target = frames[-1][0] if parts[0] == "G" else frames[-1][1]
                target[int(parts[1])] = tuple(float(v) for v in parts[2:6])
    return frames


def main(path):
    frames = read(path)
    fn = fp = idsw = gt_total = hyp_total = 0
    last_match = {}  # ground-truth id -> hypothesis id of its last match
    id_counts = {}  # (ground-truth id, hypothesis id) -> frames in which they overlap
    for truth, hyps in frames:
        for g, gbox in truth.items():
            for h, hbox in hyps.items():
                if iou(gbox, hbox) >= THRESHOLD:
                    id_counts[(g, h)] = id_counts.get((g, h), 0) + 1
        gt_total += len(truth)
        hyp_total += len(hyps)
        matches = {}
        for g, h in last_match.items():
            if g in truth and h in hyps and h not in matches.values() and iou(truth[g], hyps[h]) >= THRESHOLD:
                matches[g] = h
        free_g = [g for g in truth if g not in matches]
        free_h = [h for h in hyps if h not in matches.values()]
        if free_g and free_h:
            cost = np.ones((len(free_g), len(free_h))) * 10.0
            for i, g in enumerate(free_g):
                for j, h in enumerate(free_h):
                    v = iou(truth[g], hyps[h])
                    if v >= THRESHOLD:
                        cost[i, j] = 1.0 - v
            for i, j in zip(*linear_sum_assignment(cost)):
                if cost[i, j] <= 1.0:
                    g, h = free_g[i], free_h[j]
                    if g in last_match and last_match[g] != h:
                        idsw += 1
                    matches[g] = h
        for g, h in matches.items():
            last_match[g] = h
        fn += len(truth) - len(matches)
        fp += len(hyps) - len(matches)
    mota = 1.0 - (fn + fp + idsw) / max(1, gt_total)

    # Identity matching over the whole run: every frame where a pair overlaps counts.
    gts = sorted({g for g, _ in id_counts})
    hs = sorted({h for _, h in id_counts})
    idtp = 0
    if gts and hs:
        weight = np.zeros((len(gts), len(hs)))
        for (g, h), n in id_counts.items():
            weight[gts.index(g), hs.index(h)] = n
        rows, cols = linear_sum_assignment(-weight)
        idtp = weight[rows, cols].sum()
    idf1 = 2.0 * idtp / max(1, gt_total + hyp_total)
    print(f"{mota} {idf1} {idsw} {fn} {fp} {gt_total}")


if __name__ == "__main__":
    main(sys.argv[1])
