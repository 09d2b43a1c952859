// Every status and failure answer of the client operations, as one table of frames and the
// exact answers, plain and TLS.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { Host, RawClient, makeCertificate, fnv1a } = require("./support");

const certificate = makeCertificate();
const ALL_CAPABILITIES = "clientPublish,parameters,parametersSubscribe,connectionGraph,assets,services";

const status = (level, message) => JSON.stringify({ level, message, op: "status" });
const failure = (serviceId, callId, message) => JSON.stringify({ callId, message, op: "serviceCallFailure", serviceId });
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v); return b; };
const serviceCall = (serviceId, callId, encoding, data, encodingLength = encoding.length) =>
  Buffer.concat([Buffer.from([2]), u32(serviceId), u32(callId), u32(encodingLength), Buffer.from(encoding), Buffer.from(data)]);
const clientMessage = (channelId, payload) => Buffer.concat([Buffer.from([1]), u32(channelId), Buffer.from(payload)]);
const asText = (v) => (typeof v === "string" ? v : "binary:" + v.toString("hex"));

// [frame sent, answers expected before the next frame is handled]
const fullServer = [
  ['{"op":"hello"}', [status(2, `Unknown operation: ${fnv1a("hello")}`)]],
  ['{"op":""}', [status(2, "Unknown operation: 2166136261")]],
  ['{"no":"op"}', [status(2, "[json.exception.out_of_range.403] key 'op' not found")]],
  ['{"op":"subscribe","subscriptions":[{"id":1,"channelId":99}]}', [status(1, "Channel 99 is not available; ignoring subscription")]],
  ['{"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]}', []],
  ['{"op":"subscribe","subscriptions":[{"id":1,"channelId":2}]}', [status(2, "Client subscription id 1 was already used; ignoring subscription")]],
  ['{"op":"subscribe","subscriptions":[{"id":"3","channelId":1}]}', [status(2, "[json.exception.type_error.302] type must be number, but is string (op: subscribe)")]],
  ['{"op":"subscribe","subscriptions":[{"id":4294967297,"channelId":2}]}', [status(2, "Invalid id 4294967297: ids are unsigned 32-bit integers (op: subscribe)")]],
  ['{"op":"unsubscribe","subscriptionIds":[42]}', [status(1, "Client subscription id 42 did not exist; ignoring unsubscription")]],
  ['{"op":"unadvertise","channelIds":[1]}', [status(2, "Client has no advertised channels")]],
  ['{"op":"advertise","channels":[{"id":1,"topic":"/blocked","encoding":"json","schemaName":"x"}]}', [status(2, "Can't advertise channel 1, topic '/blocked' not whitelisted")]],
  ['{"op":"advertise","channels":[{"id":2,"topic":"/allowed/x","encoding":"json","schemaName":"x"}]}', []],
  ['{"op":"advertise","channels":[{"id":2,"topic":"/allowed/y","encoding":"json","schemaName":"x"}]}', [status(2, "Channel 2 was already advertised")]],
  ['{"op":"unsubscribeConnectionGraph"}', [status(2, "Client was not subscribed to connection graph updates")]],
  ['{"op":"getParameters","parameterNames":[5]}', [status(2, "[json.exception.type_error.302] type must be string, but is number (op: getParameters)")]],
  ['{"op":"setParameters","parameters":[{"name":"big","value":18446744073709551615}]}', [status(2, "Parameter value 18446744073709551615 is outside the signed 64-bit integer range (op: setParameters)")]],
  ['{"op":"fetchAsset","uri":"package://ok","requestId":4294967297}', [status(2, "Invalid id 4294967297: ids are unsigned 32-bit integers (op: fetchAsset)")]],
  ['{"op":"fetchAsset","uri":"package://ok","requestId":5}', ["binary:" + "0405000000" + "00" + "00000000" + Buffer.from("ASSET").toString("hex")]],
  ['{"op":"fetchAsset","uri":"package://nope","requestId":6}', ["binary:" + "0406000000" + "01" + "09000000" + Buffer.from("not found").toString("hex")]],
  ['{"op":"getParameters","parameterNames":["p"],"id":"r1"}', ['{"id":"r1","op":"parameterValues","parameters":[]}']],
  [Buffer.alloc(0), [status(2, "Received an empty binary message")]],
  [Buffer.from([0]), [status(2, "Unrecognized client opcode 0")]],
  [Buffer.from([9, 1, 2]), [status(2, "Unrecognized client opcode 9")]],
  [Buffer.from([1, 0, 0]), [status(2, "Invalid message length 3")]],
  [clientMessage(99, "x"), [status(2, "Channel 99 is not advertised")]],
  [clientMessage(2, "throw"), [status(2, "clientPublish: Failed to execute handler")]],
  [clientMessage(2, "channel-error"), [status(2, "channel refused this message")]],
  [clientMessage(2, ""), []],
  [serviceCall(1, 7, "", "").subarray(0, 12), [failure(0, 0, "Invalid service call request length 12")]],
  [serviceCall(1, 7, "json", "", 5), [status(2, "Invalid service response encoding length, payload size: 16, offset: 12, encoding length: 5")]],
  [serviceCall(7, 8, "json", "{}"), [failure(7, 8, "Service 7 is not advertised")]],
  [serviceCall(1, 9, "json", "throw"), [failure(1, 9, "service handler failed")]],
  [serviceCall(1, 10, "json", "hi"), ["binary:" + "03" + "01000000" + "0a000000" + "04000000" + Buffer.from("json").toString("hex") + Buffer.from("echo:hi").toString("hex")]],
];

