// The version-1 configuration reader: one table of documents with the records or the exact
// errors they give, plus a check of a full document against Python's own JSON reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "ArchiveFixtures.hpp"
#include "ConfigDocuments.hpp"
#include "tavk/nn_archive/NNArchiveVersionedConfig.hpp"

using nlohmann::json;
using tavk::NNArchiveEntry;
using tavk::NNArchiveVersionedConfig;
namespace v1 = tavk::nn_archive::v1;
using namespace nnarchive_test;

namespace {

// The minimal accepted document; each case edits it.
json minimalDocument() {
    // The optional parts config_version, heads and precision are left out, so a case that adds one
    // of them tests just that part. The empty inputs and outputs lists are accepted as they stand.
    return json::parse(R"({"model": {"inputs": [], "outputs": [], "metadata": {"name": "m", "path": "m.bin"}}})");
}

// Replaces the whole inputs list, so the input under test is at index 0, where the checks and the
// expected key paths such as model.inputs[0] look for it.
json withInput(const json& input) {
    json doc = minimalDocument();
    doc["model"]["inputs"] = json::array({input});
    return doc;
}

// The input has no layout, which the reader accepts, but it does carry an empty preprocessing
// object, because leaving that key out is an error with a case of its own.
json imageInput() {
    return json::parse(R"({"name": "in", "dtype": "uint8", "input_type": "image", "shape": [1, 3, 4, 5],
                           "preprocessing": {}})");
}

// Adds the heads key that the minimal document lacks, with the given head at index 0. Nothing is
// checked here, so a head without its parser can be passed in to provoke the reader's error.
json withHead(const json& head) {
    json doc = minimalDocument();
    doc["model"]["heads"] = json::array({head});
    return doc;
}

// RAW_FS makes the bytes count as the document itself and not as an archive. The records are
// returned by value because the versioned config is local and ends with this call. The version
// check does not stop the test, so the records are returned even when it fails.
v1::Config read(const std::string& text) {
    const NNArchiveVersionedConfig config(Bytes(text.begin(), text.end()), NNArchiveEntry::Compression::RAW_FS);
    EXPECT_EQ(config.getVersion(), tavk::NNArchiveConfigVersion::V1);
    return config.getConfig<v1::Config>();
}

// "<kind>: <what()>" of the error a document gives, or "accepted"; the first line of the text
// only, or all of it.
std::string outcome(const std::string& text, const std::function<void(const v1::Config&)>& check,
                    bool wholeText = false) {
    // When the message has no line break, find gives npos and substr then keeps the whole text, so
    // one-line messages pass through unchanged.
    const auto shown = [&](const char* what) {
        const std::string all(what);
        return wholeText ? all : all.substr(0, all.find('\n'));
    };
    // The three json error types derive from json::exception, which is not a std::runtime_error,
    // so the last clause tells the reader's own errors from those of the JSON library. An
    // exception of another kind leaves this function and fails the test.
    try {
        // The check runs inside the try block, after a successful read. A failed expectation in it
        // is recorded by the test framework but does not change the result, which is still
        // "accepted".
        check(read(text));
        return "accepted";
    } catch (const json::out_of_range& e) {
        return "out_of_range: " + shown(e.what());
    } catch (const json::type_error& e) {
        return "type_error: " + shown(e.what());
    } catch (const json::parse_error& e) {
        // The short form gives the library's error number and drops its message, which holds the
        // position and a description of the syntax error. The table can then say "parse_error 101"
        // for a leading comment and for a cut-off document alike.
        return wholeText ? "parse_error: " + shown(e.what()) : "parse_error " + std::to_string(e.id);
    } catch (const std::runtime_error& e) {
        return "runtime_error: " + shown(e.what());
    }
}

// One row of the table. The default check does nothing, so rows that expect an error can leave it
// out, and check must stay the last member for that to work.
struct Case {
    const char* name;
    std::string document;
    std::string expected;  // "accepted" or the error
    std::function<void(const v1::Config&)> check = [](const v1::Config&) {};
};

}  // namespace

