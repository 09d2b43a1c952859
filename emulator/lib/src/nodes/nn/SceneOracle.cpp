/*
 * Produces the tensors a detection network would give, computed from what is known to be in the
 * scene instead of by running a model. A JSON description names the head, family, strides and
 * anchors; a model file that is not such a description yields nullopt, and the caller can try
 * another loader. The objects come as pixel boxes, either projected from the scene's boxes or
 * measured on a map of surfaces, and encode() applies the inverse of the decoding formulas to
 * them. appendTensor() then lays the values out as bytes, and the ONNX runner uses it for its
 * results too.
 */
#include "nodes/nn/SceneOracle.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "tavk/emulator/scene/DepthScene.hpp"

namespace tavk::emulator {

namespace {

constexpr float kScore = 0.9f;     // class score of an encoded object
constexpr float kAbsent = -12.0f;  // a logit far below every threshold

// Inverse of the sigmoid. The clamp keeps 0 and 1 finite, at about -9.21 and 9.21.
float logit(float p) {
    p = std::clamp(p, 1e-4f, 1.0f - 1e-4f);
    return std::log(p / (1.0f - p));
}

// Values of one grid layer, NCHW [1, channels, rows, columns].
struct Grid {
    std::uint32_t channels, rows, columns;
    std::vector<float> values;
    Grid(std::uint32_t c, std::uint32_t r, std::uint32_t w, float fill)
        : channels(c), rows(r), columns(w), values(static_cast<std::size_t>(c) * r * w, fill) {}
    // Unchecked index into the flat values, channel outermost. With 2 channels, 2 rows and 3
    // columns, at(1, 1, 2) is (1 * 2 + 1) * 3 + 2 = 11, the last of 12 values.
    float& at(std::uint32_t c, std::uint32_t row, std::uint32_t column) {
        return values[(static_cast<std::size_t>(c) * rows + row) * columns + column];
    }
};

}  // namespace

// Projects each box with the frame's own intrinsics, pixel = f * X / z + c, and clips it to the
// frame.
std::vector<DrawnObject> drawnObjects(const Scene& scene, const ImgFrame& frame) {
    const auto m = frame.transformation.getIntrinsicMatrix();
    const float fx = m[0][0], fy = m[1][1], cx = m[0][2], cy = m[1][2];
    const float fps = frame.cam.fps > 0.0f ? frame.cam.fps : 30.0f;
    // Time follows the sequence number, not a clock, so the same frame number and rate give the
    // same positions: frame 60 at 30 fps is 2 s.
    const double time = static_cast<double>(frame.getSequenceNum()) / fps;
    const float width = static_cast<float>(frame.getWidth()), height = static_cast<float>(frame.getHeight());
    std::vector<DrawnObject> objects;
    for (std::size_t i = 0; i < scene.boxes.size(); ++i) {
        const auto& box = scene.boxes[i];
        // A box at or behind the camera plane has no projection, and z is the divisor below.
        if (box.z <= 0.0f) continue;
        const float x = box.xAt(time);
        DrawnObject object;
        // The label is the index in scene.boxes, so skipped boxes do not shift the labels of the
        // others.
        object.label = static_cast<std::uint32_t>(i);
        object.box = {std::clamp(fx * (x - box.halfWidth) / box.z + cx, 0.0f, width),
                      std::clamp(fy * (box.y - box.halfHeight) / box.z + cy, 0.0f, height),
                      std::clamp(fx * (x + box.halfWidth) / box.z + cx, 0.0f, width),
                      std::clamp(fy * (box.y + box.halfHeight) / box.z + cy, 0.0f, height)};
        // A box wholly outside the frame is clipped to zero size and dropped here. The size also
        // has to stay positive for the logarithms in encode().
        if (object.box[2] - object.box[0] < 1.0f || object.box[3] - object.box[1] < 1.0f) continue;
        objects.push_back(object);
    }
    return objects;
}

// Expects a map that holds a surface index for each pixel. Only the visible part of a panel is
// measured, and a panel with no visible pixel is left out without changing the other's label.
std::vector<DrawnObject> drawnPanels(const cv::Mat& surfaces) {
    const auto& scene = scene::DepthScene::standard();
    const float width = static_cast<float>(surfaces.cols), height = static_cast<float>(surfaces.rows);
    std::vector<DrawnObject> objects;
    const std::array<const char*, 2> panels{"near", "mid"};
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const cv::Mat mask = surfaces == scene.surfaceIndex(panels[i]);
        if (cv::countNonZero(mask) == 0) continue;
        const cv::Rect r = cv::boundingRect(mask);
        DrawnObject object;
        object.label = static_cast<std::uint32_t>(i);
        // Pixel centres lie on whole numbers, so the edges are half a pixel further out: columns
        // 10 to 14 give 9.5 to 14.5.
        object.box = {std::max(r.x - 0.5f, 0.0f), std::max(r.y - 0.5f, 0.0f), std::min(r.x + r.width - 0.5f, width),
                      std::min(r.y + r.height - 0.5f, height)};
        objects.push_back(object);
    }
    return objects;
}

