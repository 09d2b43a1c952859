// Model descriptions, their YAML files and text form, slugs, and the SHA-1 that names cache folders.
#include <gtest/gtest.h>

#include <sstream>

#include "ZooFixture.hpp"
#include "modelzoo/ZooManager.hpp"
#include "support/PythonPeer.hpp"
#include "support/TempFiles.hpp"
#include "tavk/modelzoo/NNModelDescription.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/utility/SHA1.hpp"
#include "utility/text/YamlHelpers.hpp"

namespace tavk {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string thrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(NNModelDescription, TextFormIsFixedByteForByte) {
    auto d = test::describe("team/yolo:s:1", "QRNC4");
    d.globalMetadataKey = "not part of it";
    EXPECT_EQ(d.toString(),
              "NNModelDescription [\n  model: team/yolo:s:1\n  platform: QRNC4\n  optimization_level: \n  compression_level: \n"
              "  snpe_version: \n  model_precision_type: \n]");
    d.optimizationLevel = "o";
    d.compressionLevel = "c";
    d.snpeVersion = "2.1";
    d.modelPrecisionType = "INT8";
    std::ostringstream out;
    out << d;
    EXPECT_EQ(out.str(),
              "NNModelDescription [\n  model: team/yolo:s:1\n  platform: QRNC4\n  optimization_level: o\n  compression_level: c\n"
              "  snpe_version: 2.1\n  model_precision_type: INT8\n]");
}

TEST(NNModelDescription, CheckNeedsModelAndPlatform) {
    struct Case {
        std::string model, platform, option;
        bool ok;
    };
    for (const auto& c : {Case{"m", "p", "", true}, Case{"", "p", "x", false}, Case{"m", "", "x", false}, Case{"", "", "", false}}) {
        auto d = test::describe(c.model, c.platform);
        d.snpeVersion = c.option;
        EXPECT_EQ(d.check(), c.ok) << c.model << "/" << c.platform;
    }
}

// The YAML files are read back by Python's yaml module, and Python's files by ours.
TEST(NNModelDescription, YamlFilesAgreeWithPythonYaml) {
    TempDir dir;
    auto full = test::describe("team/m:v", "QRNC4");
    full.compressionLevel = "high";
    full.modelPrecisionType = "FP16: yes";  // needs quoting
    full.saveToYamlFile(dir / "full.yaml");
    test::describe("only", "").saveToYamlFile(dir / "only.yaml");

    const std::string script = (dir / "read.py").string();
    writeText(script,
              "import sys, yaml, json\n"
              "print(json.dumps([list(yaml.safe_load(open(p)).items()) for p in sys.argv[1:]]))\n"
              "yaml.safe_dump({'model': 'py/model', 'platform': 'QRNC2', 'snpe_version': '2.3', 'extra': 1},\n"
              "               open(sys.argv[1].replace('full', 'py'), 'w'))\n");
    const auto read = nlohmann::json::parse(test::runPythonPeer(script, {(dir / "full.yaml").string(), (dir / "only.yaml").string()}));
    EXPECT_EQ(read[0], nlohmann::json::parse(R"([["model","team/m:v"],["platform","QRNC4"],["compression_level","high"],
                                                 ["model_precision_type","FP16: yes"]])"));
    EXPECT_EQ(read[1], nlohmann::json::parse(R"([["model","only"]])"));

    const auto back = NNModelDescription::fromYamlFile("full", dir.path);
    EXPECT_EQ(back.toString(), full.toString());
    EXPECT_EQ(back.globalMetadataKey, "full");
    const auto py = NNModelDescription::fromYamlFile("py.yaml", dir.path);
    EXPECT_EQ(py.model, "py/model");
    EXPECT_EQ(py.platform, "QRNC2");
    EXPECT_EQ(py.snpeVersion, "2.3");
    EXPECT_EQ(py.optimizationLevel, "");
    EXPECT_EQ(py.globalMetadataKey, "py.yaml");
}

// Every valid UTF-8 text comes back exactly, from our reader and from Python's; a text that is
// not UTF-8 (the reported file: invalid bytes next to a control character), or that the YAML
// emitter cannot carry, is refused when writing and leaves no file.
TEST(NNModelDescription, YamlKeepsEveryTextOrRefusesIt) {
    TempDir dir;
    // What is read can be saved: a file holding what YAML cannot write back is refused at the read.
    writeText(dir / "reported.yaml", std::string("model: team/m\xff\x10\nplatform: QRNC4\n"));
    EXPECT_EQ(thrownBy([&] { NNModelDescription::fromYamlFile("reported", dir.path); }),
              "Model file `" + (dir / "reported.yaml").string() + "` not read: its model is not valid UTF-8");
    writeText(dir / "option.yaml", std::string("model: m\nplatform: QRNC4\nsnpe_version: 2.\xc0\xaf\n"));
    EXPECT_EQ(thrownBy([&] { NNModelDescription::fromYamlFile("option", dir.path); }),
              "Model file `" + (dir / "option.yaml").string() + "` not read: its snpe_version is not valid UTF-8");
    writeText(dir / "nonchar.yaml", std::string("model: m\xef\xbf\xbe\nplatform: QRNC4\n"));  // U+FFFE
    EXPECT_EQ(thrownBy([&] { NNModelDescription::fromYamlFile("nonchar", dir.path); }),
              "Model file `" + (dir / "nonchar.yaml").string() + "` not read: its model has no exact YAML form");
    auto reported = test::describe("m", "QRNC4");
    reported.model = "team/m\xff\x10";
    EXPECT_EQ(thrownBy([&] { reported.saveToYamlFile(dir / "again.yaml"); }),
              "Model description not written: its model is not valid UTF-8");
    EXPECT_FALSE(fs::exists(dir / "again.yaml"));
    auto badOption = test::describe("m", "QRNC4");
    badOption.snpeVersion = "2.\xc0\xaf";  // an overlong '/'
    EXPECT_EQ(thrownBy([&] { badOption.saveToYamlFile(dir / "again.yaml"); }),
              "Model description not written: its snpe_version is not valid UTF-8");
    EXPECT_EQ(thrownBy([&] { test::describe("m\xef\xbf\xbe\x01").saveToYamlFile(dir / "again.yaml"); }),
              "Model description not written: its model has no exact YAML form");  // U+FFFE
    EXPECT_FALSE(fs::exists(dir / "again.yaml"));

    const std::vector<std::string> texts{
        "team/m\x10",
        std::string("m\0x", 3),
        "m\rx",
        "m\tx\ny",
        "m\x7fx",
        "m\xc2\x85x",          // U+0085
        "m\xe2\x80\xa8x",      // U+2028
        "m\xe2\x80\xa9x",      // U+2029
        "\xef\xbb\xbfm",       // U+FEFF
        "mod\xc3\xa8le\x01",   // non-ASCII next to a control character
        "mod\xc3\xa8le",
        "m\xc2\xa0x",
        "\xf0\x9f\x98\x80\x1b",  // U+1F600, then ESC
        "\"quoted\" \\ 'x': #y",
        "",
    };
    std::vector<std::string> files;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto d = test::describe(texts[i], "QRNC4" + texts[i]);
        const auto path = dir / ("text" + std::to_string(i) + ".yaml");
        ASSERT_NO_THROW(d.saveToYamlFile(path)) << i;
        const auto back = NNModelDescription::fromYamlFile(path.string());
        EXPECT_EQ(back.model, texts[i]) << i;
        EXPECT_EQ(back.platform, "QRNC4" + texts[i]) << i;
        files.push_back(path.string());
    }
    const std::string script = (dir / "texts.py").string();
    writeText(script,
              "import sys, yaml, json\n"
              "out = []\n"
              "for p in sys.argv[1:]:\n"
              "    d = yaml.safe_load(open(p, encoding='utf-8'))\n"
              "    out.append([d['model'], d['platform']])\n"
              "print(json.dumps(out))\n");
    const auto read = nlohmann::json::parse(test::runPythonPeer(script, files));
    ASSERT_EQ(read.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(read[i][0].get<std::string>(), texts[i]) << i;
        EXPECT_EQ(read[i][1].get<std::string>(), "QRNC4" + texts[i]) << i;
    }
}

