// Building parser nodes from model-hub descriptions, against the hub stand-in on 127.0.0.1: the
// node fetches the NN archive through the model-zoo client and reads its head.
#include <gtest/gtest.h>

#include "ParserFixtures.hpp"
#include "modelzoo/ZooFixture.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/SegmentationParser.hpp"
#include "tavk/pipeline/node/beta/ClassificationParser.hpp"
#include "tavk/pipeline/node/beta/EmbeddingsParser.hpp"

namespace tavk {
namespace {

class ParserHub : public test::ZooTest {
protected:
    void SetUp() override {
        ZooTest::SetUp();
        savedCache = modelzoo::getDefaultCachePath();
        modelzoo::setDefaultCachePath(cache());  // the parsers use the default cache folder
    }
    void TearDown() override {
        modelzoo::setDefaultCachePath(savedCache);
        ZooTest::TearDown();
    }
    std::string archiveBytes(const nlohmann::json& heads) {
        return test::slurp(parsertest::writeArchive(dir.path, "made.tar", parsertest::configWith(heads)));
    }
    std::filesystem::path savedCache;
};

TEST_F(ParserHub, ModelDescriptionFetchesTheArchiveAndBuildsTheNode) {
    hub.model("team/classifier", "h1", {"classifier.tar"});
    hub.file("classifier.tar", archiveBytes(nlohmann::json::array(
                                   {{{"parser", "ClassificationParser"}, {"outputs", nlohmann::json::array({"logits"})},
                                     {"metadata", {{"classes", nlohmann::json::array({"cat", "dog"})}, {"is_softmax", true}}}}})));
    Pipeline p;  // no device: the description names its platform
    auto source = p.create<beta::node::EmbeddingsParser>();
    auto parser = p.create<beta::node::ClassificationParser>();
    EXPECT_EQ(parser->build(source->out, ParserModel(test::describe("team/classifier", "QRNC4"))), parser);
    EXPECT_EQ(parser->getClasses(), (std::vector<std::string>{"cat", "dog"}));
    EXPECT_TRUE(parser->getSoftmax());
    EXPECT_EQ(parser->getOutputLayerName(), "logits");
    EXPECT_TRUE(parser->input.isConnected());
    EXPECT_EQ(hub.downloads("classifier.tar"), 1u);
    const auto sent = hub.queryRequests();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().target.find("platform=QRNC4"), std::string::npos);
}

TEST_F(ParserHub, ModelThatIsNotAnArchiveIsRefused) {
    hub.model("team/blob", "h1", {"net.blob"});
    hub.file("net.blob", "not an archive");
    Pipeline p;
    auto source = p.create<beta::node::EmbeddingsParser>();
    auto parser = p.create<beta::node::ClassificationParser>();
    try {
        parser->build(source->out, ParserModel(test::describe("team/blob", "QRNC3")));
        FAIL() << "a blob is not an NN archive";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Model from zoo must be an NNArchive to use the build function");
    }
    EXPECT_FALSE(parser->input.isConnected());

    // Without a platform the segmentation parser asks its own device, and has none.
    auto segmentation = p.create<node::SegmentationParser>();
    try {
        segmentation->build(source->out, ParserModel(std::string("team/blob")));
        FAIL() << "no device to name the platform";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Device is not set.");
    }
    EXPECT_EQ(hub.downloads("net.blob"), 1u);  // only the first build fetched
}

}  // namespace
}  // namespace tavk