// No capabilities and no handlers: every operation is refused by name.
const bareServer = [
  ['{"op":"advertise","channels":[]}', [status(2, "Operation 'advertise' not supported as server capability 'clientPublish' is missing")]],
  ['{"op":"getParameters","parameterNames":[]}', [status(2, "Operation 'getParameters' not supported as server capability 'parameters' is missing")]],
  ['{"op":"subscribeParameterUpdates","parameterNames":[]}', [status(2, "Operation 'subscribeParameterUpdates' not supported as server capability 'parametersSubscribe' is missing")]],
  ['{"op":"subscribeConnectionGraph"}', [status(2, "Operation 'subscribeConnectionGraph' not supported as server capability 'connectionGraph' is missing")]],
  ['{"op":"fetchAsset","uri":"x","requestId":1}', [status(2, "Operation 'fetchAsset' not supported as server capability 'assets' is missing")]],
  ['{"op":"subscribe","subscriptions":[]}', [status(2, "Operation 'subscribe' not supported as server handler function is missing")]],
  ['{"op":"unsubscribe","subscriptionIds":[]}', [status(2, "Operation 'unsubscribe' not supported as server handler function is missing")]],
  [Buffer.from([1]), [status(2, "Binary operation '1' not supported as server capability 'clientPublish' is missing")]],
  [serviceCall(1, 2, "", ""), [status(2, "Binary operation '2' not supported as server capability 'services' is missing")]],
];

// Capabilities without handlers; the one service has no handler behind it.
const noHandlers = [
  ['{"op":"advertise","channels":[]}', [status(2, "Operation 'advertise' not supported as server handler function is missing")]],
  ['{"op":"setParameters","parameters":[]}', [status(2, "Operation 'setParameters' not supported as server handler function is missing")]],
  ['{"op":"unsubscribeConnectionGraph"}', [status(2, "Operation 'unsubscribeConnectionGraph' not supported as server handler function is missing")]],
  [clientMessage(1, "").subarray(0, 3), []],  // no client message handler: no answer at all
  [serviceCall(1, 4, "json", "{}"), [failure(1, 4, "No service handler")]],
];

/** Sends each frame, then a probe whose answer marks the end of the frame's answers. */
async function runTable(client, table) {
  let n = 0;
  for (const [frame, expected] of table) {
    const probe = `probe-${n++}`;
    client.send(frame);
    client.send(JSON.stringify({ op: probe }));
    const answers = [];
    for (;;) {
      const item = asText(await client.next());
      if (item === status(2, `Unknown operation: ${fnv1a(probe)}`)) break;
      answers.push(item);
    }
    assert.deepEqual(answers, expected, `answers to ${asText(frame)}`);
  }
}

for (const tls of [false, true]) {
  const mode = tls ? "tls" : "plain";
  const options = { tls: tls && certificate };

  test(`${mode}: answers of a server with every capability and handler`, async () => {
    const host = await Host.start(["--capabilities", ALL_CAPABILITIES, "--topic-pattern", "/allowed/.*"], options);
    try {
      await host.command({ cmd: "advertiseChannels", channels: [{ topic: "/a", encoding: "json", schemaName: "A", schema: "" },
        { topic: "/b", encoding: "json", schemaName: "B", schema: "" }] });
      await host.command({ cmd: "advertiseServices", services: [{ name: "echo", type: "t", requestSchema: "", responseSchema: "" }] });
      const client = await RawClient.open(host.url);
      await client.greeting();
      await runTable(client, fullServer);
      // The host's lines travel on another pipe than the answers: wait for the last of them.
      await host.waitFor((e) => e.event === "onServiceRequest" && e.callId === 10);
      await host.waitFor((e) => e.event === "onClientMessage" && e.dataLength === 5);
      assert.deepEqual(host.calls("onSubscribe").map((c) => c.channelId), [1]);
      assert.deepEqual(host.calls("onClientAdvertise").map((c) => [c.channelId, c.topic]), [[2, "/allowed/x"]]);
      const messages = host.calls("onClientMessage");
      assert.deepEqual(messages.at(-1), { event: "onClientMessage", channelId: 2, dataLength: 5, payload: "", client: client.local() });
      assert.deepEqual(host.calls("onServiceRequest").map((c) => [c.callId, c.data]), [[9, "throw"], [10, "hi"]]);
      // Every problem is logged with the viewer's endpoint; the connection stays open throughout.
      assert.ok(host.logs(`${client.local()}: Channel 99 is not available; ignoring subscription`).length === 1);
      assert.equal(client.ws.readyState, 1);

      // Disconnecting releases what the viewer held.
      const endpoint = client.local();
      client.close();
      await host.waitFor((e) => e.event === "onUnsubscribe" && e.channelId === 1);
      await host.waitFor((e) => e.event === "onClientUnadvertise" && e.channelId === 2);
      assert.equal(host.logs(`Client ${endpoint} unadvertising channel 2 due to disconnect`).length, 1);
    } finally {
      await host.close();
    }
  });

  test(`${mode}: answers of servers lacking capabilities or handlers`, async () => {
    const bare = await Host.start(["--capabilities", "", "--handlers", "none"], options);
    const partial = await Host.start(["--capabilities", ALL_CAPABILITIES, "--handlers", "none"], options);
    try {
      const a = await RawClient.open(bare.url);
      await a.greeting();
      await runTable(a, bareServer);
      await partial.command({ cmd: "advertiseServices", services: [{ name: "s", type: "t", requestSchema: "", responseSchema: "" }] });
      const b = await RawClient.open(partial.url);
      await b.greeting();
      await runTable(b, noHandlers);
      a.close();
      b.close();
    } finally {
      await bare.close();
      await partial.close();
    }
  });
}
