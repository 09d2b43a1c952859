"""A small convolution network of known weights, built with the onnx package, and its output
computed with NumPy: the independent reference for the emulated NeuralNetwork.

  conv_model.py make MODEL.onnx
  conv_model.py expect FRAME.bin WIDTH HEIGHT OUT.bin   (FRAME: interleaved BGR bytes)
"""
import sys

try:
    import numpy as np
    import onnx
    from onnx import helper, TensorProto, numpy_helper
except ImportError as error:  # the test names the install step
    print(error)
    sys.exit(3)


def weights():
    rng = np.random.default_rng(7)
    w = rng.uniform(-0.05, 0.05, size=(2, 3, 3, 3)).astype(np.float32)
    b = np.array([0.5, -1.0], dtype=np.float32)
    return w, b


def make(path):
    w, b = weights()
    conv = helper.make_node("Conv", ["image", "w", "b"], ["conv"], kernel_shape=[3, 3], pads=[1, 1, 1, 1], strides=[2, 2])
    relu = helper.make_node("Relu", ["conv"], ["features"])
    graph = helper.make_graph(
        [conv, relu], "conv",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, None, None])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, 2, None, None])],
        [numpy_helper.from_array(w, "w"), numpy_helper.from_array(b, "b")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def expect(frame, width, height, out):
    w, b = weights()
    x = np.fromfile(frame, dtype=np.uint8).reshape(height, width, 3).transpose(2, 0, 1).astype(np.float32)
    padded = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    oh, ow = (height + 1) // 2, (width + 1) // 2
    y = np.zeros((2, oh, ow), dtype=np.float64)
    for o in range(2):
        for c in range(3):
            for i in range(3):
                for j in range(3):
                    y[o] += w[o, c, i, j] * padded[c, i:i + 2 * oh:2, j:j + 2 * ow:2]
        y[o] += b[o]
    np.maximum(y, 0).astype(np.float32).tofile(out)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        expect(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
