// NN archives: the archive file, its "config.json" read into the version-1 records, the model
// it names, the accessors, and every parser node configured from the archive's heads.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzHarness.hpp"
#include "support/BlobFixtures.hpp"
#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/DetectionParser.hpp"
#include "tavk/pipeline/node/SegmentationParser.hpp"
#include "tavk/pipeline/node/beta/ClassificationParser.hpp"
#include "tavk/pipeline/node/beta/ClassificationSequenceParser.hpp"
#include "tavk/pipeline/node/beta/EmbeddingsParser.hpp"
#include "tavk/pipeline/node/beta/FastSAMParser.hpp"
#include "tavk/pipeline/node/beta/HRNetParser.hpp"
#include "tavk/pipeline/node/beta/ImageOutputParser.hpp"
#include "tavk/pipeline/node/beta/KeypointParser.hpp"
#include "tavk/pipeline/node/beta/LaneDetectionParser.hpp"
#include "tavk/pipeline/node/beta/MLSDParser.hpp"
#include "tavk/pipeline/node/beta/MPPalmDetectionParser.hpp"
#include "tavk/pipeline/node/beta/MapOutputParser.hpp"
#include "tavk/pipeline/node/beta/PPTextDetectionParser.hpp"
#include "tavk/pipeline/node/beta/RFDETRParser.hpp"
#include "tavk/pipeline/node/beta/RegressionParser.hpp"
#include "tavk/pipeline/node/beta/SCRFDParser.hpp"
#include "tavk/pipeline/node/beta/SuperAnimalParser.hpp"
#include "tavk/pipeline/node/beta/XFeatMonoParser.hpp"
#include "tavk/pipeline/node/beta/XFeatStereoParser.hpp"
#include "tavk/pipeline/node/beta/YuNetParser.hpp"

namespace {

using fuzz::Bytes;
using nlohmann::json;

// The model files packed beside a fuzzed configuration, one of each kind the archive reads.
const std::vector<std::pair<std::string, Bytes>>& archiveModelFiles() {
    // Built on the first call and shared by later inputs, which saves making the blobs again for
    // each run. The DLC and ONNX entries are a few marker bytes, not real models, and the
    // superblob carries 16 empty patches beside the blob.
    static const std::vector<std::pair<std::string, Bytes>> files = [] {
        const Bytes blob = blobgen::makeBlob(blobgen::sampleSpec());
        return std::vector<std::pair<std::string, Bytes>>{
            {"model.blob", blob},
            {"model.superblob", blobgen::makeSuperBlob(blob, std::vector<Bytes>(16))},
            {"model.dlc", Bytes{'D', 'L', 'C', 0}},
            {"model.onnx", Bytes{'O', 'N', 'N', 'X'}},
        };
    }();
    return files;
}

// Wraps one node type in a function of a common signature, so that nodes of unrelated types can
// sit in one table and be picked by number. The node is created in the caller's pipeline and
// configured at once from the archive, and whatever that throws goes to the caller.
template <class Node>
std::function<void(tavk::Pipeline&, const tavk::NNArchive&)> archiveParser() {
    return [](tavk::Pipeline& pipeline, const tavk::NNArchive& archive) {
        pipeline.create<Node>()->setNNArchive(archive);
    };
}

const std::vector<std::function<void(tavk::Pipeline&, const tavk::NNArchive&)>>& archiveParsers() {
    namespace bn = tavk::beta::node;
    // The position in this table is what an input's second byte selects. The first two entries are
    // used by the hand-numbered seeds, and the 19 after them stand in the same order as the
    // families list in nnArchiveSeeds. A node inserted in the middle shifts the numbers, so both
    // lists have to change together.
    static const std::vector<std::function<void(tavk::Pipeline&, const tavk::NNArchive&)>> all{
        archiveParser<tavk::node::DetectionParser>(),   archiveParser<tavk::node::SegmentationParser>(),
        archiveParser<bn::ClassificationParser>(),      archiveParser<bn::ClassificationSequenceParser>(),
        archiveParser<bn::EmbeddingsParser>(),          archiveParser<bn::FastSAMParser>(),
        archiveParser<bn::HRNetParser>(),               archiveParser<bn::ImageOutputParser>(),
        archiveParser<bn::KeypointParser>(),            archiveParser<bn::LaneDetectionParser>(),
        archiveParser<bn::MLSDParser>(),                archiveParser<bn::MPPalmDetectionParser>(),
        archiveParser<bn::MapOutputParser>(),           archiveParser<bn::PPTextDetectionParser>(),
        archiveParser<bn::RFDETRParser>(),              archiveParser<bn::RegressionParser>(),
        archiveParser<bn::SCRFDParser>(),               archiveParser<bn::SuperAnimalParser>(),
        archiveParser<bn::XFeatMonoParser>(),           archiveParser<bn::XFeatStereoParser>(),
        archiveParser<bn::YuNetParser>(),
    };
    return all;
}

// Calls the accessors, then configures one parser node. The first five calls have no handler here:
// if one throws, the rest is skipped and runNNArchive reports the refusal.
void useNNArchive(const tavk::NNArchive& archive, std::uint8_t parserChoice) {
    (void)archive.getModelType();
    (void)archive.getSupportedPlatforms();
    (void)archive.getBlob();
    (void)archive.getSuperBlob();
    (void)archive.getOtherModelFormat();
    // The seed configurations have one head and one input, so indexes 1 to 3 also try lookups
    // beyond the end.
    for (std::uint32_t i = 0; i < 4; ++i) {
        try {
            (void)archive.getHeadConfig(i);
        } catch (const std::exception& e) {
            fuzz::refused("archive head", e);
        }
        // A separate try keeps a missing head from skipping the input calls at the same index.
        try {
            (void)archive.getInputSize(i);
            (void)archive.getInputResizeMode(i);
        } catch (const std::exception& e) {
            fuzz::refused("archive input", e);
        }
    }
    // One parser per input (chosen by the input), on a pipeline without a device.
    const auto& all = archiveParsers();
    // A new pipeline for each input keeps nodes of earlier inputs from piling up or affecting this
    // one.
    tavk::Pipeline pipeline;
    try {
        // The remainder makes any byte a valid choice: with 21 parsers, 23 picks entry 2, the
        // ClassificationParser, while the seeds' numbers 0 to 20 stand for themselves.
        all[parserChoice % all.size()](pipeline, archive);
    } catch (const std::exception& e) {
        fuzz::refused("archive parser node", e);
    }
}

// An accepted document's input shapes hold the document's numbers.
void expectShapesOfDocument(const tavk::NNArchiveVersionedConfig& config, const Bytes& text) {
    // Parses the text a second time, independently of the configuration reader, to have something
    // to compare its result with. The two flags turn off exceptions and the acceptance of
    // comments.
    const json document = json::parse(text.begin(), text.end(), nullptr, false, false);
    const auto& inputs = config.getConfig<tavk::nn_archive::v1::Config>().model.inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& shape = document.at("model").at("inputs").at(i).at("shape");
        for (std::size_t k = 0; k < inputs[i].shape.size(); ++k) {
            // Elements are paired by position. For the seed shape 1, 3, 320, 416, k = 2 sets the
            // document's 320 against the third number read. A difference is reported as a fault,
            // not a refusal, because the reader had already accepted the document.
            if (!fuzz::holdsNumber(shape.at(k), inputs[i].shape[k])) {
                fuzz::fault("archive config document", "shape element " + shape.at(k).dump() + " read as " +
                                                           std::to_string(inputs[i].shape[k]));
            }
        }
    }
}

