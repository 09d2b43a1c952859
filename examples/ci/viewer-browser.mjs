// The viewer's page in Debian's Chromium (driven by npm playwright-core) beside the viewer
// example: it waits until the page has drawn frames with their detections, keeps a screenshot of
// the image, and looks in that screenshot for the boxes, each in its label's colour, and for the
// scene's objects in their own colours. A box must sit on its object's edges: its object's colour
// fills a strip just inside every side and is almost absent from a strip just outside. A box
// drawn over another frame than its own misses the moving object by several pixels.
// Usage: node viewer-browser.mjs HTTP_PORT WEBSOCKET_PORT SCREENSHOT.png
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const peers = createRequire(path.join(process.env.TARVIK_TEST_PEERS, "package.json"));
let playwright;
try {
  playwright = peers("playwright-core");
} catch (e) {
  console.log(`npm test peer playwright-core is missing: run scripts/install-deps.sh (npm ci in tests/peers): ${e.message}`);
  process.exit(1);
}
const CHROMIUM = "/usr/bin/chromium";
if (!fs.existsSync(CHROMIUM)) {
  console.log("chromium is missing: run scripts/install-deps.sh");
  process.exit(1);
}
const FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-quic", "--disable-component-update", "--disable-sync"];
const [httpPort, wsPort, screenshot] = process.argv.slice(2);

// The scene's objects (the emulator's standard scene, RGB) and the page's colour for the label of
// each: label 0 is "green", label 1 "red".
const OBJECTS = [
  { name: "green", label: 0, box: [255, 255, 0], object: [60, 200, 60] },
  { name: "red", label: 1, box: [255, 0, 255], object: [220, 40, 40] },
];

// Runs in the page: finds each label's box (the extent of its exact colour) and measures the
// object's colour in strips 3 to 6 pixels inside and outside each side.
function inspect({ width, height, pixels, objects }) {
  const at = (x, y) => [pixels[(y * width + x) * 4], pixels[(y * width + x) * 4 + 1], pixels[(y * width + x) * 4 + 2]];
  const near = (p, c) => Math.abs(p[0] - c[0]) + Math.abs(p[1] - c[1]) + Math.abs(p[2] - c[2]) < 24;  // the objects are flat colours
  const fraction = (x0, x1, y0, y1, colours) => {
    let hits = 0;
    let all = 0;
    for (let y = Math.max(0, y0); y < Math.min(height, y1); ++y) {
      for (let x = Math.max(0, x0); x < Math.min(width, x1); ++x) {
        ++all;
        if (colours.some((c) => near(at(x, y), c))) ++hits;
      }
    }
    return all ? hits / all : null;
  };
  const results = [];
  for (const o of objects) {
    let left = width, right = -1, top = height, bottom = -1;
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const p = at(x, y);
        if (p[0] !== o.box[0] || p[1] !== o.box[1] || p[2] !== o.box[2]) continue;
        left = Math.min(left, x); right = Math.max(right, x); top = Math.min(top, y); bottom = Math.max(bottom, y);
      }
    }
    if (right < 0) {
      results.push({ name: o.name, found: false });
      continue;
    }
    // A nearer object may hide part of a farther one: inside, it counts as covered.
    const inside = o.name === "red" ? [o.object] : objects.map((other) => other.object);
    const outside = [o.object];
    const sides = {
      left: [fraction(left + 3, left + 7, top + 7, bottom - 6, inside), fraction(left - 6, left - 2, top + 7, bottom - 6, outside)],
      right: [fraction(right - 6, right - 2, top + 7, bottom - 6, inside), fraction(right + 3, right + 7, top + 7, bottom - 6, outside)],
      top: [fraction(left + 7, right - 6, top + 3, top + 7, inside), fraction(left + 7, right - 6, top - 6, top - 2, outside)],
      bottom: [fraction(left + 7, right - 6, bottom - 6, bottom - 2, inside), fraction(left + 7, right - 6, bottom + 3, bottom + 7, outside)],
    };
    results.push({ name: o.name, found: true, left, top, right, bottom, sides });
  }
  return results;
}

const browser = await playwright.chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  // The example's servers may not listen yet.
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      await page.goto(`http://127.0.0.1:${httpPort}/?port=${wsPort}`);
      break;
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  }
  await page.waitForFunction(() => window.__viewer && window.__viewer.framesWithDetectionsDrawn >= 10 &&
    window.__viewer.lastBoxes.length >= 2, null, { timeout: 60000, polling: 100 });
  const errors = await page.evaluate(() => window.__viewer.errors);
  if (errors.length) {
    console.log(`viewer page errors: ${errors.join("; ")}`);
    failed = true;
  }
  const png = await page.locator("#image").screenshot({ path: screenshot });
  console.log(`viewer screenshot ${screenshot}`);

  // The screenshot's pixels, decoded by the browser from the PNG file itself.
  const decoder = await browser.newPage();
  const { width, height, pixels } = await decoder.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    return { width: image.width, height: image.height, pixels: Array.from(context.getImageData(0, 0, image.width, image.height).data) };
  }, png.toString("base64"));
  for (const result of await decoder.evaluate(inspect, { width, height, pixels, objects: OBJECTS })) {
    if (!result.found) {
      console.log(`viewer drew no box for the ${result.name} object`);
      failed = true;
      continue;
    }
    const { left, top, right, bottom, sides } = result;
    const text = Object.entries(sides).map(([side, [inside, outside]]) => `${side} ${inside.toFixed(2)}/${outside === null ? "-" : outside.toFixed(2)}`);
    const fits = Object.values(sides).every(([inside, outside]) => inside >= 0.6 && (outside === null || outside <= 0.2));
    console.log(`viewer box ${result.name} at (${left}, ${top})-(${right}, ${bottom}), object inside/outside its sides: ${text.join(", ")}: ${fits ? "on the object" : "off the object"}`);
    if (!fits) failed = true;
  }
  if (!failed) console.log("viewer drew the boxes over the red and green objects");
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
