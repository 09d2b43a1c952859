// The viewer's page in Debian's Chromium (driven by npm playwright-core) beside the viewer
// example: once the page has drawn frames with their detections, it holds the page's drawing,
// takes a screenshot of the image and looks in it for the boxes, each in its label's colour, and
// for the scene's objects in their own colours. A box must sit on its object's edges: its
// object's colour fills a strip just inside every side and is almost absent from a strip just
// outside. Frames whose boxes come near each other cannot be judged so (one box's line and the
// nearer object's edge fall into the other's strips) and are passed over. A box drawn over
// another frame than its own misses the object by as much as the object moved between them:
// the test goes on until two frames judged were taken while the red object moved by more than
// the strips allow, and every frame judged must fit.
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
  // In the page: the red box's place in each frame drawn (the scene's motion between frames),
  // and a hold on drawing so that a screenshot shows the frame the page names.
  await page.evaluate(() => {
    const viewer = window.__viewer;
    viewer.drawnRed = [];
    let drawn = viewer.imagesDrawn;
    setInterval(() => {
      if (viewer.imagesDrawn === drawn) return;
      drawn = viewer.imagesDrawn;
      const red = viewer.lastBoxes.find((box) => box.label === 1);
      if (red && viewer.lastFrame) viewer.drawnRed.push({ sequenceNum: Number(viewer.lastFrame.sequenceNum), x: red.x });
      if (viewer.drawnRed.length > 100) viewer.drawnRed.shift();
    }, 5);
    const animate = window.requestAnimationFrame.bind(window);
    const held = [];
    window.__holdDrawing = () => { window.requestAnimationFrame = (callback) => held.push(callback); };
    window.__releaseDrawing = () => {
      window.requestAnimationFrame = animate;
      for (const callback of held.splice(0)) animate(callback);
    };
  });

  // The decoder page: the screenshot's pixels, decoded by the browser from the PNG file itself.
  const decoder = await browser.newPage();
  const boxesIn = (png) =>
    decoder.evaluate(async ({ base64, objects, inspectSource }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, image.width, image.height).data;
      return new Function(`return ${inspectSource}`)()({ width: image.width, height: image.height, pixels, objects });
    }, { base64: png.toString("base64"), objects: OBJECTS, inspectSource: inspect.toString() });
  // The strips can judge a box only where no other box or object edge comes near them.
  const GAP = 10;
  const apart = (a, b) => a.left - b.right >= GAP || b.left - a.right >= GAP || a.top - b.bottom >= GAP || b.top - a.bottom >= GAP;
  // A frame tells a box drawn over the wrong frame from one drawn over its own only while the
  // object moves: the red one by at least this many pixels a frame, 7 px beyond the strips.
  const TELLING_MOTION = 7;

  // Screenshots of held frames until two telling ones fit: every frame judged must fit.
  const sampleDeadline = Date.now() + 60000;
  let telling = 0;
  let judged = 0;
  let taken = 0;
  while (!failed && telling < 2) {
    if (Date.now() > sampleDeadline) {
      console.log(`viewer showed no two frames with the red object moving and the boxes apart: ${taken} screenshots, ${judged} judged, ${telling} telling`);
      failed = true;
      break;
    }
    await page.evaluate(() => window.__holdDrawing());
    await page.waitForTimeout(50);  // a draw already asked for may still run
    const shown = await page.evaluate(() => ({ drawn: window.__viewer.imagesDrawn, sequenceNum: Number(window.__viewer.lastFrame.sequenceNum) }));
    const png = await page.locator("#image").screenshot();
    const still = await page.evaluate(() => window.__viewer.imagesDrawn);
    const history = await page.evaluate(() => window.__viewer.drawnRed.slice());
    await page.evaluate(() => window.__releaseDrawing());
    // At uneven moments, so that the samples do not keep to one phase of the scene's motion.
    await page.waitForTimeout(100 + Math.random() * 300);
    if (still !== shown.drawn) continue;
    ++taken;
    const results = await boxesIn(png);
    const missing = results.filter((r) => !r.found);
    if (missing.length) {
      for (const r of missing) console.log(`viewer drew no box for the ${r.name} object`);
      fs.writeFileSync(screenshot, png);
      failed = true;
      break;
    }
    if (!apart(results[0], results[1])) continue;
    ++judged;
    const now = history.filter((h) => h.sequenceNum === shown.sequenceNum).pop();
    const before = history.filter((h) => h.sequenceNum < shown.sequenceNum && h.sequenceNum >= shown.sequenceNum - 3).pop();
    const motion = now && before ? Math.abs(now.x - before.x) / (shown.sequenceNum - before.sequenceNum) : 0;
    const isTelling = motion >= TELLING_MOTION;
    for (const result of results) {
      const { left, top, right, bottom, sides } = result;
      const text = Object.entries(sides).map(([side, [inside, outside]]) => `${side} ${inside.toFixed(2)}/${outside === null ? "-" : outside.toFixed(2)}`);
      const fits = Object.values(sides).every(([inside, outside]) => inside >= 0.6 && (outside === null || outside <= 0.2));
      if (!fits || isTelling)
        console.log(`viewer frame ${shown.sequenceNum} (red moving ${motion.toFixed(1)} px a frame): box ${result.name} at (${left}, ${top})-(${right}, ${bottom}), object inside/outside its sides: ${text.join(", ")}: ${fits ? "on the object" : "off the object"}`);
      if (!fits) failed = true;
    }
    if (failed || isTelling) fs.writeFileSync(screenshot, png);
    if (isTelling) ++telling;
  }
  if (!failed) console.log(`viewer screenshot ${screenshot}`);
  if (!failed) console.log("viewer drew the boxes over the red and green objects");
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