// First byte: bit 0 set, the rest is "config.json", packed with the model files into an archive
// (bit 1: gzip); clear, the rest is the archive file itself. The second byte picks the parser.
void runNNArchive(const std::uint8_t* data, std::size_t size) {
    // The mode and parser bytes are required, but the rest may be empty and is still tried as an
    // empty document or archive.
    if (size < 2) return;
    const std::uint8_t mode = data[0];
    const std::uint8_t parserChoice = data[1];
    const Bytes rest(data + 2, data + size);
    Bytes archiveBytes;
    // Mode 1 packs the document into a plain tar and mode 3 into a gzipped one. With bit 0 clear,
    // as in mode 0 or 2, bit 1 has no effect.
    if (mode & 1) {
        try {
            // The document alone, as a file of its own.
            tavk::NNArchiveVersionedConfig config(rest, tavk::NNArchiveEntry::Compression::RAW_FS);
            // Reached just when the constructor accepted the document. A refused one skips this
            // check but is still packed below, so the archive route meets it as well.
            expectShapesOfDocument(config, rest);
        } catch (const std::exception& e) {
            fuzz::refused("archive config document", e);
        }
        // The four model files go in beside the configuration whatever path it names, so a
        // document naming one of them finds that entry in the archive.
        std::vector<std::pair<std::string, Bytes>> entries{{"config.json", rest}};
        const auto& models = archiveModelFiles();
        entries.insert(entries.end(), models.begin(), models.end());
        archiveBytes = fuzz::tarOf(entries, (mode & 2) != 0);
    } else {
        archiveBytes = rest;
    }
    // The same bytes are read by two routes: the configuration from memory, and the full archive
    // from this file. Each has its own handler, so a refusal by the first does not keep the second
    // from running.
    const auto path = fuzz::writeScratchFile("archive.tar", archiveBytes.data(), archiveBytes.size());
    try {
        tavk::NNArchiveVersionedConfig fromMemory(archiveBytes);
    } catch (const std::exception& e) {
        fuzz::refused("archive config in memory", e);
    }
    try {
        const tavk::NNArchive archive(path);
        useNNArchive(archive, parserChoice);
    } catch (const std::exception& e) {
        fuzz::refused("archive", e);
    }
}

