#!/usr/bin/env python3
"""Reference linear assignment: solves every square matrix of the input file with SciPy's
linear_sum_assignment and prints, per problem, the optimal total and the column of each row.

Input: for each problem a line "n" followed by a line of n*n values, row-major."""
import sys

try:
    import numpy as np
    from scipy.optimize import linear_sum_assignment
except ImportError as error:  # the test names the install step
    print(f"missing module: {error}")
    sys.exit(3)


def main(path):
    with open(path) as f:
        tokens = f.read().split()
    pos = 0
    out = []
    while pos < len(tokens):
        n = int(tokens[pos])
        pos += 1
        cost = np.array([float(t) for t in tokens[pos:pos + n * n]], dtype=np.float64).reshape(n, n)
        pos += n * n
        rows, cols = linear_sum_assignment(cost)
        total = cost[rows, cols].sum()
        assignment = [0] * n
        for r, c in zip(rows, cols):
            assignment[r] = int(c)
        out.append(f"{total!r} " + " ".join(map(str, assignment)))
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
