// The viewer page: connects to the remote connection's websocket server, subscribes to every
// topic, counts messages per topic, draws the latest image with the boxes of every detections
// topic that belong to it and sends typed keys to the application. Its state is kept in
// window.__viewer for tests and tools.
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
    lastFrame: null,    // {sequenceNum, ts} of the frame drawn last
    lastBoxes: [],      // the boxes drawn over it, in canvas pixels
    imagesDrawn: 0,
    framesWithDetectionsDrawn: 0,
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

  // Frames wait here for the detections that belong to them; detections wait for their frame.
  const FRAMES_KEPT = 30;
  const DETECTIONS_KEPT = 60;
  const WAIT_FOR_DETECTIONS_MS = 1000;
  const recentFrames = [];       // {topic, key, payload, arrived}, oldest first
  const recentDetections = {};   // detections topic -> [{sequenceNum, ts, boxes}], oldest first
  let lastDrawnArrival = -1;
  // One colour per label, none of them a colour of the scene, so the boxes stand out.
  const PALETTE = ["#ffff00", "#ff00ff", "#00ffff", "#ff8000", "#0080ff", "#ffffff"];

  function detectionsFor(key) {
    const found = [];
    for (const list of Object.values(recentDetections)) {
      const match = list.find((d) => protocol.sameFrame(d, key));
      if (!match) return null;  // a detections topic has not reported on this frame yet
      found.push(match);
    }
    return found;
  }

  function draw(frame, detections) {
    const image = protocol.imageOfImgFrame(frame.payload);
    if (!image) return;
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
    const drawnBoxes = [];
    for (const list of detections) {
      for (const box of list.boxes) {
        const x = Math.round(box.xmin * image.width);
        const y = Math.round(box.ymin * image.height);
        const w = Math.round(box.xmax * image.width) - x;
        const h = Math.round(box.ymax * image.height) - y;
        const colour = PALETTE[box.label % PALETTE.length];
        context.lineWidth = 2;
        context.strokeStyle = colour;
        context.strokeRect(x, y, w, h);
        // The label goes outside the box, in white, so it hides nothing of the object.
        const text = `${box.labelName || box.label} ${Math.round(box.confidence * 100)}%`;
        context.font = "12px sans-serif";
        context.fillStyle = "#ffffff";
        context.fillText(text, x, y > 16 ? y - 4 : y + h + 14);
        drawnBoxes.push({ label: box.label, labelName: box.labelName, x, y, w, h, colour });
      }
    }
    state.lastImageTopic = frame.topic;
    state.lastFrame = frame.key;
    state.lastBoxes = drawnBoxes;
    state.imagesDrawn += 1;
    if (detections.length) state.framesWithDetectionsDrawn += 1;
    document.getElementById("image-topic").textContent = frame.topic;
  }

  // Frames can arrive faster than the page paints: once per animation frame the newest frame
  // whose detections have all arrived is drawn with them. A frame none reports on is drawn bare
  // once it has waited a second; older frames are never drawn after newer ones.
  let drawPending = false;
  function scheduleDraw() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(drawReady);
  }
  function drawReady() {
    drawPending = false;
    try {
      const now = performance.now();
      let chosen = null;
      let chosenDetections = [];
      let waiting = false;
      for (let i = recentFrames.length - 1; i >= 0; --i) {
        const frame = recentFrames[i];
        if (frame.arrived <= lastDrawnArrival) break;
        const detections = detectionsFor(frame.key);
        if (detections) {
          chosen = frame;
          chosenDetections = detections;
          break;
        }
        if (now - frame.time >= WAIT_FOR_DETECTIONS_MS) {
          chosen = frame;
          break;
        }
        waiting = true;
      }
      if (chosen) {
        lastDrawnArrival = chosen.arrived;
        while (recentFrames.length && recentFrames[0].arrived <= lastDrawnArrival) recentFrames.shift();
        draw(chosen, chosenDetections);
      }
      if (waiting && recentFrames.length) setTimeout(scheduleDraw, 100);
    } catch (error) {
      state.errors.push(error.message);
    }
  }

  let arrivals = 0;
  function onImage(topic, payload) {
    const key = protocol.frameKeyOfImgFrame(payload);
    recentFrames.push({ topic, key, payload, arrived: arrivals++, time: performance.now() });
    if (recentFrames.length > FRAMES_KEPT) recentFrames.shift();
    scheduleDraw();
  }
  function onDetections(topic, payload) {
    const list = recentDetections[topic] || (recentDetections[topic] = []);
    list.push(protocol.detectionsOfImgDetections(payload));
    if (list.length > DETECTIONS_KEPT) list.shift();
    scheduleDraw();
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
      try {
        if (channel.schemaName.endsWith(".ImgFrame")) onImage(channel.topic, frame.payload);
        else if (channel.schemaName.endsWith(".ImgDetections")) onDetections(channel.topic, frame.payload);
      } catch (error) {
        state.errors.push(error.message);
      }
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
