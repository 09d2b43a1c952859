#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>

#include "support/BlobFixtures.hpp"
#include "tavk/device/OpenVINO.hpp"

using tavk::OpenVINO;
using namespace blobgen;

namespace {

template <typename E, typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception type: ") + e.what();
    }
    return "no exception";
}

}  // namespace

TEST(OpenVINOVersions, NamesAndParsing) {
    const std::vector<std::string> names = {"2020.3", "2020.4", "2021.1", "2021.2",
                                            "2021.3", "2021.4", "2022.1", "universal"};
    for (int v = 0; v < 8; ++v) EXPECT_EQ(OpenVINO::getVersionName(static_cast<OpenVINO::Version>(v)), names[v]);
    EXPECT_EQ(messageOf<std::logic_error>([] { OpenVINO::getVersionName(static_cast<OpenVINO::Version>(8)); }),
              "OpenVINO - Unknown version enum specified");
    EXPECT_EQ(OpenVINO::parseVersionName("2021.4"), OpenVINO::VERSION_2021_4);
    EXPECT_EQ(messageOf<std::logic_error>([] { OpenVINO::parseVersionName("universal"); }),
              "OpenVINO - Cannot parse version name: universal");
    EXPECT_THROW(OpenVINO::parseVersionName("2021.4 "), std::logic_error);
    EXPECT_EQ(OpenVINO::getVersions().size(), 7u);
}

TEST(OpenVINOVersions, BlobVersionTablesAndCompatibility) {
    EXPECT_EQ(OpenVINO::getBlobSupportedVersions(2021, 4),
              (std::vector<OpenVINO::Version>{OpenVINO::VERSION_2021_4, OpenVINO::VERSION_UNIVERSAL}));
    EXPECT_TRUE(OpenVINO::getBlobSupportedVersions(2019, 1).empty());
    EXPECT_EQ(messageOf<std::out_of_range>([] { OpenVINO::getBlobVersion(2019, 1); }), "invalid map<K, T> key");
    EXPECT_EQ(OpenVINO::getBlobVersion(6, 0), OpenVINO::VERSION_2022_1);

    EXPECT_FALSE(OpenVINO::areVersionsBlobCompatible(OpenVINO::VERSION_2020_3, OpenVINO::VERSION_2020_4));
    EXPECT_TRUE(OpenVINO::areVersionsBlobCompatible(OpenVINO::VERSION_2020_4, OpenVINO::VERSION_2022_1));
    EXPECT_TRUE(OpenVINO::areVersionsBlobCompatible(OpenVINO::VERSION_2020_3, OpenVINO::VERSION_UNIVERSAL));
    EXPECT_FALSE(
        OpenVINO::areVersionsBlobCompatible(static_cast<OpenVINO::Version>(8), static_cast<OpenVINO::Version>(9)));
    EXPECT_FALSE(OpenVINO::areVersionsBlobCompatible(static_cast<OpenVINO::Version>(8), OpenVINO::VERSION_2020_3));
}

TEST(Blob, ParsesGeneratedBlob) {
    const Bytes bytes = makeBlob(sampleSpec());
    const OpenVINO::Blob blob(bytes);
    EXPECT_EQ(blob.version, OpenVINO::VERSION_2021_4);
    EXPECT_EQ(blob.platform, tavk::Platform::QRNC2);
    EXPECT_EQ(blob.stageCount, 7u);
    EXPECT_EQ(blob.numSlices, 4u);
    EXPECT_EQ(blob.numShaves, 6u);
    EXPECT_EQ(blob.data, bytes);

    ASSERT_EQ(blob.networkInputs.size(), 1u);  // "image@shape" is dropped
    const auto& image = blob.networkInputs.at("image");
    EXPECT_EQ(image.name, "image");  // cut at its terminating zero
    EXPECT_EQ(image.dims, (std::vector<std::uint32_t>{300, 300, 3, 1}));
    EXPECT_EQ(image.numDimensions, 4u);
    EXPECT_EQ(image.order, tavk::TensorInfo::StorageOrder::NCHW);
    EXPECT_EQ(image.dataType, tavk::TensorInfo::DataType::FP16);
    EXPECT_TRUE(image.strides.empty());
    EXPECT_FALSE(image.quantization);
    EXPECT_EQ(image.qpScale, 1.0f);

    ASSERT_EQ(blob.networkOutputs.size(), 2u);  // "shape" without the at sign is kept
    EXPECT_EQ(blob.networkOutputs.at("detections").offset, 64u);
    EXPECT_EQ(blob.networkOutputs.at("shape").dataType, tavk::TensorInfo::DataType::FP32);
    EXPECT_EQ(blob.networkOutputs.at("shape").dims, (std::vector<std::uint32_t>{2, 1}));
}

