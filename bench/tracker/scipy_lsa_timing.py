#!/usr/bin/env python3
"""Times SciPy's linear_sum_assignment on a square matrix file ("n" then n*n values).

Started once and kept running, it answers each line "k" on stdin with the seconds k calls took
and the optimal total, so the caller can alternate rounds with its own solver."""
import sys
import time

import numpy as np
from scipy.optimize import linear_sum_assignment

with open(sys.argv[1]) as f:
    tokens = f.read().split()
n = int(tokens[0])
cost = np.array([float(t) for t in tokens[1:1 + n * n]], dtype=np.float32).reshape(n, n)
linear_sum_assignment(cost)  # warm-up
print("ready", flush=True)
for line in sys.stdin:
    calls = int(line)
    start = time.perf_counter()
    for _ in range(calls):
        rows, cols = linear_sum_assignment(cost)
    elapsed = time.perf_counter() - start
    print(elapsed, float(cost[rows, cols].astype(np.float64).sum()), flush=True)