// The parser name doubles as the head's name. Both JSON arguments are taken by value and moved
// into the result.
json archiveHead(const std::string& parserName, json outputs, json metadata) {
    return {{"name", parserName}, {"parser", parserName}, {"outputs", std::move(outputs)}, {"metadata", std::move(metadata)}};
}

json archiveConfig(const std::string& modelPath, json heads) {
    // In these brace lists, a list made up of pairs that each begin with a string becomes an
    // object, and other lists become arrays. The extra braces around the input and the output
    // therefore matter: they make arrays holding one object each, where one pair fewer would give
    // a bare object.
    return {{"config_version", "1.0"},
            {"model",
             {{"metadata", {{"name", "vyre-net"}, {"path", modelPath}, {"precision", "float16"}}},
              {"inputs",
               {{{"name", "image"},
                 {"dtype", "uint8"},
                 {"input_type", "image"},
                 {"layout", "NCHW"},
                 {"shape", {1, 3, 320, 416}},
                 {"preprocessing",
                  {{"mean", {0, 0, 0}}, {"scale", {255, 255, 255}}, {"reverse_channels", false}, {"resize_mode", "LETTERBOX"}}}}}},
              {"outputs", {{{"name", "out"}, {"dtype", "float32"}, {"layout", "NCD"}, {"shape", {1, 100, 7}}}}},
              {"heads", std::move(heads)}}}};
}

// Puts the two selector bytes in the order runNNArchive reads them, mode first and then parser.
Bytes archiveSeed(std::uint8_t mode, std::uint8_t parserIndex, const Bytes& body) {
    return fuzz::withPrefix({mode, parserIndex}, body);
}

Bytes archiveJsonBytes(const json& document) {
    const auto text = document.dump();
    return Bytes(text.begin(), text.end());
}

std::vector<Bytes> nnArchiveSeeds() {
    std::vector<Bytes> out;
    // The metadata lists agree with each other: two class names for n_classes 2, and one stride
    // and one group of two anchor pairs for the single output "out". Mutations thus start from a
    // consistent head.
    const json yolo = archiveHead("YOLO", {"out"},
                             {{"classes", {"person", "car"}},
                              {"n_classes", 2},
                              {"conf_threshold", 0.5},
                              {"iou_threshold", 0.45},
                              {"max_det", 300},
                              {"anchors", {{{10, 13}, {16, 30}}}},
                              {"yolo_outputs", {"out"}},
                              {"strides", {8}},
                              {"subtype", "yolov6"}});
    const json ssd = archiveHead("SSD", {"out"}, {{"classes", {"a"}}, {"n_classes", 1}, {"conf_threshold", 0.3}});
    out.push_back(archiveSeed(1, 0, archiveJsonBytes(archiveConfig("model.blob", {yolo}))));
    // Mode 3 sets both bits, so this document is packed with gzip, and its path names the
    // superblob.
    out.push_back(archiveSeed(3, 0, archiveJsonBytes(archiveConfig("model.superblob", {ssd}))));
    // Parser 1 is the SegmentationParser of the table, matching the name in the head.
    out.push_back(archiveSeed(1, 1, archiveJsonBytes(archiveConfig("model.dlc", {archiveHead("SegmentationParser", {"out"}, {{"classes", {"bg", "fg"}}})}))));
    // One head per parser family, with its family's name.
    const char* families[] = {"ClassificationParser", "ClassificationSequenceParser", "EmbeddingsParser",
                              "FastSAMParser",        "HRNetParser",                  "ImageOutputParser",
                              "KeypointParser",       "LaneDetectionParser",          "MLSDParser",
                              "MPPalmDetectionParser", "MapOutputParser",             "PPTextDetectionParser",
                              "RFDETRParser",         "RegressionParser",             "SCRFDParser",
                              "SuperAnimalParser",    "XFeatMonoParser",              "XFeatStereoParser",
                              "YuNetParser"};
    // Starts at 2 because the table's first two parsers have their seeds above. The 19 families
    // then take 2 to 20, ending with YuNetParser.
    std::uint8_t index = 2;
    for (const char* family : families) {
        out.push_back(archiveSeed(1, index++, archiveJsonBytes(archiveConfig("model.onnx", {archiveHead(family, {"out"}, {{"n_classes", 3}})}))));
    }
    // Whole archives, plain and compressed.
    std::vector<std::pair<std::string, Bytes>> entries{{"config.json", archiveJsonBytes(archiveConfig("model.blob", {yolo}))}};
    const auto& models = archiveModelFiles();
    entries.insert(entries.end(), models.begin(), models.end());
    // Mode 0 hands over a finished archive, so mutations hit the tar structure itself. Whether it
    // is gzipped shows in its bytes alone, not in the mode.
    out.push_back(archiveSeed(0, 0, fuzz::tarOf(entries, false)));
    out.push_back(archiveSeed(0, 0, fuzz::tarOf(entries, true)));
    return out;
}

TARVIK_FUZZ_HARNESS(nn_archive, runNNArchive, nnArchiveSeeds)

}  // namespace
