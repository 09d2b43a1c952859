"""Decodes recorded request bodies of the events service with classes that protoc makes, at the
time of the call, from the project's .proto files: an independent protobuf reader.
Arguments: the schema folder, the message name in package tavk.proto.event, then body files.
Prints a JSON list with one dictionary per body (field names as declared)."""
import importlib
import json
import os
import subprocess
import sys
import tempfile

try:
    from google.protobuf import json_format
except ImportError:
    sys.stderr.write("python3-protobuf is missing: install it with scripts/install-deps.sh\n")
    sys.exit(3)

schema, message_name, bodies = sys.argv[1], sys.argv[2], sys.argv[3:]
with tempfile.TemporaryDirectory() as out:
    protos = sorted(f for f in os.listdir(schema) if f.endswith(".proto"))
    try:
        subprocess.run(["protoc", "-I", schema, "--python_out", out] + protos, check=True)
    except FileNotFoundError:
        sys.stderr.write("protoc is missing: install protobuf-compiler with scripts/install-deps.sh\n")
        sys.exit(3)
    sys.path.insert(0, out)
    module = importlib.import_module("Event_pb2")
    message_class = getattr(module, message_name)
    decoded = []
    for path in bodies:
        with open(path, "rb") as f:
            message = message_class.FromString(f.read())
        decoded.append(json_format.MessageToDict(message, preserving_proto_field_name=True))
json.dump(decoded, sys.stdout)