std::optional<SceneOracle> SceneOracle::parse(const std::vector<std::uint8_t>& model) {
    // A cheap test that turns away most binary models before the JSON parser reads them; leading
    // white space is not accepted either.
    if (model.empty() || model.front() != '{') return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value. A field of the wrong type
    // further down still throws.
    const auto document = nlohmann::json::parse(model.begin(), model.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("sceneOracle")) return std::nullopt;
    const auto& o = document.at("sceneOracle");
    SceneOracle oracle;
    oracle.head = o.value("head", std::string("YOLO"));
    oracle.family = o.value("family", std::string("TLBR"));
    oracle.classes = o.value("classes", 1u);
    oracle.strides = o.value("strides", std::vector<std::uint32_t>{8, 16, 32});
    oracle.slots = o.value("slots", 100u);
    // One list per layer, each entry a width and a height in pixels.
    if (o.contains("anchors")) {
        for (const auto& layer : o.at("anchors")) {
            auto& out = oracle.anchors.emplace_back();
            for (const auto& anchor : layer) out.push_back({anchor.at(0).get<float>(), anchor.at(1).get<float>()});
        }
    }
    oracle.outputs = o.value("outputs", std::vector<std::string>{});
    // Default names apply only when none are given: three strides yield output0_yolo, output1_yolo
    // and output2_yolo.
    if (oracle.head == "YOLO" && oracle.outputs.empty()) {
        if (oracle.family == "YOLO26") {
            oracle.outputs = {"output_yolo26"};
        } else {
            for (std::size_t i = 0; i < oracle.strides.size(); ++i) oracle.outputs.push_back("output" + std::to_string(i) + "_yolo");
        }
    }
    if (oracle.head == "SSD" && oracle.outputs.empty()) oracle.outputs = {"detection_out"};
    return oracle;
}

