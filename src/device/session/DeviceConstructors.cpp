// The constructors of a session: each takes its device from the arguments or searches for
// one, then runs start-up.
#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/SessionStartup.hpp"
#include "device/session/threads/SessionThreads.hpp"
#include "tavk/device/Device.hpp"

namespace tavk {
namespace {

DeviceBase::Config withUsbSpeed(DeviceBase::Config config, UsbSpeed speed) {
    config.board.usb.maxSpeed = speed;
    return config;
}

void setDevice(DeviceBase::Impl& s, const DeviceInfo& info) {
    std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
    s.deviceInfo = info;
}

}  // namespace

DeviceBase::DeviceBase() : DeviceBase(Config()) {}

DeviceBase::DeviceBase(UsbSpeed maxUsbSpeed) : DeviceBase(Config(), maxUsbSpeed) {}

DeviceBase::DeviceBase(const Config& config) : pimpl(std::make_unique<Impl>()) {
    session::tryGetDevice(*pimpl);
    session::startSession(*this, config, {}, false, false);
}

DeviceBase::DeviceBase(const Config& config, UsbSpeed maxUsbSpeed) : pimpl(std::make_unique<Impl>()) {
    session::tryGetDevice(*pimpl);
    session::startSession(*this, withUsbSpeed(config, maxUsbSpeed), {}, false, false);
}

DeviceBase::DeviceBase(const Config& config, const std::filesystem::path& firmwarePath)
    : pimpl(std::make_unique<Impl>()) {
    session::tryGetDevice(*pimpl);
    session::startSession(*this, config, firmwarePath, false, false);
}

DeviceBase::DeviceBase(const Config& config, const DeviceInfo& devInfo) : pimpl(std::make_unique<Impl>()) {
    setDevice(*pimpl, devInfo);
    session::startSession(*this, config, {}, false, false);
}

DeviceBase::DeviceBase(const Config& config, const DeviceInfo& devInfo, UsbSpeed maxUsbSpeed)
    : pimpl(std::make_unique<Impl>()) {
    setDevice(*pimpl, devInfo);
    session::startSession(*this, withUsbSpeed(config, maxUsbSpeed), {}, false, false);
}

DeviceBase::DeviceBase(const Config& config, const DeviceInfo& devInfo, const std::filesystem::path& firmwarePath,
                       bool crashDumpOnly)
    : pimpl(std::make_unique<Impl>()) {
    pimpl->crashDumpOnly = crashDumpOnly;
    setDevice(*pimpl, devInfo);
    session::startSession(*this, config, firmwarePath, false, false);
}

DeviceBase::DeviceBase(const DeviceInfo& devInfo) : DeviceBase(Config(), devInfo, UsbSpeed::SUPER) {}

DeviceBase::DeviceBase(const DeviceInfo& devInfo, UsbSpeed maxUsbSpeed) : DeviceBase(Config(), devInfo, maxUsbSpeed) {}

DeviceBase::DeviceBase(const DeviceInfo& devInfo, const std::filesystem::path& firmwarePath)
    : DeviceBase(Config(), devInfo, firmwarePath) {}

DeviceBase::DeviceBase(std::string nameOrDeviceId) : DeviceBase(DeviceInfo(std::move(nameOrDeviceId))) {}

DeviceBase::DeviceBase(std::string nameOrDeviceId, UsbSpeed maxUsbSpeed)
    : DeviceBase(DeviceInfo(std::move(nameOrDeviceId)), maxUsbSpeed) {}

DeviceBase::~DeviceBase() {
    close();
    // A close made on a session thread (from a callback) could not join that thread.
    pimpl->joinRemainingThreads();
}

Device::~Device() {
    close();
}

void Device::closeImpl() {
    // A close the application asks for while a pipeline runs on the device: the pipeline's
    // nodes on its link stop before the link ends.
    session::tellPipelineOfClose(*this);
    DeviceBase::closeImpl();
}

}  // namespace tavk
