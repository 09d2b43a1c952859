// The viewer page: connects to the remote connection's websocket server, subscribes to every
// topic, counts messages per topic, draws the latest image and sends typed keys to the
// application. Its state is kept in window.__viewer for tests and tools.
"use strict";

(() => {
  const protocol = window.viewerProtocol;
  const params = new URLSearchParams(location.search);
  const wsUrl = params.get("ws") || `ws://${location.hostname || "127.0.0.1"}:${params.get("port") || 8765}`;

  const state = {
    url: wsUrl,
    connected: false,
    serverName: "",
    channels: {},       // channel id -> {topic, schemaName}
    subscriptions: {},  // subscription id -> channel id
    services: {},       // service name -> id
    counts: {},         // topic -> messages received
    lastImageTopic: "",
    imagesDrawn: 0,
    keysSent: [],
    keyReplies: [],
    errors: [],
  };
  window.__viewer = state;

  const statusEl = document.getElementById("status");
  const topicsBody = document.querySelector("#topics tbody");
  const canvas = document.getElementById("image");
  let nextSubscriptionId = 1;
  let nextCallId = 1;
  const pendingCalls = new Map();

  function renderTopics() {
    topicsBody.textContent = "";
    for (const channel of Object.values(state.channels)) {
      const row = document.createElement("tr");
      row.dataset.topic = channel.topic;
      for (const [text, cls] of [[channel.topic, ""], [channel.schemaName, ""], [String(state.counts[channel.topic] || 0), "count"]]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        if (cls) { cell.className = cls; cell.dataset.testid = "count"; }
        row.appendChild(cell);
      }
      topicsBody.appendChild(row);
    }
  }

  function draw(topic, payload) {
    const image = protocol.imageOfImgFrame(payload);
    if (!image) return;
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext("2d").putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
    state.lastImageTopic = topic;
    state.imagesDrawn += 1;
    document.getElementById("image-topic").textContent = topic;
  }

  // Frames can arrive faster than the page paints: only the latest one is converted, once per
  // animation frame.
  let pendingImage = null;
  function scheduleDraw(topic, payload) {
    if (pendingImage === null) requestAnimationFrame(drawPending);
    pendingImage = { topic, payload };
  }
  function drawPending() {
    const { topic, payload } = pendingImage;
    pendingImage = null;
    try {
      draw(topic, payload);
    } catch (error) {
      state.errors.push(error.message);
    }
  }

  function callService(name, request) {
    const id = state.services[name];
    if (id === undefined) return Promise.reject(new Error(`service ${name} not advertised`));
    const callId = nextCallId++;
    const data = new TextEncoder().encode(JSON.stringify(request));
    ws.send(protocol.serviceCallRequest(id, callId, "json", data));
    return new Promise((resolve, reject) => pendingCalls.set(callId, { resolve, reject }));
  }

  const ws = new WebSocket(wsUrl, [protocol.SUBPROTOCOL]);
  ws.binaryType = "arraybuffer";
  ws.onopen = () => {
    state.connected = true;
    statusEl.textContent = "connected";
    statusEl.className = "connected";
  };
  ws.onclose = () => {
    state.connected = false;
    statusEl.textContent = "closed";
    statusEl.className = "closed";
  };
  ws.onmessage = (event) => {
    if (typeof event.data === "string") {
      const msg = JSON.parse(event.data);
      if (msg.op === "serverInfo") {
        state.serverName = msg.name;
        document.getElementById("server").textContent = msg.name;
      } else if (msg.op === "advertise") {
        const subscriptions = [];
        for (const channel of msg.channels) {
          state.channels[channel.id] = { topic: channel.topic, schemaName: channel.schemaName };
          state.counts[channel.topic] = state.counts[channel.topic] || 0;
          const id = nextSubscriptionId++;
          state.subscriptions[id] = channel.id;
          subscriptions.push({ id, channelId: channel.id });
        }
        ws.send(JSON.stringify({ op: "subscribe", subscriptions }));
        renderTopics();
      } else if (msg.op === "unadvertise") {
        for (const id of msg.channelIds) delete state.channels[id];
        renderTopics();
      } else if (msg.op === "advertiseServices") {
        for (const service of msg.services) state.services[service.name] = service.id;
      } else if (msg.op === "serviceCallFailure") {
        const call = pendingCalls.get(msg.callId);
        pendingCalls.delete(msg.callId);
        state.errors.push(msg.message);
        if (call) call.reject(new Error(msg.message));
      } else if (msg.op === "status") {
        state.errors.push(msg.message);
      }
      return;
    }
    const frame = protocol.parseServerBinary(event.data);
    if (frame.opcode === 1) {
      const channel = state.channels[state.subscriptions[frame.subscriptionId]];
      if (!channel) return;
      state.counts[channel.topic] = (state.counts[channel.topic] || 0) + 1;
      const cell = topicsBody.querySelector(`tr[data-topic="${CSS.escape(channel.topic)}"] td.count`);
      if (cell) cell.textContent = String(state.counts[channel.topic]);
      if (channel.schemaName.endsWith(".ImgFrame")) scheduleDraw(channel.topic, frame.payload);
    } else if (frame.opcode === 3) {
      const call = pendingCalls.get(frame.callId);
      pendingCalls.delete(frame.callId);
      if (call) call.resolve(new TextDecoder().decode(frame.data));
    }
  };

  document.addEventListener("keydown", (event) => {
    if (event.key.length !== 1 || !state.connected) return;
    state.keysSent.push(event.key);
    document.getElementById("last-key").textContent = event.key;
    callService("keyPressed", { key: event.key })
      .then((text) => {
        state.keyReplies.push(text);
        document.getElementById("key-reply").textContent = text;
      })
      .catch((error) => state.errors.push(error.message));
  });
})();
