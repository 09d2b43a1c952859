#!/usr/bin/env python3
"""Times SciPy's linear_sum_assignment on a square matrix file ("n" then n*n values) and prints
the fastest seconds per call and the optimal total."""
import sys
import time

import numpy as np
from scipy.optimize import linear_sum_assignment

with open(sys.argv[1]) as f:
    tokens = f.read().split()
repeats = int(sys.argv[2])
n = int(tokens[0])
cost = np.array([float(t) for t in tokens[1:1 + n * n]], dtype=np.float32).reshape(n, n)
linear_sum_assignment(cost)  # warm-up
best = float("inf")
for _ in range(repeats):
    start = time.perf_counter()
    rows, cols = linear_sum_assignment(cost)
    best = min(best, time.perf_counter() - start)
print(best, float(cost[rows, cols].astype(np.float64).sum()))
