"""Reads a multi-device calibration file with Python's json module and compares it with a
hand-written golden file: same values, 4-space indentation, a final newline.

Usage: graph_file_peer.py WRITTEN GOLDEN; prints "same" or what differs."""
import json
import sys


def main():
    written_path, golden_path = sys.argv[1], sys.argv[2]
    with open(written_path, encoding="utf-8") as f:
        text = f.read()
    with open(golden_path, encoding="utf-8") as f:
        golden = json.load(f)
    written = json.loads(text)
    problems = []
    if written != golden:
        problems.append("values differ: %s" % json.dumps(written, sort_keys=True))
    if not text.endswith("}\n"):
        problems.append("no final newline")
    if not text.startswith('{\n    "graph": [\n        {\n            "extrinsics"'):
        problems.append("not indented by 4 spaces in key order")
    for edge in written.get("graph", []):
        if sorted(edge) != ["extrinsics", "fromDeviceId", "fromSocket"] or len(edge["extrinsics"]) != 6:
            problems.append("edge without all nine keys: %s" % sorted(edge))
    print("; ".join(problems) if problems else "same")


main()
