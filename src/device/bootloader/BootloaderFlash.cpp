// Flashing and reading a device's boot memory through its bootloader.
#include <fstream>

#include "device/bootloader/DeviceBootloaderImpl.hpp"
#include "tavk/device/sbr.h"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Resources.hpp"
#include "utility/system/ReadWholeFile.hpp"

namespace tavk {
namespace {

using bootloader::Section;

}  // namespace

DeviceBootloader::Result DeviceBootloader::Impl::flashTransfer(const std::uint8_t* data, std::size_t size,
                                                               const Progress& progress) {
    writeBulk(data, size);
    return flashAnswers(
        [this]() -> std::optional<std::vector<std::uint8_t>> {
            std::vector<std::uint8_t> answer;
            if (!receiveResponseData(answer)) return std::nullopt;
            return answer;
        },
        progress);
}

DeviceBootloader::Result DeviceBootloader::Impl::flashAnswers(const PacketSource& next, const Progress& progress) {
    for (;;) {
        const auto packet = next();
        if (!packet) return {false, "Couldn't receive bootloader response"};
        const auto& answer = *packet;
        bootloader::response::FlashStatusUpdate update;
        if (parseResponse(answer, update)) {
            if (progress) progress(update.progress);
            continue;
        }
        bootloader::response::FlashComplete complete;
        if (parseResponse(answer, complete)) return {complete.success != 0, bootloader::fieldText(complete.errorMsg)};
        return {false, "Unknown response from bootloader while flashing"};
    }
}

DeviceBootloader::Result DeviceBootloader::Impl::flashImage(const std::vector<std::uint8_t>& image,
                                                            std::optional<bootloader::request::UpdateFlashEx2> ex2,
                                                            const Progress& progress) {
    const auto size = field32(image.size(), "Image size");
    bool sent = false;
    if (ex2) {
        ex2->totalSize = size;
        ex2->numPackets = bootloader::packetCount(size);
        sent = sendRequest(*ex2);
    } else {
        bootloader::request::UpdateFlash update;
        update.storage = 1;
        update.totalSize = size;
        update.numPackets = bootloader::packetCount(size);
        sent = sendRequest(update);
    }
    if (!sent) return {false, "Couldn't send bootloader flash request"};
    return flashTransfer(image.data(), image.size(), progress);
}

DeviceBootloader::Result DeviceBootloader::flashBootloader(Progress progress, const std::filesystem::path& path) {
    return flashBootloader(Memory::FLASH, pimpl->type, std::move(progress), path);
}

DeviceBootloader::Result DeviceBootloader::flashBootloader(Memory memory, Type type, Progress progress,
                                                           const std::filesystem::path& path,
                                                           bool useEnvironmentImage) {
    if (!pimpl->allowFlashingBootloader) {
        throw std::invalid_argument(
            "DeviceBootloader wasn't initialized to allow flashing bootloader. Set 'allowFlashingBootloader' in "
            "constructor");
    }
    if (type == Type::AUTO) type = pimpl->type;
    if (memory != Memory::FLASH) throw std::invalid_argument("Only FLASH memory is supported for now");
    if (type != pimpl->type && !pimpl->supports<bootloader::request::UpdateFlashEx2>())
        throw std::runtime_error("Current bootloader version doesn't support flashing different type of bootloader");
    std::vector<std::uint8_t> image;
    if (!path.empty()) {
        auto file = readWholeFile(path);
        if (!file)
            throw std::runtime_error(
                fmt::format("Cannot flash bootloader, binary at path: {} doesn't exist", path.string()));
        image = std::move(*file);
    } else {
        image = Resources::getInstance().getBootloaderFirmware(type, useEnvironmentImage);
    }
    // An image beyond the bootloader region would overwrite the configuration and the application.
    if (image.empty()) throw std::invalid_argument("Bootloader image is empty");
    const auto limit = static_cast<std::uint64_t>(bootloader::regionSize(type, Section::BOOTLOADER));
    if (image.size() > limit)
        throw std::invalid_argument(fmt::format("Bootloader image is too large {} / {}B", image.size(), limit));
    std::optional<bootloader::request::UpdateFlashEx2> ex2;
    if (type != pimpl->type) {
        ex2.emplace();
        ex2->memory = Memory::FLASH;
        ex2->offset = static_cast<std::uint32_t>(bootloader::regionOffset(type, Section::BOOTLOADER));
    }
    return pimpl->flashImage(image, ex2, progress);
}

DeviceBootloader::Result DeviceBootloader::flashUserBootloader(Progress progress, const std::filesystem::path& path) {
    if (pimpl->type != Type::NETWORK)
        throw std::runtime_error("Flashing User Bootloader is only available for NETWORK bootloaders");
    if (!pimpl->supports<bootloader::request::IsUserBootloader>())
        throw std::runtime_error("Current bootloader version doesn't support User Bootloader");
    std::vector<std::uint8_t> image;
    if (!path.empty()) {
        auto file = readWholeFile(path);
        if (!file)
            throw std::runtime_error(
                fmt::format("Cannot flash User Bootloader, binary at path: {} doesn't exist", path.string()));
        image = std::move(*file);
    } else {
        image = Resources::getInstance().getBootloaderFirmware(Type::NETWORK, false);
    }
    if (image.empty()) throw std::invalid_argument("User Bootloader image is empty");
    const auto maximum = static_cast<std::uint64_t>(bootloader::regionSize(Type::NETWORK, Section::USER_BOOTLOADER));
    if (image.size() > maximum)
        throw std::runtime_error(fmt::format("Selected User Bootloader is too large {} / {}B", image.size(), maximum));
    // The stored configuration is read before anything is written: a configuration that cannot
    // be read must not be replaced by one holding only the two user-bootloader keys.
    nlohmann::json config;
    try {
        config = readConfigData(Memory::AUTO, Type::AUTO);
    } catch (const BootloaderRefusal& e) {
        logger::debug("Error while trying to read existing bootloader configuration: {}", e.what());
    } catch (const std::exception& e) {
        return {false, fmt::format("Couldn't read the existing bootloader configuration: {}", e.what())};
    }
    bootloader::request::UpdateFlashEx2 request;
    request.memory = Memory::FLASH;
    request.offset = static_cast<std::uint32_t>(bootloader::regionOffset(Type::NETWORK, Section::USER_BOOTLOADER));
    auto [ok, message] = pimpl->flashImage(image, request, progress);
    if (!ok) return {false, message};
    const auto size = static_cast<std::uint32_t>(image.size());
    const std::uint32_t checksum = sbr_compute_checksum(image.data(), size);
    config["userBlSize"] = size;
    config["userBlChecksum"] = checksum;
    auto [written, writeMessage] = flashConfigData(config, Memory::AUTO, Type::AUTO);
    if (!written) throw std::runtime_error(writeMessage);
    logger::debug("Success flashing the configuration userBlSize to '{}' and userBlChecksum to '{}'", size, checksum);
    return {true, message};
}

DeviceBootloader::Result DeviceBootloader::flashCustom(Memory memory, std::uint64_t offset, const std::uint8_t* data,
                                                       std::uint64_t size, Progress progress) {
    if (data == nullptr || size == 0) throw std::invalid_argument("Data is nullptr or size is zero");
    if (!pimpl->supports<bootloader::request::UpdateFlashEx2>())
        throw std::runtime_error("Current bootloader version doesn't support custom flashing");
    bootloader::request::UpdateFlashEx2 request;
    request.memory = memory;
    request.offset = field32(offset, "Offset");
    request.totalSize = field32(size, "Size");
    request.numPackets = bootloader::packetCount(request.totalSize);
    if (!pimpl->sendRequest(request)) return {false, "Couldn't send bootloader flash request"};
    return pimpl->flashTransfer(data, static_cast<std::size_t>(size), progress);
}

DeviceBootloader::Result DeviceBootloader::flashCustom(Memory memory, std::uint64_t offset,
                                                       const std::vector<std::uint8_t>& data, Progress progress) {
    if (data.empty()) throw std::invalid_argument("Size to flash is zero");
    return flashCustom(memory, offset, data.data(), data.size(), std::move(progress));
}

DeviceBootloader::Result DeviceBootloader::flashCustom(Memory memory, std::uint64_t offset,
                                                       const std::string& filename, Progress progress) {
    if (!pimpl->supports<bootloader::request::UpdateFlashEx2>())
        throw std::runtime_error("Current bootloader version doesn't support custom flashing");
    const auto file = readWholeFile(filename);
    if (!file || file->empty()) throw std::invalid_argument("Size to flash is zero");
    return flashCustom(memory, offset, *file, std::move(progress));
}

DeviceBootloader::Result DeviceBootloader::flashClear(Memory memory) {
    const std::vector<std::uint8_t> erased(512, 0xFF);
    return flashCustom(memory, static_cast<std::uint64_t>(bootloader::regionOffset(pimpl->type, Section::APPLICATION)),
                       erased);
}

DeviceBootloader::Result DeviceBootloader::Impl::flashBootHeader(bootloader::request::UpdateFlashBootHeader header) {
    if (!sendRequest(header)) return {false, "Couldn't send request to flash boot header"};
    bootloader::response::FlashComplete answer;
    receiveResponse(answer);
    return {answer.success != 0, bootloader::fieldText(answer.errorMsg)};
}

DeviceBootloader::Result DeviceBootloader::flashGpioModeBootHeader(Memory, std::int32_t gpioMode) {
    bootloader::request::UpdateFlashBootHeader header;
    header.type = bootloader::request::UpdateFlashBootHeader::Type::GPIO_MODE;
    header.gpioMode = gpioMode;
    return pimpl->flashBootHeader(header);
}

DeviceBootloader::Result DeviceBootloader::flashUsbRecoveryBootHeader(Memory) {
    bootloader::request::UpdateFlashBootHeader header;
    header.type = bootloader::request::UpdateFlashBootHeader::Type::USB_RECOVERY;
    return pimpl->flashBootHeader(header);
}

DeviceBootloader::Result DeviceBootloader::flashBootHeader(Memory, std::int32_t frequency, std::int64_t location,
                                                           std::int32_t dummyCycles, std::int64_t offset) {
    bootloader::request::UpdateFlashBootHeader header;
    header.type = bootloader::request::UpdateFlashBootHeader::Type::NORMAL;
    header.paramA = frequency;
    header.paramB = location;
    header.paramC = dummyCycles;
    header.paramD = offset;
    header.gpioMode = 7;
    return pimpl->flashBootHeader(header);
}

DeviceBootloader::Result DeviceBootloader::flashFastBootHeader(Memory, std::int32_t frequency, std::int64_t location,
                                                               std::int32_t dummyCycles, std::int64_t offset) {
    bootloader::request::UpdateFlashBootHeader header;
    header.type = bootloader::request::UpdateFlashBootHeader::Type::FAST;
    header.paramA = frequency;
    header.paramB = location;
    header.paramC = dummyCycles;
    header.paramD = offset;
    header.gpioMode = 7;
    return pimpl->flashBootHeader(header);
}

DeviceBootloader::Result DeviceBootloader::Impl::readFlash(Memory memory, std::uint64_t offset, std::uint64_t size,
                                                           const Sink& sink, const Progress& progress) {
    bootloader::request::ReadFlash request;
    request.memory = memory;
    request.offset = field32(offset, "Offset");
    request.totalSize = field32(size, "Size");
    if (!sendRequest(request)) return {false, "Couldn't send bootloader flash request"};
    bootloader::response::ReadFlash answer;
    if (!receiveResponse(answer)) return {false, ""};
    if (answer.success == 0) return {false, bootloader::fieldText(answer.errorMsg)};
    auto result = readPackets(
        size, answer.numPackets,
        [this]() -> std::optional<std::vector<std::uint8_t>> { return stream->read(responseTimeout); }, sink, progress);
    if (std::get<0>(result)) std::get<1>(result) = bootloader::fieldText(answer.errorMsg);
    return result;
}

DeviceBootloader::Result DeviceBootloader::Impl::readPackets(std::uint64_t size, std::uint32_t count,
                                                             const PacketSource& next, const Sink& sink,
                                                             const Progress& progress) {
    std::uint64_t received = 0;
    for (std::uint32_t i = 1; i <= count; ++i) {
        const auto packet = next();
        if (!packet) return {false, "Couldn't receive bootloader response"};
        // Never past the requested size: a device sending more is cut at the caller's buffer.
        const std::uint64_t room = size - std::min(received, size);
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, packet->size()));
        if (take > 0) sink(packet->data(), take);
        received += packet->size();
        if (progress) progress(1.0f / static_cast<float>(count) * static_cast<float>(i));
        if (i == count) break;  // count may be the largest 32-bit value
    }
    if (received > size) return {false, fmt::format("Bootloader sent {} bytes for {} requested", received, size)};
    return {true, ""};
}

