// Runs one ONNX model on the host with onnxruntime-node (CPU, one thread) for the parser tests:
//   node onnx_run.mjs MODEL INPUT.f32 D0,D1,... OUTPUT_PREFIX
// The input file holds float32 values in the given shape; each output is written raw to
// OUTPUT_PREFIX.<index>.bin and described on stdout as JSON: [{name, type, dims, file}].
import fs from 'node:fs';
import ort from 'onnxruntime-node';

const [model, inputPath, dimsText, outputPrefix] = process.argv.slice(2);
if (!outputPrefix) {
  console.error('usage: node onnx_run.mjs MODEL INPUT.f32 D0,D1,... OUTPUT_PREFIX');
  process.exit(2);
}
const dims = dimsText.split(',').map(Number);
const bytes = fs.readFileSync(inputPath);
const values = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
const session = await ort.InferenceSession.create(model, {
  executionProviders: ['cpu'],
  intraOpNumThreads: 1,
  interOpNumThreads: 1,
});
const results = await session.run({ [session.inputNames[0]]: new ort.Tensor('float32', values, dims) });
const described = session.outputNames.map((name, index) => {
  const tensor = results[name];
  const file = `${outputPrefix}.${index}.bin`;
  fs.writeFileSync(file, Buffer.from(tensor.data.buffer, tensor.data.byteOffset, tensor.data.byteLength));
  return { name, type: tensor.type, dims: tensor.dims, file };
});
console.log(JSON.stringify(described));
