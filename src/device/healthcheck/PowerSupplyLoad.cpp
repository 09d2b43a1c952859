// The power-supply check's load: IR drivers ramped to full intensity on top of the camera
// streams, the device watched for the load's duration, and the IR switched off on every exit.
#include <algorithm>
#include <thread>

#include "device/healthcheck/HealthCheckSteps.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

using Clock = std::chrono::steady_clock;
using Stage = HealthCheckIssueStage;
using Type = HealthCheckIssueType;
using Result = HealthCheckResult;
using healthcheck::addIssue;

namespace {

// A driver that answers false to switching off is asked again this often before the guard
// gives up (and stays active, so its next disable asks again).
constexpr int kSwitchOffAttempts = 3;

}  // namespace

IrPowerGuard::IrPowerGuard(std::shared_ptr<Device> device, HealthCheckMetrics* metrics)
    : device(std::move(device)), metrics(metrics) {}

IrPowerGuard::~IrPowerGuard() {
    try {
        disable();
    } catch (...) {
        // A destructor on the way out of a failure must not throw again.
    }
    device.reset();
}

bool IrPowerGuard::disable() {
    if (!active || !device) return true;
    bool threw = false;
    bool refused = false;
    auto switchOff = [&](bool& mayBeOn, const char* what, const char* refusal, bool (DeviceBase::*setter)(float, int)) {
        if (!mayBeOn) return;
        for (int attempt = 0; attempt < kSwitchOffAttempts; ++attempt) {
            try {
                if ((device.get()->*setter)(0.0f, -1)) {
                    mayBeOn = false;
                    return;
                }
            } catch (const std::exception& e) {
                logger::warn("Health check powerSupply warning: failed to disable {}: {}", what, e.what());
                threw = true;
                return;
            }
        }
        refused = true;
        if (!metrics) return;
        for (const auto& issue : metrics->issues)
            if (issue.message == refusal) return;
        addIssue(*metrics, Type::ERROR, Stage::POWER_SUPPLY, refusal);
    };
    switchOff(laserMayBeOn, "IR laser dot projector", "IR laser dot projector refused to switch off.",
              &DeviceBase::setIrLaserDotProjectorIntensity);
    switchOff(floodMayBeOn, "IR flood light", "IR flood light refused to switch off.", &DeviceBase::setIrFloodLightIntensity);
    if (threw || refused) {
        refusedOnly = !threw;
        return false;
    }
    active = false;
    return true;
}

bool rampIrIntensity(const std::function<bool(float)>& setIntensity, IrPowerGuard& guard,
                     const HealthCheckStopCallback& stopRequested) {
    for (int step = 1; step <= 10; ++step) {
        throwIfStopRequested(stopRequested);
        // Active before the call: a driver that took the value and then failed to answer is
        // switched off as well.
        guard.active = true;
        if (!setIntensity(static_cast<float>(step) / 10.0f)) return false;
        if (step != 10) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

void enablePowerSupplyLoad(const std::shared_ptr<Device>& device, HealthCheckMetrics& metrics, IrPowerGuard& guard,
                           const HealthCheckStopCallback& stopRequested) {
    try {
        if (device->getIrDrivers().empty()) {
            addIssue(metrics, Type::WARNING, Stage::POWER_SUPPLY,
                     "No IR drivers detected; power supply check ran without IR load.");
            return;
        }
        auto ramp = [&](bool (DeviceBase::*setter)(float, int), bool& mayBeOn, const char* failure) {
            bool acceptedAny = false;
            auto set = [&](float intensity) {
                mayBeOn = true;  // before the call: an unanswered call may still have taken it
                const bool accepted = (device.get()->*setter)(intensity, -1);
                acceptedAny = acceptedAny || accepted;
                if (!acceptedAny) mayBeOn = false;  // refused from the first step: never on
                return accepted;
            };
            try {
                return rampIrIntensity(set, guard, stopRequested);
            } catch (const std::exception& e) {
                addIssue(metrics, Type::WARNING, Stage::POWER_SUPPLY, failure + std::string(e.what()));
                return false;
            }
        };
        const bool laser = ramp(&DeviceBase::setIrLaserDotProjectorIntensity, guard.laserMayBeOn,
                                "Failed to enable IR laser dot projector: ");
        const bool flood =
            ramp(&DeviceBase::setIrFloodLightIntensity, guard.floodMayBeOn, "Failed to enable IR flood light: ");
        if (!laser && !flood) {
            metrics.powerSupplyFunctionality = Result::FAIL;
            addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY, "Failed to enable IR laser/flood drivers.");
        } else if (laser != flood) {
            addIssue(metrics, Type::WARNING, Stage::POWER_SUPPLY, "Only one IR driver accepted maximum intensity.");
        }
    } catch (const std::exception& e) {
        metrics.powerSupplyFunctionality = Result::FAIL;
        addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY, e.what());
    }
}

namespace {

enum class Look { HEALTHY, UNHEALTHY, UNSETTLED };

// One look at the device under load. A session that lost its link but has not given the device
// up yet (reconnecting, collecting a crash report) is looked at again rather than called
// closed, so a crash is reported as a crash.
Look look(const std::shared_ptr<Device>& device, HealthCheckMetrics& metrics, bool final) {
    try {
        if (device->hasCrashed()) {
            addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY, "Device crashed during power supply load.");
            return Look::UNHEALTHY;
        }
        if (device->isClosed()) {
            if (!final && device->getDeviceState() != DeviceState::CLOSED) return Look::UNSETTLED;
            addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY, "Device connection closed during power supply load.");
            return Look::UNHEALTHY;
        }
        return Look::HEALTHY;
    } catch (const std::exception& e) {
        addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY, e.what());
        return Look::UNHEALTHY;
    }
}

}  // namespace

bool waitForPowerSupplyLoad(const std::shared_ptr<Device>& device, Clock::time_point deadline,
                            HealthCheckMetrics& metrics, const HealthCheckStopCallback& stopRequested) {
    // A loss seen during the load is followed until the session settles, at most this long
    // past the load's end.
    const auto settleDeadline = std::max(deadline, Clock::now()) + healthcheck::waits().reconnect;
    bool unsettled = false;
    for (;;) {
        const auto now = Clock::now();
        if (now >= (unsettled ? settleDeadline : deadline)) break;
        throwIfStopRequested(stopRequested);
        const Look seen = look(device, metrics, false);
        if (seen == Look::UNHEALTHY) return false;
        unsettled = seen == Look::UNSETTLED;
        if (!unsettled && Clock::now() >= deadline) break;
        const auto end = unsettled ? settleDeadline : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        std::this_thread::sleep_for(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(100)));
    }
    return look(device, metrics, true) == Look::HEALTHY;
}

}  // namespace tavk
