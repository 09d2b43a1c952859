// The remote connection seen through the npm protocol client: greeting, built-in, pipeline and
// application services, waitKey, and published topics decoded with the advertised schema by
// Debian's python3-protobuf.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const path = require("node:path");
const { Host, foxgloveClient, once } = require("./support");

const REMOTE_HOST = process.env.REMOTE_CONNECTION_HOST;
const text = (view) => Buffer.from(view.buffer, view.byteOffset, view.byteLength).toString("utf8");
const bytes = (view) => Buffer.from(view.buffer, view.byteOffset, view.byteLength);
const json = (value) => new TextEncoder().encode(JSON.stringify(value));

async function start(args = []) {
  return Host.start(args, { executable: REMOTE_HOST });
}

/** Calls a service and resolves with the response or the failure. */
function call(client, serviceId, callId, data, encoding = "json") {
  return new Promise((resolve) => {
    const onResponse = (event) => {
      if (event.callId !== callId) return;
      cleanup();
      resolve({ ok: true, event, text: text(event.data) });
    };
    const onFailure = (event) => {
      if (event.callId !== callId) return;
      cleanup();
      resolve({ ok: false, message: event.message });
    };
    const cleanup = () => { client.off("serviceCallResponse", onResponse); client.off("serviceCallFailure", onFailure); };
    client.on("serviceCallResponse", onResponse);
    client.on("serviceCallFailure", onFailure);
    client.sendServiceCallRequest({ serviceId, callId, encoding, data });
  });
}

function decode(schema, schemaName, payloads) {
  const script = path.join(process.env.TARVIK_TEST_PEERS, "decode_protobuf.py");
  const python = require("node:fs").existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const out = execFileSync(python, [script], { input: JSON.stringify({ schema, schemaName, payloads }), maxBuffer: 64 << 20 });
  return JSON.parse(out.toString("utf8"));
}

test("greeting, built-in services, keys and the library version", async () => {
  const host = await start();
  try {
    const { client, info, services } = await foxgloveClient(`ws://127.0.0.1:${host.port}/`);
    assert.equal(info.name, "Tarvik RemoteConnection");
    assert.deepEqual(info.capabilities, ["services"]);
    assert.deepEqual(info.supportedEncodings, ["json", "binary"]);
    services.sort((a, b) => a.id - b.id);
    assert.deepEqual(services.map((s) => [s.id, s.name, s.type]),
      [[1, "keyPressed", "json"], [2, "topicGroups", "json"], [3, "libraryVersion", "json"]]);
    assert.deepEqual(services[0].request, { encoding: "json", schemaName: "keyPressedRequest", schemaEncoding: "", schema: "" });
    assert.deepEqual(services[1].response, { encoding: "json", schemaName: "topicGroups", schemaEncoding: "", schema: "" });

    // A key sent before waitKey is returned at once, only once.
    const received = await call(client, 1, 1, json({ key: "q" }));
    assert.equal(received.text, '{"status": "Received key"}');
    assert.equal(received.text.length, 26);
    await host.command({ cmd: "waitKey", delay: 0 });
    assert.equal((await host.waitFor((e) => e.event === "key")).key, "q".charCodeAt(0));

    // Invalid keys leave nothing behind; a wait with a delay then ends with -1.
    for (const key of ["ab", ""]) {
      const invalid = await call(client, 1, 2, json({ key }));
      assert.equal(invalid.text, '{"error": "Invalid key pressed. Expected a single character"}');
      assert.equal(invalid.text.length, 61);
    }
    await host.command({ cmd: "waitKey", delay: 100 });
    const timedOut = await host.waitFor((e) => e.event === "key" && e.key === -1);
    assert.ok(timedOut.elapsedMs >= 95, `waited ${timedOut.elapsedMs} ms`);

    // Of two keys sent before the call, only the second is returned.
    await call(client, 1, 3, json({ key: "a" }));
    await call(client, 1, 4, json({ key: "b" }));
    // Only a key event after this point answers the call (the earlier "q" is still in the list).
    const marker = host.events.length;
    await host.command({ cmd: "waitKey", delay: 0 });
    assert.equal((await host.waitFor((e) => e.event === "key" && host.events.indexOf(e) >= marker)).key, 98);

    // A waiting waitKey returns the key that arrives during the wait.
    await host.command({ cmd: "waitKey", delay: 0 });
    await new Promise((r) => setTimeout(r, 100));
    await call(client, 1, 5, json({ key: "z" }));
    await host.waitFor((e) => e.event === "key" && e.key === "z".charCodeAt(0));

    const notJson = await call(client, 1, 6, new TextEncoder().encode("key"));
    assert.equal(notJson.ok, false);
    const noKey = await call(client, 1, 7, json({ other: 1 }));
    assert.equal(noKey.ok, false);

    const emptyVersion = await call(client, 3, 8, new Uint8Array());
    assert.equal(emptyVersion.ok, false);
    const version = await call(client, 3, 9, json({}));
    assert.equal(version.text, "3.12.1");
    assert.equal(version.event.data.byteLength, 6);  // raw bytes, no quotes
    assert.equal(version.event.encoding, "");
    client.close();
  } finally {
    await host.close();
  }
});

