// Camera -> NeuralNetwork with an ONNX model made at test time by the onnx package: the device's
// result equals NumPy's on the frame that passthrough carries, within FP16 rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "nnnodes/NNFixtures.hpp"
#include "support/PythonPeer.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/NNDataXtensor.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/NeuralNetwork.hpp"
#include "BuildPaths.hpp"

using namespace tavk;
using namespace nntest;

namespace {

const std::string kPeer = std::string(NNNODES_PEERS_DIR) + "/conv_model.py";

TEST(OnnxNetwork, OutputEqualsNumpyOnThePassthroughFrame) {
    test::TempDir dir;
    const auto model = dir / "conv.onnx";
    test::runPythonPeer(kPeer, {"make", model.string()});

    ProfileSession session("qrnc4-poe");
    Pipeline p(session.device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto network = p.create<node::NeuralNetwork>();
    network->setModelPath(model);
    EXPECT_EQ(network->properties.modelSource, NeuralNetworkProperties::ModelSource::OTHER_MODEL_FORMAT);
    constexpr int kWidth = 64, kHeight = 48;
    camera->requestOutput({kWidth, kHeight}, ImgFrame::Type::BGR888i, ImgResizeMode::CROP, 10.0f)->link(network->input);
    auto outputs = network->out.createOutputQueue(8, false);
    auto frames = network->passthrough.createOutputQueue(8, false);
    p.start();

    std::map<std::int64_t, std::shared_ptr<ImgFrame>> given;
    // Both host queues drop their oldest while the peer runs, so an output whose frame is gone
    // is passed over.
    auto newestGiven = [&] { return given.empty() ? std::int64_t{-1} : given.rbegin()->first; };
    for (int n = 0, outputsSeen = 0; n < 3; ++outputsSeen) {
        ASSERT_LT(outputsSeen, 100) << "no output met its passthrough frame";
        const auto data = next<NNData>(*outputs);
        ASSERT_TRUE(data);
        while (newestGiven() < data->getSequenceNum()) {
            const auto frame = next<ImgFrame>(*frames);
            ASSERT_TRUE(frame);
            given[frame->getSequenceNum()] = frame;
        }
        if (!given.count(data->getSequenceNum())) continue;
        ++n;
        const auto& frame = *given[data->getSequenceNum()];
        ASSERT_TRUE(data->transformation);
        EXPECT_EQ(data->transformation->getSize(), frame.transformation.getSize());

        const auto input = dir / "frame.bin";
        const auto bytes = frame.getData();
        test::writeFile(input, test::Bytes(bytes.begin(), bytes.end()));
        const auto expectedPath = dir / "expected.bin";
        test::runPythonPeer(kPeer, {"expect", input.string(), std::to_string(kWidth), std::to_string(kHeight),
                                    expectedPath.string()});
        const auto raw = test::readFile(expectedPath);
        std::vector<float> expected(raw.size() / 4);
        std::memcpy(expected.data(), raw.data(), expected.size() * 4);

        const auto info = data->getTensorInfo("features");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->dataType, TensorInfo::DataType::FP16);
        EXPECT_EQ(info->order, TensorInfo::StorageOrder::NCHW);
        EXPECT_EQ(info->dims, (std::vector<std::uint32_t>{1, 2, kHeight / 2, kWidth / 2}));
        const xt::xarray<float> got = data->getTensor<float>("features");
        ASSERT_EQ(got.size(), expected.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(got.data()[i] - expected[i]) / (1.0 + std::abs(expected[i])));
        EXPECT_LT(worst, 2e-3) << "worst relative error";
    }
    p.stop();
}

}  // namespace
