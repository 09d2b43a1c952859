// js-aruco2 as an independent ArUco detector. Usage: node aruco_peer.js <peers dir> <image.pgm> <dictionary.json>
// The dictionary file holds {nBits, tau, codeList}: OpenCV's marker bits, row by row, white = 1, as hex strings.
// Prints one line per marker: id and the four corners (x y), in js-aruco2's order.
'use strict';
const fs = require('fs');
const path = require('path');
const [peers, imagePath, dictionaryPath] = process.argv.slice(2);
const AR = require(path.join(peers, 'node_modules', 'js-aruco2')).AR;

// Binary PGM (P5), 8-bit, single whitespace after the header fields.
const file = fs.readFileSync(imagePath);
const header = file.toString('latin1', 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
if (!header) throw new Error('not a P5 image');
const width = Number(header[1]);
const height = Number(header[2]);
const pixels = file.subarray(header[0].length);
const rgba = new Uint8ClampedArray(width * height * 4);
for (let i = 0; i < width * height; ++i) {
  rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = pixels[i];
  rgba[4 * i + 3] = 255;
}
AR.DICTIONARIES.OPENCV = JSON.parse(fs.readFileSync(dictionaryPath, 'utf8'));
const detector = new AR.Detector({ dictionaryName: 'OPENCV' });
for (const marker of detector.detectImage(width, height, rgba)) {
  const corners = marker.corners.map((c) => `${c.x} ${c.y}`).join(' ');
  console.log(`${marker.id} ${corners}`);
}