// Whole-number fields also take real numbers, within the signed 64-bit range. The rows try both
// ends: 9223372036854775808 is one above the largest value and is refused, while
// -9223372036854775808.0 is exactly the smallest value and is accepted. Text, lists and objects in
// the wrong place give type errors that name the wanted and the found type.
TEST(NNArchiveConfig, DocumentTable) {
    // Edits a fresh copy of the image input and returns the document as text, so the reader has to
    // parse it just as it would a file. Numbers take the library's spelling on the way: 6E40 is
    // written as 6e+40, which is how the expected error shows it.
    auto editedInput = [](const std::function<void(json&)>& edit) {
        json input = imageInput();
        edit(input);
        return withInput(input).dump();
    };
    // The head gets a parser and metadata but no name or outputs, and is accepted in that form, so
    // an error in these rows comes from the metadata.
    auto editedMetadata = [](const json& metadata) {
        return withHead(json{{"parser", "P"}, {"metadata", metadata}}).dump();
    };
    // A name outside its table gives this same first line for dtype, input_type and precision. The
    // lines after it, with key and value, are cut off by outcome and are compared in the next
    // test.
    const std::string SCHEMA = "runtime_error: Input JSON does not conform to schema!";
    const std::vector<Case> cases = {
        {"minimal document", minimalDocument().dump(), "accepted",
         [](const v1::Config& c) {
             // These fields are optionals, so EXPECT_FALSE tests that they are absent, while the
             // inputs and outputs lists are present and empty.
             EXPECT_FALSE(c.configVersion);
             EXPECT_FALSE(c.model.heads);
             EXPECT_TRUE(c.model.inputs.empty());
             EXPECT_TRUE(c.model.outputs.empty());
             EXPECT_EQ(c.model.metadata.name, "m");
             EXPECT_EQ(c.model.metadata.path, "m.bin");
             EXPECT_FALSE(c.model.metadata.precision);
         }},
        {"preprocessing {}", withInput(imageInput()).dump(), "accepted",
         [](const v1::Config& c) {
             const auto& p = c.model.inputs.at(0).preprocessing;
             // Each operand asks whether the optional holds a value, not what the value is. A
             // reverseChannels that was present and false would therefore fail here, as would an
             // empty but present mean.
             EXPECT_FALSE(p.tavkType || p.interleavedToPlanar || p.mean || p.reverseChannels || p.scale ||
                          p.resizeMode);
             EXPECT_FALSE(c.model.inputs[0].layout);
             EXPECT_EQ(c.model.inputs[0].shape, (std::vector<std::int64_t>{1, 3, 4, 5}));
         }},
        {"preprocessing as a string", editedInput([](json& i) { i["preprocessing"] = "resize please"; }), "accepted",
         [](const v1::Config& c) { EXPECT_FALSE(c.model.inputs.at(0).preprocessing.resizeMode); }},
        {"preprocessing missing", editedInput([](json& i) { i.erase("preprocessing"); }),
         "out_of_range: [json.exception.out_of_range.403] key 'preprocessing' not found"},
        {"heads null",
         [] {
             // The row needs finished text, so the lambda is called on the spot to build it. A
             // null heads value reads the same as a missing key.
             json d = minimalDocument();
             d["model"]["heads"] = nullptr;
             return d.dump();
         }(),
         "accepted", [](const v1::Config& c) { EXPECT_FALSE(c.model.heads); }},
        {"heads empty",
         [] {
             // An empty list is kept apart from a missing one: heads is then present with no
             // elements. NNArchive relies on this difference when it picks the error for a head
             // index.
             json d = minimalDocument();
             d["model"]["heads"] = json::array();
             return d.dump();
         }(),
         "accepted",
         [](const v1::Config& c) {
             // The assertion leaves the check before the next line can dereference an empty
             // optional.
             ASSERT_TRUE(c.model.heads);
             EXPECT_TRUE(c.model.heads->empty());
         }},
        {"dtype in other letter case", editedInput([](json& i) { i["dtype"] = "UINT8"; }), SCHEMA},
        {"dtype as a number", editedInput([](json& i) { i["dtype"] = 14; }), SCHEMA},
        {"input_type outside its table", editedInput([](json& i) { i["input_type"] = "video"; }), SCHEMA},
        {"precision outside its table",
         [] {
             // Names must match the table exactly: "float16" is accepted for precision in the full
             // document, while the short form "fp16" is refused.
             json d = minimalDocument();
             d["model"]["metadata"]["precision"] = "fp16";
             return d.dump();
         }(),
         SCHEMA},
        {"every dtype name",
         [] {
             // The names are in alphabetical order, and the check below ties that order to the
             // numbers of the enumeration: boolean is 0, float16 is 1 and uint8, the last, is 14.
             // Adding or moving a type means changing the list and the count of 15 together.
             json d = minimalDocument();
             for (const char* t : {"boolean", "float16", "float32", "float64", "int16", "int32", "int4", "int64",
                                   "int8", "string", "uint16", "uint32", "uint4", "uint64", "uint8"})
                 d["model"]["outputs"].push_back({{"name", t}, {"dtype", t}});
             return d.dump();
         }(),
         "accepted",
         [](const v1::Config& c) {
             ASSERT_EQ(c.model.outputs.size(), 15u);
             // The output's position is compared with the numeric value of its dtype, so two
             // swapped enumerators fail even though both names still read. The number itself is no
             // valid dtype in a document, as the row with 14 shows.
             for (std::size_t k = 0; k < 15; ++k) EXPECT_EQ(static_cast<int>(c.model.outputs[k].dtype), int(k));
             EXPECT_FALSE(c.model.outputs[0].shape);
         }},
        {"resize_mode in lower case", editedInput([](json& i) { i["preprocessing"]["resize_mode"] = "letterbox"; }),
         "runtime_error: Invalid preprocessing resize_mode: letterbox"},
        {"resize_mode null", editedInput([](json& i) { i["preprocessing"]["resize_mode"] = nullptr; }), "accepted",
         [](const v1::Config& c) { EXPECT_FALSE(c.model.inputs.at(0).preprocessing.resizeMode); }},
        {"resize_mode STRETCH", editedInput([](json& i) { i["preprocessing"]["resize_mode"] = "STRETCH"; }), "accepted",
         [](const v1::Config& c) { EXPECT_EQ(c.model.inputs.at(0).preprocessing.resizeMode, "STRETCH"); }},
        {"real shape element", editedInput([](json& i) { i["shape"] = json::parse("[1, 3, 224.9, 224]"); }), "accepted",
         [](const v1::Config& c) {
             // A real element is cut toward zero and not rounded: 224.9 becomes 224, not 225.
             EXPECT_EQ(c.model.inputs.at(0).shape, (std::vector<std::int64_t>{1, 3, 224, 224}));
         }},
        {"shape element beyond 64 bits", editedInput([](json& i) { i["shape"] = json::parse("[1, 3, 480, 6E40]"); }),
         "out_of_range: [json.exception.out_of_range.406] number 6e+40 does not fit the 64-bit signed integer"},
        {"max_det beyond 64 bits", editedMetadata(json::parse(R"({"max_det": 1e40})")),
         "out_of_range: [json.exception.out_of_range.406] number 1e+40 does not fit the 64-bit signed integer"},
        {"shape element of 2^63", editedInput([](json& i) { i["shape"] = json::parse("[9223372036854775808]"); }),
         "out_of_range: [json.exception.out_of_range.406] number 9223372036854775808 does not fit the 64-bit signed integer"},
        {"shape element of -2^63", editedInput([](json& i) { i["shape"] = json::parse("[-9223372036854775808.0]"); }),
         "accepted",
         [](const v1::Config& c) { EXPECT_EQ(c.model.inputs.at(0).shape.at(0), INT64_MIN); }},
        {"shape as an object", editedInput([](json& i) { i["shape"] = json::object(); }),
         "type_error: [json.exception.type_error.302] type must be array, but is object"},
        {"mean of texts", editedInput([](json& i) { i["preprocessing"]["mean"] = {"a"}; }),
         "type_error: [json.exception.type_error.302] type must be number, but is string"},
        {"name as a number", editedInput([](json& i) { i["name"] = 3; }),
         "type_error: [json.exception.type_error.302] type must be string, but is number"},
        {"head metadata keeps unknown keys",
         editedMetadata(json{{"n_classes", 3}, {"my_key", {1, 2}}, {"conf_threshold", 1}}), "accepted",
         [](const v1::Config& c) {
             // value() and at() throw if the head is missing, and outcome does not catch those
             // exceptions, so a lost head shows up as a test failure and not as a matching error
             // text.
             const auto& m = c.model.heads.value().at(0).metadata;
             EXPECT_EQ(m.nClasses, 3);
             ASSERT_TRUE(m.confThreshold);
             EXPECT_EQ(*m.confThreshold, 1.0);
             // The raw copy holds the complete metadata object, known keys included, not just the
             // leftovers. The document's integer 1 for conf_threshold also reads as the real
             // number 1.0 in the typed field above.
             EXPECT_EQ(m.metadataJson, (json{{"n_classes", 3}, {"my_key", {1, 2}}, {"conf_threshold", 1}}));
         }},
        {"head metadata not an object", editedMetadata("text"), "accepted",
         [](const v1::Config& c) {
             const auto& m = c.model.heads.value().at(0).metadata;
             // Metadata that is not an object leaves these typed fields empty without an error,
             // and the value is still kept as raw JSON.
             EXPECT_FALSE(m.nClasses || m.classes || m.anchors);
             EXPECT_EQ(m.metadataJson, json("text"));
         }},
        {"is_softmax as a number", editedMetadata(json{{"is_softmax", 1}}),
         "type_error: [json.exception.type_error.302] type must be boolean, but is number"},
        {"head without parser", withHead(json{{"metadata", json::object()}}).dump(),
         "out_of_range: [json.exception.out_of_range.403] key 'parser' not found"},
        {"any config_version text",
         [] {
             // The version text is stored unchanged and does not select a reader: read still
             // expects V1 for this document. The next row shows that its type does matter, since a
             // number is refused.
             json d = minimalDocument();
             d["config_version"] = "99.0-beta";
             return d.dump();
         }(),
         "accepted", [](const v1::Config& c) { EXPECT_EQ(c.configVersion, "99.0-beta"); }},
        {"config_version as a number",
         [] {
             json d = minimalDocument();
             d["config_version"] = 1;
             return d.dump();
         }(),
         "type_error: [json.exception.type_error.302] type must be string, but is number"},
        {"model not an object", R"({"model": []})",
         "type_error: [json.exception.type_error.304] cannot use at() with array"},
        {"root not an object", R"("config")",
         "type_error: [json.exception.type_error.304] cannot use at() with string"},
        {"model missing", R"({"config_version": "1.0"})",
         "out_of_range: [json.exception.out_of_range.403] key 'model' not found"},
        {"comments are refused", "// config\n" + minimalDocument().dump(), "parse_error 101"},
        {"not JSON", "{\"model\": ", "parse_error 101"},
    };
    // The trace puts the row's name on a failure, including those raised inside its check.
    // EXPECT_EQ does not stop the loop, so one run reports the failures of the whole table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.document, c.check), c.expected);
    }
}

