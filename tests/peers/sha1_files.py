"""Prints the SHA-1 of each file named on the command line, one lowercase hex digest a line,
computed by Python's hashlib."""
import hashlib
import sys

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        print(hashlib.sha1(f.read()).hexdigest())
