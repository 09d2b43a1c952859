// Usage counters of the VernierFit node and their share of the "tarvik_ping" event.
#include <fmt/format.h>

#include "calibration/VernierFitImpl.hpp"
#include "tavk/common/EepromData.hpp"

namespace tavk::node {

namespace {

// addTo reports exactly the keys in these two lists, with 0 for a key that was never counted. A
// count under another key is stored but not written out, so a new command or callback needs an
// entry here.
const char* const kCommandKeys[] = {"calibrate",       "calibration_quality", "start_calibration",
                                    "load_image",      "apply_calibration",   "stop_calibration",
                                    "reset_data",      "set_performance_mode", "compute_calibration_metrics"};
const char* const kCallbackKeys[] = {"calibration_result", "metrics_result", "quality_result", "apply_result"};

// Returns the nested object under the key and creates it if needed. A value of another type is
// replaced by an empty object, so the caller can add members without checking.
nlohmann::json& objectAt(nlohmann::json& parent, const std::string& key) {
    auto& value = parent[key];
    if (!value.is_object()) value = nlohmann::json::object();
    return value;
}

// Adds to the number already stored, so 5 in the object and an amount of 3 give 8. A missing or
// non-numeric entry counts as zero.
template <class T>
void addCounter(nlohmann::json& object, const std::string& key, T amount) {
    const auto& old = object.contains(key) ? object[key] : nlohmann::json();
    object[key] = (old.is_number() ? old.get<T>() : T{}) + amount;
}

}  // namespace

// The count functions and addTo take the same mutex, so a report does not see a half-finished
// update.
void VernierFitUsage::countCommand(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    ++totalCommands;
    ++commands[key];
}

void VernierFitUsage::countCallback(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    ++callbacks[key];
}

void VernierFitUsage::countFailure() {
    std::lock_guard<std::mutex> lock(mutex);
    ++failedCalibrations;
}

// Stores sums and sample counts rather than averages, because sums from several sources can be
// added and averages cannot; addTo does the division.
void VernierFitUsage::countSuccess(
    float sampsonCurrent, float sampsonNew,
    const std::map<std::pair<CameraBoardSocket, CameraBoardSocket>, std::vector<float>>& rotations) {
    std::lock_guard<std::mutex> lock(mutex);
    ++successfulCalibrations;
    sampsonCurrentSum += sampsonCurrent;
    sampsonNewSum += sampsonNew;
    ++sampsonSamples;
    for (const auto& [pair, values] : rotations) {
        auto& sums = rotationSums[pair];
        // Uses at most three values per pair; a shorter vector adds only the values it has.
        for (std::size_t i = 0; i < std::min<std::size_t>(3, values.size()); ++i) sums[i] += values[i];
        ++rotationCounts[pair];
    }
}

// Merges this node's counters into the entry of its device, on top of what the entry already
// holds. The counters are not reset here, so a second call on the same properties would add them
// again. Without a device id there is no entry to write to, and the properties stay untouched.
void VernierFitUsage::addTo(nlohmann::json& properties) {
    std::lock_guard<std::mutex> lock(mutex);
    if (telemetryDeviceId.empty()) return;
    auto& d = objectAt(objectAt(properties, "vernier_fit_by_device"), telemetryDeviceId);
    d["telemetry_device_id"] = telemetryDeviceId;
    addCounter<std::uint64_t>(d, "vernier_fit_total_commands", totalCommands);
    auto& commandCounts = objectAt(d, "vernier_fit_command_counts");
    for (const char* key : kCommandKeys) {
        const auto it = commands.find(key);
        addCounter<std::uint64_t>(commandCounts, key, it == commands.end() ? 0 : it->second);
    }
    auto& callbackCounts = objectAt(d, "vernier_fit_callback_counts");
    for (const char* key : kCallbackKeys) {
        const auto it = callbacks.find(key);
        addCounter<std::uint64_t>(callbackCounts, key, it == callbacks.end() ? 0 : it->second);
    }
    addCounter<std::uint64_t>(d, "vernier_fit_successful_calibrations", successfulCalibrations);
    addCounter<std::uint64_t>(d, "vernier_fit_failed_calibrations", failedCalibrations);
    addCounter<std::uint64_t>(d, "vernier_fit_sampson_error_samples", sampsonSamples);
    addCounter<double>(d, "vernier_fit_sampson_error_current_sum", sampsonCurrentSum);
    addCounter<double>(d, "vernier_fit_sampson_error_new_sum", sampsonNewSum);
    // Read back after the merge, so the averages cover all samples in the entry. A stored sum of
    // 1.2 over 3 samples plus 0.8 over 1 gives 2.0 / 4 = 0.5. With no samples the average is 0,
    // which avoids a division by zero.
    const auto samples = d["vernier_fit_sampson_error_samples"].get<std::uint64_t>();
    d["vernier_fit_avg_sampson_error_current"] =
        samples ? d["vernier_fit_sampson_error_current_sum"].get<double>() / static_cast<double>(samples) : 0.0;
    d["vernier_fit_avg_sampson_error_new"] =
        samples ? d["vernier_fit_sampson_error_new_sum"].get<double>() / static_cast<double>(samples) : 0.0;
    auto pairs = nlohmann::json::array();
    for (const auto& [pair, sums] : rotationSums) {
        const auto it = rotationCounts.find(pair);
        const auto n = it == rotationCounts.end() ? 0 : it->second;
        // A pair without samples is left out, as its average would divide by zero.
        if (n == 0) continue;
        const double count = static_cast<double>(n);
        pairs.push_back({{"socket_a", toString(pair.first)},
                         {"socket_b", toString(pair.second)},
                         {"rotation_difference_avg_deg", {sums[0] / count, sums[1] / count, sums[2] / count}},
                         {"samples", n}});
    }
    d["vernier_fit_pairwise_rotation_difference"] = pairs;
}

}  // namespace tavk::node
