#!/usr/bin/env python3
"""Fails when the link library's files include each other in a circle.

Two graphs over src/link/ and include/tavk/link/, from their #include "link/..." and
#include "tavk/link/..." lines: one of files, and one of modules, where a source file, its
header and the public header of the same name (include/tavk/link/X.h mirrors src/link/X.cpp)
are one module. A circle in either is printed and fails the check, and so does an include of
the link's private headers ("link/...") from the emulator, which uses the link through its
public headers (the device role among them) only.

Usage: check-link-includes.py [--root DIR] [--graph]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:tavk/)?link/[^"]+)"', re.M)


def files(root):
    out = []
    for base in ('src/link', 'include/tavk/link'):
        for folder, _, names in os.walk(os.path.join(root, base)):
            out += [os.path.relpath(os.path.join(folder, n), root) for n in names
                    if n.endswith(('.cpp', '.hpp', '.h'))]
    return sorted(out)


def target(include):
    return ('include/' if include.startswith('tavk/') else 'src/') + include


def module(path):
    stem = os.path.splitext(path)[0]
    return stem.replace('include/tavk/link/', 'src/link/', 1)


def circles(graph):
    """Strongly connected parts of more than one node (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on.add(node)
        for nxt in graph.get(node, ()):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            part = []
            while True:
                top = stack.pop()
                on.discard(top)
                part.append(top)
                if top == node:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.join(os.path.dirname(__file__), '..'))
    parser.add_argument('--graph', action='store_true', help='print the module graph')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    fileGraph, moduleGraph = {}, {}
    for path in files(root):
        with open(os.path.join(root, path), encoding='utf-8') as f:
            includes = [target(i) for i in INCLUDE.findall(f.read())]
        fileGraph.setdefault(path, set()).update(includes)
        edges = moduleGraph.setdefault(module(path), set())
        edges.update(module(i) for i in includes if module(i) != module(path))
    if args.graph:
        for node in sorted(moduleGraph):
            print(f'{node} -> {", ".join(sorted(moduleGraph[node])) or "-"}')
    failed = False
    for folder, _, names in os.walk(os.path.join(root, 'emulator')):
        for n in sorted(names):
            if not n.endswith(('.cpp', '.hpp', '.h')):
                continue
            path = os.path.join(folder, n)
            with open(path, encoding='utf-8') as f:
                for include in INCLUDE.findall(f.read()):
                    if not include.startswith('tavk/'):
                        print(f'error: {os.path.relpath(path, root)} includes the link\'s private {include}')
                        failed = True
    for name, graph in (('files', fileGraph), ('modules', moduleGraph)):
        found = circles(graph)
        print(f'{name}: {len(graph)}, include circles: {len(found)}')
        for part in found:
            print('  circle: ' + ' '.join(part))
        failed |= bool(found)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
