// Decoding helpers of the viewer page: binary frames of the websocket sub-protocol, a minimal
// protobuf reader, the conversion of image frames to RGBA pixels and the boxes of detections.
"use strict";

window.viewerProtocol = (() => {
  const SUBPROTOCOL = "foxglove.websocket.v1";

  /** Server binary frame: opcode 1 message data, 3 service call response. */
  function parseServerBinary(buffer) {
    const view = new DataView(buffer);
    const opcode = view.getUint8(0);
    if (opcode === 1) {
      return {
        opcode,
        subscriptionId: view.getUint32(1, true),
        timestamp: view.getBigUint64(5, true),
        payload: new Uint8Array(buffer, 13),
      };
    }
    if (opcode === 3) {
      const serviceId = view.getUint32(1, true);
      const callId = view.getUint32(5, true);
      const encodingLength = view.getUint32(9, true);
      const encoding = new TextDecoder().decode(new Uint8Array(buffer, 13, encodingLength));
      return { opcode, serviceId, callId, encoding, data: new Uint8Array(buffer, 13 + encodingLength) };
    }
    return { opcode };
  }

  /** Client binary frame of a service call. */
  function serviceCallRequest(serviceId, callId, encoding, data) {
    const encodingBytes = new TextEncoder().encode(encoding);
    const out = new Uint8Array(1 + 4 + 4 + 4 + encodingBytes.length + data.length);
    const view = new DataView(out.buffer);
    view.setUint8(0, 2);
    view.setUint32(1, serviceId, true);
    view.setUint32(5, callId, true);
    view.setUint32(9, encodingBytes.length, true);
    out.set(encodingBytes, 13);
    out.set(data, 13 + encodingBytes.length);
    return out;
  }

  /** Fields of one protobuf message: number -> list of values (numbers or byte views). */
  function readProto(bytes) {
    const fields = new Map();
    let pos = 0;
    // A truncated message fails instead of reading past its end.
    const need = (n) => {
      if (pos + n > bytes.length) throw new Error("truncated protobuf message");
    };
    const varint = () => {
      let result = 0;
      let scale = 1;
      for (;;) {
        need(1);
        const b = bytes[pos++];
        result += (b & 0x7f) * scale;
        if (b < 0x80) return result;
        scale *= 128;
      }
    };
    while (pos < bytes.length) {
      const key = varint();
      const number = Math.floor(key / 8);
      const wire = key & 7;
      let value;
      if (wire === 0) value = varint();
      else if (wire === 2) {
        const length = varint();
        need(length);
        value = bytes.subarray(pos, pos + length);
        pos += length;
      } else if (wire === 1) { need(8); value = bytes.subarray(pos, pos + 8); pos += 8; }
      else if (wire === 5) { need(4); value = bytes.subarray(pos, pos + 4); pos += 4; }
      else throw new Error("unsupported wire type " + wire);
      if (!fields.has(number)) fields.set(number, []);
      fields.get(number).push(value);
    }
    return fields;
  }

  const first = (fields, number, fallback) => (fields.has(number) ? fields.get(number)[0] : fallback);
  const clamp = (v) => (v < 0 ? 0 : v > 255 ? 255 : v);

  /** An ImgFrame message as {width, height, rgba} or null for a type the page does not draw. */
  function imageOfImgFrame(bytes) {
    const frame = readProto(bytes);
    const specs = readProto(first(frame, 4, new Uint8Array()));
    const type = first(specs, 1, 0);
    const width = first(specs, 2, 0);
    const height = first(specs, 3, 0);
    const stride = first(specs, 4, 0) || width;
    const p1 = first(specs, 6, 0);
    const p2 = first(specs, 7, 0);
    const p3 = first(specs, 8, 0);
    const data = first(frame, 11, new Uint8Array());
    if (!width || !height) return null;
    const rgba = new Uint8ClampedArray(width * height * 4);
    const put = (i, r, g, b) => { rgba[i * 4] = r; rgba[i * 4 + 1] = g; rgba[i * 4 + 2] = b; rgba[i * 4 + 3] = 255; };
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const i = y * width + x;
        if (type === 22 || type === 23) { // NV12, NV21
          const Y = data[p1 + y * stride + x];
          const uv = (p2 || stride * height) + (y >> 1) * stride + (x & ~1);
          const U = data[uv + (type === 22 ? 0 : 1)] - 128;
          const V = data[uv + (type === 22 ? 1 : 0)] - 128;
          put(i, clamp(Y + 1.402 * V), clamp(Y - 0.344 * U - 0.714 * V), clamp(Y + 1.772 * U));
        } else if (type === 30 || type === 18 || type === 4) { // GRAY8, RAW8, YUV400p
          const v = data[p1 + y * stride + x];
          put(i, v, v, v);
        } else if (type === 9 || type === 10) { // RGB888i, BGR888i
          const o = p1 + y * stride + x * 3;
          if (type === 9) put(i, data[o], data[o + 1], data[o + 2]);
          else put(i, data[o + 2], data[o + 1], data[o]);
        } else if (type === 7 || type === 8) { // RGB888p, BGR888p
          const o = y * stride + x;
          const a = data[p1 + o], b = data[(p2 || stride * height) + o], c = data[(p3 || 2 * stride * height) + o];
          if (type === 7) put(i, a, b, c); else put(i, c, b, a);
        } else {
          return null;
        }
      }
    }
    return { width, height, rgba };
  }

  const float32 = (bytes) => (bytes ? new DataView(bytes.buffer, bytes.byteOffset, 4).getFloat32(0, true) : 0);

  /** A Timestamp message as "sec.nsec", or "" when absent or zero. */
  function timestampKey(bytes) {
    if (!bytes) return "";
    const ts = readProto(bytes);
    const sec = first(ts, 1, 0);
    const nsec = first(ts, 2, 0);
    return sec || nsec ? `${sec}.${nsec}` : "";
  }

  /** Which frame a message belongs to: its sequence number and time stamp. */
  function frameKeyOf(fields, sequenceField, tsField) {
    return { sequenceNum: first(fields, sequenceField, 0), ts: timestampKey(first(fields, tsField, null)) };
  }

  /** The frame key of an ImgFrame message. */
  function frameKeyOfImgFrame(bytes) {
    return frameKeyOf(readProto(bytes), 3, 1);
  }

  /** An ImgDetections message as its frame key and boxes normalised to the image (0 to 1). */
  function detectionsOfImgDetections(bytes) {
    const message = readProto(bytes);
    const boxes = (message.get(4) || []).map((detectionBytes) => {
      const d = readProto(detectionBytes);
      const name = first(d, 7, null);
      return {
        label: first(d, 1, 0),
        labelName: name ? new TextDecoder().decode(name) : "",
        confidence: float32(first(d, 2, null)),
        xmin: float32(first(d, 3, null)),
        ymin: float32(first(d, 4, null)),
        xmax: float32(first(d, 5, null)),
        ymax: float32(first(d, 6, null)),
      };
    });
    return { ...frameKeyOf(message, 1, 2), boxes };
  }

  /** Whether two frame keys name the same frame: by time stamp when both carry one, else by sequence number. */
  function sameFrame(a, b) {
    if (a.ts && b.ts) return a.ts === b.ts;
    return a.sequenceNum === b.sequenceNum;
  }

  return { SUBPROTOCOL, parseServerBinary, serviceCallRequest, readProto, imageOfImgFrame, frameKeyOfImgFrame,
    detectionsOfImgDetections, sameFrame };
})();