test("topic groups and the application's services", async () => {
  const host = await start();
  try {
    const { client } = await foxgloveClient(`ws://127.0.0.1:${host.port}/`);
    assert.equal((await call(client, 2, 1, new Uint8Array())).text, "{}");
    await host.command({ cmd: "addTopic", topic: "b", group: "g2" });
    await host.command({ cmd: "addTopic", topic: "a", group: "g1" });
    const groups = await call(client, 2, 2, new Uint8Array());
    assert.equal(groups.text, '{"a":"g1","b":"g2"}');
    assert.equal(groups.text.length, 19);

    const advertised = once(client, "advertiseServices");
    await host.command({ cmd: "registerService", name: "echo" });
    const [echo] = await advertised;
    assert.equal(echo.id, 4);
    assert.deepEqual([echo.name, echo.type, echo.request.schemaName, echo.response.schemaName], ["echo", "json", "echoRequest", "echoResponse"]);
    const echoed = await call(client, 4, 1, json({ x: [1, "é"] }));
    assert.equal(echoed.text, '{"got":{"x":[1,"é"]},"ok":true}');
    assert.equal((await call(client, 4, 2, new TextEncoder().encode("{oops"))).ok, false);

    const binaryAdvertised = once(client, "advertiseServices");
    await host.command({ cmd: "registerBinaryService", name: "reverse" });
    const [reverse] = await binaryAdvertised;
    assert.equal(reverse.id, 5);
    assert.deepEqual([reverse.type, reverse.request.encoding, reverse.response.encoding], ["binary", "binary", "binary"]);
    const reversed = await call(client, 5, 3, new Uint8Array([0, 1, 2, 255]), "binary");
    assert.deepEqual([...bytes(reversed.event.data)], [255, 2, 1, 0]);
    client.close();
  } finally {
    await host.close();
  }
});

test("queue topics: payloads decoded with the advertised schema equal what was sent", async () => {
  const host = await start();
  try {
    const { client } = await foxgloveClient(`ws://127.0.0.1:${host.port}/`);
    const cases = [
      ["frames", "frame", "tavk.proto.img_frame.ImgFrame"],
      ["detections", "detections", "tavk.proto.img_detections.ImgDetections"],
      ["annotations", "annotations", "tavk.proto.image_annotations.ImageAnnotations"],
    ];
    for (const [topic, kind, expectedSchemaName] of cases) {
      await host.command({ cmd: "addTopic", topic, group: "g" });
      const advertised = once(client, "advertise", 5000);
      const sent = [(await host.command({ cmd: "send", topic, kind, sequence: 1 })).payload];
      const [channel] = await advertised;
      assert.equal(channel.topic, topic);
      assert.equal(channel.encoding, "protobuf");
      assert.equal(channel.schemaName, expectedSchemaName);
      const subscriptionId = client.subscribe(channel.id);
      // The subscription is recorded once a later service call is answered (frames run in order).
      await call(client, 2, 99, new Uint8Array());
      const got = [];
      const done = new Promise((resolve) => {
        const listener = (event) => {
          if (event.subscriptionId !== subscriptionId) return;
          const payload = Buffer.from(bytes(event.data)).toString("base64");
          // The first message is published right after the channel is advertised: a viewer
          // that subscribes at once may or may not be in time for it.
          if (payload === sent[0]) return;
          got.push(payload);
          if (got.length === 2) { client.off("message", listener); resolve(); }
        };
        client.on("message", listener);
      });
      for (const sequence of [2, 3]) sent.push((await host.command({ cmd: "send", topic, kind, sequence })).payload);
      await done;
      assert.deepEqual(got, sent.slice(1));
      const decoded = decode(channel.schema, channel.schemaName, got);
      assert.deepEqual(decoded.map((d) => Number(d.sequenceNum)), [2, 3]);
      if (kind === "frame") {
        assert.deepEqual([decoded[0].fb.width, decoded[0].fb.height, decoded[0].fb.type], [64, 48, "NV12"]);
        assert.equal(Buffer.from(decoded[0].data, "base64").length, 64 * 48 * 3 / 2);
      } else if (kind === "detections") {
        assert.deepEqual(decoded[1].detections.map((d) => d.labelName), ["object0", "object1", "object2"]);
      } else {
        assert.equal(decoded[0].annotations[0].texts[0].text, "seq 2");
      }
    }
    client.close();
  } finally {
    await host.close();
  }
});

test("pipeline services for a pipeline built against the emulator", async () => {
  for (const debugging of [false, true]) {
    const host = await start();
    try {
      const { client } = await foxgloveClient(`ws://127.0.0.1:${host.port}/`);
      const advertised = once(client, "advertiseServices", 30000);
      await host.command({ cmd: "pipeline", debugging });
      const services = await advertised;
      assert.deepEqual(services.map((s) => [s.id, s.name]), [[4, "pipelineSchema"], [5, "fullPipelineSchema"], [6, "pipelineState"]]);

      const schema = JSON.parse((await call(client, 4, 1, new Uint8Array())).text).pipeline;
      const cameras = schema.nodes.filter(([, node]) => node.name === "Camera");
      assert.equal(cameras.length, 1);
      assert.equal(typeof cameras[0][1].properties, "object");
      assert.ok(!Array.isArray(cameras[0][1].properties));
      assert.ok(schema.nodes.every(([, node]) => node.deviceNode));
      const full = JSON.parse((await call(client, 5, 2, new Uint8Array())).text).pipeline;
      assert.ok(full.nodes.length > schema.nodes.length, "the full schema keeps the host nodes");
      assert.ok(full.nodes.every(([, node]) => Array.isArray(node.properties)));

      const state = await call(client, 6, 3, new Uint8Array());
      if (!debugging) {
        assert.equal(state.text, '{"error": "Pipeline debugging disabled. Cannot get pipeline state."}');
        assert.equal(state.text.length, 68);
      } else {
        assert.ok(state.ok, state.message);
        const parsed = JSON.parse(state.text);
        assert.ok("nodeStates" in parsed, state.text.slice(0, 200));
        assert.ok(!state.text.includes(": "), "compact");
      }
      client.close();
    } finally {
      await host.close();
    }
  }
});
