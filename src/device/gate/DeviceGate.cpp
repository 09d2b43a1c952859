// The gate client's public operations: device checks, state guards and the waits.
#include "tavk/device/DeviceGate.hpp"

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "device/gate/GateImpl.hpp"
#include "device/gate/GatePaths.hpp"
#include "tavk/build/resources.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

struct DeviceGate::Impl {
    std::shared_ptr<GateImpl> impl;
    DeviceInfo deviceInfo;
    std::atomic<bool> sessionCreated{false};
    ZiprailPlatform_t platform = ZIP_RAIL_ANY_PLATFORM;
    std::string fwpVersion;
    std::string sessionId;
};

DeviceGate::DeviceGate(const DeviceInfo& deviceInfo) : pimpl(std::make_unique<Impl>()) {
    pimpl->deviceInfo = deviceInfo;
    if (deviceInfo.state != ZIP_RAIL_GATE && deviceInfo.state != ZIP_RAIL_GATE_SETUP) {
        throw std::invalid_argument(
            "Device is already used by another application/process. Make sure to close all applications/processes "
            "using the device before starting a new one.");
    }
    if (deviceInfo.platform != ZIP_RAIL_QRNC3 && deviceInfo.platform != ZIP_RAIL_QRNC4)
        throw std::invalid_argument("Gate only supports QRNC3 and QRNC4 platforms");
    pimpl->platform = deviceInfo.platform;
    pimpl->fwpVersion = deviceInfo.platform == ZIP_RAIL_QRNC4 ? std::string(build::DEVICE_QRNC4_FW_VERSION)
                                                              : std::string("0.0.1+") + build::DEVICE_QRNC3_FW_VERSION;
    if (deviceInfo.protocol == ZIP_RAIL_USB_EP)
        pimpl->impl = std::make_shared<USBImpl>(deviceInfo, 2000);
    else
        pimpl->impl = std::make_shared<HTTPImpl>(deviceInfo, gate::httpTimeouts());
}

DeviceGate::~DeviceGate() = default;

bool DeviceGate::createSession(bool isProtected) {
    return pimpl->impl->createSession(pimpl->fwpVersion, isProtected, pimpl->platform, pimpl->sessionId,
                                      pimpl->sessionCreated);
}

bool DeviceGate::startSession() {
    return pimpl->impl->startSession(pimpl->sessionId);
}

bool DeviceGate::stopSession() {
    const SessionState state = getState();
    if (state == SessionState::NONE) {
        logger::debug("No need to stop a session that wasn't created.");
        return true;
    }
    if (state == SessionState::STOPPED || state == SessionState::DESTROYED) {
        logger::warn("DeviceGate trying to stop already stopped session");
        return true;
    }
    return pimpl->impl->stopSession(pimpl->sessionId);
}

bool DeviceGate::deleteSession() {
    if (getState() == SessionState::NONE) {
        logger::debug("No need to delete a session that wasn't created.");
        return true;
    }
    return pimpl->impl->deleteSession(pimpl->sessionId);
}

bool DeviceGate::destroySession() {
    if (getState() == SessionState::DESTROYED) {
        logger::debug("DeviceGate trying to destroy already destroyed session");
        return true;
    }
    if (getState() == SessionState::NONE) {
        logger::debug("No need to destroy a session that wasn't created.");
        return true;
    }
    return pimpl->impl->destroySession(pimpl->sessionId);
}

DeviceGate::SessionState DeviceGate::getState() {
    if (!pimpl->sessionCreated) {
        logger::debug("Session not yet created - can't get the session state from gate");
        return SessionState::NONE;
    }
    return pimpl->impl->getState(pimpl->sessionId);
}

Version DeviceGate::getVersion() {
    return pimpl->impl->getVersion();
}

DeviceGate::VersionInfo DeviceGate::getAllVersion() {
    return pimpl->impl->getAllVersion();
}

std::optional<DeviceGate::CrashDump> DeviceGate::getCrashDump() {
    const Version current = getVersion();
    const Version required(0, 0, 14);
    if (current < required) {
        logger::warn(
            "The gate version does not support transfering over the crash dump. Current version {}, required is {}",
            current.toString(), required.toString());
        return std::nullopt;
    }
    std::string filename;
    auto data = getFile(fmt::format("{}/{}/core_dump", device::gateSessionsPath, pimpl->sessionId), filename);
    if (!data) {
        logger::warn("Could not retrieve file from the device gate");
        return std::nullopt;
    }
    return CrashDump{std::move(*data), filename};
}

std::string DeviceGate::getLastError() {
    if (!pimpl->impl) return "";
    std::lock_guard<std::mutex> lock(pimpl->impl->lastErrorMutex);
    return pimpl->impl->lastError;
}

bool DeviceGate::isOkay() {
    return pimpl->impl->isOkay();
}

void DeviceGate::waitForSessionEnd() {
    using namespace std::chrono;
    const auto limit = gate::sessionEndLimit();
    const auto start = steady_clock::now();
    // A deadline of the caller's (the other waits of a loss or a close) can only end it sooner.
    const auto deadline = gate::scopedDeadline();
    auto giveUp = [&] {
        logger::warn("DeviceGate session did not end within {} s - continuing", duration_cast<seconds>(limit).count());
    };
    for (;;) {
        const SessionState state = getState();
        if (state == SessionState::STOPPED || state == SessionState::CRASHED || state == SessionState::DESTROYED)
            return;
        if (state == SessionState::ERROR) {
            logger::error("DeviceGate session state is in error state - exiting");
            return;
        }
        if (steady_clock::now() - start >= limit) return giveUp();
        const auto next = steady_clock::now() + seconds(1);
        if (deadline && *deadline <= next) {
            std::this_thread::sleep_until(*deadline);
            return giveUp();
        }
        std::this_thread::sleep_until(next);
    }
}

std::optional<std::vector<std::uint8_t>> DeviceGate::getFile(const std::string& path, std::string& filename) {
    return pimpl->impl->getFile(path, filename);
}

}  // namespace tavk
