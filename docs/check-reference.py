#!/usr/bin/env python3
"""Generates the API reference and fails on anything undocumented in a public header.

Doxygen's own warnings cover classes, functions, variables and typedefs; enum values it does not
warn about, so they are read from its XML output. Folders listed in the pending file (still
being documented) are counted, not failed on.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

WARNING = re.compile(r"^(.+?):(\d+): (?:warning|error): (.*)$")


def read_pending(path):
    with open(path, encoding="utf-8") as f:
        lines = (line.strip() for line in f)
        return [line for line in lines if line and not line.startswith("#")]


def configure(template, output, values):
    with open(template, encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@" + key + "@", value)
    left = re.findall(r"@[A-Z_]+@", text)
    if left:
        sys.exit("check-reference: %s has no value for %s" % (template, ", ".join(sorted(set(left)))))
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


def quoted(paths):
    return " ".join('"%s"' % p for p in paths)


def doxygen_warnings(log, source_dir):
    """(relative file, line, text) of every warning; continuation lines are dropped."""
    found = []
    if not os.path.exists(log):
        return found
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = WARNING.match(line.rstrip("\n"))
            if match:
                path = os.path.relpath(match.group(1), source_dir)
                found.append((path, int(match.group(2)), match.group(3)))
    return found


def has_text(element):
    return element is not None and "".join(element.itertext()).strip() != ""


def undocumented_enum_values(xml_dir, roots, source_dir):
    """(relative file, line, text) of every enum value without a comment."""
    found = set()
    for name in sorted(os.listdir(xml_dir)):
        if not name.endswith(".xml") or name == "index.xml":
            continue
        for member in ET.parse(os.path.join(xml_dir, name)).getroot().iter("memberdef"):
            if member.get("kind") != "enum":
                continue
            location = member.find("location")
            shown = location.get("file")
            # Paths are shown relative to the include roots; find the root that holds the file.
            full = next((os.path.join(r, shown) for r in roots if os.path.exists(os.path.join(r, shown))), shown)
            path = os.path.relpath(full, source_dir)
            enum = member.findtext("qualifiedname") or member.findtext("name")
            for value in member.findall("enumvalue"):
                if has_text(value.find("briefdescription")) or has_text(value.find("detaileddescription")):
                    continue
                text = "Enum value %s of %s is not documented." % (value.findtext("name"), enum)
                found.add((path, int(location.get("line", "0")), text))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--doxygen", required=True)
    parser.add_argument("--doxyfile-in", required=True)
    parser.add_argument("--source-dir", required=True, help="the paths of the report are relative to it")
    parser.add_argument("--output", required=True)
    parser.add_argument("--pending", required=True, help="folders still being documented, one a line")
    parser.add_argument("--version", required=True)
    parser.add_argument("--stamp", help="touched when the check passes")
    parser.add_argument("inputs", nargs="+", help="header folders, each under an include root")
    args = parser.parse_args()

    if not os.path.exists(args.doxygen):
        sys.exit("check-reference: doxygen not found (%s); run scripts/install-deps.sh" % args.doxygen)
    source_dir = os.path.abspath(args.source_dir)
    inputs = [os.path.abspath(p) for p in args.inputs]
    roots = [os.path.dirname(p) for p in inputs]
    pending = read_pending(args.pending)
    os.makedirs(args.output, exist_ok=True)
    log = os.path.join(args.output, "doxygen-warnings.log")
    if os.path.exists(log):
        os.remove(log)
    namespaces = os.path.join(os.path.dirname(os.path.abspath(args.doxyfile_in)), "namespaces.dox")
    configure(args.doxyfile_in, os.path.join(args.output, "Doxyfile"), {
        "PROJECT_VERSION": args.version,
        "TARVIK_DOCS_OUTPUT": '"%s"' % args.output,
        "TARVIK_DOCS_INPUT": quoted(inputs + [namespaces]),
        "TARVIK_DOCS_STRIP": quoted(roots),
        "TARVIK_DOCS_WARN_LOG": '"%s"' % log,
        # With every folder complete Doxygen itself fails on a warning; until then the log decides.
        "TARVIK_DOCS_WARN_AS_ERROR": "NO" if pending else "FAIL_ON_WARNINGS",
    })
    run = subprocess.run([args.doxygen, os.path.join(args.output, "Doxyfile")], capture_output=True, text=True)

    problems = doxygen_warnings(log, source_dir)
    problems += undocumented_enum_values(os.path.join(args.output, "xml"), roots, source_dir)
    failing = []
    remaining = collections.Counter()
    places = set()
    for path, line, text in problems:
        # A base class's member is reported once for every class that inherits it: count places.
        place = (path, line, text.split(" of ")[0])
        if place in places:
            continue
        places.add(place)
        folder = os.path.dirname(path)
        if folder in pending:
            remaining[folder] += 1
        else:
            failing.append("%s:%d: %s" % (path, line, text))

    for folder in pending:
        if remaining[folder]:
            print("reference: %d undocumented in %s (still being documented)" % (remaining[folder], folder))
        else:
            print("reference: %s has nothing undocumented left: remove it from %s" % (folder, args.pending))
    if failing:
        print("\n".join(failing))
        print("reference: %d undocumented or badly documented entries in public headers (above)" % len(failing))
        return 1
    if run.returncode != 0:
        print(run.stdout + run.stderr)
        print("reference: doxygen failed (%d)" % run.returncode)
        return 1
    print("reference: 0 warnings in checked folders, %d in pending folders; html in %s" %
          (sum(remaining.values()), os.path.join(args.output, "html")))
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8"):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
