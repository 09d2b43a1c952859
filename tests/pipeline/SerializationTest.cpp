// What a device receives besides its schema: the asset table and storage; asset URIs; the JSON
// export of a pipeline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <thread>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/platform/Platform.hpp"

using tavk::Pipeline;
using tavk::SerializationType;

namespace {

// Has no ports: these tests need a node for its id and its asset manager.
class HostNode : public tavk::node::ThreadedHostNode {
public:
    const char* getName() const override { return "HostNode"; }
    void run() override {}
};

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value) {
    // The parentheses select the constructor that repeats a value: bytes(3, 5) is 5, 5, 5. Braces
    // would ask for a list of elements.
    return std::vector<std::uint8_t>(count, value);
}

}  // namespace

TEST(PipelineSerialize, EmptyPipelineHasNoAssets) {
    Pipeline p;
    tavk::PipelineSchema schema;
    tavk::Assets assets;
    // Starts with content to show that serializing replaces the storage and does not append to it.
    std::vector<std::uint8_t> storage{1, 2, 3};
    p.impl()->serialize(schema, assets, storage, SerializationType::LIBNOP_BYTES);
    EXPECT_TRUE(assets.map.empty());
    EXPECT_TRUE(storage.empty());
}

TEST(PipelineSerialize, AssetsAreAlignedAndPrefixed) {
    Pipeline p;
    auto node = p.create<HostNode>();
    p.getAssetManager().set("small", bytes(10, 0xAA), 1);
    node->getAssetManager().set("model", bytes(5, 0xBB), 64);
    node->getAssetManager().set("tail", bytes(3, 0xCC), 1);

    tavk::PipelineSchema schema;
    tavk::Assets assets;
    std::vector<std::uint8_t> storage;
    p.impl()->serialize(schema, assets, storage, SerializationType::LIBNOP_BYTES);
    const auto prefix = "/node/" + std::to_string(node->id) + "/";
    // The pipeline's own assets are laid out before those of its nodes, so "small" fills bytes 0
    // to 9.
    EXPECT_EQ(assets.map.at("/pipeline/small").offset, 0u);
    EXPECT_EQ(assets.map.at(prefix + "model").offset, 64u);  // next multiple of 64 after 10 bytes
    EXPECT_EQ(assets.map.at(prefix + "model").alignment, 64u);
    EXPECT_EQ(assets.map.at(prefix + "tail").offset, 69u);   // alignment 1 follows directly
    // Model covers 64 to 68 and tail 69 to 71, which makes 72 bytes with nothing added at the end.
    ASSERT_EQ(storage.size(), 72u);
    EXPECT_EQ(storage[9], 0xAA);
    // First byte of the gap between the assets, which is filled with zeros up to 63.
    EXPECT_EQ(storage[10], 0x00);
    EXPECT_EQ(storage[64], 0xBB);
    EXPECT_EQ(storage[71], 0xCC);
}

TEST(PipelineSerialize, FailureLeavesAllOutputsUnchanged) {
    Pipeline p;
    auto node = p.create<HostNode>();
    const auto dir = tavk::platform::getTempPath();
    const auto file = dir / "lazy.bin";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is registered.
    std::ofstream(file) << "0123456789";
    node->getAssetManager().setLazy("lazy", file);
    // Removed after registration, so the failure arises when serialize reads the content and not
    // when the asset is set.
    std::filesystem::remove(file);

    tavk::PipelineSchema schema;
    // Each output gets a recognizable old value. Results may be handed over only once everything
    // has succeeded, otherwise one of the three checks below sees a change.
    schema.bridges.emplace_back(7, 8);
    tavk::Assets assets;
    assets.map["old"] = {};
    std::vector<std::uint8_t> storage{42};
    EXPECT_THROW(p.impl()->serialize(schema, assets, storage, SerializationType::LIBNOP_BYTES), std::runtime_error);
    EXPECT_EQ(schema.bridges.size(), 1u);
    EXPECT_EQ(assets.map.count("old"), 1u);
    EXPECT_EQ(storage, std::vector<std::uint8_t>{42});
    std::filesystem::remove_all(dir);
}

