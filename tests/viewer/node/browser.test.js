// The viewer page served by the library, loaded by Debian's Chromium (driven by npm
// playwright-core): it connects, counts the camera frames of a pipeline running on the emulated
// device, draws them, and a key typed on the page reaches waitKey. A screenshot is kept.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const { createRequire } = require("node:module");
const { Host } = require("./support");

function playwright() {
  try {
    return createRequire(path.join(process.env.TARVIK_TEST_PEERS, "package.json"))("playwright-core");
  } catch (e) {
    throw new Error(`npm test peer playwright-core is missing: run scripts/install-deps.sh (npm ci in tests/peers): ${e.message}`);
  }
}

const CHROMIUM = "/usr/bin/chromium";
const FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-quic", "--disable-component-update", "--disable-sync"];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function poll(page, expression, timeoutMs = 30000) {
  await page.waitForFunction(expression, null, { timeout: timeoutMs, polling: 100 });
}

test("the page from the bundle server shows the camera and sends keys to waitKey", async () => {
  assert.ok(fs.existsSync(CHROMIUM), "chromium is missing: run scripts/install-deps.sh");
  const httpPort = await freePort();
  const host = await Host.start(["--http-port", String(httpPort)], { executable: process.env.REMOTE_CONNECTION_HOST });
  const browser = await playwright().chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
  try {
    await host.command({ cmd: "pipeline", debugging: false });
    const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
    await page.goto(`http://127.0.0.1:${httpPort}/?port=${host.port}`);
    await poll(page, () => window.__viewer && window.__viewer.connected);
    assert.equal(await page.evaluate(() => window.__viewer.serverName), "Tarvik RemoteConnection");
    await poll(page, () => (window.__viewer.counts.camera || 0) >= 3 && window.__viewer.imagesDrawn >= 1);
    const first = await page.evaluate(() => window.__viewer.counts.camera);
    await poll(page, `window.__viewer.counts.camera > ${first}`);
    assert.equal(await page.getByTestId("server-name").textContent(), "Tarvik RemoteConnection");
    assert.match(await page.locator('tr[data-topic="camera"] td.count').textContent(), /^\d+$/);

    // The image is not blank: the emulated scene has more than one colour.
    const colours = await page.evaluate(() => {
      const canvas = document.getElementById("image");
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      const seen = new Set();
      for (let i = 0; i < data.length; i += 4 * 97) seen.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
      return { width: canvas.width, height: canvas.height, distinct: seen.size };
    });
    assert.deepEqual([colours.width, colours.height], [320, 200]);
    assert.ok(colours.distinct > 5, JSON.stringify(colours));

    // A truncated image message fails to decode instead of reading past its end.
    const truncated = await page.evaluate(() => {
      const outcomes = [];
      for (const bytes of [[0x08, 0x96], [0x22, 0x05, 0x08], [0x0d, 0x01]]) {
        try {
          window.viewerProtocol.imageOfImgFrame(new Uint8Array(bytes));
          outcomes.push("decoded");
        } catch (e) {
          outcomes.push(e.message);
        }
      }
      return outcomes;
    });
    assert.deepEqual(truncated, Array(3).fill("truncated protobuf message"));

    await host.command({ cmd: "waitKey", delay: 0 });
    await page.keyboard.press("k");
    const key = await host.waitFor((e) => e.event === "key", 15000);
    assert.equal(key.key, "k".charCodeAt(0));
    await poll(page, () => window.__viewer.keyReplies.length === 1);
    assert.equal(await page.evaluate(() => window.__viewer.keyReplies[0]), '{"status": "Received key"}');

    const artifacts = process.env.VIEWER_ARTIFACTS || fs.mkdtempSync("/tmp/viewer-");
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, "viewer-page.png") });
  } finally {
    await browser.close();
    await host.close();
  }
});
