#!/usr/bin/env python3
"""Compiles the installed headers with the flags their package gives an application.

cmake: every header alone, as the first include of an application's file, through the CMake
package (find_package), each included twice so a header without an include guard fails too.
pkg-config: one file per package group, including every header of the group, with the group's
pkg-config flags. Whether a header carries its own includes does not depend on the package
route, so it is checked once (cmake); the pkg-config files are checked for the flags they give,
which every header of a group shares. Nothing is generated: -fsyntax-only.

Each header goes to the package that carries what it includes: vrnf/ headers to vernier_fit,
headers that include PCL or xtensor (or include such a header) to the tarvik-core-pcl or
tarvik-core-xtensor component, the rest to tarvik-core. Prints every header (or group) that
does not compile with its first error, then a summary line.

Usage: compile-installed-headers.py PREFIX WORK_DIR cmake|pkg-config CXX [JOBS]
"""
import os
import re
import shlex
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# Outside packages that a component adds, by the folder of their headers.
EXTRA = {'pcl/': 'pcl', 'xtensor/': 'xtensor'}
# Component -> (CMake targets, pkg-config packages).
PACKAGES = {
    'core': (['tarvik::core'], ['tarvik-core']),
    'vrnf': (['tarvik::vernier_fit'], ['vernier_fit']),
    'pcl': (['tarvik::pcl'], ['tarvik-core-pcl']),
    'xtensor': (['tarvik::xtensor'], ['tarvik-core-xtensor']),
}


def installed_headers(top):
    found = []
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(('.h', '.hpp')):
                found.append(os.path.relpath(os.path.join(dirpath, name), top))
    return found


def needs(top, headers):
    """Header -> the set of components it needs, through the headers it includes."""
    direct, includes = {}, {}
    for header in headers:
        with open(os.path.join(top, header), encoding='utf-8', errors='replace') as f:
            named = INCLUDE.findall(f.read())
        direct[header] = {'vrnf'} if header.startswith('vrnf/') else set()
        direct[header] |= {component for folder, component in EXTRA.items() if any(n.startswith(folder) for n in named)}
        includes[header] = [n for n in named if n in direct or os.path.isfile(os.path.join(top, n))]
    resolved = {}

    def visit(header, path):
        if header in resolved:
            return resolved[header]
        result = set(direct.get(header, set()))
        for child in includes.get(header, []):
            if child not in path:
                result |= visit(child, path | {child})
        resolved[header] = result
        return result

    return {header: frozenset(visit(header, {header})) for header in headers}


def write_sources(work, headers):
    sources = {}
    for index, header in enumerate(headers):
        path = os.path.join(work, 'src', f'h{index:04d}.cpp')
        with open(path, 'w') as f:
            f.write(f'#include "{header}"\n#include "{header}"\n')
        sources[header] = path
    return sources


def group(needed):
    groups = {}
    for header, components in needed.items():
        groups.setdefault(tuple(sorted({'core'} | components)), []).append(header)
    return groups


def build_with_cmake(prefix, work, groups, sources, cxx, jobs):
    """Each header's file alone, with the flags of its group's CMake targets; header -> error."""
    components = sorted({c for key in groups for c in key if c in ('pcl', 'xtensor')})
    lines = ['cmake_minimum_required(VERSION 3.25)', 'project(tarvik-headers LANGUAGES CXX)',
             f'find_package(tarvik-core 3 CONFIG REQUIRED {"COMPONENTS " + " ".join(components) if components else ""})']
    for index, (key, headers) in enumerate(sorted(groups.items())):
        targets = [t for component in key for t in PACKAGES[component][0]]
        files = ' '.join(sources[h] for h in headers)
        # No object is needed: ninja's FAILED lines name the files that do not compile.
        lines += [f'add_library(headers{index} OBJECT {files})',
                  f'target_compile_options(headers{index} PRIVATE -fsyntax-only)',
                  f'target_link_libraries(headers{index} PRIVATE {" ".join(targets)})']
    with open(os.path.join(work, 'CMakeLists.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')
    configure = subprocess.run(['cmake', '-S', work, '-B', os.path.join(work, 'build'), '-G', 'Ninja',
                                f'-DCMAKE_PREFIX_PATH={prefix}', f'-DCMAKE_CXX_COMPILER={cxx}'],
                               capture_output=True, text=True)
    if configure.returncode != 0:
        print(configure.stdout + configure.stderr)
        return None
    build = subprocess.run(['ninja', '-C', os.path.join(work, 'build'), '-k', '0', '-j', str(jobs)],
                           capture_output=True, text=True)
    output = (build.stdout + build.stderr).splitlines()
    failed = {}
    for header, source in sources.items():
        name = os.path.basename(source) + '.o'
        start = next((i for i, line in enumerate(output) if line.startswith('FAILED') and
                      any(word.endswith('/' + name) for word in line.split())), None)
        if start is not None:
            failed[header] = next((line for line in output[start:] if 'error' in line), 'no error text')
    if build.returncode != 0 and not failed:
        print('\n'.join(output[-40:]))
        return None
    return failed


def build_with_pkg_config(work, groups, cxx):
    """One file per group, every header of the group, with its pkg-config flags; group -> error."""
    failed = {}
    for key, headers in sorted(groups.items()):
        packages = [p for component in key for p in PACKAGES[component][1]]
        flags = subprocess.run(['pkg-config', '--cflags'] + packages, capture_output=True, text=True)
        if flags.returncode != 0:
            print(f'pkg-config --cflags {" ".join(packages)}: {flags.stderr.strip()}')
            return None
        source = os.path.join(work, 'src', f'group-{"-".join(key)}.cpp')
        with open(source, 'w') as f:
            f.write(''.join(f'#include "{header}"\n' for header in headers))
        result = subprocess.run([cxx] + shlex.split(flags.stdout) + ['-fsyntax-only', source],
                                capture_output=True, text=True)
        if result.returncode != 0:
            lines = result.stderr.splitlines()
            failed['+'.join(key)] = next((line for line in lines if 'error' in line), 'no error text')
    return failed


def main():
    if len(sys.argv) not in (5, 6) or sys.argv[3] not in ('cmake', 'pkg-config'):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    prefix, work, mode, cxx = sys.argv[1:5]
    jobs = int(sys.argv[5]) if len(sys.argv) == 6 else 2
    top = os.path.join(prefix, 'include')
    headers = installed_headers(top)
    needed = needs(top, headers)
    os.makedirs(os.path.join(work, 'src'), exist_ok=True)
    groups = group(needed)
    counts = ', '.join(f'{len(h)} with {"+".join(k)}' for k, h in sorted(groups.items()))
    compiler = os.path.basename(cxx)
    if mode == 'cmake':
        failed = build_with_cmake(prefix, work, groups, write_sources(work, headers), cxx, jobs)
        what, how = '{} does not compile alone', 'alone with cmake'
    else:
        failed = build_with_pkg_config(work, groups, cxx)
        what, how = 'the headers of {} do not compile with its pkg-config flags', 'with pkg-config'
        compiler += ', one file per package group'
    if failed is None:
        return 1
    for name, error in sorted(failed.items()):
        print(f'error: {what.format(name)}: {error}')
    print(f'{len(headers)} installed headers compiled {how} and {compiler} ({counts}): {len(failed)} failed')
    return 1 if failed or not headers else 0


if __name__ == '__main__':
    sys.exit(main())
