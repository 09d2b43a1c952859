// Independent mcap peer of the recording tests, over the npm @mcap libraries.
//   node mcap_peer.mjs read FILE
//       Reads FILE with the indexed reader and with the stream reader, CRCs checked by both,
//       and prints one JSON object: header, schemas, channels, statistics, chunk indexes,
//       whether the data section CRC matches, and the messages of both passes (data in hex).
//   node mcap_peer.mjs write FILE none|lz4|zstd COUNT SCHEMA_FILE
//       Writes COUNT messages on one channel "img_frame" with the schema
//       "tavk.proto.img_frame.ImgFrame" (data read from SCHEMA_FILE), chunks of 1024 bytes.
//       Message i is an ImgFrame whose fb has width i + 1 and height 2 (i + 1); its sequence is
//       i, its log time 1000 + i and its publish time 2000 + i.
import { open, readFile } from "node:fs/promises";
import { McapIndexedReader, McapStreamReader, McapWriter } from "@mcap/core";
import { FileHandleReadable, FileHandleWritable } from "@mcap/nodejs";
import { loadDecompressHandlers } from "@mcap/support";
import lz4 from "lz4js";
import * as zstd from "@foxglove/wasm-zstd";
import { crc32 } from "@foxglove/crc";

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const message = (m) => ({
  channelId: m.channelId,
  sequence: m.sequence,
  logTime: m.logTime.toString(),
  publishTime: m.publishTime.toString(),
  data: hex(m.data),
});

async function read(file) {
  const decompressHandlers = await loadDecompressHandlers();
  const handle = await open(file, "r");
  const indexed = await McapIndexedReader.Initialize({ readable: new FileHandleReadable(handle), decompressHandlers });
  const out = {
    header: indexed.header,
    schemas: [...indexed.schemasById.values()].map((s) => ({ id: s.id, name: s.name, encoding: s.encoding, data: hex(s.data) })),
    channels: [...indexed.channelsById.values()].map((c) => ({
      id: c.id, schemaId: c.schemaId, topic: c.topic, messageEncoding: c.messageEncoding, metadata: [...c.metadata.entries()],
    })),
    statistics: indexed.statistics && {
      messageCount: indexed.statistics.messageCount.toString(),
      schemaCount: indexed.statistics.schemaCount,
      channelCount: indexed.statistics.channelCount,
      chunkCount: indexed.statistics.chunkCount,
    },
    chunkIndexes: indexed.chunkIndexes.map((c) => ({ compression: c.compression, uncompressedSize: c.uncompressedSize.toString() })),
    summaryOffsets: [...indexed.summaryOffsetsByOpcode.keys()],
    indexed: [],
    streamed: [],
  };
  for await (const m of indexed.readMessages({ validateCrcs: true })) out.indexed.push(message(m));
  await handle.close();

  // The data end's CRC covers every byte before the data end record.
  const bytes = await readFile(file);
  out.dataSectionCrcMatches = crc32(bytes.subarray(0, Number(indexed.dataEndOffset))) === indexed.dataSectionCrc;

  const stream = new McapStreamReader({ decompressHandlers, validateCrcs: true });
  stream.append(bytes);
  for (let record; (record = stream.nextRecord()); ) {
    if (record.type === "Message") out.streamed.push(message(record));
    if (record.type === "DataEnd") out.dataSectionCrc = record.dataSectionCrc;
  }
  out.streamDone = stream.done();
  process.stdout.write(JSON.stringify(out));
}

function varint(value) {
  const bytes = [];
  do {
    let byte = value & 0x7f;
    value >>>= 7;
    if (value !== 0) byte |= 0x80;
    bytes.push(byte);
  } while (value !== 0);
  return bytes;
}

async function write(file, compression, count, schemaFile) {
  await zstd.isLoaded;
  const compressChunk = {
    none: undefined,
    lz4: (data) => ({ compression: "lz4", compressedData: new Uint8Array(lz4.compress(data)) }),
    zstd: (data) => ({ compression: "zstd", compressedData: zstd.compress(data, 3) }),
  }[compression];
  const handle = await open(file, "w");
  const writer = new McapWriter({ writable: new FileHandleWritable(handle), chunkSize: 1024, compressChunk });
  await writer.start({ profile: "protobuf", library: "npm-peer" });
  const schemaId = await writer.registerSchema({
    name: "tavk.proto.img_frame.ImgFrame",
    encoding: "protobuf",
    data: new Uint8Array(await readFile(schemaFile)),
  });
  const channelId = await writer.registerChannel({
    topic: "img_frame", schemaId, messageEncoding: "protobuf", metadata: new Map(),
  });
  for (let i = 0; i < count; ++i) {
    const specs = [0x10, ...varint(i + 1), 0x18, ...varint(2 * (i + 1))];
    const data = new Uint8Array([0x22, specs.length, ...specs]);
    await writer.addMessage({ channelId, sequence: i, logTime: BigInt(1000 + i), publishTime: BigInt(2000 + i), data });
  }
  await writer.end();
  await handle.close();
}

const [command, ...args] = process.argv.slice(2);
if (command === "read") await read(args[0]);
else if (command === "write") await write(args[0], args[1], Number(args[2]), args[3]);
else {
  process.stderr.write("usage: mcap_peer.mjs read FILE | write FILE none|lz4|zstd COUNT SCHEMA_FILE\n");
  process.exit(2);
}