// What a user sees: the error's own first line, then where it is, in the document and in the file.
TEST(NNArchiveConfig, ErrorsNameTheDocumentKeyAndValue) {
    // The source of the document opens the second line of the message. The key and its value
    // follow when the text could be parsed; the syntax error below ends right after this phrase.
    const std::string IN = "in the NN archive configuration read from memory";
    json badDtype = imageInput();
    badDtype["dtype"] = "UINT8";
    json badShape = imageInput();
    badShape["shape"] = json::parse("[1, 3, 1e40]");
    // A missing key has no place of its own to report, so the error points to the object that
    // should hold it, model.inputs[0], and shows that object as the value. Values over 80
    // characters are cut and get three dots; this one is 75 characters long and is shown whole.
    json missingName = imageInput();
    missingName.erase("name");
    // Positions in key paths count from zero, so the third shape element is shape[2]. For the
    // cut-off document the text is 10 characters long, and the parser reports column 11, where the
    // input ends.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {withInput(badDtype).dump(),
         "runtime_error: Input JSON does not conform to schema!\n" + IN + R"(, at key model.inputs[0].dtype (value "UINT8"))"},
        {withInput(badShape).dump(),
         "out_of_range: [json.exception.out_of_range.406] number 1e+40 does not fit the 64-bit signed integer\n" + IN +
             ", at key model.inputs[0].shape[2] (value 1e+40)"},
        {withInput(missingName).dump(),
         "out_of_range: [json.exception.out_of_range.403] key 'name' not found\n" + IN + ", at key model.inputs[0] (value " +
             (missingName.dump().size() > 80 ? missingName.dump().substr(0, 80) + "..." : missingName.dump()) + ")"},
        {withHead(json{{"parser", "P"}, {"metadata", {{"is_softmax", 1}}}}).dump(),
         "type_error: [json.exception.type_error.302] type must be boolean, but is number\n" + IN +
             ", at key model.heads[0].metadata.is_softmax (value 1)"},
        {R"({"model": )", "parse_error: [json.exception.parse_error.101] parse error at line 1, column 11: syntax error while "
                          "parsing value - unexpected end of input; expected '[', '{', or a literal\n" + IN},
        {withHead(json{{"parser", "P"}, {"metadata", {{"max_det", 1e40}}}}).dump(),
         "out_of_range: [json.exception.out_of_range.406] number 1e+40 does not fit the 64-bit signed integer\n" + IN +
             ", at key model.heads[0].metadata.max_det (value 1e+40)"},
    };
    for (const auto& [document, expected] : cases) {
        SCOPED_TRACE(document);
        // The last argument asks for the whole message, so extra text after the key and value
        // would fail as well. The check is empty because the documents here are expected to be
        // refused.
        EXPECT_EQ(outcome(document, [](const v1::Config&) {}, true), expected);
    }
}

