// The viewer's side of the viewer example's CI run: an independent websocket client (npm
// @foxglove/ws-protocol) subscribes to the example's topics and prints the schema of the first
// message each one delivers. Usage: node viewer-client.mjs PORT TOPIC... (TARVIK_TEST_PEERS names
// the folder of the pinned npm peers).
import { createRequire } from "node:module";
import path from "node:path";

const peers = createRequire(path.join(process.env.TARVIK_TEST_PEERS, "package.json"));
const WebSocket = peers("ws");
const { FoxgloveClient } = peers("@foxglove/ws-protocol");
const [port, ...topics] = process.argv.slice(2);
const deadline = Date.now() + 60000;

function connect() {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
  const client = new FoxgloveClient({ ws });
  const waiting = new Map();  // subscription id -> channel
  client.on("advertise", (channels) => {
    for (const channel of channels) {
      if (!topics.includes(channel.topic)) continue;
      waiting.set(client.subscribe(channel.id), channel);
    }
  });
  client.on("message", ({ subscriptionId, data }) => {
    const channel = waiting.get(subscriptionId);
    if (!channel) return;
    console.log(`viewer received "${channel.topic}": ${channel.schemaName}, ${data.byteLength} bytes`);
    topics.splice(topics.indexOf(channel.topic), 1);
    waiting.delete(subscriptionId);
    if (topics.length === 0) process.exit(0);
  });
  // The example's server may not listen yet: try again until the deadline.
  client.on("error", () => {});
  client.on("close", () => {
    if (Date.now() > deadline) {
      console.log(`viewer received nothing on: ${topics.join(", ")}`);
      process.exit(1);
    }
    setTimeout(connect, 200);
  });
}
connect();
setTimeout(() => {
  console.log(`viewer received nothing on: ${topics.join(", ")}`);
  process.exit(1);
}, 60000);