TEST(NNModelDescription, ReadingFaultsAndOddValues) {
    TempDir dir;
    writeText(dir / "nullplatform.yaml", "model: m\nplatform:\n");
    EXPECT_EQ(NNModelDescription::fromYamlFile("nullplatform", dir.path).platform, "null");
    writeText(dir / "nomodel.yaml", "platform: p\n");
    EXPECT_EQ(thrownBy([&] { NNModelDescription::fromYamlFile("nomodel.yaml", dir.path); }), "Key not found in yaml: model");
    writeText(dir / "list.yaml", "- a\n- b\n");
    EXPECT_EQ(thrownBy([&] { NNModelDescription::fromYamlFile("list.yaml", dir.path); }), "Key not found in yaml: model");
    writeText(dir / "seq.yaml", "model: [a, b]\n");
    EXPECT_THROW(NNModelDescription::fromYamlFile("seq.yaml", dir.path), YAML::BadConversion);
    writeText(dir / "broken.yaml", "model: [a\n");
    EXPECT_THROW(NNModelDescription::fromYamlFile("broken.yaml", dir.path), YAML::ParserException);
    EXPECT_EQ(thrownBy([&] { NNModelDescription::fromYamlFile("absent.yaml", dir.path); }),
              "Model file not found: `" + (dir / "absent.yaml").string() +
                  "` | If you meant to use a relative path, prefix with ./ (e.g. `./absent.yaml`) | Also, make sure the file exists. "
                  "Read the documentation for more information.");
    EXPECT_EQ(thrownBy([&] { utility::loadYaml(dir / "absent.yaml"); }), "Failed to open yaml file: " + (dir / "absent.yaml").string());
}

