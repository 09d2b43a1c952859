// Reading the calibration a device keeps: the running firmware's copy, the user and factory
// EEPROM areas, the EEPROM of camera modules and their raw memory.
#include "device/session/CalibrationCalls.hpp"
#include "device/session/DeviceBaseImpl.hpp"

namespace tavk {

namespace {

using EepromAnswer = std::tuple<bool, std::string, EepromData>;
using RawAnswer = std::tuple<bool, std::string, std::vector<std::uint8_t>>;

// The device takes the socket as a plain integer. AUTO stands for the device's own EEPROM in these
// calls, while a physical socket selects the EEPROM of the module there.
int eepromAddress(CameraBoardSocket socket) {
    return static_cast<int>(socket);
}

// Shared by the user and factory reads: `call` picks the area and `socket` the EEPROM. A refusal
// by the device becomes an EepromError carrying its text, which the fallback reads below depend
// on.
EepromData readArea(DeviceBase::Impl& impl, const char* call, CameraBoardSocket socket) {
    auto [ok, error, data] = impl.rpcCallChecked<EepromAnswer>(call, eepromAddress(socket));
    if (!ok) throw EepromError(error);
    return data;
}

// Takes no socket, so both raw reads address AUTO; raw camera module memory goes through
// readCcmEepromRaw instead.
std::vector<std::uint8_t> readRawArea(DeviceBase::Impl& impl, const char* call) {
    auto [ok, error, bytes] = impl.rpcCallChecked<RawAnswer>(call, eepromAddress(CameraBoardSocket::AUTO));
    if (!ok) throw EepromError(error);
    return bytes;
}

}  // namespace

namespace session {

void requirePhysicalCbaSocket(CameraBoardSocket socket) {
    // AUTO would address the device's own EEPROM instead of a module's, and CBA is the key used
    // inside calibration data, not a place on the board. Any other value passes on to the device.
    if (socket == CameraBoardSocket::AUTO || socket == CameraBoardSocket::CBA) {
        throw std::runtime_error("CBA EEPROM access requires a physical CBA socket.");
    }
}

}  // namespace session

bool DeviceBase::isEepromAvailable() {
    return pimpl->rpcCallChecked<bool>("isEepromAvailable", eepromAddress(CameraBoardSocket::AUTO));
}

bool DeviceBase::isCBAEepromAvailable(CameraBoardSocket socket) {
    session::requirePhysicalCbaSocket(socket);
    return pimpl->rpcCallChecked<bool>("isEepromAvailable", eepromAddress(socket));
}

bool DeviceBase::isCalibrationAvailable() {
    return pimpl->rpcCallChecked<bool>("isCalibrationAvailable");
}

// Sends no socket, unlike the EEPROM reads: this asks for the copy the firmware is running with.
CalibrationHandler DeviceBase::getCalibration() {
    auto [ok, error, data] = pimpl->rpcCallChecked<EepromAnswer>("getCalibration");
    if (!ok) throw EepromError(error);
    return CalibrationHandler(data);
}

// Null covers both a refusal by the device and a call that failed with an exception; only the
// second is logged.
std::shared_ptr<CalibrationHandler> DeviceBase::tryGetCalibration() {
    try {
        auto [ok, error, data] = pimpl->rpcCallChecked<EepromAnswer>("getCalibration");
        if (!ok) return nullptr;
        return std::make_shared<CalibrationHandler>(data);
    } catch (const std::exception& e) {
        pimpl->sessionLogger->debug("tryGetCalibration failed: {}", e.what());
        return nullptr;
    }
}

// An empty optional is sent on as it is. A refusal here is a std::runtime_error, not an
// EepromError, so handlers written for the EEPROM calls do not catch it.
void DeviceBase::setCalibration(const std::optional<EepromData>& data) {
    auto [ok, error] = pimpl->rpcCall("setCalibration", data).as<std::tuple<bool, std::string>>();
    if (!ok) throw std::runtime_error(error);
}

void DeviceBase::setCalibration(const CalibrationHandler& calibration) {
    // The explicit optional selects the overload above, and this path always sends a value.
    setCalibration(std::optional<EepromData>(calibration.getEepromData()));
}

void DeviceBase::setMultiDeviceCalibration(const std::optional<std::vector<MultiDeviceExtrinsics>>& extrinsics) {
    auto [ok, error] = pimpl->rpcCall("setMultiDeviceCalibration", extrinsics).as<std::tuple<bool, std::string>>();
    if (!ok) throw std::runtime_error(error);
}

CalibrationHandler DeviceBase::readCalibration2() {
    return CalibrationHandler(readArea(*pimpl, "readFromEeprom", CameraBoardSocket::AUTO));
}

// Only EepromError turns into a handler over empty data; other exceptions still reach the caller.
// Use readCalibration2 where a failed read must be told apart from a calibration.
CalibrationHandler DeviceBase::readCalibration() {
    try {
        return readCalibration2();
    } catch (const EepromError&) {
        return CalibrationHandler(EepromData{});
    }
}

CalibrationHandler DeviceBase::readCalibrationOrDefault() {
    return readCalibration();
}

// Throws EepromError on a refusal, unlike readCalibration; the fallback is in the OrDefault
// variant.
CalibrationHandler DeviceBase::readFactoryCalibration() {
    return CalibrationHandler(readArea(*pimpl, "readFromEepromFactory", CameraBoardSocket::AUTO));
}

CalibrationHandler DeviceBase::readFactoryCalibrationOrDefault() {
    try {
        return readFactoryCalibration();
    } catch (const EepromError&) {
        return CalibrationHandler(EepromData{});
    }
}

CBACalibrationHandler DeviceBase::readCBACalibration2(CameraBoardSocket socket) {
    session::requirePhysicalCbaSocket(socket);
    return CBACalibrationHandler(readArea(*pimpl, "readFromEeprom", socket));
}

// The fallback covers the EEPROM read, not the argument: AUTO or CBA still throws
// std::runtime_error from the socket check.
CBACalibrationHandler DeviceBase::readCBACalibration(CameraBoardSocket socket) {
    try {
        return readCBACalibration2(socket);
    } catch (const EepromError&) {
        return CBACalibrationHandler();
    }
}

CBACalibrationHandler DeviceBase::readCBACalibrationOrDefault(CameraBoardSocket socket) {
    return readCBACalibration(socket);
}

CBACalibrationHandler DeviceBase::readFactoryCBACalibration(CameraBoardSocket socket) {
    session::requirePhysicalCbaSocket(socket);
    return CBACalibrationHandler(readArea(*pimpl, "readFromEepromFactory", socket));
}

CBACalibrationHandler DeviceBase::readFactoryCBACalibrationOrDefault(CameraBoardSocket socket) {
    try {
        return readFactoryCBACalibration(socket);
    } catch (const EepromError&) {
        return CBACalibrationHandler();
    }
}

std::vector<std::uint8_t> DeviceBase::readCalibrationRaw() {
    return readRawArea(*pimpl, "readFromEepromRaw");
}

std::vector<std::uint8_t> DeviceBase::readFactoryCalibrationRaw() {
    return readRawArea(*pimpl, "readFromEepromFactoryRaw");
}

// Only the signs are checked on the host, so a size or offset of 0 goes to the device, and so does
// any socket, AUTO included.
std::vector<std::uint8_t> DeviceBase::readCcmEepromRaw(CameraBoardSocket socket, int size, int offset) {
    if (size < 0) throw std::runtime_error("size must be non-negative");
    if (offset < 0) throw std::runtime_error("offset must be non-negative");
    // The answer carries its own verdict: a failed read is the device's, not the call's.
    RawAnswer answer;
    // A LogicError from the call is turned into EepromError, so callers handle it like a refused
    // read. Other exceptions pass unchanged.
    try {
        answer = pimpl->rpcCall("readCcmEepromRaw", eepromAddress(socket), size, offset).as<RawAnswer>();
    } catch (const rpc::LogicError& e) {
        throw EepromError(e.what());
    }
    auto& [ok, error, bytes] = answer;
    if (!ok) throw EepromError(error);
    return bytes;
}

}  // namespace tavk