TEST(Blob, MarkerBlobIsQrnc3) {
    Bytes bytes = {0, 0, 0, 0, 'B', 'L', 'O', 'B', 1, 2, 3};
    const OpenVINO::Blob blob(bytes);
    EXPECT_EQ(blob.platform, tavk::Platform::QRNC3);
    EXPECT_EQ(blob.version, OpenVINO::VERSION_2022_1);
    EXPECT_TRUE(blob.networkInputs.empty());
    EXPECT_EQ(blob.numShaves, 0u);
}

TEST(Blob, MalformedBlobsFailWithTheirMessages) {
    const Bytes good = makeBlob(sampleSpec());
    const std::string corrupted = "BlobReader error: Filesize is less than blob specifies. Likely corrupted";

    EXPECT_EQ(messageOf<std::logic_error>([&] { OpenVINO::Blob(Bytes(good.begin(), good.begin() + 131)); }),
              "BlobReader error: Blob is empty");
    Bytes badMagic(good.begin(), good.begin() + 132);
    badMagic[52] ^= 1;
    EXPECT_EQ(messageOf<std::logic_error>([&] { OpenVINO::Blob{badMagic}; }),
              "BlobReader error: File does not seem to be a supported neural network blob");
    // Shorter than the header's own size field.
    EXPECT_EQ(messageOf<std::length_error>([&] { OpenVINO::Blob(Bytes(good.begin(), good.end() - 1)); }), corrupted);

    // Offsets and counts that point outside the data.
    for (const auto& [field, value] : std::vector<std::pair<std::size_t, std::uint32_t>>{
             {116, 0xFFFFFFF0u}, {128, 0x7FFFFFFFu}, {120, static_cast<std::uint32_t>(good.size())}}) {
        Bytes bytes = good;
        putLe32(bytes, field, value);
        EXPECT_EQ(messageOf<std::length_error>([&] { OpenVINO::Blob{bytes}; }), corrupted) << "field " << field;
    }

    // A record count larger than the section: the next bytes are not records of that list.
    Bytes manyInputs = good;
    putLe32(manyInputs, 68, 100000u);
    EXPECT_ANY_THROW(OpenVINO::Blob{manyInputs});

    // A name length that claims more than the blob holds is refused before it is read.
    Bytes longName = good;
    putLe32(longName, 132 + 8, 0xFFFFFFF0u);
    EXPECT_EQ(messageOf<std::length_error>([&] { OpenVINO::Blob{longName}; }), corrupted);

    BlobSpec swapped = sampleSpec();
    swapped.outputs[1].index = 5;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { OpenVINO::Blob{makeBlob(swapped)}; }),
              "BlobReader failed on I/O processing, its' ioIdx parameter (which is 5) is different from its' "
              "processing order (which is 1)");

    BlobSpec unknown = sampleSpec();
    unknown.major = 2019;
    unknown.minor = 1;
    EXPECT_EQ(messageOf<std::out_of_range>([&] { OpenVINO::Blob{makeBlob(unknown)}; }), "invalid map<K, T> key");
}

TEST(Blob, FromFile) {
    const auto path = std::filesystem::temp_directory_path() / ("tarvik-blob-" + std::to_string(getpid()));
    writeFile(path, makeBlob(sampleSpec()));
    EXPECT_EQ(OpenVINO::Blob(path).networkInputs.size(), 1u);
    // A file that is no blob: the reader's text and class, then the file and what a blob is for.
    const std::string forWhat =
        ": a blob is a compiled network for QRNC2 devices, or for QRNC3 devices when it carries the \"BLOB\" tag; "
        "QRNC4 devices take DLC models (.dlc)";
    writeFile(path, Bytes(12, 0x20));
    EXPECT_EQ(messageOf<std::logic_error>([&] { OpenVINO::Blob{path}; }),
              "BlobReader error: Blob is empty\nin model file " + path.string() + " (12 bytes)" + forWhat);
    Bytes truncated = makeBlob(sampleSpec());
    truncated.pop_back();
    writeFile(path, truncated);
    EXPECT_EQ(messageOf<std::length_error>([&] { OpenVINO::Blob{path}; }),
              "BlobReader error: Filesize is less than blob specifies. Likely corrupted\nin model file " +
                  path.string() + " (" + std::to_string(truncated.size()) + " bytes)" + forWhat);
    std::filesystem::remove(path);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { OpenVINO::Blob{path}; }),
              "Cannot load blob, file at path " + path.string() + " doesn't exist.");
}

class SuperBlobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        BlobSpec spec = sampleSpec();
        base = makeBlob(spec);
        patches.assign(16, {});
        for (int n : {1, 2, 8, 16}) {
            BlobSpec variant = spec;
            variant.shaves = static_cast<std::uint32_t>(n);
            variant.padding = 64 + n;  // the variants differ in size too
            variant.paddingSeed = static_cast<std::uint8_t>(n);
            variants[n] = makeBlob(variant);
            patches[n - 1] = bsdiff(base, variants[n]);
        }
        superblob = makeSuperBlob(base, patches);
    }

    static inline Bytes base;
    static inline std::vector<Bytes> patches;
    static inline std::map<int, Bytes> variants;
    static inline Bytes superblob;
};

TEST_F(SuperBlobTest, PatchesGiveEachCoreCountsNetwork) {
    OpenVINO::SuperBlob sb(superblob);
    for (int n : {1, 2, 8, 16}) {
        const auto blob = sb.getBlobWithNumShaves(n);
        EXPECT_EQ(blob.data, variants[n]) << n;
        EXPECT_EQ(blob.numShaves, static_cast<std::uint32_t>(n));
    }
    // No patch: the base blob unchanged.
    EXPECT_EQ(sb.getBlobWithNumShaves(3).data, base);
    EXPECT_EQ(sb.getBlobWithNumShaves(3).numShaves, 6u);
}

TEST_F(SuperBlobTest, HeaderAndSizeChecks) {
    EXPECT_EQ(messageOf<std::invalid_argument>([] { OpenVINO::SuperBlob(Bytes(135, 0)); }),
              "Invalid superblob data: not enough bytes for the header: 135 Data should be at least 136 bytes long.");
    Bytes extra = superblob;
    extra.push_back(0);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { OpenVINO::SuperBlob{extra}; }),
              "Invalid superblob data: size mismatch. Expected " + std::to_string(superblob.size()) + " bytes, got " +
                  std::to_string(extra.size()) + " bytes.");

    // Sizes that add up to the data's size only modulo 2^64 are refused, not followed.
    Bytes wrapped = superblob;
    putBe64(wrapped, 0, base.size() + (1ull << 63));
    putBe64(wrapped, 8 + 8 * 2, 1ull << 63);
    EXPECT_NE(messageOf<std::invalid_argument>([&] {
                  OpenVINO::SuperBlob{wrapped};
              }).find("Invalid superblob data: size mismatch. Expected 1844674407370955"),
              std::string::npos);

    std::vector<Bytes> third = patches;
    third[2] = patches[0];
    third[2][5] = 'X';  // BSDIFX
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { OpenVINO::SuperBlob{makeSuperBlob(base, third)}; }),
              "Invalid superblob data: patch 3 is not a valid bsdiff patch.");

    OpenVINO::SuperBlob sb(superblob);
    EXPECT_EQ(messageOf<std::out_of_range>([&] { sb.getBlobWithNumShaves(0); }),
              "Invalid number of shaves: 0 (expected 1 to 16)");
    EXPECT_EQ(messageOf<std::out_of_range>([&] { sb.getBlobWithNumShaves(17); }),
              "Invalid number of shaves: 17 (expected 1 to 16)");
}

