// The NeuralNetwork node's model sources and camera requests: blob platform rules, model files
// by their names, archives (with and without shaves), and what the camera builds ask for.
#include <gtest/gtest.h>

#include "nnnodes/NNFixtures.hpp"
#include "support/BlobFixtures.hpp"
#include "support/ErrorText.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/NeuralNetwork.hpp"

using namespace tavk;
using namespace nntest;
using test::errorOf;

namespace {

test::Bytes qrnc2Blob(std::uint32_t shaves = 6) {
    auto layout = blobgen::sampleSpec();
    layout.shaves = shaves;
    return blobgen::makeBlob(layout);
}

test::Bytes qrnc3Blob() {
    auto blob = qrnc2Blob();
    std::memcpy(blob.data() + 4, "BLOB", 4);
    return blob;
}

struct Devices {
    ProfileSession qrnc2{"qrnc2-poe"};
    ProfileSession qrnc4{"qrnc4-poe"};
};

// Device sessions are slow to open: one pair, made on first use, serves the tests that need a
// platform, and is closed when the tests end.
std::unique_ptr<Devices> sharedDevices;

Devices& devices() {
    if (!sharedDevices) sharedDevices = std::make_unique<Devices>();
    return *sharedDevices;
}

class CloseDevices : public testing::Environment {
public:
    void TearDown() override { sharedDevices.reset(); }
};

const auto* const closeDevices = testing::AddGlobalTestEnvironment(new CloseDevices);

TEST(NeuralNetworkBlob, PlatformRules) {
    struct Row {
        const char* name;
        std::shared_ptr<Device> device;
        test::Bytes blob;
        std::string error;
    };
    const std::vector<Row> rows{
        {"QRNC2 blob, no device", nullptr, qrnc2Blob(), "no error"},
        {"QRNC3 blob, no device", nullptr, qrnc3Blob(), "no error"},
        {"QRNC2 blob on QRNC2", devices().qrnc2.device, qrnc2Blob(), "no error"},
        {"QRNC2 blob on QRNC4", devices().qrnc4.device, qrnc2Blob(), "Loaded model is for QRNC2, but the device is QRNC4"},
        {"QRNC3 blob on QRNC2", devices().qrnc2.device, qrnc3Blob(), "Loaded model is for QRNC3, but the device is QRNC2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto network = node::NeuralNetwork::create(row.device);
        network->setOtherModelFormat(test::Bytes{1, 2, 3});
        EXPECT_EQ(errorOf([&] { network->setBlob(OpenVINO::Blob(row.blob)); }), row.error);
        const auto& props = network->properties;
        if (row.error == "no error") {
            EXPECT_EQ(props.modelSource, NeuralNetworkProperties::ModelSource::BLOB);
            EXPECT_EQ(props.blobUri, "asset:__blob");
            EXPECT_EQ(props.blobSize, row.blob.size());
            EXPECT_EQ(network->getAssetManager().get("__blob")->getData(), row.blob);
            EXPECT_EQ(network->getAssetManager().get("__blob")->alignment, 64);
        } else {
            // A refused blob changes nothing.
            EXPECT_EQ(props.modelSource, NeuralNetworkProperties::ModelSource::OTHER_MODEL_FORMAT);
            EXPECT_FALSE(props.blobSize);
            EXPECT_FALSE(network->getAssetManager().get("__blob"));
        }
        // The other model's URI stays: modelSource alone tells which one is current.
        EXPECT_EQ(props.modelUri, "asset:__model");
    }
}

TEST(NeuralNetworkModelPath, ChoosesBySuffix) {
    test::TempDir dir;
    const auto base = qrnc2Blob(6);
    std::vector<test::Bytes> patches(16);
    patches[7] = blobgen::bsdiff(base, qrnc2Blob(8));
    patches[3] = blobgen::bsdiff(base, qrnc2Blob(4));
    test::writeFile(dir / "model.superblob", blobgen::makeSuperBlob(base, patches));
    test::writeFile(dir / "model.onnx", test::toBytes("onnx bytes"));
    test::writeFile(dir / "model.blob", base);
    modelArchive(dir.path, "model.tar.gz", "net.blob", base, modelConfig("net.blob", json::array({imageInput(300, 300)})));

    auto network = node::NeuralNetwork::create(nullptr);
    network->setModelPath(dir / "model.superblob");
    EXPECT_EQ(OpenVINO::Blob(network->getAssetManager().get("__blob")->getData()).numShaves, 8u);
    EXPECT_FALSE(network->getNNArchive());

    network->setModelPath(dir / "model.onnx");
    EXPECT_EQ(network->properties.modelSource, NeuralNetworkProperties::ModelSource::OTHER_MODEL_FORMAT);
    EXPECT_EQ(network->properties.modelUri, "asset:__model");
    EXPECT_EQ(network->getAssetManager().get("__model")->getData(), test::toBytes("onnx bytes"));

    network->setModelPath(dir / "model.tar.gz");
    ASSERT_TRUE(network->getNNArchive());
    EXPECT_EQ(network->getNNArchive()->get().getModelType(), model::ModelType::BLOB);
    EXPECT_EQ(network->properties.modelSource, NeuralNetworkProperties::ModelSource::BLOB);
    EXPECT_EQ(network->getAssetManager().get("__blob")->getData(), base);
}

TEST(NeuralNetworkArchive, ShavesAndPlatformFailures) {
    test::TempDir dir;
    const auto base = qrnc2Blob(6);
    std::vector<test::Bytes> patches(16);
    patches[5] = blobgen::bsdiff(base, qrnc2Blob(5));
    const auto inputs = json::array({imageInput(300, 300)});
    const NNArchive blobArchive(modelArchive(dir.path, "b.tar", "net.blob", base, modelConfig("net.blob", inputs)));
    const NNArchive superArchive(modelArchive(dir.path, "s.tar", "net.superblob", blobgen::makeSuperBlob(base, patches),
                                              modelConfig("net.superblob", inputs)));

    auto network = node::NeuralNetwork::create(nullptr);
    EXPECT_EQ(errorOf([&] { network->setNNArchive(blobArchive, 6); }),
              "NNArchive type is not SUPERBLOB. Use setNNArchive(const NNArchive& nnArchive) instead.");
    network->setNNArchive(superArchive, 6);
    EXPECT_EQ(OpenVINO::Blob(network->getAssetManager().get("__blob")->getData()).numShaves, 5u);
    EXPECT_FALSE(network->getNNArchive()) << "the form with shaves keeps no archive";

    // The archive is kept before its blob is checked against the device.
    Pipeline p(devices().qrnc4.device);
    auto onQrnc4 = p.create<node::NeuralNetwork>();
    EXPECT_EQ(errorOf([&] { onQrnc4->setNNArchive(blobArchive); }), "Loaded model is for QRNC2, but the device is QRNC4");
    ASSERT_TRUE(onQrnc4->getNNArchive());
    EXPECT_EQ(onQrnc4->getNNArchive()->get().getModelType(), model::ModelType::BLOB);
}

// What the camera builds ask the camera for, and the archive checks before it.
class NeuralNetworkCameraRequest : public testing::Test {
protected:
    std::shared_ptr<node::NeuralNetwork> networkOn(const std::shared_ptr<Device>& device) {
        pipelines.push_back(std::make_unique<Pipeline>(device));
        auto& p = *pipelines.back();
        camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
        return p.create<node::NeuralNetwork>();
    }
    NNArchive archive(const std::string& modelName, const json& inputs) {
        return NNArchive(modelArchive(dir.path, std::to_string(++count) + ".tar", modelName, test::toBytes("model"),
                                      modelConfig(modelName, inputs)));
    }

    test::TempDir dir;
    int count = 0;
    std::vector<std::unique_ptr<Pipeline>> pipelines;
    std::shared_ptr<node::Camera> camera;
};

TEST_F(NeuralNetworkCameraRequest, ArchiveChecks) {
    const auto one = json::array({imageInput(512, 288)});
    struct Row {
        const char* name;
        std::shared_ptr<Device> device;
        std::string modelName;
        json inputs;
        std::string error;
    };
    const std::vector<Row> rows{
        {"lower-case type", devices().qrnc4.device, "m.dlc", json::array({imageInput(512, 288, {{"tavk_type", "bgr888p"}})}),
         "Unsupported input type: bgr888p"},
        {"two inputs", devices().qrnc4.device, "m.dlc", json::array({imageInput(512, 288), imageInput(64, 64, json::object(), "b")}),
         "Model has multiple inputs, it has to be linked manually"},
        {"DLC on QRNC2", devices().qrnc2.device, "m.dlc", one, "Platform not supported by the neural network model"},
        {"other model on QRNC4", devices().qrnc4.device, "m.onnx", one, "Platform not supported by the neural network model"},
        {"no size", devices().qrnc4.device, "m.dlc",
         json::array({{{"name", "image"}, {"dtype", "float32"}, {"input_type", "image"}, {"shape", {1, 3, 288, 512}},
                       {"preprocessing", json::object()}}}),
         "Input height and width not specified in the model"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto network = networkOn(row.device);
        const auto model = archive(row.modelName, row.inputs);
        EXPECT_EQ(errorOf([&] { network->build(camera, model, 10.0f); }), row.error);
        EXPECT_NO_THROW(network->setNNArchive(model)) << "an archive alone is not checked against the device";
    }
}

TEST_F(NeuralNetworkCameraRequest, RequestsTheModelsInput) {
    auto network = networkOn(devices().qrnc4.device);
    // A capability keeps its rate, resize mode and undistortion; size and type come from the model.
    ImgFrameCapability given;
    given.fps.fixed(12.0f);
    given.resizeMode = ImgResizeMode::LETTERBOX;
    given.enableUndistortion = false;
    given.size.fixed({1, 1});
    network->build(camera, archive("m.dlc", json::array({imageInput(512, 288, {{"tavk_type", "NONE"}})})), given);
    auto request = camera->properties.outputRequests.back();
    ASSERT_TRUE(request.size.value);
    EXPECT_EQ((std::get<std::pair<std::uint32_t, std::uint32_t>>(*request.size.value)), (std::pair<std::uint32_t, std::uint32_t>{512, 288}));
    EXPECT_EQ(request.type, ImgFrame::Type::NONE);
    EXPECT_EQ(static_cast<int>(*request.type), 33);
    EXPECT_EQ(request.fps.value, given.fps.value);
    EXPECT_EQ(request.resizeMode, ImgResizeMode::LETTERBOX);
    EXPECT_EQ(request.enableUndistortion, false);

    // A frame rate and no resize mode on an archive without one asks for CROP, in the
    // platform's default type.
    auto second = networkOn(devices().qrnc4.device);
    second->build(camera, archive("m.dlc", json::array({imageInput(320, 240)})), 5.0f);
    request = camera->properties.outputRequests.back();
    EXPECT_EQ(request.resizeMode, ImgResizeMode::CROP);
    EXPECT_EQ(request.type, ImgFrame::Type::BGR888i);
    ASSERT_TRUE(request.fps.value);
    EXPECT_EQ(std::get<float>(*request.fps.value), 5.0f);
    EXPECT_TRUE(second->input.isConnected());
}

TEST(NeuralNetworkSettings, BackendPropertiesAreReplacedWhole) {
    auto network = node::NeuralNetwork::create(nullptr);
    network->setBackendProperties({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    network->setBackendProperties({{"d", "4"}});
    EXPECT_EQ(network->properties.backendProperties, (std::map<std::string, std::string>{{"d", "4"}}));
    network->setNumInferenceThreads(2);
    network->setModelFromDeviceZoo(DeviceModelZoo{});
    EXPECT_EQ(network->getNumInferenceThreads(), 2);
    EXPECT_TRUE(network->properties.deviceModel);
}

}  // namespace
