#!/usr/bin/env python3
"""Compiler launcher of build-cost.sh: runs one compile or link step and appends its CPU time.

Usage: compile-timer.py LOG COMMAND [ARGS...]
Each line of LOG: user seconds, system seconds, peak resident kB, output file.
"""
import os
import resource
import subprocess
import sys


def output_of(args):
    for i, arg in enumerate(args):
        if arg == "-o" and i + 1 < len(args):
            return args[i + 1]
    return "?"


def main():
    log, command = sys.argv[1], sys.argv[2:]
    result = subprocess.run(command)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    line = f"{usage.ru_utime:.3f}\t{usage.ru_stime:.3f}\t{usage.ru_maxrss}\t{output_of(command)}\n"
    # One short write on an O_APPEND descriptor: parallel steps never interleave their lines.
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
