#!/usr/bin/env python3
"""Fails when clang would hide a symbol of the libraries that g++ exports.

The two compilers give explicit template instantiations different visibility under
-fvisibility=hidden: clang takes the hidden visibility of a template argument (a generated
protobuf class, say) where g++ keeps the exported template's, so a program that links an
instantiation the g++ build exports fails to link against the clang build. This compiles the
sources of tarvik-core and vernier_fit that hold explicit instantiations once more with clang
(the build's own flags, without optimisation or debug information) and compares each object's
symbols of the project's namespaces with those of the build's g++ object.

Usage: check-clang-exports.py BUILD_DIR [CLANG]
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

LIBRARIES = ('/tarvik-core.dir/', '/vernier_fit.dir/')
# An explicit instantiation definition: `template` followed by anything but a parameter list.
INSTANTIATION = re.compile(r'^[ \t]*template[ \t]+(?!<)(?!typename\b)\S', re.M)
UNITY_INCLUDE = re.compile(r'^#include "(/[^"]+)"', re.M)
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# Options clang does not know or that only slow this check down.
DROP = re.compile(r'^(-O\d|-g\d?|-Werror.*|-Wno-error=.*|-Wno-subobject-linkage|-fno-gnu-unique|-Winvalid-pch)$')
OWN = ('tavk', 'vrnf')


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def has_instantiations(source, include_dirs, seen):
    """The source, or a header of the project it includes directly, instantiates a template."""
    text = read(source)
    if INSTANTIATION.search(text):
        return True
    for header in QUOTED_INCLUDE.findall(text):
        for folder in [os.path.dirname(source)] + include_dirs:
            path = os.path.join(folder, header)
            if os.path.isfile(path):
                if path not in seen:
                    seen[path] = bool(INSTANTIATION.search(read(path)))
                if seen[path]:
                    return True
                break
    return False


def symbols(obj):
    """Defined symbols of an object: mangled name -> (binding, visibility)."""
    out = subprocess.run(['readelf', '-sW', obj], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(':') or fields[6] == 'UND':
            continue
        found[fields[7]] = (fields[4], fields[5])
    return found


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(['c++filt'], input='\n'.join(names), check=True, capture_output=True, text=True).stdout
    return dict(zip(names, out.splitlines()))


def ours_by_name(demangled):
    """The symbol is a function or object of the project's namespaces (not of std:: over ours)."""
    bare = demangled
    while True:
        stripped = re.sub(r'<[^<>]*>|\([^()]*\)', '', bare)
        if stripped == bare:
            break
        bare = stripped
    return any(token.startswith(tuple(o + '::' for o in OWN)) for token in bare.split())


def exported(entry):
    binding, visibility = entry
    return binding in ('GLOBAL', 'WEAK', 'UNIQUE') and visibility in ('DEFAULT', 'PROTECTED')


def clang_command(command, clang, source, obj):
    args = shlex.split(command)
    kept = [clang]
    i = 1
    while i < len(args):
        arg = args[i]
        if arg in ('-o', '-c', '-include', '-MF', '-MT'):
            i += 2
            continue
        if arg != '-MD' and not DROP.match(arg):
            kept.append(arg)
        i += 1
    return kept + ['-O0', '-g0', '-w', '-o', obj, '-c', source]


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    clang = sys.argv[2] if len(sys.argv) == 3 else 'clang++'
    entries = json.load(open(os.path.join(build, 'compile_commands.json')))
    work = tempfile.mkdtemp(prefix='clang-exports.')
    headers = {}
    jobs = []
    for entry in entries:
        command, unit = entry['command'], entry['file']
        if not any(library in command for library in LIBRARIES):
            continue
        gcc_object = os.path.join(entry['directory'], shlex.split(command)[shlex.split(command).index('-o') + 1])
        sources = UNITY_INCLUDE.findall(read(unit)) if '/Unity/' in unit else [unit]
        include_dirs = [a[2:] for a in shlex.split(command) if a.startswith('-I')]
        for source in sources:
            if has_instantiations(source, include_dirs, headers):
                obj = os.path.join(work, f'{len(jobs)}.o')
                jobs.append((source, gcc_object, obj, clang_command(command, clang, source, obj)))

    def compile_one(job):
        source, _, obj, args = job
        result = subprocess.run(args, cwd=build, capture_output=True, text=True)
        return result.returncode, result.stderr

    problems = []
    with ThreadPoolExecutor(max_workers=int(os.environ.get('TARVIK_JOBS', os.cpu_count() or 2))) as pool:
        results = list(pool.map(compile_one, jobs))
    for (source, gcc_object, obj, _), (code, stderr) in zip(jobs, results):
        if code != 0:
            problems.append(f'error: clang cannot compile {source}:\n{stderr[-2000:]}')
            continue
        ours, theirs = symbols(obj), symbols(gcc_object)
        hidden = [name for name, entry in ours.items()
                  if not exported(entry) and name in theirs and exported(theirs[name])]
        names = demangle(hidden)
        for name in hidden:
            if ours_by_name(names[name]):
                problems.append(f'error: {source}: clang hides {names[name]}, which the g++ build exports '
                                '(mark the instantiation with the export macro)')
    for problem in problems:
        print(problem)
    print(f'{len(jobs)} sources with explicit instantiations compiled with {clang}, '
          f'{len(problems)} problems')
    subprocess.run(['rm', '-rf', work])
    return 1 if problems or not jobs else 0


if __name__ == '__main__':
    sys.exit(main())
