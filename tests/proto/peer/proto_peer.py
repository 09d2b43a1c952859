#!/usr/bin/env python3
"""Independent protobuf reader for the tests: Python's protobuf runtime, fed only with the
schema (a serialized FileDescriptorSet) that the library hands out.

  proto_peer.py describe SCHEMA            descriptor content as JSON (files in set order)
  proto_peer.py decode SCHEMA NAME MESSAGE  the message as JSON (proto field names, enum numbers)
  proto_peer.py encode SCHEMA NAME JSON OUT the JSON message encoded into OUT
"""
import json
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory


def load_pool(schema_path):
    with open(schema_path, "rb") as f:
        fds = descriptor_pb2.FileDescriptorSet.FromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    # Files are added dependencies first, whatever order the set lists them in.
    remaining = list(fds.file)
    added = set()
    while remaining:
        progress = False
        for fp in list(remaining):
            if all(d in added for d in fp.dependency):
                pool.Add(fp)
                added.add(fp.name)
                remaining.remove(fp)
                progress = True
        if not progress:
            raise SystemExit("schema is not self-contained: " + ", ".join(f.name for f in remaining))
    return fds, pool


def message_class(pool, name):
    desc = pool.FindMessageTypeByName(name)
    return message_factory.MessageFactory(pool).GetPrototype(desc)


def describe_message(m):
    fields = []
    for f in m.field:
        fields.append({
            "name": f.name, "number": f.number, "type": f.type, "label": f.label,
            "type_name": f.type_name, "oneof": m.oneof_decl[f.oneof_index].name if f.HasField("oneof_index") else "",
            "proto3_optional": f.proto3_optional,
        })
    return {
        "name": m.name, "fields": fields, "oneofs": [o.name for o in m.oneof_decl],
        "nested": [describe_message(n) for n in m.nested_type],
        "map_entry": m.options.map_entry,
    }


def describe(schema_path):
    fds, _ = load_pool(schema_path)
    files = []
    for fp in fds.file:
        files.append({
            "name": fp.name, "package": fp.package, "syntax": fp.syntax, "dependencies": list(fp.dependency),
            "messages": [describe_message(m) for m in fp.message_type],
            "enums": [{"name": e.name, "allow_alias": e.options.allow_alias,
                       "values": [[v.name, v.number] for v in e.value]} for e in fp.enum_type],
            "has_options": fp.HasField("options"),
        })
    print(json.dumps(files))


def main():
    cmd = sys.argv[1]
    if cmd == "describe":
        describe(sys.argv[2])
    elif cmd == "decode":
        _, pool = load_pool(sys.argv[2])
        cls = message_class(pool, sys.argv[3])
        with open(sys.argv[4], "rb") as f:
            msg = cls.FromString(f.read())
        print(json.dumps(json_format.MessageToDict(msg, preserving_proto_field_name=True,
                                                   use_integers_for_enums=True)))
    elif cmd == "encode":
        _, pool = load_pool(sys.argv[2])
        cls = message_class(pool, sys.argv[3])
        msg = json_format.Parse(sys.argv[4], cls(), descriptor_pool=pool)
        with open(sys.argv[5], "wb") as f:
            f.write(msg.SerializeToString())
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main()