TEST(NNModelDescription, YamlFileLookup) {
    TempDir dir;
    const fs::path models = dir / "models";
    writeText(models / "both.yaml", "model: y\n");
    writeText(models / "both.yml", "model: n\n");
    writeText(models / "short.yml", "model: s\n");
    writeText(models / "bare", "model: bare\n");
    struct Case {
        std::string name;
        fs::path expected;
    };
    for (const auto& c : {Case{"model.json", models / "model.json"}, Case{"./model", "./model"}, Case{"model.", models / "model."},
                          Case{"_x.yaml", "_x.yaml"}, Case{"/abs/x.yaml", "/abs/x.yaml"}, Case{"x.yaml", models / "x.yaml"},
                          Case{"both", models / "both.yaml"}, Case{"short", models / "short.yml"}})
        EXPECT_EQ(getYamlFilePath(c.name, models), c.expected) << c.name;
    EXPECT_EQ(thrownBy([&] { getYamlFilePath("", models); }), "name cannot be empty!");
    EXPECT_EQ(thrownBy([&] { getYamlFilePath("bare", models); }),
              "Model file not found: (neither `" + (models / "bare.yaml").string() + "` nor `" + (models / "bare.yml").string() +
                  "` exists) | If you meant to use a relative path, prefix it with ./ (e.g. `./bare`) | Also, make sure the file exists. "
                  "Read the documentation for more information.");
}

// The models folder falls back to TARVIK_ZOO_MODELS_PATH, read at every call, then the setting.
TEST(NNModelDescription, ModelsFolderFallbacks) {
    TempDir dir;
    const auto saved = modelzoo::getDefaultModelsPath();
    ::unsetenv("TARVIK_ZOO_MODELS_PATH");
    modelzoo::setDefaultModelsPath(dir / "default");
    EXPECT_EQ(getYamlFilePath("a.yaml"), dir / "default" / "a.yaml");
    ::setenv("TARVIK_ZOO_MODELS_PATH", (dir / "env").c_str(), 1);
    EXPECT_EQ(getYamlFilePath("a.yaml"), dir / "env" / "a.yaml");
    ::unsetenv("TARVIK_ZOO_MODELS_PATH");
    modelzoo::setDefaultModelsPath(saved);
    modelzoo::setDefaultModelsPath(modelzoo::getDefaultModelsPath());
    EXPECT_EQ(modelzoo::getDefaultModelsPath(), saved);
    EXPECT_EQ(saved, fs::path("tarvik_models"));
}

