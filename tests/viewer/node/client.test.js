// The npm protocol client as a black box: messages, time, service calls, assets, parameters,
// status and the connection graph, plain and TLS.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { Host, foxgloveClient, once, makeCertificate } = require("./support");

const certificate = makeCertificate();
const ALL_CAPABILITIES = "clientPublish,parameters,parametersSubscribe,connectionGraph,assets,services,time";
const text = (view) => Buffer.from(view.buffer, view.byteOffset, view.byteLength).toString("utf8");

for (const tls of [false, true]) {
  const mode = tls ? "tls" : "plain";

  test(`${mode}: messages, time, status and withdrawal reach the npm client`, async () => {
    const host = await Host.start(["--capabilities", ALL_CAPABILITIES], { tls: tls && certificate });
    try {
      await host.command({ cmd: "advertiseChannels", channels: [{ topic: "/cam", encoding: "raw", schemaName: "Img", schema: "" }] });
      const { client, channels } = await foxgloveClient(host.url);
      const subscriptionId = client.subscribe(channels[0].id);
      // Frames are handled in order: once the asset answer is back, the subscription is recorded.
      const settled = once(client, "fetchAssetResponse");
      client.fetchAsset("package://ok", 1);
      await settled;
      const message = once(client, "message");
      await host.command({ cmd: "broadcastMessage", channelId: 1, timestamp: 1234567890123, data: Buffer.from("frame").toString("base64"), priority: 0 });
      const received = await message;
      assert.equal(received.subscriptionId, subscriptionId);
      assert.equal(received.timestamp, 1234567890123n);
      assert.equal(text(received.data), "frame");

      const time = once(client, "time");
      await host.command({ cmd: "broadcastTime", timestamp: "18446744073709551615" });
      assert.equal((await time).timestamp, 18446744073709551615n);

      const statusEvent = once(client, "status");
      await host.command({ cmd: "sendStatus", level: 1, message: "careful", id: "s1" });
      assert.deepEqual(await statusEvent, { op: "status", level: 1, message: "careful", id: "s1" });
      const removed = once(client, "removeStatus");
      await host.command({ cmd: "removeStatus", ids: ["s1"] });
      assert.deepEqual((await removed).statusIds, ["s1"]);

      const unadvertised = once(client, "unadvertise");
      await host.command({ cmd: "unadvertiseChannels", ids: [1, 77] });
      assert.deepEqual(await unadvertised, [1, 77]);
      // The subscription went with the channel: nothing more arrives on it.
      let late = false;
      client.on("message", () => { late = true; });
      await host.command({ cmd: "broadcastMessage", channelId: 1, timestamp: 1, data: "AA==", priority: 0 });
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(late, false);
      client.close();
    } finally {
      await host.close();
    }
  });

  test(`${mode}: service calls answered, throwing and unadvertised`, async () => {
    const host = await Host.start(["--capabilities", "services"], { tls: tls && certificate });
    try {
      await host.command({ cmd: "advertiseServices", services: [{ name: "echo", type: "t", requestSchema: "", responseSchema: "" }] });
      const { client, services } = await foxgloveClient(host.url);
      const serviceId = services[0].id;
      const response = once(client, "serviceCallResponse");
      client.sendServiceCallRequest({ serviceId, callId: 11, encoding: "json", data: new TextEncoder().encode("ping") });
      const answer = await response;
      assert.deepEqual([answer.serviceId, answer.callId, answer.encoding, text(answer.data)], [serviceId, 11, "json", "echo:ping"]);

      const thrown = once(client, "serviceCallFailure");
      client.sendServiceCallRequest({ serviceId, callId: 12, encoding: "json", data: new TextEncoder().encode("throw") });
      assert.deepEqual(await thrown, { op: "serviceCallFailure", serviceId, callId: 12, message: "service handler failed" });

      const unknown = once(client, "serviceCallFailure");
      client.sendServiceCallRequest({ serviceId: 99, callId: 13, encoding: "json", data: new Uint8Array() });
      assert.deepEqual(await unknown, { op: "serviceCallFailure", serviceId: 99, callId: 13, message: "Service 99 is not advertised" });

      // The connection stayed usable after the failures.
      const again = once(client, "serviceCallResponse");
      client.sendServiceCallRequest({ serviceId, callId: 14, encoding: "", data: new Uint8Array() });
      assert.equal((await again).callId, 14);

      const withdrawn = once(client, "unadvertiseServices");
      await host.command({ cmd: "unadvertiseServices", ids: [serviceId, 99] });
      assert.deepEqual(await withdrawn, [serviceId]);
      client.close();
    } finally {
      await host.close();
    }
  });

  test(`${mode}: assets, parameters and the connection graph through the npm client`, async () => {
    const host = await Host.start(["--capabilities", ALL_CAPABILITIES], { tls: tls && certificate });
    try {
      const { client } = await foxgloveClient(host.url);
      const { client: other } = await foxgloveClient(host.url);

      const asset = once(client, "fetchAssetResponse");
      client.fetchAsset("package://ok", 41);
      const got = await asset;
      assert.deepEqual([got.requestId, got.status, text(got.data)], [41, 0, "ASSET"]);
      const missing = once(client, "fetchAssetResponse");
      client.fetchAsset("package://nope", 42);
      assert.deepEqual(await missing, { op: 4, requestId: 42, status: 1, error: "not found" });

      other.subscribeParameterUpdates(["gain"]);
      await host.waitFor((e) => e.event === "onParameterSubscription" && e.action === "subscribe");
      const answered = once(client, "parameterValues");
      const pushed = once(other, "parameterValues");
      client.setParameters([{ name: "gain", value: 2.5 }, { name: "raw", value: "AQID", type: "byte_array" }], "set-1");
      assert.deepEqual(await answered, { op: "parameterValues", id: "set-1",
        parameters: [{ name: "gain", value: 2.5 }, { name: "raw", value: "AQID", type: "byte_array" }] });
      assert.deepEqual(await pushed, { op: "parameterValues", parameters: [{ name: "gain", value: 2.5 }] });
      const values = once(client, "parameterValues");
      client.getParameters(["gain", "unknown"], "get-1");
      assert.deepEqual(await values, { op: "parameterValues", id: "get-1", parameters: [{ name: "gain", value: 2.5 }] });

      const snapshot = once(client, "connectionGraphUpdate");
      await host.command({ cmd: "updateConnectionGraph", published: { "/cam": ["n1"] }, subscribed: {}, services: { svc: ["n2"] } });
      client.subscribeConnectionGraph();
      assert.deepEqual(await snapshot, { op: "connectionGraphUpdate", publishedTopics: [{ name: "/cam", publisherIds: ["n1"] }],
        subscribedTopics: [], advertisedServices: [{ name: "svc", providerIds: ["n2"] }], removedTopics: [], removedServices: [] });
      await host.waitFor((e) => e.event === "onGraphSubscription" && e.subscribe === true);
      const change = once(client, "connectionGraphUpdate");
      await host.command({ cmd: "updateConnectionGraph", published: {}, subscribed: { "/cam": ["n3"] }, services: { svc: ["n2"] } });
      assert.deepEqual(await change, { op: "connectionGraphUpdate", publishedTopics: [], subscribedTopics: [{ name: "/cam", subscriberIds: ["n3"] }],
        advertisedServices: [], removedTopics: [], removedServices: [] });
      client.unsubscribeConnectionGraph();
      await host.waitFor((e) => e.event === "graphUpdatedFromHandler");
      client.close();
      other.close();
    } finally {
      await host.close();
    }
  });
}
