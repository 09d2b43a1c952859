// Writing, clearing and resetting the calibration areas of a device's EEPROM. The permissions
// checked here are the host's; the device checks the flags it is sent as well.
#include "device/calibration/FactoryFlashing.hpp"
#include "device/session/CalibrationCalls.hpp"
#include "device/session/DeviceBaseImpl.hpp"

namespace tavk {

namespace {

using device::FlashingPermissions;
using WriteAnswer = std::tuple<bool, std::string>;

// Each of these lines is filled by readPermissions with two values, the factory flag first. They
// are formatted at run time, so a wrong placeholder is not found by the compiler.
constexpr const char* userWriteLog = "Flashing calibration. Factory permissions {}, Protected permissions {}";
constexpr const char* factoryWriteLog = "Flashing factory calibration. Factory permissions {}, Protected permissions {}";
constexpr const char* userClearLog = "Clearing User EEPROM contents. Factory permissions {}, Protected permissions {}";

// The size is tested first, so begin() is not read on an empty map. A single CAM_A entry throws,
// and so do two entries of which one is CBA.
void requireCbaData(const CBACalibrationHandler& calibration) {
    const auto& cameras = calibration.getEepromData().cameraData;
    if (cameras.size() != 1 || cameras.begin()->first != CameraBoardSocket::CBA) {
        throw std::runtime_error(
            "CBA calibration data must contain exactly one CameraBoardSocket::CBA cameraData entry.");
    }
}

// The same condition as requireCbaData, as an answer instead of an exception, for
// tryFlashCBACalibration. Change the two together.
bool holdsCbaData(const CBACalibrationHandler& calibration) {
    const auto& cameras = calibration.getEepromData().cameraData;
    return cameras.size() == 1 && cameras.begin()->first == CameraBoardSocket::CBA;
}

// The permissions are read afresh for each operation and logged before they are judged, so a
// refused attempt also leaves its flags in the debug log.
FlashingPermissions readPermissions(DeviceBase::Impl& impl, const char* logLine) {
    const auto permissions = device::readFactoryFlashingPermissions();
    impl.sessionLogger->debug(fmt::runtime(logLine), permissions.factory, permissions.protectedArea);
    return permissions;
}

// The arguments go to the device in the order given, so each caller must match the order its call
// expects. A false verdict becomes an EepromError with the device's text.
void checkDeviceVerdict(DeviceBase::Impl& impl, const char* call, const auto&... args) {
    auto [ok, error] = impl.rpcCallChecked<WriteAnswer>(call, args...);
    if (!ok) throw EepromError(error);
}

// Flags go factory first, then protected. Both are bool, so swapping them would compile and send
// the wrong permissions.
void store(DeviceBase::Impl& impl, const char* call, const EepromData& data, const FlashingPermissions& p,
           CameraBoardSocket socket) {
    checkDeviceVerdict(impl, call, data, p.factory, p.protectedArea, static_cast<int>(socket));
}

// Flags go protected first, the reverse of `store`; keep the two orders apart when editing either.
void clear(DeviceBase::Impl& impl, const char* call, const FlashingPermissions& p, CameraBoardSocket socket) {
    checkDeviceVerdict(impl, call, p.protectedArea, p.factory, static_cast<int>(socket));
}

// The protected flag is not looked at here: with factory true and protected false a factory write
// goes ahead to the device, while a factory clear is refused by requireFactoryClear.
void requireFactory(const FlashingPermissions& p) {
    if (!p.factory) throw std::runtime_error("Calling factory API is not allowed in current configuration");
}

void requireProtected(const FlashingPermissions& p) {
    if (!p.protectedArea) throw std::runtime_error("Calling EEPROM clear API is not allowed in current configuration");
}

void requireFactoryClear(const FlashingPermissions& p) {
    if (!p.protectedArea || !p.factory) {
        throw std::runtime_error("Calling factory EEPROM clear API is not allowed in current configuration");
    }
}

}  // namespace

// No permission is demanded on the host for a user write; the flags are sent even when both are
// false, and the device decides.
void DeviceBase::flashCalibration(const CalibrationHandler& calibration) {
    const auto permissions = readPermissions(*pimpl, userWriteLog);
    store(*pimpl, "storeToEeprom", calibration.getEepromData(), permissions, CameraBoardSocket::AUTO);
}

void DeviceBase::flashCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket) {
    session::requirePhysicalCbaSocket(socket);
    requireCbaData(calibration);
    const auto permissions = readPermissions(*pimpl, userWriteLog);
    store(*pimpl, "storeToEeprom", calibration.getEepromData(), permissions, socket);
}

void DeviceBase::flashFactoryCalibration(const CalibrationHandler& calibration) {
    const auto permissions = readPermissions(*pimpl, factoryWriteLog);
    requireFactory(permissions);
    store(*pimpl, "storeToEepromFactory", calibration.getEepromData(), permissions, CameraBoardSocket::AUTO);
}