TEST(NNModelDescription, IsYamlFile) {
    for (const auto& [path, yes] : std::vector<std::pair<std::string, bool>>{
             {"x.yaml", true}, {"a/b.yml", true}, {"x.YAML", false}, {"yaml", false}, {".yaml", false}, {"dir/.yml", false}, {"x.yaml.bak", false}})
        EXPECT_EQ(utility::isYamlFile(path), yes) << path;
}

TEST(SlugComponents, SplitAndMerge) {
    struct Case {
        std::string slug, team, model, variant, version;
    };
    for (const auto& c : {Case{"", "", "", "", ""}, Case{"t/m:v:r:extra", "t", "m", "v", "r"}, Case{"a/b/c", "a", "b/c", "", ""},
                          Case{":v", "", "", "v", ""}, Case{"m:", "", "m", "", ""}, Case{"a::c", "", "a", "", "c"}}) {
        const auto s = SlugComponents::split(c.slug);
        EXPECT_EQ(std::vector<std::string>({s.team, s.model, s.variant, s.version}),
                  std::vector<std::string>({c.team, c.model, c.variant, c.version}))
            << c.slug;
    }
    EXPECT_EQ((SlugComponents{"", "m", "", ""}).merge(), "m");
    EXPECT_EQ((SlugComponents{"t", "m", "v", "r"}).merge(), "t/m:v:r");
    EXPECT_EQ((SlugComponents{"", "m", "", "r"}).merge(), "m:r");
    EXPECT_EQ((SlugComponents{"", "", "", ""}).merge(), "");
}

TEST(SHA1, PublishedVectorsAndReuse) {
    struct Case {
        std::string text, digest;
    };
    const std::vector<Case> cases{
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    SHA1 reused;
    for (const auto& c : cases) {
        EXPECT_EQ(logCollection::calculateSHA1(c.text), c.digest);
        std::istringstream in(c.text);
        reused.update(in);
        EXPECT_EQ(reused.final(), c.digest) << "second use of one hasher";
    }
}

// Folder names are the SHA-1 of the text form as Python's hashlib computes it, and a file's
// digest is what sha1sum prints.
TEST(SHA1, CacheFolderNamesMatchHashlibAndSha1sum) {
    TempDir dir;
    std::vector<NNModelDescription> descriptions{test::describe("yolo", "QRNC4"), test::describe("team/ümlaut:v", "QRNC2")};
    descriptions.back().snpeVersion = "2.20";
    std::vector<std::string> args;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const auto path = dir / ("d" + std::to_string(i));
        writeText(path, descriptions[i].toString());
        args.push_back(path.string());
    }
    const std::string script = (dir / "sha.py").string();
    writeText(script, "import sys, hashlib\nfor p in sys.argv[1:]: print(hashlib.sha1(open(p, 'rb').read()).hexdigest())\n");
    std::istringstream lines(test::runPythonPeer(script, args));
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        std::string expected;
        std::getline(lines, expected);
        ZooManager manager(descriptions[i], dir / "cache", "");
        EXPECT_EQ(manager.computeModelHash(), expected);
        EXPECT_EQ(manager.getModelCacheFolderName(), expected);
        EXPECT_TRUE(fs::exists(dir / "cache" / ".locks" / (expected + ".lock")));
        const std::string sha1sum = test::runCommand("sha1sum '" + args[i] + "'");
        EXPECT_EQ(sha1sum.substr(0, 40), expected);
    }
}

}  // namespace
}  // namespace tavk
