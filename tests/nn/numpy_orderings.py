#!/usr/bin/env python3
"""Writes NumPy's orderings of the vectors in a file, as reference permutations.

Input (little-endian): int32 count, then per vector: uint32 n, int32 k, int32 kth,
n float32 values, n float64 values.
Output per vector, int64: argsort(v), argsort(-v) (both kind='quicksort'), the top-k indices
(argpartition(v, n-m)[n-m:] reordered by argsort(-v[selected])), argpartition(v, kth) and
argpartition(double values, kth); the last three are empty when n is 0.
"""
import struct
import sys

import numpy as np


def main(source, target):
    data = open(source, "rb").read()
    (count,) = struct.unpack_from("<i", data, 0)
    at = 4
    out = []
    for _ in range(count):
        n, k, kth = struct.unpack_from("<Iii", data, at)
        at += 12
        single = np.frombuffer(data, dtype="<f4", count=n, offset=at)
        at += 4 * n
        double = np.frombuffer(data, dtype="<f8", count=n, offset=at)
        at += 8 * n
        out.append(np.argsort(single, kind="quicksort").astype("<i8"))
        out.append(np.argsort(-single, kind="quicksort").astype("<i8"))
        if n > 0:
            m = min(k, n)
            selected = np.argpartition(single, n - m)[n - m:]
            out.append(selected[np.argsort(-single[selected], kind="quicksort")].astype("<i8"))
            out.append(np.argpartition(single, kth).astype("<i8"))
            out.append(np.argpartition(double, kth).astype("<i8"))
    with open(target, "wb") as f:
        for array in out:
            f.write(array.tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
