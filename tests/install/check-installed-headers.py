#!/usr/bin/env python3
"""Fails when an installed header includes a header of the project that is not installed.

Every include written with quotes, and every include of the project's own folders (tavk/, vrnf/)
written with angle brackets, must name a file of the installed include folder (or one beside the
including header). Headers of other packages (<nlohmann/json.hpp>, <vector>) are not checked.

Usage: check-installed-headers.py INCLUDE_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
OWN = ('tavk/', 'vrnf/')


def missing_includes(top):
    found = []
    count = 0
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            count += 1
            with open(path, encoding='utf-8', errors='replace') as lines:
                for number, line in enumerate(lines, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted, header = match.group(1) == '"', match.group(2)
                    if not quoted and not header.startswith(OWN):
                        continue
                    candidates = [os.path.join(top, header)]
                    if quoted:
                        candidates.append(os.path.join(dirpath, header))
                    if quoted and not header.startswith(OWN) and not any(map(os.path.isfile, candidates)):
                        found.append((os.path.relpath(path, top), number, header))
                    elif header.startswith(OWN) and not os.path.isfile(candidates[0]):
                        found.append((os.path.relpath(path, top), number, header))
    return count, found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    top = sys.argv[1]
    count, found = missing_includes(top)
    for path, number, header in found:
        print(f'error: {path}:{number} includes {header}, which is not installed')
    print(f'{count} installed headers, {len(found)} includes of headers that are not installed')
    return 1 if found or count == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