// Reads the shared sample with its optional parts filled in, so a field that is mapped to the
// wrong key shows up here even where the table's small documents leave it out.
TEST(NNArchiveConfig, FullDocumentFields) {
    const auto c = read(sampleConfig("model.blob").dump());
    EXPECT_EQ(c.configVersion, "1.0");
    EXPECT_EQ(c.model.metadata.precision, v1::DataType::FLOAT16);
    const auto& in = c.model.inputs.at(0);
    EXPECT_EQ(in.dtype, v1::DataType::UINT8);
    EXPECT_EQ(in.inputType, v1::InputType::IMAGE);
    EXPECT_EQ(in.layout, "NCHW");
    EXPECT_EQ(in.preprocessing.mean, (std::vector<double>{0, 127.5, 255}));
    EXPECT_EQ(in.preprocessing.scale, (std::vector<double>{1, 2.5, 3}));
    EXPECT_EQ(in.preprocessing.reverseChannels, true);
    // Comparing the optional with false demands a value that is present and false. EXPECT_FALSE
    // would also accept a missing one.
    EXPECT_EQ(in.preprocessing.interleavedToPlanar, false);
    EXPECT_EQ(in.preprocessing.tavkType, "BGR888p");
    const auto& out = c.model.outputs.at(0);
    EXPECT_EQ(out.dtype, v1::DataType::FLOAT32);
    EXPECT_EQ(out.shape, (std::vector<std::int64_t>{1, 100, 7}));
    const auto& head = c.model.heads.value().at(0);
    EXPECT_EQ(head.name, "yolo");
    EXPECT_EQ(head.parser, "YOLO");
    EXPECT_EQ(head.outputs, (std::vector<std::string>{"detections"}));
    const auto& m = head.metadata;
    EXPECT_EQ(m.classes, (std::vector<std::string>{"person", "car"}));
    EXPECT_EQ(m.iouThreshold, 0.45);
    EXPECT_EQ(m.maxDet, 300);
    // The anchors keep three levels of nesting: one group that holds two pairs. Whole numbers and
    // the real 30.5 mix in the document and arrive as doubles.
    EXPECT_EQ(m.anchors, (std::vector<std::vector<std::vector<double>>>{{{10, 13}, {16, 30.5}}}));
    EXPECT_EQ(m.strides, (std::vector<std::int64_t>{8, 16}));
    EXPECT_EQ(m.isSoftmax, false);
    EXPECT_EQ(m.subtype, "yolov6");
    // The sample has no key for this field, so it must stay empty, while the unknown custom_key is
    // still found in the raw metadata.
    EXPECT_FALSE(m.backgroundClass);
    EXPECT_EQ(m.metadataJson.at("custom_key"), json::parse(R"({"deep": [1, 2]})"));
}

