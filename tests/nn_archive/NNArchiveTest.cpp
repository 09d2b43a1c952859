// NN archives made by Debian tar, gzip and xz: which containers open under each compression
// option and in each form (path, bytes, callbacks), the model kinds, input sizes and heads.

#include "tavk/nn_archive/NNArchive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "ArchiveFixtures.hpp"
#include "ConfigDocuments.hpp"
#include "support/BlobFixtures.hpp"
#include "support/ErrorText.hpp"
#include "tavk/capabilities/ImgFrameCapability.hpp"

using nlohmann::json;
using tavk::NNArchive;
using tavk::NNArchiveEntry;
using tavk::NNArchiveVersionedConfig;
using tavk::Platform;
using tavk::model::ModelType;
using Compression = tavk::NNArchiveEntry::Compression;
namespace v1 = tavk::nn_archive::v1;
namespace fs = std::filesystem;
using namespace nnarchive_test;
using tavk::test::errorOf;

namespace {

Bytes configBytes(const json& doc) {
    return toBytes(doc.dump());
}

/// An archive holding config.json and the model under `modelPath`, packed by Debian tar.
fs::path makeModelArchive(const TempDir& dir, const std::string& fileName, Container container, const json& config,
                          const std::vector<Member>& models) {
    // The configuration goes in first and the models follow. An empty models list gives an archive
    // whose configuration names a model that is not there, which the nested archive case uses.
    std::vector<Member> members = {{"config.json", configBytes(config)}};
    members.insert(members.end(), models.begin(), models.end());
    const auto archive = dir / fileName;
    makeArchive(archive, container, members, dir.path);
    return archive;
}

/// Callbacks that deliver `data` in small chunks, as a caller streaming an archive would.
struct CallbackSource {
    // Owns the bytes and the read position that the callbacks share. The callbacks keep a pointer
    // to this object, so it must stay alive and must not move while they can still be called.
    explicit CallbackSource(Bytes bytes) : data(std::move(bytes)) {}
    Bytes data;
    std::int64_t position = 0;

    NNArchiveVersionedConfig open(Compression compression) {
        return NNArchiveVersionedConfig(
            [this] {
                // Going back to the start lets the same source be opened more than once. The
                // result 0 reports success.
                position = 0;
                return 0;
            },
            [this] {
                // A source of 2500 bytes gives chunks of 1000, 1000 and 500, and after that empty
                // ones, because n is then 0. The position never passes the end, so n cannot become
                // negative.
                const auto n = std::min<std::int64_t>(1000, static_cast<std::int64_t>(data.size()) - position);
                auto chunk = std::make_shared<Bytes>(data.begin() + position, data.begin() + position + n);
                position += n;
                return chunk;
            },
            [this](std::int64_t offset, NNArchiveEntry::Seek origin) {
                // The offset counts from the start, from the current position or from the end.
                // With 2500 bytes, an offset of -10 from the end leads to 2490.
                const std::int64_t base = origin == NNArchiveEntry::Seek::SET   ? 0
                                          : origin == NNArchiveEntry::Seek::CUR ? position
                                                                                : std::int64_t(data.size());
                // The clamp keeps the position between 0 and the size, which the read and skip
                // callbacks need for their arithmetic. The returned value is the position reached,
                // counted from the start.
                position = std::clamp<std::int64_t>(base + offset, 0, std::int64_t(data.size()));
                return position;
            },
            [this](std::int64_t count) {
                // Returns how far it really moved: at position 2400 of 2500, a request for 1000
                // skips 100.
                const auto n = std::min<std::int64_t>(count, std::int64_t(data.size()) - position);
                position += n;
                return n;
            },
            [] { return 0; }, compression);
    }
};

const char* name(Compression c) {
    // There is no default branch, so a compiler that checks switches can point out an enumerator
    // added later. The return after the switch covers values outside the list.
    switch (c) {
        case Compression::AUTO:
            return "AUTO";
        case Compression::RAW_FS:
            return "RAW_FS";
        case Compression::TAR:
            return "TAR";
        case Compression::TAR_GZ:
            return "TAR_GZ";
        case Compression::TAR_XZ:
            return "TAR_XZ";
    }
    return "?";
}

}  // namespace

