// Shared pieces of the peer tests: the test host process, certificates made with the openssl
// command, and clients from the pinned npm peers.
"use strict";
const { spawn, execFileSync } = require("node:child_process");
const { createRequire } = require("node:module");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");

function peer(name) {
  const peers = process.env.TARVIK_TEST_PEERS;
  try {
    return createRequire(path.join(peers, "package.json"))(name);
  } catch (e) {
    throw new Error(`npm test peer ${name} is missing: run scripts/install-deps.sh (npm ci in tests/peers): ${e.message}`);
  }
}
const WebSocket = peer("ws");
const { FoxgloveClient } = peer("@foxglove/ws-protocol");

/** A self-signed certificate for 127.0.0.1, made at test time. */
function makeCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "viewer-tls-"));
  const cert = path.join(dir, "cert.pem");
  const key = path.join(dir, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
    "-subj", "/CN=127.0.0.1"], { stdio: "ignore" });
  return { dir, cert, key };
}

/** The C++ test host: prints its port, then one JSON line per handler call or log line. */
class Host {
  static async start(args = [], { tls, executable } = {}) {
    const host = new Host();
    const fullArgs = [...args];
    if (tls) fullArgs.push("--tls", tls.cert, tls.key);
    host.tls = Boolean(tls);
    host.proc = spawn(executable || process.env.VIEWER_WS_HOST, fullArgs, { stdio: ["pipe", "pipe", "inherit"] });
    host.events = [];
    host.waiters = [];
    host.exited = new Promise((resolve) => host.proc.on("exit", resolve));
    readline.createInterface({ input: host.proc.stdout }).on("line", (line) => {
      // The library and the emulator may print lines of their own.
      if (!line.startsWith("{")) return;
      const event = JSON.parse(line);
      host.events.push(event);
      host.waiters = host.waiters.filter((w) => !(w.pred(event) && (w.resolve(event), true)));
    });
    // Starting a process that loads the library can take long on a loaded machine.
    const portEvent = await host.waitFor((e) => e.event === "port", 30000);
    host.port = portEvent.port;
    host.url = `${tls ? "wss" : "ws"}://127.0.0.1:${host.port}/`;
    return host;
  }

  waitFor(pred, timeoutMs = 5000) {
    const found = this.events.find(pred);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("host event did not come: " + pred.toString())), timeoutMs);
      this.waiters.push({ pred, resolve: (e) => { clearTimeout(timer); resolve(e); } });
    });
  }

  async command(cmd) {
    const marker = this.events.length;
    this.proc.stdin.write(JSON.stringify(cmd) + "\n");
    const done = await this.waitFor((e) => e.event === "done" && e.cmd === cmd.cmd && this.events.indexOf(e) >= marker);
    if (done.error) throw new Error(done.error);
    return done;
  }

  calls(name) {
    return this.events.filter((e) => e.event === name);
  }

  logs(fragment) {
    return this.events.filter((e) => e.event === "log" && e.text.includes(fragment));
  }

  async close() {
    if (this.proc.exitCode === null) {
      this.proc.stdin.write(JSON.stringify({ cmd: "exit" }) + "\n");
      this.proc.stdin.end();
    }
    return this.exited;
  }
}

/** A raw websocket that queues what arrives: text as strings, binary as Buffers. */
class RawClient {
  static open(url, protocols = [FoxgloveClient.SUPPORTED_SUBPROTOCOL], options = {}) {
    const client = new RawClient();
    client.ws = new WebSocket(url, protocols, { rejectUnauthorized: false, ...options });
    client.queue = [];
    client.waiting = [];
    client.ws.on("message", (data, isBinary) => {
      const item = isBinary ? Buffer.from(data) : data.toString("utf8");
      const waiter = client.waiting.shift();
      if (waiter) waiter(item); else client.queue.push(item);
    });
    return new Promise((resolve, reject) => {
      client.ws.once("open", () => resolve(client));
      client.ws.once("error", reject);
      client.ws.once("unexpected-response", (_req, res) => reject(Object.assign(new Error("unexpected response"), { statusCode: res.statusCode })));
    });
  }
  next(timeoutMs = 3000) {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no frame arrived")), timeoutMs);
      this.waiting.push((item) => { clearTimeout(timer); resolve(item); });
    });
  }
  async greeting() {
    return [await this.next(), await this.next(), await this.next()];
  }
  send(data) { this.ws.send(data); }
  local() { return `127.0.0.1:${this.ws._socket.localPort}`; }
  close() { this.ws.terminate(); }
}

/** The npm protocol client over ws, resolved once the whole greeting has arrived. */
function foxgloveClient(url) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL], { rejectUnauthorized: false });
  const client = new FoxgloveClient({ ws });
  const channels = [];
  const services = [];
  let info;
  let parts = 0;
  return new Promise((resolve, reject) => {
    const part = () => {
      if (++parts === 3) resolve({ client, ws, info, channels, services });
    };
    client.on("error", reject);
    client.on("serverInfo", (event) => { info = event; part(); });
    // The greeting's advertise and advertiseServices come once each, even when empty.
    client.on("advertise", (c) => { channels.push(...c); if (parts < 3) part(); });
    client.on("advertiseServices", (s) => { services.push(...s); if (parts < 3) part(); });
  });
}

/** Resolves with the first event of that name from the npm client. */
function once(client, name, timeoutMs = 3000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${name} event`)), timeoutMs);
    const listener = (event) => { clearTimeout(timer); client.off(name, listener); resolve(event); };
    client.on(name, listener);
  });
}

function fnv1a(text) {
  let hash = 2166136261;
  for (const byte of Buffer.from(text, "utf8")) {
    hash ^= (byte << 24) >> 24;  // bytes taken as signed, widened
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

module.exports = { WebSocket, FoxgloveClient, Host, RawClient, foxgloveClient, once, makeCertificate, fnv1a };
