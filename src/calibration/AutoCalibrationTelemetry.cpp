// The AutoCalibration node's usage aggregates: counters and sums added to every telemetry ping.
#include "calibration/AutoCalibrationImpl.hpp"

namespace tavk::node {

namespace {

// With no samples the average is 0.0 instead of the NaN that 0.0 / 0 would give, so a ping sent
// before the first cycle holds ordinary numbers.
double average(double sum, std::uint64_t count) {
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace

std::string telemetryAutoCalibrationModeName(AutoCalibrationConfig::Mode mode) {
    switch (mode) {
        case AutoCalibrationConfig::Mode::ON_START: return "ON_START";
        case AutoCalibrationConfig::Mode::CONTINUOUS: return "CONTINUOUS";
    }
    // Covers a value outside the enumerators, for instance one cast from an integer.
    return "UNKNOWN";
}

// Count, sum and latest value change under one lock, so a reader holding the mutex never sees a
// sum without its count.
void AutoCalibration::TelemetryAggregateState::recordCycle(double seconds) {
    std::lock_guard<std::mutex> lock(mutex);
    ++cyclesCompleted;
    cycleDurationSumS += seconds;
    cycleDurationLatestS = seconds;
}

void AutoCalibration::TelemetryAggregateState::recordRecalibration(bool succeeded, double seconds) {
    std::lock_guard<std::mutex> lock(mutex);
    // The conditional yields a reference to one of the two counters, and the increment acts on
    // that member.
    ++(succeeded ? recalibrationsSucceeded : recalibrationsFailed);
    recalibrationDurationSumS += seconds;
}

void AutoCalibration::TelemetryAggregateState::recordValidationMetrics(double dataConfidence,
                                                                       double calibrationConfidence) {
    std::lock_guard<std::mutex> lock(mutex);
    dataConfidenceSum += dataConfidence;
    ++dataConfidenceSamples;
    calibrationConfidenceSum += calibrationConfidence;
    ++calibrationConfidenceSamples;
}

void AutoCalibration::TelemetryAggregateState::recordRotationDifference(
    const std::map<SocketPair, std::vector<float>>& differences) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [pair, values] : differences) {
        // A pair starts with zeros the first time it is seen; later calls find the existing entry
        // and add to it.
        auto& sums = rotationDifferenceSums.try_emplace(pair, std::array<double, 3>{0.0, 0.0, 0.0}).first->second;
        // Bounded by both lengths: a vector of two values changes the first two sums and leaves
        // the third, and values after the third are ignored.
        for (std::size_t i = 0; i < values.size() && i < sums.size(); ++i) sums[i] += static_cast<double>(values[i]);
    }
}

void AutoCalibration::TelemetryAggregateState::countRecalibrationTriggered() {
    std::lock_guard<std::mutex> lock(mutex);
    ++recalibrationsTriggered;
}

void AutoCalibration::TelemetryAggregateState::countCalibrationUpdated() {
    std::lock_guard<std::mutex> lock(mutex);
    ++calibrationsUpdated;
    // Incremented directly because countOutputSent would lock the same non-recursive mutex again
    // and deadlock. Each accepted calibration goes out as one result, so the two counters rise
    // together.
    ++outputsSent;
}

// For results that carry no accepted calibration; accepted ones are already counted by
// countCalibrationUpdated.
void AutoCalibration::TelemetryAggregateState::countOutputSent() {
    std::lock_guard<std::mutex> lock(mutex);
    ++outputsSent;
}

void AutoCalibration::TelemetryAggregateState::appendProperties(nlohmann::json& properties,
                                                                const TelemetryAggregateState& state) {
    properties["auto_calibration_cycles_completed"] = state.cyclesCompleted;
    properties["auto_calibration_recalibration_triggered"] = state.recalibrationsTriggered;
    properties["auto_calibration_recalibration_succeeded"] = state.recalibrationsSucceeded;
    properties["auto_calibration_recalibration_failed"] = state.recalibrationsFailed;
    properties["auto_calibration_calibration_updated"] = state.calibrationsUpdated;
    properties["auto_calibration_output_sent"] = state.outputsSent;
    properties["auto_calibration_cycle_duration_latest_s"] = state.cycleDurationLatestS;
    // After cycles of 10 s and 20 s the average is 30 / 2 = 15 s, while the latest value is 20 s.
    properties["auto_calibration_cycle_duration_avg_s"] = average(state.cycleDurationSumS, state.cyclesCompleted);
    // Durations of failed recalibrations are in the sum, so both outcomes must be in the divisor.
    properties["auto_calibration_recalibration_duration_avg_s"] = average(
        state.recalibrationDurationSumS, state.recalibrationsSucceeded + state.recalibrationsFailed);
    properties["auto_calibration_avg_data_confidence"] = average(state.dataConfidenceSum, state.dataConfidenceSamples);
    properties["auto_calibration_avg_calibration_confidence"] =
        average(state.calibrationConfidenceSum, state.calibrationConfidenceSamples);
    // Exports running sums, not averages, one entry per camera pair. Without any recorded
    // difference the property is an empty array.
    auto pairs = nlohmann::json::array();
    for (const auto& [pair, sums] : state.rotationDifferenceSums) {
        pairs.push_back({{"socket_a", toString(pair.first)},
                         {"socket_b", toString(pair.second)},
                         {"rotation_difference_sum", {sums[0], sums[1], sums[2]}}});
    }
    properties["auto_calibration_pairwise_rotation_difference_sums"] = std::move(pairs);
}

}  // namespace tavk::node