// A cleared storage is written in place (the same bytes as into a new vector); a failure hands
// it back empty.
TEST(PipelineSerialize, ClearedStorageIsReusedAndEmptyAfterFailure) {
    Pipeline p;
    auto node = p.create<HostNode>();
    node->getAssetManager().set("model", bytes(300, 0x5A), 64);
    p.getAssetManager().set("small", bytes(7, 0x11), 1);

    tavk::PipelineSchema schema;
    tavk::Assets assets;
    std::vector<std::uint8_t> fresh;
    p.impl()->serialize(schema, assets, fresh, SerializationType::LIBNOP_BYTES);

    // Gives the vector a capacity of 4096 and leaves 0xEE in its memory. The result needs 364
    // bytes (7 for small, a gap up to 64, then 300), so no reallocation is called for.
    std::vector<std::uint8_t> reused(4096, 0xEE);
    reused.clear();
    const auto* buffer = reused.data();
    tavk::Assets reusedAssets;
    p.impl()->serialize(schema, reusedAssets, reused, SerializationType::LIBNOP_BYTES);
    // Also proves that the gap from 7 to 63 is zeroed explicitly, as old 0xEE bytes would differ
    // from the fresh vector.
    EXPECT_EQ(reused, fresh);
    EXPECT_EQ(reused.data(), buffer);
    EXPECT_EQ(nlohmann::json(reusedAssets), nlohmann::json(assets));

    const auto dir = tavk::platform::getTempPath();
    const auto file = dir / "gone.bin";
    std::ofstream(file) << "0123456789";
    // The key follows "model" both in order of insertion and in alphabetical order.
    node->getAssetManager().setLazy("zz-gone", file);
    std::filesystem::remove(file);
    reused.clear();
    EXPECT_THROW(p.impl()->serialize(schema, reusedAssets, reused, SerializationType::LIBNOP_BYTES),
                 std::runtime_error);
    EXPECT_TRUE(reused.empty());
    // The table from the earlier successful call survives the failed one, although the storage is
    // handed back empty.
    EXPECT_EQ(nlohmann::json(reusedAssets), nlohmann::json(assets));
    std::filesystem::remove_all(dir);
}

TEST(PipelineResources, UrisResolveAgainstTheirBase) {
    Pipeline p;
    auto node = p.create<HostNode>();
    node->getAssetManager().set("model", bytes(4, 7));
    p.getAssetManager().set("shared", bytes(2, 9));
    const auto absolute = "asset:/node/" + std::to_string(node->id) + "/model";

    // A relative key is completed with the owner's prefix: the node reads /node/<id>/model, and
    // the pipeline further down reads /pipeline/shared. A key with a leading slash is taken as it
    // is, from either side.
    EXPECT_EQ(node->loadResource("asset:model"), bytes(4, 7));
    EXPECT_EQ(p.impl()->loadResource(absolute), bytes(4, 7));
    EXPECT_EQ(node->loadResource(absolute), bytes(4, 7));
    EXPECT_EQ(p.impl()->loadResource("asset:shared"), bytes(2, 9));

    try {
        // Only the scheme matters here: no handler is known for it, so the call is refused with
        // the whole URI in the message.
        p.impl()->loadResource("file:/etc/passwd");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No handler specified for following (file:/etc/passwd) URI");
    }

    // Moving hands out the bytes and removes the entry, so the same call fails the second time.
    // The message then names the completed key, not the URI that was passed.
    EXPECT_EQ(node->moveResource("asset:model"), bytes(4, 7));
    try {
        node->moveResource("asset:model");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "No asset with key (/node/" + std::to_string(node->id) + "/model) found");
    }
}

TEST(PipelineResources, TakingAssetsWhileSerializingIsSafe) {
    Pipeline p;
    auto node = p.create<HostNode>();
    for (int i = 0; i < 200; ++i) node->getAssetManager().set("a" + std::to_string(i), bytes(1000, 1));
    // Takes the 200 assets one by one while the main thread serializes. An exception leaving this
    // function would end the process.
    std::thread taker([&] {
        for (int i = 0; i < 200; ++i) node->moveResource("asset:a" + std::to_string(i));
    });
    for (int round = 0; round < 50; ++round) {
        tavk::PipelineSchema schema;
        tavk::Assets assets;
        std::vector<std::uint8_t> storage;
        p.impl()->serialize(schema, assets, storage, SerializationType::LIBNOP_BYTES);
        // A round may see any number of the assets, so no fixed size can be expected. What must
        // hold is that table and storage describe the same set: the storage ends where the
        // furthest entry ends, or is empty if there is none.
        std::size_t expected = 0;
        for (const auto& [key, entry] : assets.map) expected = std::max<std::size_t>(expected, entry.offset + entry.size);
        // Not fatal on purpose of the join below: returning early would destroy a running thread
        // object, which terminates the process.
        EXPECT_EQ(storage.size(), expected);
    }
    taker.join();
    EXPECT_EQ(node->getAssetManager().size(), 0u);
}

TEST(PipelineSerialize, JsonExportOfHostOnlyPipeline) {
    Pipeline p;
    auto node = p.create<HostNode>();
    node->getAssetManager().set("blob", bytes(3, 5), 1);
    const auto plain = p.impl()->serializeToJson(false);
    // The export describes the device part, so the host node is absent even though the pipeline
    // holds one.
    EXPECT_TRUE(plain.at("pipeline").at("nodes").empty());
    EXPECT_TRUE(plain.at("pipeline").at("connections").empty());
    EXPECT_FALSE(plain.contains("assets"));
    const auto withAssets = p.impl()->serializeToJson(true);
    // Assets are collected from host nodes as well: the blob is exported although its node is not
    // listed.
    EXPECT_EQ(withAssets.at("assets").at("map").size(), 1u);
    // The storage is written as an array of numbers, one for each byte.
    EXPECT_EQ(withAssets.at("assetStorage"), nlohmann::json::array({5, 5, 5}));
}
