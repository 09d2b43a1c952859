// Reading, writing and erasing the configuration document a bootloader keeps.
#include <fstream>

#include "device/bootloader/DeviceBootloaderImpl.hpp"

namespace tavk {
namespace {

using bootloader::Section;

// Where the document lives: the bootloader's own place for AUTO, else the type's region.
std::int64_t configOffset(DeviceBootloader::Type type) {
    if (type == DeviceBootloader::Type::AUTO) return -1;
    return bootloader::regionOffset(type, Section::BOOTLOADER_CONFIG);
}

std::uint32_t configSize(DeviceBootloader::Type type) {
    if (type == DeviceBootloader::Type::AUTO) return 0;
    return static_cast<std::uint32_t>(bootloader::regionSize(type, Section::BOOTLOADER_CONFIG));
}

}  // namespace

nlohmann::json DeviceBootloader::readConfigData(Memory memory, Type type) {
    bootloader::request::GetBootloaderConfig request;
    request.memory = memory;
    request.offset = configOffset(type);
    request.maxSize = configSize(type);
    pimpl->sendRequestThrow(request);
    bootloader::response::GetBootloaderConfig answer;
    pimpl->receiveResponseThrow(answer);
    if (answer.success == 0) throw BootloaderRefusal(bootloader::fieldText(answer.errorMsg));
    std::vector<std::uint8_t> document;
    pimpl->receiveResponseData(document);
    return nlohmann::json::from_bson(document, true, true);
}

DeviceBootloader::Config DeviceBootloader::readConfig(Memory memory, Type type) {
    return Config::fromJson(readConfigData(memory, type));
}

DeviceBootloader::Result DeviceBootloader::flashConfigData(const nlohmann::json& configData, Memory memory,
                                                           Type type) {
    const auto bson = nlohmann::json::to_bson(configData);  // throws for anything but an object
    bootloader::request::SetBootloaderConfig request;
    request.memory = memory;
    request.offset = configOffset(type);
    request.clearConfig = 0;
    request.totalSize = static_cast<std::uint32_t>(bson.size());
    request.numPackets = 1;
    if (!pimpl->sendRequest(request)) return {false, "Couldn't send request to flash configuration data"};
    pimpl->stream->write(bson.data(), bson.size());
    bootloader::response::FlashComplete answer;
    if (!pimpl->receiveResponse(answer)) return {false, "Couldn't receive response to flash configuration data"};
    return {answer.success != 0, bootloader::fieldText(answer.errorMsg)};
}

DeviceBootloader::Result DeviceBootloader::flashConfig(const Config& config, Memory memory, Type type) {
    return flashConfigData(config.toJson(), memory, type);
}

DeviceBootloader::Result DeviceBootloader::flashConfigFile(const std::filesystem::path& configPath, Memory memory,
                                                           Type type) {
    std::ifstream in(configPath);
    if (!in)
        throw std::runtime_error(
            fmt::format("Cannot flash configuration, JSON at path: {} doesn't exist", configPath.string()));
    return flashConfigData(nlohmann::json::parse(in), memory, type);
}

DeviceBootloader::Result DeviceBootloader::flashConfigClear(Memory memory, Type type) {
    bootloader::request::SetBootloaderConfig request;
    request.memory = memory;
    request.offset = configOffset(type);
    request.clearConfig = 1;
    request.totalSize = 0;
    request.numPackets = 0;
    if (!pimpl->sendRequest(request)) return {false, "Couldn't send request to flash configuration clear"};
    bootloader::response::FlashComplete answer;
    if (!pimpl->receiveResponse(answer)) return {false, "Couldn't receive response to flash configuration clear"};
    return {answer.success != 0, bootloader::fieldText(answer.errorMsg)};
}

}  // namespace tavk