// Containers x compression options x forms: which open, and the exact error of those that fail.
TEST(NNArchive, ContainerCompressionAndFormTable) {
    // Three containers under five compression options make 15 rows, and each row opens the same
    // archive as a path, as bytes and through callbacks. A format mismatch and a RAW_FS read fail
    // in different ways, so the expected texts are kept for each form.
    TempDir dir;
    const json config = sampleConfig("model.bin");
    const Bytes model = toBytes("model bytes");
    std::map<Container, fs::path> archives;
    for (const auto container : {Container::TAR, Container::TAR_GZ, Container::TAR_XZ}) {
        // The file name says nothing: the container is told from the content.
        archives[container] = makeModelArchive(dir, std::string("archive-") + containerName(container) + ".bin",
                                               container, config, {{"model.bin", model}});
    }
    // The text errorOf gives when nothing is thrown, so success and failure can share one
    // comparison.
    const std::string OPENED = "no error";
    // RAW_FS takes the archive's own bytes for a JSON document, and parsing them fails. This is
    // just the start of the message, since the rest depends on the bytes.
    const std::string NOT_JSON = "[json.exception.parse_error.101]";
    struct Expected {
        std::string path, bytes, callbacks;
    };
    // The path form names the file, while the other two have no name to give and use fixed texts.
    // The path is passed in because it lies in a temporary folder and differs between runs.
    auto refused = [&](const fs::path& p) {
        return Expected{"Error when decompressing " + p.string() + ".", "Error when decompressing archive from memory.",
                        "Couldn't open the archive. Did you provide the correct binary data to the read callback? Did "
                        "your open callback return 0?"};
    };
    const Expected ok{OPENED, OPENED, OPENED};
    // With callbacks, RAW_FS is refused by its own message and not by a parse error, so the third
    // text differs from the first two.
    const Expected raw{NOT_JSON, NOT_JSON, "RAW_FS with callbacks NOT IMPLEMENTED YET for NNArchiveVersionedConfig"};
    const std::map<std::pair<Container, Compression>, Expected> table = {
        {{Container::TAR, Compression::AUTO}, ok},
        {{Container::TAR, Compression::TAR}, ok},
        // A compression filter also passes uncompressed data through.
        {{Container::TAR, Compression::TAR_GZ}, ok},
        {{Container::TAR, Compression::TAR_XZ}, ok},
        {{Container::TAR, Compression::RAW_FS}, raw},
        {{Container::TAR_GZ, Compression::AUTO}, ok},
        {{Container::TAR_GZ, Compression::TAR}, refused(archives[Container::TAR_GZ])},
        {{Container::TAR_GZ, Compression::TAR_GZ}, ok},
        {{Container::TAR_GZ, Compression::TAR_XZ}, refused(archives[Container::TAR_GZ])},
        {{Container::TAR_GZ, Compression::RAW_FS}, raw},
        {{Container::TAR_XZ, Compression::AUTO}, ok},
        {{Container::TAR_XZ, Compression::TAR}, refused(archives[Container::TAR_XZ])},
        {{Container::TAR_XZ, Compression::TAR_GZ}, refused(archives[Container::TAR_XZ])},
        {{Container::TAR_XZ, Compression::TAR_XZ}, ok},
        {{Container::TAR_XZ, Compression::RAW_FS}, raw},
    };
    for (const auto& [key, expected] : table) {
        const Container container = key.first;
        const Compression compression = key.second;  // not a binding: the lambdas below use it
        SCOPED_TRACE(std::string(containerName(container)) + " with " + name(compression));
        const auto& path = archives[container];
        const Bytes bytes = readFile(path);

        const auto pathError = errorOf([&] {
            // Opening a path as NNArchive loads the model as well as the configuration. The two
            // forms below read the configuration alone, so they check the model path it names and
            // not the model's bytes.
            const NNArchive archive(path, {compression});
            EXPECT_EQ(archive.getOtherModelFormat(), model);
            EXPECT_EQ(archive.getConfig<v1::Config>().model.metadata.name, "sample-net");
        });
        // The error is cut to the length of the expected text, so that text needs to be just the
        // start: for NOT_JSON the first 32 characters count. The full error is printed when the
        // comparison fails.
        EXPECT_EQ(pathError.substr(0, expected.path.size()), expected.path) << pathError;
        const auto bytesError = errorOf([&] {
            EXPECT_EQ(NNArchiveVersionedConfig(bytes, compression).getConfig<v1::Config>().model.metadata.path,
                      "model.bin");
        });
        EXPECT_EQ(bytesError.substr(0, expected.bytes.size()), expected.bytes) << bytesError;
        // A new source for each row starts at position 0, so one row's reading cannot affect the
        // next.
        CallbackSource source(bytes);
        const auto callbackError = errorOf(
            [&] { EXPECT_EQ(source.open(compression).getConfig<v1::Config>().model.metadata.path, "model.bin"); });
        EXPECT_EQ(callbackError.substr(0, expected.callbacks.size()), expected.callbacks) << callbackError;
    }
}

