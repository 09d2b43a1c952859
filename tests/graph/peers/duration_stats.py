#!/usr/bin/env python3
"""Reference duration statistics with NumPy. Input: one window per line, "capacity v1 v2 ...".
For each line prints "mean median std minRecent maxRecent minAll maxAll" over the last
`capacity` values (the recent ones) and over all values (min and max since the start): the mean
is the integer mean rounded down, the standard deviation is taken around that integer mean and
rounded down, an even count's median is the midpoint of the two middle values rounded down."""
import sys

try:
    import numpy as np
except ImportError as error:  # the test names the install step
    print(f"missing module: {error}")
    sys.exit(3)


def main(path):
    out = []
    with open(path) as f:
        for line in f:
            tokens = line.split()
            if not tokens:
                continue
            capacity = int(tokens[0])
            values = np.array([int(t) for t in tokens[1:]], dtype=np.int64)
            recent = values[-capacity:]
            mean = int(recent.sum()) // len(recent)
            std = int(np.floor(np.sqrt(np.mean((recent - mean).astype(np.float64) ** 2))))
            median = int(np.floor(np.median(recent)))
            out.append(f"{mean} {median} {std} {recent.min()} {recent.max()} {values.min()} {values.max()}")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