DeviceBootloader::Result DeviceBootloader::readCustom(Memory memory, std::uint64_t offset, std::uint64_t size,
                                                      std::uint8_t* data, Progress progress) {
    if (data == nullptr && size > 0) throw std::invalid_argument("Data is nullptr");
    std::size_t position = 0;
    return pimpl->readFlash(
        memory, offset, size,
        [&](const std::uint8_t* bytes, std::size_t n) {
            std::memcpy(data + position, bytes, n);
            position += n;
        },
        progress);
}

DeviceBootloader::Result DeviceBootloader::readCustom(Memory memory, std::uint64_t offset, std::uint64_t size,
                                                      std::vector<std::uint8_t>& data, Progress progress) {
    field32(size, "Size");
    if (data.size() < size) data.resize(static_cast<std::size_t>(size));
    return readCustom(memory, offset, size, data.data(), std::move(progress));
}

DeviceBootloader::Result DeviceBootloader::readCustom(Memory memory, std::uint64_t offset, std::uint64_t size,
                                                      const std::string& filename, Progress progress) {
    std::ofstream out(filename, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error(fmt::format("Cannot create file {}", filename));
    auto result = pimpl->readFlash(
        memory, offset, size,
        [&](const std::uint8_t* bytes, std::size_t n) { out.write(reinterpret_cast<const char*>(bytes), n); },
        progress);
    if (!out) return {false, fmt::format("Couldn't write file {}", filename)};
    return result;
}

std::tuple<bool, std::string, std::vector<std::uint8_t>> DeviceBootloader::readCustom(Memory memory,
                                                                                      std::uint64_t offset,
                                                                                      std::uint64_t size,
                                                                                      Progress progress) {
    std::vector<std::uint8_t> data;
    auto [ok, message] = readCustom(memory, offset, size, data, std::move(progress));
    return {ok, message, std::move(data)};
}

DeviceBootloader::ApplicationInfo DeviceBootloader::readApplicationInfo(Memory memory) {
    bootloader::request::GetApplicationDetails request;
    request.memory = memory;
    pimpl->sendRequestThrow(request);
    bootloader::response::ApplicationDetails answer;
    pimpl->receiveResponseThrow(answer);
    if (answer.success == 0) throw std::runtime_error(bootloader::fieldText(answer.errorMsg));
    ApplicationInfo info;
    info.memory = memory;
    info.hasApplication = answer.hasApplication != 0;
    if (answer.hasFirmwareVersion != 0) info.firmwareVersion = bootloader::fieldText(answer.firmwareVersionStr);
    if (answer.hasApplicationName != 0) info.applicationName = bootloader::fieldText(answer.applicationNameStr);
    return info;
}

DeviceBootloader::MemoryInfo DeviceBootloader::getMemoryInfo(Memory memory) {
    if (memory == Memory::EMMC && pimpl->type == Type::USB) logger::warn("USB Bootloader type does NOT support eMMC");
    bootloader::request::GetMemoryDetails request;
    request.memory = memory;
    pimpl->sendRequestThrow(request);
    bootloader::response::MemoryDetails answer;
    pimpl->receiveResponseThrow(answer);
    MemoryInfo info;
    info.available = answer.hasMemory != 0;
    info.size = answer.memorySize;
    info.info = bootloader::fieldText(answer.description);
    return info;
}

}  // namespace tavk
