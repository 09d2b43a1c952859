// JSON and MessagePack readers of records that come from files and devices: properties,
// calibration data, board configuration and world constraints.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "FuzzHarness.hpp"
#include "tavk/common/WorldConstraints.hpp"
#include "tavk/device/BoardConfig.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/properties/CalibrationProperties.hpp"
#include "tavk/properties/DeviceProperties.hpp"
#include "tavk/properties/GlobalProperties.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

using fuzz::Bytes;
using nlohmann::json;

// First byte: which reader; second byte, bit 0: MessagePack instead of JSON text; then the data.
constexpr int READERS = 8;

// The reader numbers must stay in step with jsonOf, or a seed would reach a reader its document
// was not made for. The converted record is dropped, and a document that does not fit is expected
// to end in an exception, which run catches. Number 7 falls to the default.
void readAs(int reader, const json& j) {
    switch (reader) {
        case 0:
            j.get<tavk::DeviceProperties>();
            break;
        case 1:
            j.get<tavk::GlobalProperties>();
            break;
        case 2:
            j.get<tavk::VernierFitProperties>();
            break;
        case 3:
            j.get<tavk::AutoCalibrationProperties>();
            break;
        case 4:
            j.get<tavk::NeuralNetworkProperties>();
            break;
        case 5:
            tavk::CalibrationHandler::fromJson(j);
            break;
        case 6:
            j.get<tavk::BoardConfig>();
            break;
        default:
            tavk::WorldConstraints::fromJson(j);
    }
}

// Gives a document the same-numbered case of readAs should take, built from the library's own
// default records, so mutations start from the right keys and types.
json jsonOf(int reader) {
    switch (reader) {
        case 0:
            return tavk::DeviceProperties();
        case 1:
            return tavk::GlobalProperties();
        case 2: {
            tavk::VernierFitProperties p;
            tavk::WorldConstraints constraints;
            // One marker size puts an element into a list that would otherwise be empty, so its
            // fields can be mutated too.
            constraints.markerSizes.emplace_back(3, 0.05f);
            p.worldConstraints = constraints;
            return p;
        }
        case 3:
            return tavk::AutoCalibrationProperties();
        case 4:
            return tavk::NeuralNetworkProperties();
        case 5:
            return tavk::CalibrationHandler().eepromToJson();
        case 6:
            return tavk::BoardConfig();
        default: {
            tavk::WorldConstraints constraints;
            constraints.markerSizes.emplace_back(3, 0.05f);
            return constraints.toJson();
        }
    }
}

void run(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const int reader = data[0] % READERS;
    const bool msgpack = (data[1] & 1) != 0;
    // With exceptions switched off, both parsers return a discarded value for malformed input. The
    // true for MessagePack is strict mode, where bytes left after the value also count as an
    // error.
    const json j = msgpack ? json::from_msgpack(data + 2, data + size, true, false)
                           : json::parse(data + 2, data + size, nullptr, false);
    if (j.is_discarded()) return;
    try {
        readAs(reader, j);
    } catch (const std::exception&) {
    }
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    for (int reader = 0; reader < READERS; ++reader) {
        const json j = jsonOf(reader);
        const std::string text = j.dump();
        const auto packed = json::to_msgpack(j);
        // Form is the second byte that run tests, so each reader gets two seeds and the eight
        // readers sixteen. Reader 3 starts one seed with bytes 3, 0 and text, the other with 3, 1
        // and MessagePack.
        for (const auto& [form, body] : {std::pair{0, Bytes(text.begin(), text.end())}, std::pair{1, packed}}) {
            Bytes seed(body.size() + 2);
            seed[0] = static_cast<std::uint8_t>(reader);
            seed[1] = static_cast<std::uint8_t>(form);
            std::copy(body.begin(), body.end(), seed.begin() + 2);
            out.push_back(std::move(seed));
        }
    }
    return out;
}

TARVIK_FUZZ_HARNESS(json_records, run, seeds)

}  // namespace
