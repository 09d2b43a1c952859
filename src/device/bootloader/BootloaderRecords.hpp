#pragma once

#include "utility/InternalApi.hpp"
// The records of the bootloader stream "__bootloader": fixed-size little-endian structures with
// natural alignment, sent and received straight from their memory image. Shared by the host and
// the device emulator; the layout checks below pin every size and offset.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tavk/device/BootloaderLayout.hpp"
#include "tavk/device/BootloaderType.hpp"

namespace tavk::bootloader {

/// Largest packet on the bootloader stream; bulk data goes in pieces of this size.
inline constexpr std::uint32_t kBulkPacketSize = 5 * 1024 * 1024;

/// Packets announced for `size` bytes of bulk data: (size - 1) / 5 MiB + 1, for size >= 1.
constexpr std::uint32_t packetCount(std::uint32_t size) {
    return (size - 1) / kBulkPacketSize + 1;
}

struct TAVK_INTERNAL_API MinVersion {
    unsigned major, minor, patch;
};

namespace request {

enum class Command : std::uint32_t {
    USB_ROM_BOOT = 0,
    UPDATE_FLASH = 2,
    GET_BOOTLOADER_VERSION = 3,
    BOOT_MEMORY = 4,
    UPDATE_FLASH_EX_2 = 6,
    GET_BOOTLOADER_TYPE = 8,
    SET_BOOTLOADER_CONFIG = 9,
    GET_BOOTLOADER_CONFIG = 10,
    GET_BOOTLOADER_COMMIT = 12,
    UPDATE_FLASH_BOOT_HEADER = 13,
    READ_FLASH = 14,
    GET_APPLICATION_DETAILS = 15,
    GET_MEMORY_DETAILS = 16,
    IS_USER_BOOTLOADER = 17,
};

// Leading fields shared by several requests. A request derives from one and adds its own fields
// after it; its memory image stays that of the flat record (checked below).

/// A request about one boot memory.
template <Command C>
struct OnMemory {
    Command cmd = C;
    Memory memory = Memory::AUTO;
};

/// A request about a region of one boot memory, at a byte offset.
template <Command C>
struct AtOffset : OnMemory<C> {
    std::uint32_t offset = 0;
};

/// A request about the configuration's place in a boot memory (-1: the bootloader type's own).
template <Command C>
struct AtConfigOffset : OnMemory<C> {
    std::int64_t offset = -1;
};

struct TAVK_INTERNAL_API UsbRomBoot {
    Command cmd = Command::USB_ROM_BOOT;
    static constexpr const char* NAME = "UsbRomBoot";
    static constexpr MinVersion VERSION{0, 0, 2};
};

struct TAVK_INTERNAL_API UpdateFlash {
    Command cmd = Command::UPDATE_FLASH;
    std::uint32_t storage = 1;  // the bootloader region
    std::uint32_t totalSize = 0;
    std::uint32_t numPackets = 0;
    static constexpr const char* NAME = "UpdateFlash";
    static constexpr MinVersion VERSION{0, 0, 2};
};

struct TAVK_INTERNAL_API GetBootloaderVersion {
    Command cmd = Command::GET_BOOTLOADER_VERSION;
    static constexpr const char* NAME = "GetBootloaderVersion";
    static constexpr MinVersion VERSION{0, 0, 2};
};

struct TAVK_INTERNAL_API BootMemory {
    Command cmd = Command::BOOT_MEMORY;
    std::uint32_t totalSize = 0;
    std::uint32_t numPackets = 0;
    static constexpr const char* NAME = "BootMemory";
    static constexpr MinVersion VERSION{0, 0, 12};
};

struct TAVK_INTERNAL_API UpdateFlashEx2 : AtOffset<Command::UPDATE_FLASH_EX_2> {
    std::uint32_t totalSize = 0;
    std::uint32_t numPackets = 0;
    static constexpr const char* NAME = "UpdateFlashEx2";
    static constexpr MinVersion VERSION{0, 0, 12};
};

struct TAVK_INTERNAL_API GetBootloaderType {
    Command cmd = Command::GET_BOOTLOADER_TYPE;
    static constexpr const char* NAME = "GetBootloaderType";
    static constexpr MinVersion VERSION{0, 0, 12};
};

struct TAVK_INTERNAL_API SetBootloaderConfig : AtConfigOffset<Command::SET_BOOTLOADER_CONFIG> {
    std::uint32_t clearConfig = 0;
    std::uint32_t totalSize = 0;
    std::uint32_t numPackets = 1;
    std::uint32_t padding = 0;
    static constexpr const char* NAME = "SetBootloaderConfig";
    static constexpr MinVersion VERSION{0, 0, 14};
};

struct TAVK_INTERNAL_API GetBootloaderConfig : AtConfigOffset<Command::GET_BOOTLOADER_CONFIG> {
    std::uint32_t maxSize = 0;
    std::uint32_t padding = 0;
    static constexpr const char* NAME = "GetBootloaderConfig";
    static constexpr MinVersion VERSION{0, 0, 14};
};

struct TAVK_INTERNAL_API GetBootloaderCommit {
    Command cmd = Command::GET_BOOTLOADER_COMMIT;
    static constexpr const char* NAME = "GetBootloaderCommit";
    static constexpr MinVersion VERSION{0, 0, 18};
};

struct TAVK_INTERNAL_API UpdateFlashBootHeader {
    enum class Type : std::int32_t { GPIO_MODE = 0, USB_RECOVERY = 1, NORMAL = 2, FAST = 3 };
    Command cmd = Command::UPDATE_FLASH_BOOT_HEADER;
    Type type = Type::NORMAL;
    std::int64_t paramD = -1;
    std::int64_t paramB = -1;
    std::int32_t paramC = -1;
    std::int32_t paramA = -1;
    std::int32_t gpioMode = -1;
    std::uint32_t padding = 0;
    static constexpr const char* NAME = "UpdateFlashBootHeader";
    static constexpr MinVersion VERSION{0, 0, 19};
};

struct TAVK_INTERNAL_API ReadFlash : AtOffset<Command::READ_FLASH> {
    std::uint32_t totalSize = 0;
    static constexpr const char* NAME = "ReadFlash";
    static constexpr MinVersion VERSION{0, 0, 19};
};

struct TAVK_INTERNAL_API GetApplicationDetails : OnMemory<Command::GET_APPLICATION_DETAILS> {
    static constexpr const char* NAME = "GetApplicationDetails";
    static constexpr MinVersion VERSION{0, 0, 19};
};

struct TAVK_INTERNAL_API GetMemoryDetails : OnMemory<Command::GET_MEMORY_DETAILS> {
    static constexpr const char* NAME = "GetMemoryDetails";
    static constexpr MinVersion VERSION{0, 0, 19};
};

struct TAVK_INTERNAL_API IsUserBootloader {
    Command cmd = Command::IS_USER_BOOTLOADER;
    static constexpr const char* NAME = "IsUserBootloader";
    static constexpr MinVersion VERSION{0, 0, 21};
};

}  // namespace request

namespace response {

enum class Command : std::uint32_t {
    FLASH_COMPLETE = 0,
    FLASH_STATUS_UPDATE = 1,
    BOOTLOADER_VERSION = 2,
    BOOTLOADER_TYPE = 3,
    GET_BOOTLOADER_CONFIG = 4,
    BOOTLOADER_COMMIT = 7,
    READ_FLASH = 8,
    APPLICATION_DETAILS = 9,
    MEMORY_DETAILS = 10,
    IS_USER_BOOTLOADER = 11,
};

// Leading fields shared by several responses, as for the requests.

/// A response that can report a failure: `success` 0 with the bootloader's reason.
template <Command C>
struct Outcome {
    Command cmd = C;
    std::uint32_t success = 0;
    char errorMsg[64] = {};
};

/// An outcome announcing `totalSize` bytes that follow in `numPackets` packets.
template <Command C>
struct BulkOutcome : Outcome<C> {
    std::uint32_t totalSize = 0;
    std::uint32_t numPackets = 0;
};

struct TAVK_INTERNAL_API FlashComplete : Outcome<Command::FLASH_COMPLETE> {
    static constexpr const char* NAME = "FlashComplete";
};

struct TAVK_INTERNAL_API FlashStatusUpdate {
    Command cmd = Command::FLASH_STATUS_UPDATE;
    float progress = 0.0f;
    static constexpr const char* NAME = "FlashStatusUpdate";
};

struct TAVK_INTERNAL_API BootloaderVersion {
    Command cmd = Command::BOOTLOADER_VERSION;
    std::uint32_t major = 0, minor = 0, patch = 0;
    static constexpr const char* NAME = "BootloaderVersion";
};

struct TAVK_INTERNAL_API BootloaderType {
    Command cmd = Command::BOOTLOADER_TYPE;
    Type type = Type::USB;
    static constexpr const char* NAME = "BootloaderType";
};

struct TAVK_INTERNAL_API GetBootloaderConfig : BulkOutcome<Command::GET_BOOTLOADER_CONFIG> {
    static constexpr const char* NAME = "GetBootloaderConfig";
};

struct TAVK_INTERNAL_API BootloaderCommit {
    Command cmd = Command::BOOTLOADER_COMMIT;
    char commitStr[64] = {};
    static constexpr const char* NAME = "BootloaderCommit";
};

struct TAVK_INTERNAL_API ReadFlash : BulkOutcome<Command::READ_FLASH> {
    static constexpr const char* NAME = "ReadFlash";
};

struct TAVK_INTERNAL_API ApplicationDetails : Outcome<Command::APPLICATION_DETAILS> {
    std::uint32_t hasApplication = 0;
    std::uint32_t hasFirmwareVersion = 0;
    std::uint32_t hasApplicationName = 0;
    char firmwareVersionStr[256] = {};
    char applicationNameStr[4096] = {};
    static constexpr const char* NAME = "ApplicationVersion";
};

struct TAVK_INTERNAL_API MemoryDetails {
    Command cmd = Command::MEMORY_DETAILS;
    std::uint32_t hasMemory = 0;
    std::uint32_t memoryType = 0;  // not read by the host
    std::int64_t memorySize = 0;
    char description[512] = {};
    static constexpr const char* NAME = "MemoryDetails";
};

struct TAVK_INTERNAL_API IsUserBootloader {
    Command cmd = Command::IS_USER_BOOTLOADER;
    std::uint32_t isUserBootloader = 0;
    static constexpr const char* NAME = "IsUserBootloader";
};

}  // namespace response

// The wire layout, byte for byte. Records that add fields to a shared leading block are not
// standard-layout, which makes offsetof conditionally supported; g++ places the base first and
// the record's own fields after its end, and these checks hold it to that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
namespace layoutcheck {
namespace rq = request;
namespace rs = response;
static_assert(sizeof(rq::UsbRomBoot) == 4 && sizeof(rq::GetBootloaderVersion) == 4 &&
              sizeof(rq::GetBootloaderType) == 4 && sizeof(rq::GetBootloaderCommit) == 4 &&
              sizeof(rq::IsUserBootloader) == 4);
static_assert(sizeof(rq::UpdateFlash) == 16 && offsetof(rq::UpdateFlash, totalSize) == 8 &&
              offsetof(rq::UpdateFlash, numPackets) == 12);
static_assert(sizeof(rq::BootMemory) == 12 && offsetof(rq::BootMemory, numPackets) == 8);
static_assert(sizeof(rq::UpdateFlashEx2) == 20 && offsetof(rq::UpdateFlashEx2, memory) == 4 &&
              offsetof(rq::UpdateFlashEx2, offset) == 8 && offsetof(rq::UpdateFlashEx2, totalSize) == 12 &&
              offsetof(rq::UpdateFlashEx2, numPackets) == 16);
static_assert(sizeof(rq::SetBootloaderConfig) == 32 && offsetof(rq::SetBootloaderConfig, offset) == 8 &&
              offsetof(rq::SetBootloaderConfig, clearConfig) == 16 && offsetof(rq::SetBootloaderConfig, totalSize) == 20 &&
              offsetof(rq::SetBootloaderConfig, numPackets) == 24);
static_assert(sizeof(rq::GetBootloaderConfig) == 24 && offsetof(rq::GetBootloaderConfig, offset) == 8 &&
              offsetof(rq::GetBootloaderConfig, maxSize) == 16);
static_assert(sizeof(rq::UpdateFlashBootHeader) == 40 && offsetof(rq::UpdateFlashBootHeader, type) == 4 &&
              offsetof(rq::UpdateFlashBootHeader, paramD) == 8 && offsetof(rq::UpdateFlashBootHeader, paramB) == 16 &&
              offsetof(rq::UpdateFlashBootHeader, paramC) == 24 && offsetof(rq::UpdateFlashBootHeader, paramA) == 28 &&
              offsetof(rq::UpdateFlashBootHeader, gpioMode) == 32);
static_assert(sizeof(rq::ReadFlash) == 16 && offsetof(rq::ReadFlash, offset) == 8 &&
              offsetof(rq::ReadFlash, totalSize) == 12);
static_assert(sizeof(rq::GetApplicationDetails) == 8 && sizeof(rq::GetMemoryDetails) == 8);
static_assert(sizeof(rs::FlashComplete) == 72 && offsetof(rs::FlashComplete, errorMsg) == 8);
static_assert(sizeof(rs::FlashStatusUpdate) == 8 && offsetof(rs::FlashStatusUpdate, progress) == 4);
static_assert(sizeof(rs::BootloaderVersion) == 16 && offsetof(rs::BootloaderVersion, patch) == 12);
static_assert(sizeof(rs::BootloaderType) == 8);
static_assert(sizeof(rs::GetBootloaderConfig) == 80 && offsetof(rs::GetBootloaderConfig, totalSize) == 72 &&
              offsetof(rs::GetBootloaderConfig, numPackets) == 76);
static_assert(sizeof(rs::BootloaderCommit) == 68 && offsetof(rs::BootloaderCommit, commitStr) == 4);
static_assert(sizeof(rs::ReadFlash) == 80 && offsetof(rs::ReadFlash, totalSize) == 72);
static_assert(sizeof(rs::ApplicationDetails) == 4436 && offsetof(rs::ApplicationDetails, hasApplication) == 72 &&
              offsetof(rs::ApplicationDetails, firmwareVersionStr) == 84 &&
              offsetof(rs::ApplicationDetails, applicationNameStr) == 340);
static_assert(sizeof(rs::MemoryDetails) == 536 && offsetof(rs::MemoryDetails, memorySize) == 16 &&
              offsetof(rs::MemoryDetails, description) == 24);
static_assert(sizeof(rs::IsUserBootloader) == 8);
}  // namespace layoutcheck
#pragma GCC diagnostic pop

/// Text of a fixed field: up to the first zero byte, or the whole field when it has none.
template <std::size_t N>
inline std::string fieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != 0) ++n;
    return std::string(field, n);
}

}  // namespace tavk::bootloader
