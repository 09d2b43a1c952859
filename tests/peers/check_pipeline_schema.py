#!/usr/bin/env python3
"""Independent reader of what a device receives with a pipeline: the schema (JSON text and its
MessagePack encoding), the asset table and the asset storage. Exits non-zero with a message on
the first shape that does not hold.

Usage: check_pipeline_schema.py DIR   (DIR holds schema.json, schema.msgpack, assets.json, storage.bin)
"""
import json
import os
import sys

import msgpack

SCHEMA_KEYS = ["bridges", "connections", "globalProperties", "nodes"]
NODE_KEYS = ["alias", "builtInNode", "deviceId", "deviceNode", "id", "ioInfo", "logLevel", "name", "parentId",
             "properties"]
PORT_KEYS = ["blocking", "group", "id", "name", "queueSize", "type", "waitForMessage"]
CONNECTION_KEYS = ["node1Id", "node1Output", "node1OutputGroup", "node2Id", "node2Input", "node2InputGroup"]


def fail(message):
    print("check_pipeline_schema: " + message, file=sys.stderr)
    sys.exit(1)


def sorted_pairs(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys, key=lambda k: k.encode("utf-8")):
        fail("object keys not in ascending byte order: %s" % keys)
    return dict(pairs)


def check_keys(obj, expected, what):
    if sorted(obj.keys()) != expected:
        fail("%s keys %s, expected %s" % (what, sorted(obj.keys()), expected))


def check_schema(schema):
    check_keys(schema, SCHEMA_KEYS, "schema")
    for bridge in schema["bridges"]:
        if not (isinstance(bridge, list) and len(bridge) == 2 and all(isinstance(i, int) for i in bridge)):
            fail("bridge entry %r is not [writer id, reader id]" % bridge)
    if not isinstance(schema["nodes"], list):
        fail("nodes is not an array")
    node_ids = set()
    port_ids = set()
    for entry in schema["nodes"]:
        if not (isinstance(entry, list) and len(entry) == 2 and isinstance(entry[0], int)):
            fail("node entry is not [id, node]")
        node_id, node = entry
        check_keys(node, NODE_KEYS, "node")
        if node["id"] != node_id:
            fail("node key %d holds node %d" % (node_id, node["id"]))
        node_ids.add(node_id)
        if not all(isinstance(b, int) and 0 <= b <= 255 for b in node["properties"]):
            fail("properties of node %d are not bytes" % node_id)
        if node["deviceNode"] and node["properties"][:1] != [0xB9]:
            fail("properties of device node %d are not a libnop structure" % node_id)
        if not 0 <= node["logLevel"] <= 6:
            fail("log level %r" % node["logLevel"])
        for port_entry in node["ioInfo"]:
            key, port = port_entry
            if not (isinstance(key, list) and len(key) == 2 and all(isinstance(k, str) for k in key)):
                fail("port key %r is not [group, name]" % key)
            check_keys(port, PORT_KEYS, "port")
            if [port["group"], port["name"]] != key:
                fail("port key %r holds %s/%s" % (key, port["group"], port["name"]))
            if port["type"] not in (0, 1, 2, 3):
                fail("port type %r" % port["type"])
            if port["type"] in (0, 1) and (port["blocking"] or port["queueSize"] != 8):
                fail("output %r carries input settings" % key)
            if port["id"] in port_ids:
                fail("port id %d used twice" % port["id"])
            port_ids.add(port["id"])
    for connection in schema["connections"]:
        check_keys(connection, CONNECTION_KEYS, "connection")
        if connection["node1Id"] not in node_ids or connection["node2Id"] not in node_ids:
            fail("connection %r names a node outside the schema" % connection)
    return node_ids


def check_assets(assets, storage, node_ids):
    if list(assets.keys()) != ["map"]:
        fail("asset table keys %r" % list(assets.keys()))
    spans = []
    for key, entry in assets["map"].items():
        check_keys(entry, ["alignment", "offset", "size"], "asset entry")
        if not (key.startswith("/pipeline/") or key.startswith("/node/")):
            fail("asset key %s has no pipeline or node prefix" % key)
        if key.startswith("/node/") and int(key.split("/")[2]) not in node_ids:
            fail("asset %s belongs to a node the device does not run" % key)
        if entry["alignment"] == 0 or entry["offset"] % entry["alignment"] != 0:
            fail("asset %s at %d breaks its alignment %d" % (key, entry["offset"], entry["alignment"]))
        spans.append((entry["offset"], entry["offset"] + entry["size"], key))
    spans.sort()
    end = 0
    for start, stop, key in spans:
        if start < end:
            fail("asset %s overlaps the one before it" % key)
        end = stop
    if end != len(storage):
        fail("storage holds %d bytes, the assets end at %d" % (len(storage), end))


def main():
    directory = sys.argv[1]
    with open(os.path.join(directory, "schema.json"), encoding="utf-8") as f:
        schema = json.load(f, object_pairs_hook=sorted_pairs)
    with open(os.path.join(directory, "schema.msgpack"), "rb") as f:
        packed = msgpack.unpackb(f.read(), raw=False, strict_map_key=False)
    if packed != schema:
        fail("the MessagePack form differs from the JSON form")
    node_ids = check_schema(schema)
    with open(os.path.join(directory, "assets.json"), encoding="utf-8") as f:
        assets = json.load(f, object_pairs_hook=sorted_pairs)
    with open(os.path.join(directory, "storage.bin"), "rb") as f:
        storage = f.read()
    check_assets(assets, storage, node_ids)


if __name__ == "__main__":
    main()