TEST(NNArchive, ConfigurationFileAndRawFsPaths) {
    TempDir dir;
    const auto configFile = dir / "config.json";
    writeFile(configFile, configBytes(sampleConfig("model.bin")));
    // AUTO reads a ".json" path as the document itself; RAW_FS reads any path that way.
    EXPECT_EQ(NNArchiveVersionedConfig(configFile).getConfig<v1::Config>().model.metadata.name, "sample-net");
    // The same document under a name without ".json" shows that the name matters to AUTO and not
    // to RAW_FS.
    const auto otherName = dir / "config.txt";
    writeFile(otherName, configBytes(sampleConfig("model.bin")));
    EXPECT_EQ(NNArchiveVersionedConfig(otherName, Compression::RAW_FS).getConfig<v1::Config>().model.metadata.path,
              "model.bin");
    // The configuration can be read on its own: no model called x.dlc exists here, and it is not
    // looked for.
    EXPECT_EQ(NNArchiveVersionedConfig(configBytes(sampleConfig("x.dlc")), Compression::RAW_FS)
                  .getConfig<v1::Config>()
                  .model.metadata.path,
              "x.dlc");
    // A text file is not an archive: the ".json" name is not enough for AUTO without it.
    EXPECT_EQ(errorOf([&] { NNArchiveVersionedConfig(otherName, Compression::AUTO); }),
              "Error when decompressing " + otherName.string() + ".");

    // As an NN archive the configuration comes from the file, but the model is then looked for
    // in the same file opened as an archive, which a JSON document is not.
    const auto autoError = errorOf([&] { NNArchive{configFile}; });
    EXPECT_EQ(autoError, "Error when decompressing " + configFile.string() + ".");
    // RAW_FS has no archive reader at all: the model cannot be loaded.
    const auto rawError = errorOf([&] { NNArchive(configFile, {Compression::RAW_FS}); });
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    EXPECT_EQ(rawError.rfind("Internal error occurred. Please report.", 0), 0u) << rawError;
    // A missing file under RAW_FS names the file.
    EXPECT_EQ(errorOf([&] { NNArchiveVersionedConfig(dir / "none.json", Compression::RAW_FS); }),
              "Couldn't open " + (dir / "none.json").string() + " for reading.");
}

