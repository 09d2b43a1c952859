// The asset blob: layout, alignment, the 4 GiB limit and all-or-nothing writing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tavk/pipeline/AssetManager.hpp"

using tavk::Asset;
using tavk::AssetManager;
using tavk::AssetsMutable;

namespace {

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill) {
    return std::vector<std::uint8_t>(n, fill);
}

// Returns the text of the exception thrown by f, or an empty string if nothing was thrown.
// Comparing it with a non-empty message therefore also fails when the expected exception is
// missing.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

bool same(const AssetsMutable::AssetInternal& a, std::uint32_t offset, std::uint32_t size, std::uint32_t alignment) {
    return a.offset == offset && a.size == size && a.alignment == alignment;
}

// A fresh directory per instance, deleted with its contents by the destructor. A lazy asset made
// from one of its files can be read only while the TempDir is alive.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavk-assets-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& content) const {
        const auto p = path / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file has its full size when the path is returned.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return p;
    }
    // A sparse file: the size is recorded, no blocks are written.
    std::filesystem::path sparse(const std::string& name, std::uint64_t size) const {
        const auto p = path / name;
        // resize_file needs an existing file, so an empty one is created first.
        std::ofstream(p, std::ios::binary).close();
        std::filesystem::resize_file(p, size);
        return p;
    }
    std::filesystem::path path;
};

}  // namespace

TEST(Assets, LayoutOfThreeAlignedAssets) {
    AssetManager manager("/pipeline/");
    manager.set("b", bytes(5, 0xBB), 64);
    manager.set("a", bytes(3, 0xAA), 1);
    manager.set("c", bytes(1, 0xCC), 4);
    AssetsMutable table;
    std::vector<std::uint8_t> blob;
    // Assets are laid out in key order, not in the order of the set calls. a takes 0 to 3, b is
    // moved up to 64 and ends at 69, c is moved up to 72 and ends at 73. The padding between them
    // is zero bytes.
    EXPECT_EQ(manager.getSerializedSize(0), 73U);
    manager.serialize(table, blob, "/pipeline/");

    std::vector<std::uint8_t> expected = bytes(3, 0xAA);
    expected.resize(64, 0);
    expected.insert(expected.end(), 5, 0xBB);
    expected.resize(72, 0);
    expected.push_back(0xCC);
    EXPECT_EQ(blob, expected);
    ASSERT_EQ(table.map.size(), 3U);
    EXPECT_TRUE(same(table.map.at("/pipeline/a"), 0, 3, 1));
    EXPECT_TRUE(same(table.map.at("/pipeline/b"), 64, 5, 64));
    EXPECT_TRUE(same(table.map.at("/pipeline/c"), 72, 1, 4));
}

TEST(Assets, AlignmentAfterExistingBytesAndTwoManagers) {
    AssetManager pipelineAssets("/pipeline/");
    pipelineAssets.set("x", bytes(2, 1), 16);
    AssetManager nodeAssets;
    nodeAssets.set("m", bytes(3, 2), 1);
    nodeAssets.set("n", bytes(1, 3), 1);
    AssetsMutable table;
    // Offsets count from the start of the blob, including bytes already there. After these 10
    // bytes, alignment 16 puts x at 16 to 18; m then follows at 18 to 21 and n at 21 to 22.
    std::vector<std::uint8_t> blob(10, 0xEE);
    pipelineAssets.serialize(table, blob);  // empty prefix: the root path
    nodeAssets.serialize(table, blob, "/node/2/");
    EXPECT_TRUE(same(table.map.at("/pipeline/x"), 16, 2, 16));
    EXPECT_TRUE(same(table.map.at("/node/2/m"), 18, 3, 1));  // packed without gaps
    EXPECT_TRUE(same(table.map.at("/node/2/n"), 21, 1, 1));
    EXPECT_EQ(blob.size(), 22U);
}

