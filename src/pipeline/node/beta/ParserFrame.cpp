/*
 * Shared groundwork for the parser nodes: it gets from a model reference to an archive, from an
 * archive to the one head meant for a parser, and from a head or message to the output layer's
 * name. A model given by name or description is completed with the device's platform and fetched
 * from the model zoo. Problems are reported as std::runtime_error, mostly naming the parser, so a
 * wrong configuration fails while the node is being set up or at its first message.
 */
#include "pipeline/node/beta/ParserFrame.hpp"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/model/ModelType.hpp"
#include "tavk/modelzoo/Zoo.hpp"
#include "tavk/pipeline/Pipeline.hpp"

namespace tavk::parser {

// An archive is returned as a copy and `fetch` is not called. Otherwise `fetch` gets a local
// description that it may change, such as by filling in the platform, without touching the
// caller's model.
NNArchive decodeModel(const ParserModel& model, const std::string& className,
                      const std::function<NNArchive(NNModelDescription&)>& fetch) {
    // A variant left without a value by an exception would make std::get below throw
    // std::bad_variant_access; this gives an error that names the class instead.
    if (model.valueless_by_exception()) throw std::runtime_error("Unsupported model type passed to " + className + "::build");
    if (const auto* archive = std::get_if<NNArchive>(&model)) return *archive;
    NNModelDescription description;
    if (const auto* name = std::get_if<std::string>(&model)) {
        description.model = *name;
    } else {
        description = std::get<NNModelDescription>(model);
    }
    return fetch(description);
}

NNArchive fetchArchive(const NNModelDescription& description) {
    const auto path = getModelFromZoo(description, true, {}, {}, "none");
    // The type is read before the archive is opened, so another kind of model gets this message
    // and not a parsing error.
    if (model::readModelType(path) != model::ModelType::NNARCHIVE) {
        throw std::runtime_error("Model from zoo must be an NNArchive to use the build function");
    }
    return NNArchive(path);
}

void fillPlatformFromPipeline(NNModelDescription& description, const Node& node) {
    // A platform given by the caller wins, and then no device is needed at all.
    if (!description.platform.empty()) return;
    const auto device = node.getParentPipeline().getDefaultDevice();
    if (!device) {
        throw std::runtime_error(
            "Device is not set. Specify the platform in the NNModelDescription when building without a device.");
    }
    description.platform = device->getPlatformAsString();
}

NNArchive archiveFor(const ParserModel& model, const Node& node, const std::string& className) {
    return decodeModel(model, className, [&](NNModelDescription& description) {
        fillPlatformFromPipeline(description, node);
        return fetchArchive(description);
    });
}

namespace {
// As the name is read: an initialism by its first letter's name ("an HRNetParser", "an
// MPPalmDetectionParser", "a PPTextDetectionParser"), a word by its first sound.
std::string article(const std::string& className) {
    if (className.empty()) return "a ";
    // A capital second letter marks an initialism. "LaneDetectionParser" has a small "a", so it is
    // read as a word and gets "a ", although L is among the initialism letters. The cast is needed
    // because std::isupper is undefined for negative char values.
    const bool initialism = className.size() > 1 && std::isupper(static_cast<unsigned char>(className[1]));
    const char* vowelSounds = initialism ? "AEFHILMNORSX" : "AEIOU";
    return std::string(vowelSounds).find(className.front()) != std::string::npos ? "an " : "a ";
}
}  // namespace

nn_archive::v1::Head selectHead(const NNArchiveVersionedConfig& config, const std::string& className) {
    return selectHead(config, className, className);
}

// Heads are matched by `className`; `kind` only words the errors. Exactly one match is required,
// as picking among several would be a guess.
nn_archive::v1::Head selectHead(const NNArchiveVersionedConfig& config, const std::string& className,
                                const std::string& kind) {
    if (config.getVersion() != NNArchiveConfigVersion::V1) throw std::runtime_error("Only NNArchive config V1 is supported.");
    const auto& v1 = config.getConfig<nn_archive::v1::Config>();
    if (!v1.model.heads) throw std::runtime_error("Heads array is not defined in the NN Archive config file.");
    std::size_t count = 0;
    nn_archive::v1::Head chosen;
    for (const auto& head : *v1.model.heads) {
        if (head.parser != className) continue;
        ++count;
        // A later match overwrites an earlier one, which does no harm because a count above 1
        // throws before the head is returned.
        chosen = head;
    }
    if (count == 0) throw std::runtime_error("NNArchive does not contain " + article(kind) + kind + " head.");
    if (count > 1) {
        throw std::runtime_error(
            fmt::format("NNArchive contains {} {} heads. Please build with a specific head.", count, kind));
    }
    return chosen;
}

void checkHeadParser(const nn_archive::v1::Head& head, const std::string& className) {
    if (head.parser != className) {
        throw std::runtime_error(
            fmt::format("The provided head is not {}{} head, got '{}'.", article(className), className, head.parser));
    }
}

std::string singleOutputLayer(const nn_archive::v1::Head& head, const std::string& className) {
    // The "{}" stays in the joined text for the other overload to fill. The temporary string lives
    // until that call returns, so its c_str() remains valid throughout.
    return singleOutputLayer(head, className, ("Only one output layer supported for " + className + ", got {} layers.").c_str());
}

std::string singleOutputLayer(const nn_archive::v1::Head& head, const std::string& className, const char* countText) {
    checkHeadParser(head, className);
    const std::size_t outputs = head.outputs ? head.outputs->size() : 0;
    // fmt::runtime is needed because the text is not known at compile time; it should have at most
    // one placeholder, for the layer count.
    if (outputs != 1) throw std::runtime_error(fmt::format(fmt::runtime(countText), outputs));
    return head.outputs->front();
}

// `layerName` is both input and cache: when empty it is filled from the message, so later calls
// with the same string skip the count. The returned reference is to the caller's string and lives
// as long as it does.
const std::string& layerNameOf(std::string& layerName, const NNData& data, const std::string& className) {
    if (layerName.empty()) {
        const auto names = data.getAllLayerNames();
        if (names.size() != 1) {
            throw std::runtime_error(fmt::format(
                "{}: expected 1 output layer, got {} layers. Please provide the output layer name.", className, names.size()));
        }
        layerName = names.front();
    }
    return layerName;
}

std::pair<std::uint32_t, std::uint32_t> extractInputSize(const nn_archive::v1::Model& model, const std::string& className) {
    if (model.inputs.size() != 1) {
        throw std::runtime_error(fmt::format("Only one input supported for {}, got {} inputs.", className, model.inputs.size()));
    }
    const auto& input = model.inputs.front();
    const std::string layout = input.layout.value_or("");
    // A missing layout was turned into an empty string, so it is refused here too and shown as
    // "None".
    if (layout != "NHWC" && layout != "NCHW") {
        throw std::runtime_error(
            fmt::format("Input layout {} not supported for input_size extraction.", layout.empty() ? "None" : layout));
    }
    if (input.shape.size() != 4) {
        throw std::runtime_error(
            fmt::format("Expected a 4D input shape for layout {}, got {} dimensions.", layout, input.shape.size()));
    }
    // Both layouts give width first in the result: NCHW {1, 3, 288, 800} and NHWC {1, 288, 800, 3}
    // each yield (800, 288).
    const std::int64_t width = layout == "NHWC" ? input.shape[2] : input.shape[3];
    const std::int64_t height = layout == "NHWC" ? input.shape[1] : input.shape[2];
    // The largest 32-bit unsigned value. Checking before the casts matters: 4294967296 would
    // otherwise wrap to 0, and a dimension of -1 would become a huge size.
    constexpr std::int64_t largest = 4294967295LL;
    if (width < 1 || width > largest || height < 1 || height > largest) {
        throw std::runtime_error(fmt::format("Invalid input size ({}, {}) declared by the model input.", width, height));
    }
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace tavk::parser