// Socket, data and permission are all checked before `store`, so a call that fails any of them
// writes nothing.
void DeviceBase::flashFactoryCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket) {
    session::requirePhysicalCbaSocket(socket);
    requireCbaData(calibration);
    const auto permissions = readPermissions(*pimpl, factoryWriteLog);
    requireFactory(permissions);
    store(*pimpl, "storeToEepromFactory", calibration.getEepromData(), permissions, socket);
}

// Clearing the user area needs the protected flag, although writing it needs none on the host.
void DeviceBase::flashEepromClear() {
    const auto permissions = readPermissions(*pimpl, userClearLog);
    requireProtected(permissions);
    clear(*pimpl, "eepromClear", permissions, CameraBoardSocket::AUTO);
}

void DeviceBase::flashCBAEepromClear(CameraBoardSocket socket) {
    session::requirePhysicalCbaSocket(socket);
    const auto permissions = readPermissions(*pimpl, userClearLog);
    requireProtected(permissions);
    clear(*pimpl, "eepromClear", permissions, socket);
}

void DeviceBase::flashFactoryEepromClear() {
    const auto permissions =
        readPermissions(*pimpl, "Clearing Factory EEPROM contents. Factory permissions {}, Protected permissions {}");
    requireFactoryClear(permissions);
    clear(*pimpl, "eepromFactoryClear", permissions, CameraBoardSocket::AUTO);
}

// Logs by itself instead of through readPermissions because its line has a third placeholder, for
// the socket.
void DeviceBase::flashFactoryCBAEepromClear(CameraBoardSocket socket) {
    session::requirePhysicalCbaSocket(socket);
    const auto permissions = device::readFactoryFlashingPermissions();
    pimpl->sessionLogger->debug(
        "Clearing Factory EEPROM contents on socket {}. Factory permissions {}, Protected permissions {}",
        toString(socket), permissions.factory, permissions.protectedArea);
    requireFactoryClear(permissions);
    clear(*pimpl, "eepromFactoryClear", permissions, socket);
}

// Reads no permissions and sends none, just the socket; the device's verdict is the sole check.
void DeviceBase::factoryResetCalibration() {
    checkDeviceVerdict(*pimpl, "eepromFactoryReset", static_cast<int>(CameraBoardSocket::AUTO));
}

void DeviceBase::factoryResetCBACalibration(CameraBoardSocket socket) {
    session::requirePhysicalCbaSocket(socket);
    checkDeviceVerdict(*pimpl, "eepromFactoryReset", static_cast<int>(socket));
}

// False means an EepromError, such as a refusal by the device, and the reason is in the error log.
// Other exceptions are not swallowed, so callers still have to expect them.
bool DeviceBase::tryFlashCalibration(const CalibrationHandler& calibration) {
    try {
        flashCalibration(calibration);
        return true;
    } catch (const EepromError& e) {
        pimpl->sessionLogger->error("Failed to flash calibration: {}", e.what());
        return false;
    }
}

bool DeviceBase::tryFlashCBACalibration(const CBACalibrationHandler& calibration, CameraBoardSocket socket) {
    // Wrong data gives false without a log line, where flashCBACalibration would throw. It is
    // tested before the socket, so wrong data with AUTO returns false, while good data with AUTO
    // throws std::runtime_error.
    if (!holdsCbaData(calibration)) return false;
    try {
        flashCBACalibration(calibration, socket);
        return true;
    } catch (const EepromError& e) {
        pimpl->sessionLogger->error("Failed to flash calibration: {}", e.what());
        return false;
    }
}

// Needs both permissions, unlike a factory calibration write, and sends them protected first, as
// `clear` does. The socket is not checked on the host, and empty data is sent on too.
void DeviceBase::writeCcmEepromRaw(CameraBoardSocket socket, const std::vector<std::uint8_t>& data, int offset) {
    if (offset < 0) throw std::runtime_error("offset must be non-negative");
    const auto permissions = device::readFactoryFlashingPermissions();
    pimpl->sessionLogger->debug("Writing CCM EEPROM contents on socket {}. Factory permissions {}, Protected permissions {}",
                                static_cast<int>(socket), permissions.factory, permissions.protectedArea);
    if (!permissions.factory || !permissions.protectedArea) {
        throw std::runtime_error("Calling factory API is not allowed in current configuration");
    }
    WriteAnswer answer;
    // Mirrors readCcmEepromRaw: a LogicError from the call and a false verdict both reach the
    // caller as EepromError.
    try {
        answer = pimpl->rpcCall("writeCcmEepromRaw", permissions.protectedArea, permissions.factory,
                                static_cast<int>(socket), data, offset)
                     .as<WriteAnswer>();
    } catch (const rpc::LogicError& e) {
        throw EepromError(e.what());
    }
    auto& [ok, error] = answer;
    if (!ok) throw EepromError(error);
}

}  // namespace tavk