TEST(Assets, FailuresLeaveBlobAndTableUnchanged) {
    TempDir dir;
    const auto growing = dir.file("model.bin", bytes(100, 7));
    struct Case {
        const char* name;
        std::function<void(AssetManager&)> prepare;
        std::string error;
    };
    // The huge file is 16 bytes short of 4 GiB and would fit alone. Behind the 10 existing bytes
    // and the 32 of asset a it would end at 4294967322, past 4294967296, so it is the running
    // total that must be checked. The sparse files keep these cases cheap on disk.
    const std::vector<Case> cases = {
        {"zero alignment", [](AssetManager& m) { m.set("z", bytes(4, 1), 0); }, "Asset alignment cannot be zero"},
        {"file grew after registration",
         [&](AssetManager& m) {
             // Registered at 100 bytes and then grown to 101, so the recorded size no longer
             // matches when serialize reads the file.
             m.setLazy("lazy", growing, 8);
             std::ofstream(growing, std::ios::binary | std::ios::app).put('x');
         },
         "Asset at path " + growing.string() + " changed while serializing."},
        {"over 4 GiB in total", [&](AssetManager& m) { m.setLazy("huge", dir.sparse("huge.bin", 0xFFFFFFF0ULL), 1); },
         "Asset storage cannot exceed 4 GiB"},
        {"single asset over 4 GiB",
         [&](AssetManager& m) { m.setLazy("huger", dir.sparse("huger.bin", 0x100000000ULL), 1); },
         "Asset storage cannot exceed 4 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AssetManager manager;
        manager.set("a", bytes(32, 9), 1);  // written first (keys in order), then rolled back
        c.prepare(manager);
        AssetsMutable table;
        table.set("/earlier", 0, 10, 1);
        table.set("/p/a", 2, 4, 2);  // replaced by the failing call, so put back
        std::vector<std::uint8_t> blob(10, 0x55);
        EXPECT_EQ(messageOf([&] { manager.serialize(table, blob, "/p/"); }), c.error);
        // Checks length and content: neither padding nor part of asset a may remain behind the
        // original 10 bytes.
        EXPECT_EQ(blob, bytes(10, 0x55));
        ASSERT_EQ(table.map.size(), 2U);
        EXPECT_TRUE(same(table.map.at("/earlier"), 0, 10, 1));
        EXPECT_TRUE(same(table.map.at("/p/a"), 2, 4, 2));
    }
}

TEST(Assets, LazyFileIsStreamedAndLoadedOnDemand) {
    TempDir dir;
    const auto path = dir.file("net.blob", bytes(3000, 0x42));
    AssetManager manager;
    const auto asset = manager.setLazy("net", path, 64);
    EXPECT_EQ(asset->getSize(), 3000U);
    AssetsMutable table;
    // One byte already in the blob makes the alignment visible: the asset starts at 64 instead of
    // 0.
    std::vector<std::uint8_t> blob(1, 0);
    manager.serialize(table, blob, "/node/1/");
    EXPECT_TRUE(same(table.map.at("/node/1/net"), 64, 3000, 64));
    EXPECT_TRUE(std::equal(blob.begin() + 64, blob.end(), bytes(3000, 0x42).begin()));
    EXPECT_EQ(asset->getData(), bytes(3000, 0x42));

    const auto shrinking = dir.file("short.bin", bytes(10, 1));
    const auto lazy = manager.setLazy("short", shrinking, 1);
    // The file goes from 10 to 11 bytes after registration, and getData refuses it instead of
    // returning data of another size.
    std::filesystem::resize_file(shrinking, 11);
    EXPECT_EQ(messageOf([&] { lazy->getData(); }),
              "Cannot load asset, file at path " + shrinking.string() + " has changed size.");
    // A missing file is reported at registration, without waiting for the first read.
    EXPECT_EQ(messageOf([&] { manager.setLazy("gone", dir.path / "missing.bin"); }),
              "Cannot load asset, file at path " + (dir.path / "missing.bin").string() + " doesn't exist.");
}

TEST(Assets, ManagerKeysReplacementAndExisting) {
    AssetManager manager("/pipeline/");
    const auto first = manager.set("x", bytes(2, 1), 1);
    manager.set("x", bytes(3, 2), 1);
    EXPECT_EQ(first->getData(), bytes(2, 1));  // the old holder keeps the old bytes
    EXPECT_EQ(manager.get("x")->getData(), bytes(3, 2));
    // get accepts the key relative to the manager's root or with that root in front. A key under
    // another root gives null.
    EXPECT_EQ(manager.get("/pipeline/x")->getData(), bytes(3, 2));
    EXPECT_EQ(manager.get("/node/3/x"), nullptr);
    // Unlike get, remove takes the relative key only, so this call removes nothing and the size
    // stays 1.
    manager.remove("/pipeline/x");
    EXPECT_EQ(manager.size(), 1U);
    manager.remove("x");
    EXPECT_EQ(manager.size(), 0U);

    auto a = std::make_shared<Asset>("a");
    auto b = std::make_shared<Asset>("b");
    manager.set("b", bytes(1, 0), 1);
    // addExisting works through the list in order and does not roll back: a is in the manager by
    // the time b is found to be a duplicate, and it stays there.
    EXPECT_EQ(messageOf([&] { manager.addExisting({a, b}); }), "An Asset with the key: b already exists.");
    EXPECT_EQ(manager.get("a"), a);
    EXPECT_EQ(Asset("net").getRelativeUri(), "asset:net");
}