// Takes boxes in pixels of a width by height input. SSD returns a record list, YOLO26 a row of
// slots, and the other families one grid per output layer.
std::shared_ptr<NNData> SceneOracle::encode(const std::vector<DrawnObject>& objects, std::uint32_t width,
                                            std::uint32_t height) const {
    auto data = std::make_shared<NNData>();
    using O = TensorInfo::StorageOrder;
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    if (head == "SSD") {
        // Records [image id, label, confidence, xmin, ymin, xmax, ymax], normalised, closed by id -1.
        std::vector<float> values;
        for (const auto& object : objects)
            values.insert(values.end(), {0.0f, static_cast<float>(object.label), kScore, object.box[0] / W,
                                         object.box[1] / H, object.box[2] / W, object.box[3] / H});
        // The closing record is written even without objects, so the tensor is never empty: two
        // objects give 21 values, or 3 records.
        values.insert(values.end(), {-1.0f, 0, 0, 0, 0, 0, 0});
        appendTensor(*data, outputs.front(), O::NCHW, {1, 1, static_cast<std::uint32_t>(values.size() / 7), 7}, values);
        return data;
    }
    // Four box values, one objectness and the class scores: 80 classes make 85 channels.
    const std::uint32_t perAnchor = classes + 5;
    if (family == "YOLO26") {
        // One row of slots: corners in input pixels, slot score, class scores.
        Grid grid(perAnchor, 1, slots, 0.0f);
        // Objects beyond the number of slots are left out; unused slots keep score 0.
        for (std::size_t i = 0; i < objects.size() && i < slots; ++i) {
            const auto column = static_cast<std::uint32_t>(i);
            for (int c = 0; c < 4; ++c) grid.at(c, 0, column) = objects[i].box[c];
            grid.at(4, 0, column) = kScore;
            grid.at(5 + objects[i].label, 0, column) = kScore;
        }
        appendTensor(*data, outputs.front(), O::NCHW, {1, perAnchor, 1, slots}, grid.values);
        return data;
    }
    const bool anchored = family == "v5AB" || family == "v3AB";
    const bool logistic = family == "v3AB";
    // The decoders pair strides (and anchors) with the layer names in sorted order.
    std::vector<std::string> names = outputs;
    std::sort(names.begin(), names.end());
    std::vector<Grid> grids;
    for (std::size_t l = 0; l < names.size(); ++l) {
        const std::uint32_t s = strides.at(l);
        const std::uint32_t a = anchored ? static_cast<std::uint32_t>(anchors.at(l).size()) : 1;
        // The divisions round up so that a partial cell at the edge counts: 300 pixels at stride
        // 32 make 10 rows. Logistic grids start at kAbsent because a raw 0 would pass through the
        // sigmoid as 0.5.
        grids.emplace_back(perAnchor * a, (height + s - 1) / s, (width + s - 1) / s, logistic ? kAbsent : 0.0f);
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& b = objects[i].box;
        const float bw = b[2] - b[0], bh = b[3] - b[1];
        const float cx = (b[0] + b[2]) * 0.5f, cy = (b[1] + b[3]) * 0.5f;
        // Each object in its own layer, so two objects never share a cell.
        const std::size_t l = i % grids.size();
        auto& grid = grids[l];
        const float s = static_cast<float>(strides.at(l));
        // Keeps the cell inside the grid: a centre at 640 with stride 8 would be column 80 of 80,
        // and becomes 79.
        const auto column = std::min(static_cast<std::uint32_t>(cx / s), grid.columns - 1);
        const auto row = std::min(static_cast<std::uint32_t>(cy / s), grid.rows - 1);
        const float col = static_cast<float>(column), rw = static_cast<float>(row);
        float v[5];
        // Example: x from 100 to 180 at stride 8 has its centre at 140, in column 17. The left
        // distance is 17.5 - 12.5 = 5 and the right one 22.5 - 17.5 = 5; decoding gives (17.5 - 5)
        // * 8 = 100 again.
        if (family == "TLBR") {
            // xmin = (column - l + 0.5) s, xmax = (column + r + 0.5) s, in cell units from the centre.
            v[0] = col + 0.5f - b[0] / s;
            v[1] = rw + 0.5f - b[1] / s;
            v[2] = b[2] / s - col - 0.5f;
            v[3] = b[3] / s - rw - 0.5f;
        } else if (family == "R1AF") {
            // cx = (column + x) s, width = e^w s.
            v[0] = cx / s - col;
            v[1] = cy / s - rw;
            v[2] = std::log(bw / s);
            v[3] = std::log(bh / s);
        } else if (family == "v5AB") {
            // cx = (2x - 0.5 + column) s, width = (2w)^2 anchor width.
            const auto& anchor = anchors.at(l).front();
            // For a centre of 140 at stride 8 this is (17.5 - 17 + 0.5) * 0.5 = 0.5, which decodes
            // to (1 - 0.5 + 17) * 8 = 140.
            v[0] = (cx / s - col + 0.5f) * 0.5f;
            v[1] = (cy / s - rw + 0.5f) * 0.5f;
            // Width 80 on an anchor 20 wide gives sqrt(4) * 0.5 = 1, and (2 * 1)^2 * 20 = 80. Only
            // the layer's first anchor is used, which matches the first block of channels written
            // below.
            v[2] = std::sqrt(bw / anchor[0]) * 0.5f;
            v[3] = std::sqrt(bh / anchor[1]) * 0.5f;
        } else if (family == "v3AB") {
            // cx = (column + sigmoid(x)) s, width = e^w anchor width.
            const auto& anchor = anchors.at(l).front();
            // A centre exactly on a cell border has fraction 0; the clamp in logit() keeps the
            // value finite.
            v[0] = logit(cx / s - col);
            v[1] = logit(cy / s - rw);
            v[2] = std::log(bw / anchor[0]);
            v[3] = std::log(bh / anchor[1]);
        } else {
            throw std::runtime_error("Scene oracle: unknown YOLO family " + family);
        }
        // Logistic heads store raw values: logit(0.9) is about 2.2, and the sigmoid brings back
        // 0.9.
        const float present = logistic ? logit(kScore) : kScore;
        // For v5AB objectness is 1 and the class channel alone carries 0.9, so their product stays
        // 0.9.
        v[4] = family == "v5AB" ? 1.0f : present;
        for (int c = 0; c < 5; ++c) grid.at(c, row, column) = v[c];
        grid.at(5 + objects[i].label, row, column) = present;
    }
    for (std::size_t l = 0; l < names.size(); ++l) {
        const auto& grid = grids[l];
        appendTensor(*data, names[l], O::NCHW, {1, grid.channels, grid.rows, grid.columns}, grid.values);
    }
    return data;
}

// Takes dims outermost first and values in the same dense order, stored as FP16 when half is set
// and as FP32 otherwise.
void appendTensor(NNData& data, const std::string& name, TensorInfo::StorageOrder order,
                  const std::vector<std::uint32_t>& dims, const std::vector<float>& values, bool half) {
    TensorInfo info;
    info.name = name;
    info.order = order;
    info.dataType = half ? TensorInfo::DataType::FP16 : TensorInfo::DataType::FP32;
    info.numDimensions = static_cast<std::uint32_t>(dims.size());
    info.dims = dims;
    const std::uint32_t element = half ? 2 : 4;
    info.strides.assign(dims.size(), element);
    // Strides are in bytes and built from the innermost dimension outwards: FP16 dims 1, 85, 20,
    // 20 give 68000, 800, 40, 2.
    for (std::size_t k = dims.size(); k-- > 1;) info.strides[k - 1] = info.strides[k] * dims[k];
    auto bytes = data.emplaceTensor(info);
    // Stops at the end of the values or of the tensor's bytes, whichever comes first.
    for (std::size_t i = 0; i < values.size() && (i + 1) * element <= bytes.size(); ++i) {
        if (half) {
            const std::uint16_t h = NNData::fp32_to_fp16(values[i]);
            std::memcpy(bytes.data() + i * 2, &h, 2);
        } else {
            std::memcpy(bytes.data() + i * 4, &values[i], 4);
        }
    }
}

}  // namespace tavk::emulator
