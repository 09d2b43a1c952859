/*
 * Bundles an emulated device with a session opened on its address, so tests can pass one object
 * wherever a device is expected.
 */
#pragma once
// A device session on an emulated device, with the telemetry identity a test gives it.

#include <memory>
#include <string>

#include "tavk/device/DeviceBase.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

class TestDevice {
public:
    explicit TestDevice(const std::string& deviceId = "18443010C1E4F51200", const std::string& anonymousId = "")
        : emulated(std::make_unique<tavk::emulator::EmulatedDevice>()),
          session(std::make_unique<Session>(tavk::DeviceInfo(emulated->address()))) {
        session->setTelemetryIdentity(deviceId, anonymousId);
    }
    // The session goes first, while the device it is connected to still exists.
    ~TestDevice() {
        session.reset();
        emulated.reset();
    }

    operator const tavk::DeviceBase&() const { return *session; }
    void setActiveTelemetryPipelineId(const std::string& id) { session->setActiveTelemetryPipelineId(id); }
    tavk::DeviceBase& device() { return *session; }

private:
    // The using declaration makes setTelemetryIdentity public here, so the constructor can call
    // it.
    struct Session : tavk::DeviceBase {
        using tavk::DeviceBase::DeviceBase;
        using tavk::DeviceBase::setTelemetryIdentity;
    };
    // Declared before the session, whose initialiser reads this device's address.
    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
    std::unique_ptr<Session> session;
};
