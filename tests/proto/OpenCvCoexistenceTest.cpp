// The library's schema files and OpenCV's dnn module (which registers protobuf files of its own
// with the same protobuf runtime) load into one process, and both work.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include "proto/ProtoSamples.hpp"

namespace {

TEST(ProtoCoexistence, LoadsNextToOpenCvDnn) {
    // A one-layer Caffe network: its text definition is parsed by OpenCV's own protobuf messages.
    const std::string prototxt =
        "name: \"tiny\"\ninput: \"data\"\ninput_dim: 1\ninput_dim: 1\ninput_dim: 2\ninput_dim: 2\n"
        "layer { name: \"relu\" type: \"ReLU\" bottom: \"data\" top: \"out\" }\n";
    auto net = cv::dnn::readNetFromCaffe(prototxt.data(), prototxt.size());
    cv::Mat input(std::vector<int>{1, 1, 2, 2}, CV_32F);
    input.setTo(-1.0f);
    input.ptr<float>()[1] = 2.0f;
    net.setInput(input);
    const cv::Mat out = net.forward();
    EXPECT_EQ(out.ptr<float>()[1], 2.0f);
    EXPECT_EQ(out.ptr<float>()[0], 0.0f);

    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    EXPECT_NE(pool->FindFileByName("opencv-caffe.proto"), nullptr);
    tavk::ImgFrame back;
    back.deserializeProto(tavk::test::sampleImgFrame().serializeProto());
    EXPECT_EQ(back.sequenceNum, 101);
    EXPECT_NE(pool->FindFileByName("common.proto"), nullptr);
}

}  // namespace