TEST_F(SuperBlobTest, PatchAnnouncingAnImpossibleSizeIsRefused) {
    std::vector<Bytes> lying = patches;
    putLe32(lying[0], 24, 0xFFFFFFFFu);  // new size 2^40 - 1: no blob is that large
    lying[0][28] = 0xFF;
    OpenVINO::SuperBlob sb(makeSuperBlob(base, lying));
    EXPECT_THROW(sb.getBlobWithNumShaves(1), std::runtime_error);
    // A patch whose body does not decode is an error, not a blob of garbage.
    std::vector<Bytes> broken = patches;
    for (std::size_t i = 40; i < broken[1].size(); ++i) broken[1][i] ^= 0x5A;
    OpenVINO::SuperBlob sb2(makeSuperBlob(base, broken));
    EXPECT_THROW(sb2.getBlobWithNumShaves(2), std::runtime_error);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZER_SHADOW_MEMORY 1
#endif
#endif
#ifndef SANITIZER_SHADOW_MEMORY
#define SANITIZER_SHADOW_MEMORY 0
#endif

// Address space of this process in bytes (first field of /proc/self/statm, in pages).
std::uint64_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Applies patch 1 with the address space capped 1 GiB above what is in use, so reserving a
// claimed 4 GiB fails with std::bad_alloc. Exits 0 for the documented refusal. A sanitizer's
// shadow memory is reserved up front, so there the child's allocator limits each request to
// 1 GiB instead (a larger one ends the child with the sanitizer's report).
[[noreturn]] void patchOneInCappedAddressSpace(const Bytes& superblob) {
    if (!SANITIZER_SHADOW_MEMORY) {
        const rlim_t cap = addressSpaceInUse() + (1ull << 30);
        const rlimit limit{cap, cap};
        setrlimit(RLIMIT_AS, &limit);
    }
    OpenVINO::SuperBlob sb(superblob);
    try {
        sb.getBlobWithNumShaves(1);
    } catch (const std::runtime_error& e) {
        _exit(std::string(e.what()) == "Invalid superblob data: patch 1 does not apply to the base blob." ? 0 : 2);
    } catch (const std::bad_alloc&) {
        _exit(3);
    }
    _exit(4);
}

// The options variable of the sanitizer this build runs under, or nullptr.
const char* sanitizerOptionsVariable() {
#if defined(__SANITIZE_THREAD__)
    return "TSAN_OPTIONS";
#elif SANITIZER_SHADOW_MEMORY
    return "ASAN_OPTIONS";
#else
    return nullptr;
#endif
}

TEST_F(SuperBlobTest, SizeAPatchCannotProduceTakesNoMemory) {
    // The header claims 4 GiB - 1, the blocks produce the real variant's few hundred bytes: the
    // patch must be refused with the documented error before that much is reserved.
    std::vector<Bytes> lying = patches;
    putLe32(lying[0], 24, 0xFFFFFFFFu);
    const Bytes data = makeSuperBlob(base, lying);
    const char* options = sanitizerOptionsVariable();
    if (options == nullptr) {
        EXPECT_EXIT(patchOneInCappedAddressSpace(data), ::testing::ExitedWithCode(0), "");
        return;
    }
    // The sanitizer reads its options when the process starts: the child is a fresh run of
    // this program, with the allocation limit added to the inherited options.
    const char* inherited = std::getenv(options);
    const std::string saved = inherited ? inherited : "";
    setenv(options, (saved + " max_allocation_size_mb=1024").c_str(), 1);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(patchOneInCappedAddressSpace(data), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    if (inherited) {
        setenv(options, saved.c_str(), 1);
    } else {
        unsetenv(options);
    }
}

TEST_F(SuperBlobTest, FromFile) {
    const auto path = std::filesystem::temp_directory_path() / ("tarvik-superblob-" + std::to_string(getpid()));
    writeFile(path, superblob);
    EXPECT_EQ(OpenVINO::SuperBlob(path).getBlobWithNumShaves(8).data, variants[8]);
    std::filesystem::remove(path);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { OpenVINO::SuperBlob{path}; }),
              "File does not exist: " + path.string());
}

// Bounded mutation run: random truncations and byte changes must end in an exception or a
// parsed blob, never in a read outside the data (run under AddressSanitizer in CI).
TEST_F(SuperBlobTest, MutatedBlobsAndSuperblobsNeverReadOutside) {
    std::mt19937 random(12345);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int parsed = 0, refused = 0, rounds = 0;
    const Bytes blob = makeBlob(sampleSpec());
    while (std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        const bool onSuper = rounds % 4 == 0;
        Bytes data = onSuper ? superblob : blob;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 3) {
                case 0:
                    data.resize(random() % (data.size() + 1));
                    break;
                case 1:
                    if (!data.empty()) data[random() % data.size()] = static_cast<std::uint8_t>(random());
                    break;
                default:
                    // Aim at the header and the first records, where the sizes and offsets are.
                    if (data.size() > 200) data[random() % 200] = static_cast<std::uint8_t>(random());
            }
        }
        try {
            if (onSuper) {
                OpenVINO::SuperBlob sb(data);
                for (int n : {1, 2, 3, 8, 16}) {
                    try {
                        sb.getBlobWithNumShaves(n);
                    } catch (const std::exception&) {
                    }
                }
            } else {
                OpenVINO::Blob parsedBlob(data);
                for (const auto& [name, info] : parsedBlob.networkInputs)
                    EXPECT_EQ(info.dims.size(), info.numDimensions);
            }
            ++parsed;
        } catch (const std::exception&) {
            ++refused;
        }
    }
    EXPECT_GT(parsed, 0);
    EXPECT_GT(refused, 0);
}