// Checks that the kind follows from the model's file name and that the model is then found under
// the getter for that kind and no other.
TEST(NNArchive, ModelKinds) {
    TempDir dir;
    const Bytes blob = blobgen::makeBlob(blobgen::sampleSpec());
    // The tag stands in bytes 4 to 7 and the remaining bytes are filler. This is enough for the
    // archive to open and to report QRNC3, while the sample blob without the tag reports QRNC2.
    Bytes taggedBlob(64, 0x11);
    std::copy_n("BLOB", 4, taggedBlob.begin() + 4);
    const Bytes superblob = blobgen::makeSuperBlob(blob, {});
    const Bytes other = toBytes("raw network");
    struct Case {
        const char* name;
        std::string modelPath;
        Bytes bytes;
        ModelType type;
        std::vector<Platform> platforms;
    };
    // The kind depends on the ending in exact letter case: the same valid blob under MODEL.BLOB
    // counts as OTHER, is kept as raw bytes and names no platforms. A DLC model is not parsed
    // either, since plain text is accepted for it.
    const std::vector<Case> cases = {
        {"blob", "model.blob", blob, ModelType::BLOB, {Platform::QRNC2}},
        {"BLOB-tagged blob", "net/model.blob", taggedBlob, ModelType::BLOB, {Platform::QRNC3}},
        {"superblob", "model.superblob", superblob, ModelType::SUPERBLOB, {Platform::QRNC2}},
        {"dlc", "model.dlc", other, ModelType::DLC, {Platform::QRNC4}},
        {"blob name in capitals", "MODEL.BLOB", blob, ModelType::OTHER, {}},
        {"empty other model", "weights.onnx", {}, ModelType::OTHER, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the vector is the case's index, which gives the archives
        // names from a-0 to a-5. This needs c to be a reference to the element; a copy would have
        // an unrelated address.
        const auto path = makeModelArchive(dir, std::string("a-") + std::to_string(&c - cases.data()) + ".tar.xz",
                                           Container::TAR_XZ, sampleConfig(c.modelPath), {{c.modelPath, c.bytes}});
        const NNArchive archive(path);
        EXPECT_EQ(archive.getModelType(), c.type);
        EXPECT_EQ(archive.getSupportedPlatforms(), c.platforms);
        EXPECT_EQ(archive.getBlob().has_value(), c.type == ModelType::BLOB);
        EXPECT_EQ(archive.getSuperBlob().has_value(), c.type == ModelType::SUPERBLOB);
        const bool raw = c.type == ModelType::DLC || c.type == ModelType::OTHER;
        // DLC and OTHER models share this getter. Its result is checked for presence and not for
        // content, because the empty model must come back as a value with zero bytes and not as no
        // value.
        ASSERT_EQ(archive.getOtherModelFormat().has_value(), raw);
        if (raw) {
            EXPECT_EQ(*archive.getOtherModelFormat(), c.bytes);
        }
        if (c.type == ModelType::BLOB) {
            EXPECT_EQ(archive.getBlob()->data, c.bytes);
        }
        // Copies share the configuration and the model.
        const NNArchive copy = archive;
        // The addresses are compared, not the contents: a copy must refer to the very same
        // configuration object.
        EXPECT_EQ(&copy.getVersionedConfig(), &archive.getVersionedConfig());
    }
}

TEST(NNArchive, OpeningErrors) {
    TempDir dir;
    const Bytes model = toBytes("m");
    // The file is made when the case runs, and the expected text is built from the resulting path,
    // because many of the messages contain it.
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        std::function<std::string(const fs::path&)> expected;
    };
    // A missing file is told apart from one that is there but cannot be read as an archive, such
    // as a directory. The nested case stores no inner archive at all, yet gets the message about
    // nesting, so the model's name is judged before the model is looked for.
    const std::vector<Case> cases = {
        {"missing file", [&] { return dir / "missing.tar"; },
         [](const fs::path& p) { return "Archive file does not exist: " + p.string(); }},
        {"directory", [&] { return dir.path; },
         [](const fs::path& p) { return "Error when decompressing " + p.string() + "."; }},
        {"nested archive, even when absent",
         [&] { return makeModelArchive(dir, "nested.tar", Container::TAR, sampleConfig("inner.tar.gz"), {}); },
         [](const fs::path&) {
             return std::string("NNArchive inside NNArchive is not supported. Please unpack the inner archive first.");
         }},
        {"model named with ./ but stored without",
         [&] {
             return makeModelArchive(dir, "dot.tar.gz", Container::TAR_GZ, sampleConfig("./model.bin"),
                                     {{"model.bin", model}});
         },
         [](const fs::path& p) {
             // Member names are compared as written: "./model.bin" does not find a member stored
             // as "model.bin", and the message repeats the name from the configuration.
             return "No model ./model.bin found in NNArchive " + p.string() + " | Please check your NNArchive.";
         }},
        {"config.json only in a subfolder",
         [&] {
             // The configuration must be stored as config.json at the top level. One at
             // sub/config.json is not used, even when the archive has no other.
             const auto p = dir / "sub.tar";
             makeArchive(
                 p, Container::TAR,
                 {{"sub/", {}}, {"sub/config.json", configBytes(sampleConfig("model.bin"))}, {"model.bin", model}},
                 dir.path);
             return p;
         },
         [](const fs::path& p) { return "Didn't find the config.json file inside the " + p.string() + " archive."; }},
        {"config.json empty",
         [&] {
             const auto p = dir / "empty-config.tar";
             makeArchive(p, Container::TAR, {{"config.json", {}}, {"model.bin", model}}, dir.path);
             return p;
         },
         [](const fs::path&) {
             return std::string("[json.exception.parse_error.101] parse error at line 1, column 1");
         }},
        {"invalid blob",
         [&] {
             // The 16 characters of this text are the size that the message reports. The name ends
             // in .blob, so the bytes go to the blob reader, whose failure must stop the opening
             // and not turn the model into an OTHER one.
             return makeModelArchive(dir, "bad-blob.tar", Container::TAR, sampleConfig("model.blob"),
                                     {{"model.blob", toBytes("0123456789abcdef")}});
         },
         // The reader's text, then where the model came from and what a blob is a model for.
         [](const fs::path& p) {
             return "BlobReader error: Blob is empty\nin model model.blob of NN archive " + p.string() +
                    " (16 bytes): a blob is a compiled network for QRNC2 devices, or for QRNC3 devices when it "
                    "carries the \"BLOB\" tag; QRNC4 devices take DLC models (.dlc)";
         }},
        {"invalid superblob",
         [&] {
             return makeModelArchive(dir, "bad-superblob.tar", Container::TAR, sampleConfig("model.superblob"),
                                     {{"model.superblob", toBytes("short")}});
         },
         [](const fs::path&) { return std::string("Invalid superblob data: "); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // make has to run first, since it writes the file and gives the path that the expected
        // text and the opening both need.
        const auto path = c.make();
        const auto expected = c.expected(path);
        // The braces matter: with parentheses the statement would declare a new variable called
        // path and not open the archive.
        const auto error = errorOf([&] { NNArchive{path}; });
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    }
}

TEST(NNArchive, InputSizesAndResizeModes) {
    TempDir dir;
    json config = sampleConfig("model.bin");
    // A null layout or resize leaves the key out of the document, which is not the same as writing
    // an empty text or a JSON null.
    auto input = [](const char* layout, json shape, const char* resize) {
        json in = {{"name", "in"},
                   {"dtype", "uint8"},
                   {"input_type", "image"},
                   {"shape", shape},
                   {"preprocessing", json::object()}};
        if (layout != nullptr) in["layout"] = layout;
        if (resize != nullptr) in["preprocessing"]["resize_mode"] = resize;
        return in;
    };
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    using Mode = std::optional<tavk::ImgResizeMode>;
    // The size is a pair of width and then height, the reverse of their order in the shape.
    struct Case {
        json input;
        Size size;
        Mode mode;
    };
    // The layout tells where the sizes stand: NCHW with [1, 3, 480, 640] and NHWC with [1, 480,
    // 640, 3] both give 640 by 480. A missing, lower-case or other layout gives no size, and
    // neither does a shape of three dimensions. A zero dimension is still a size. For 4294967297,
    // which is 2^32 + 1, the low 32 bits are 1.
    const std::vector<Case> cases = {
        {input("NCHW", {1, 3, 480, 640}, "LETTERBOX"), std::make_pair(640u, 480u), tavk::ImgResizeMode::LETTERBOX},
        {input("NHWC", {1, 480, 640, 3}, "CROP"), std::make_pair(640u, 480u), tavk::ImgResizeMode::CROP},
        {input("nchw", {1, 3, 480, 640}, "STRETCH"), std::nullopt, tavk::ImgResizeMode::STRETCH},
        {input("NCHW", {3, 480, 640}, nullptr), std::nullopt, std::nullopt},
        {input("NCHW", {1, 3, 0, 640}, nullptr), std::make_pair(640u, 0u), std::nullopt},
        {input(nullptr, {1, 3, 480, 640}, nullptr), std::nullopt, std::nullopt},
        {input("CHW", {1, 3, 480, 640}, nullptr), std::nullopt, std::nullopt},
        // Each value is the low 32 bits of the 64-bit dimension.
        {input("NHWC", {1, 4294967297LL, 7, 3}, nullptr), std::make_pair(7u, 1u), std::nullopt},
    };
    // The inputs go into one archive in table order, so a case's index is also its input index.
    config["model"]["inputs"] = json::array();
    for (const auto& c : cases) config["model"]["inputs"].push_back(c.input);
    // The input with a negative dimension comes last and stays out of the table because asking for
    // its size throws. The -3 is the channel count, so a negative value is refused even where
    // width and height are positive.
    config["model"]["inputs"].push_back(input("NCHW", {1, -3, 4, 5}, nullptr));
    const auto path = makeModelArchive(dir, "inputs.tar", Container::TAR, config, {{"model.bin", toBytes("m")}});
    const NNArchive archive(path);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(config["model"]["inputs"][i].dump());
        EXPECT_EQ(archive.getInputSize(i), cases[i].size);
        // Width and height must agree with the pair, and must be absent whenever the pair is.
        EXPECT_EQ(archive.getInputWidth(i), cases[i].size ? std::optional(cases[i].size->first) : std::nullopt);
        EXPECT_EQ(archive.getInputHeight(i), cases[i].size ? std::optional(cases[i].size->second) : std::nullopt);
        EXPECT_EQ(archive.getInputResizeMode(i), cases[i].mode);
    }
    // With eight cases the negative input has index 8, and negative + 1 is 9, the first index out
    // of bounds.
    const auto negative = static_cast<std::uint32_t>(cases.size());
    EXPECT_EQ(errorOf([&] { archive.getInputSize(negative); }), "Input shape must be positive in NNArchive");
    EXPECT_EQ(errorOf([&] { archive.getInputWidth(negative); }), "Input shape must be positive in NNArchive");
    // The getters check the index themselves, so each is called with the bad index and must give
    // the same error.
    for (const auto& call : std::vector<std::function<void()>>{[&] { archive.getInputSize(negative + 1); },
                                                               [&] { archive.getInputHeight(negative + 1); },
                                                               [&] { archive.getInputResizeMode(negative + 1); }}) {
        EXPECT_EQ(errorOf(call), "Input index in NNArchive is out of bounds");
    }
}

// Three archives that differ just in their heads: one head, no heads key and an empty list. The
// last two must give different errors, as the reader keeps a missing list apart from an empty one.
TEST(NNArchive, Heads) {
    TempDir dir;
    json noHeads = sampleConfig("model.bin");
    noHeads["model"].erase("heads");
    json emptyHeads = noHeads;
    emptyHeads["model"]["heads"] = json::array();
    const Member model{"model.bin", toBytes("m")};
    const NNArchive withHead(makeModelArchive(dir, "one.tar", Container::TAR, sampleConfig("model.bin"), {model}));
    const NNArchive without(makeModelArchive(dir, "none.tar", Container::TAR, noHeads, {model}));
    const NNArchive empty(makeModelArchive(dir, "empty.tar", Container::TAR, emptyHeads, {model}));

    const auto head = withHead.getHeadConfig(0);
    EXPECT_EQ(head.parser, "YOLO");
    EXPECT_EQ(head.metadata.nClasses, 2);
    // With one head, index 1 is the first one outside. In the empty list index 0 is already
    // outside, so it gets the same message, while the missing list is reported as having no heads
    // defined.
    EXPECT_EQ(errorOf([&] { withHead.getHeadConfig(1); }), "Head index out of bounds in NNArchive config.");
    EXPECT_EQ(errorOf([&] { empty.getHeadConfig(0); }), "Head index out of bounds in NNArchive config.");
    EXPECT_EQ(errorOf([&] { without.getHeadConfig(0); }), "No heads defined in NNArchive config.");
}

TEST(NNArchive, ConfigFromMemoryAndCallbacksWithoutConfig) {
    TempDir dir;
    const auto path = dir / "no-config.tar.gz";
    // The archive is a valid one and opens without trouble, so the errors below come from the
    // search for config.json. The entry ending in a slash adds a folder for the search to pass
    // over.
    makeArchive(path, Container::TAR_GZ, {{"model.bin", toBytes("m")}, {"empty/", {}}}, dir.path);
    EXPECT_EQ(errorOf([&] { NNArchiveVersionedConfig(readFile(path)); }),
              "Didn't find the config.json file inside the NNArchive read from memory.");
    // The message depends on how the archive was given: bytes are described as read from memory,
    // callbacks add no source, and a path is named in full.
    CallbackSource source(readFile(path));
    EXPECT_EQ(errorOf([&] { source.open(Compression::AUTO); }),
              "Didn't find the config.json file inside the NNArchive.");
    EXPECT_EQ(errorOf([&] { NNArchive{path}; }),
              "Didn't find the config.json file inside the " + path.string() + " archive.");
}
