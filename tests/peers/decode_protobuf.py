"""Decodes protobuf payloads with a schema given as a serialized FileDescriptorSet, as a viewer
does with the schema a channel advertises. Reads one JSON object from standard input:
{"schema": base64 FileDescriptorSet, "schemaName": full message name, "payloads": [base64...]}
and prints a JSON list with one dictionary per payload (protobuf's own JSON mapping, field
names as declared)."""
import base64
import json
import sys

try:
    from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory
except ImportError:
    sys.stderr.write("python3-protobuf is missing: install it with scripts/install-deps.sh\n")
    sys.exit(3)

request = json.load(sys.stdin)
files = descriptor_pb2.FileDescriptorSet.FromString(base64.b64decode(request["schema"]))
pool = descriptor_pool.DescriptorPool()
# A FileDescriptorSet need not list imports first; the pool wants them first.
by_name = {file.name: file for file in files.file}
added = set()


def add(file):
    if file.name in added:
        return
    added.add(file.name)
    for dependency in file.dependency:
        add(by_name[dependency])
    pool.Add(file)


for file in files.file:
    add(file)
descriptor = pool.FindMessageTypeByName(request["schemaName"])
if hasattr(message_factory, "GetMessageClass"):
    message_class = message_factory.GetMessageClass(descriptor)
else:
    message_class = message_factory.MessageFactory(pool).GetPrototype(descriptor)
out = []
for payload in request["payloads"]:
    message = message_class.FromString(base64.b64decode(payload))
    out.append(json_format.MessageToDict(message, preserving_proto_field_name=True))
json.dump(out, sys.stdout)
