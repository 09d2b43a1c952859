#!/usr/bin/env node
// Independent protobuf reader for the tests: npm protobufjs with its descriptor extension, fed
// only with the schema (a serialized FileDescriptorSet) that the library hands out. Same
// commands and the same JSON as proto_peer.py, so one test drives either peer.
//
//   proto_peer.js describe SCHEMA            descriptor content as JSON (files in set order)
//   proto_peer.js decode SCHEMA NAME MESSAGE  the message as JSON (proto field names, enum numbers)
//   proto_peer.js encode SCHEMA NAME JSON OUT the JSON message encoded into OUT
'use strict';
const fs = require('fs');
const path = require('path');

// The package lives with the other npm peers of the tests.
const peers = process.env.TARVIK_TEST_PEERS || path.join(__dirname, '..', '..', 'peers');
const protobuf = require(path.join(peers, 'node_modules', 'protobufjs'));
const descriptor = require(path.join(peers, 'node_modules', 'protobufjs', 'ext', 'descriptor'));

function readSet(schemaPath) {
  return descriptor.FileDescriptorSet.decode(fs.readFileSync(schemaPath));
}

function loadType(schemaPath, name) {
  const root = protobuf.Root.fromDescriptor(readSet(schemaPath));
  root.resolveAll();
  return root.lookupType(name);
}

function describeMessage(m) {
  const oneofs = (m.oneofDecl || []).map((o) => o.name);
  const fields = (m.field || []).map((f) => ({
    name: f.name,
    number: f.number,
    type: f.type,
    label: f.label,
    type_name: f.typeName || '',
    // Decoded messages carry defaults on their prototype: only a field set on the wire counts.
    oneof: Object.prototype.hasOwnProperty.call(f, 'oneofIndex') ? oneofs[f.oneofIndex] : '',
    proto3_optional: Boolean(f.proto3Optional),
  }));
  return {
    name: m.name,
    fields,
    oneofs,
    nested: (m.nestedType || []).map(describeMessage),
    map_entry: Boolean(m.options && m.options.mapEntry),
  };
}

function describe(schemaPath) {
  const set = readSet(schemaPath);
  // Loading the whole set also proves it is self-contained.
  protobuf.Root.fromDescriptor(set).resolveAll();
  const files = set.file.map((fp) => ({
    name: fp.name,
    package: fp.package || '',
    syntax: fp.syntax || '',
    dependencies: fp.dependency || [],
    messages: (fp.messageType || []).map(describeMessage),
    enums: (fp.enumType || []).map((e) => ({
      name: e.name,
      allow_alias: Boolean(e.options && e.options.allowAlias),
      values: (e.value || []).map((v) => [v.name, v.number]),
    })),
    has_options: fp.options != null,
  }));
  process.stdout.write(JSON.stringify(files));
}

function main() {
  const [cmd, schema, name, arg, out] = process.argv.slice(2);
  if (cmd === 'describe') {
    describe(schema);
  } else if (cmd === 'decode') {
    const type = loadType(schema, name);
    const message = type.decode(fs.readFileSync(arg));
    // The form of the protobuf JSON mapping: 64-bit integers as strings, bytes as base64,
    // enums as numbers, unset fields left out.
    const object = type.toObject(message, { longs: String, enums: Number, bytes: String, json: true });
    process.stdout.write(JSON.stringify(object));
  } else if (cmd === 'encode') {
    const type = loadType(schema, name);
    const message = type.fromObject(JSON.parse(arg));
    fs.writeFileSync(out, type.encode(message).finish());
  } else {
    process.stderr.write('unknown command ' + cmd + '\n');
    process.exit(2);
  }
}

main();