// Python's json module reads the same file; the fields both readers name must agree.
TEST(NNArchiveConfig, AgreesWithPythonJson) {
    TempDir dir;
    json doc = sampleConfig("nested/dir/model.superblob");
    // The real element checks that both sides cut in the same way: Python's int() and the reader
    // each turn 479.99 into 479.
    doc["model"]["inputs"][0]["shape"] = json::parse("[1, 3, 479.99, 640]");
    const auto file = dir / "config.json";
    writeFile(file, toBytes(doc.dump(2)));
    // The script prints one JSON object with just the compared fields, so its output can be parsed
    // here without depending on Python's formatting.
    const std::string script =
        "import json,sys\n"
        "m=json.load(open(sys.argv[1]))['model']\n"
        "print(json.dumps({'name':m['metadata']['name'],'path':m['metadata']['path'],"
        "'shape':[int(x) for x in m['inputs'][0]['shape']],"
        "'mean':m['inputs'][0]['preprocessing']['mean'],"
        "'parsers':[h['parser'] for h in m['heads']],"
        "'keys':sorted(m['heads'][0]['metadata'].keys())}))\n";
    writeFile(dir / "read.py", toBytes(script));
    // popen hands the line to a shell, so both paths are quoted to stay single arguments whatever
    // the temporary folder is called.
    const std::string command = "python3 " + shellQuoted(dir / "read.py") + " " + shellQuoted(file);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    // fread gives 0 at the end of the output, which ends the loop. Reading to the end before
    // pclose lets the script finish writing, and the buffer size puts no limit on the output.
    char buffer[4096];
    while (const auto n = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
    // The status is nonzero when the script fails and also when the shell cannot find python3, so
    // this line stops the test before empty output is parsed.
    ASSERT_EQ(pclose(pipe), 0) << "python3 is needed (scripts/install-deps.sh)";
    const json python = json::parse(output);

    const NNArchiveVersionedConfig versioned(file);  // AUTO with a ".json" path: the document itself
    const auto& c = versioned.getConfig<v1::Config>();
    EXPECT_EQ(c.model.metadata.name, python.at("name"));
    EXPECT_EQ(c.model.metadata.path, python.at("path"));
    EXPECT_EQ(json(c.model.inputs.at(0).shape), python.at("shape"));
    EXPECT_EQ(json(c.model.inputs.at(0).preprocessing.mean.value()), python.at("mean"));
    EXPECT_EQ(json::array({c.model.heads.value().at(0).parser}), python.at("parsers"));
    // The library's objects iterate in sorted key order, and the script sorts its keys too, so the
    // two lists can be compared element by element.
    json keys = json::array();
    for (const auto& [key, value] : c.model.heads->at(0).metadata.metadataJson.items()) keys.push_back(key);
    EXPECT_EQ(keys, python.at("keys"));
}
