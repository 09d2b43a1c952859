// Greeting, sub-protocol selection and TLS, against the npm peers.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const { Host, RawClient, foxgloveClient, makeCertificate } = require("./support");

const certificate = makeCertificate();

for (const tls of [false, true]) {
  const mode = tls ? "tls" : "plain";

  test(`${mode}: greeting texts byte for byte and through the npm client`, async () => {
    const host = await Host.start(["--name", "ünïcode server", "--capabilities", "services,time", "--encodings", "json,protobuf",
      "--metadata", "version=1.2", "--session-id", "s-1"], { tls: tls && certificate });
    try {
      const ids = await host.command({ cmd: "advertiseChannels", channels: [
        { topic: "/cam", encoding: "protobuf", schemaName: "tavk.ImgFrame", schema: "AAE=" },
        { topic: "/log", encoding: "json", schemaName: "Log", schema: "{}", schemaEncoding: "jsonschema" }] });
      assert.deepEqual(ids.ids, [1, 2]);
      await host.command({ cmd: "advertiseServices", services: [{ name: "keys", type: "key", requestSchema: "r",
        response: { encoding: "json" } }] });

      const raw = await RawClient.open(host.url);
      assert.equal(raw.ws.protocol, "foxglove.websocket.v1");
      const [info, advertise, services] = await raw.greeting();
      assert.equal(info, '{"capabilities":["services","time"],"metadata":{"version":"1.2"},"name":"ünïcode server","op":"serverInfo",' +
        '"sessionId":"s-1","supportedEncodings":["json","protobuf"]}');
      // Channel order is the server's hash order: compare the parsed list, and each text exactly.
      const channels = JSON.parse(advertise).channels.sort((a, b) => a.id - b.id);
      assert.equal(JSON.stringify(channels[0]), '{"encoding":"protobuf","id":1,"schema":"AAE=","schemaName":"tavk.ImgFrame","topic":"/cam"}');
      assert.equal(JSON.stringify(channels[1]), '{"encoding":"json","id":2,"schema":"{}","schemaEncoding":"jsonschema","schemaName":"Log","topic":"/log"}');
      assert.ok(advertise.startsWith('{"channels":[{"encoding":'));
      assert.ok(advertise.endsWith('],"op":"advertise"}'));
      assert.equal(services, '{"op":"advertiseServices","services":[{"id":1,"name":"keys","requestSchema":"r",' +
        '"response":{"encoding":"json","schema":"","schemaEncoding":"","schemaName":""},"type":"key"}]}');
      await host.waitFor((e) => e.event === "log" && e.text === `Client ${raw.local()} connected via /`);
      raw.close();

      const { client, info: parsed, channels: seen, services: seenServices } = await foxgloveClient(host.url);
      assert.equal(parsed.name, "ünïcode server");
      assert.deepEqual(parsed.capabilities, ["services", "time"]);
      assert.deepEqual(parsed.metadata, { version: "1.2" });
      assert.deepEqual(seen.map((c) => c.topic).sort(), ["/cam", "/log"]);
      assert.deepEqual(seenServices.map((s) => [s.id, s.name]), [[1, "keys"]]);
      client.close();

      assert.equal(host.logs(`WebSocket server listening at ${tls ? "wss" : "ws"}://127.0.0.1:${host.port}`).length, 1);
      assert.equal(host.logs("Server running without TLS").length, tls ? 0 : 1);
    } finally {
      await host.close();
    }
  });

  test(`${mode}: handshakes without the sub-protocol get HTTP 400`, async () => {
    const host = await Host.start([], { tls: tls && certificate });
    try {
      for (const protocols of [[], ["other.v1"]]) {
        await assert.rejects(RawClient.open(host.url, protocols), (e) => e.statusCode === 400);
      }
      await host.waitFor((e) => e.event === "log" && e.text.startsWith("Rejecting client 127.0.0.1:") &&
        e.text.endsWith(" which did not declare support for subprotocol foxglove.websocket.v1"));
      const both = await RawClient.open(host.url, ["other.v1", "foxglove.websocket.v1"]);
      assert.equal(both.ws.protocol, "foxglove.websocket.v1");
      both.close();
    } finally {
      await host.close();
    }
  });
}

test("permessage-deflate is negotiated when message data is to be compressed", async () => {
  for (const compress of [false, true]) {
    const host = await Host.start(compress ? ["--compress"] : []);
    try {
      await host.command({ cmd: "advertiseChannels", channels: [{ topic: "/t", encoding: "raw", schemaName: "T", schema: "" }] });
      const client = await RawClient.open(host.url);  // ws offers the extension by default
      assert.equal(client.ws.extensions.includes("permessage-deflate"), compress);
      const [, advertise] = await client.greeting();
      assert.equal(JSON.parse(advertise).channels[0].topic, "/t");
      client.send('{"op":"subscribe","subscriptions":[{"id":3,"channelId":1}]}');
      client.send('{"op":"probe"}');  // answered once the subscription is recorded
      await client.next();
      const payload = Buffer.alloc(100000, 7);
      await host.command({ cmd: "broadcastMessage", channelId: 1, timestamp: 9, data: payload.toString("base64") });
      const frame = await client.next();
      assert.equal(frame.length, 13 + payload.length);
      assert.equal(frame.readUInt32LE(1), 3);
      assert.ok(frame.subarray(13).equals(payload));
      client.close();
    } finally {
      await host.close();
    }
  }
});

test("tls: openssl s_client completes the handshake; a missing certificate fails it", async () => {
  const host = await Host.start([], { tls: certificate });
  try {
    const out = execFileSync("openssl", ["s_client", "-connect", `127.0.0.1:${host.port}`, "-servername", "127.0.0.1"],
      { input: "", encoding: "utf8", stdio: ["pipe", "pipe", "pipe"], timeout: 10000 });
    assert.match(out, /BEGIN CERTIFICATE/);
    assert.match(out, /New, TLSv1\.[23], Cipher is /);
  } finally {
    await host.close();
  }
  const broken = await Host.start([], { tls: { cert: certificate.dir + "/missing.pem", key: certificate.key } });
  try {
    await assert.rejects(RawClient.open(broken.url));
    await broken.waitFor((e) => e.event === "log" && e.level === 3 && e.text.startsWith("Exception in TLS handshake: "));
  } finally {
    await broken.close();
  }
});
