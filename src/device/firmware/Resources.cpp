#include "tavk/utility/Resources.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "tavk/build/resources.hpp"
#include "tavk/device/bspatch.h"
#include "tavk/serialization/Wire.hpp"
#include "tavk/utility/ArchiveUtil.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"
#include "utility/archive/PackageUnpacker.hpp"
#include "utility/diagnostics/InternalError.hpp"
#include "utility/embedded/EmbeddedFilesystem.hpp"
#include "utility/system/ReadWholeFile.hpp"

namespace tavk {

using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string DEVICE_COMMIT = build::DEVICE_FW_COMMIT;
const std::string UNIVERSAL_ENTRY = "tarvik-device-openvino-universal-" + DEVICE_COMMIT + ".cmd";

std::string patchEntry(const std::string& version) {
    return "tarvik-device-openvino-" + version + "-" + DEVICE_COMMIT + ".patch";
}

}  // namespace

struct Resources::Impl {
    PackageGroup device;
    PackageGroup bootloader;
    std::string deviceName = build::DEVICE_FWP_NAME;
    std::string bootloaderName = build::BOOTLOADER_FWP_NAME;
    std::array<std::string, 5> deviceEntries = {UNIVERSAL_ENTRY, patchEntry("2020.4"), patchEntry("2021.1"),
                                                patchEntry("2021.2"), patchEntry("2021.3")};

    // Device images built for a board configuration and version, most recently used first. A
    // host rarely boots more than one or two configurations; a few more are built again.
    struct BuiltImage {
        OpenVINO::Version version;
        Bytes boardBlock;
        std::shared_ptr<const Bytes> image;
    };
    static constexpr std::size_t kKeptImages = 4;
    std::mutex imagesMutex;
    std::vector<BuiltImage> images;
};

Resources& Resources::getInstance() {
    static Resources instance;
    return instance;
}

Resources::Resources() : pimpl(std::make_unique<Impl>()) {
    // The unpacking threads log, and this instance joins them during static destruction: build
    // the logger first, so it is destroyed after this instance and not under a logging thread.
    try {
        Logging::getInstance();
    } catch (const std::invalid_argument&) {
        // A bad TARVIK_LEVEL is reported by the first log call that needs the logger.
    }
    // The threads read the embedded files: build their index here, so it is destroyed after
    // this instance has joined them and not while a thread still looks a package up.
    getEmbeddedFilesystem();
    // Create and free one reader before the threads start, so libarchive's one-time set-up
    // does not race between them.
    archive_read_free(archive_read_new());
    auto& d = pimpl->device;
    auto& b = pimpl->bootloader;
    const auto& e = pimpl->deviceEntries;
    d.thread = std::thread(
        getLazyTarXzFunction<5>(d.mutex, d.cv, d.ready, d.error, pimpl->deviceName.c_str(),
                                {e[0].c_str(), e[1].c_str(), e[2].c_str(), e[3].c_str(), e[4].c_str()}, d.entries));
    b.thread =
        std::thread(getLazyTarXzFunction<2>(b.mutex, b.cv, b.ready, b.error, pimpl->bootloaderName.c_str(),
                                            {"tarvik-bootloader-usb.cmd", "tarvik-bootloader-eth.cmd"}, b.entries));
}

Resources::~Resources() {
    if (pimpl->device.thread.joinable()) pimpl->device.thread.join();
    if (pimpl->bootloader.thread.joinable()) pimpl->bootloader.thread.join();
}

namespace {

bool runsUniversalImage(OpenVINO::Version version) {
    return version == OpenVINO::VERSION_2021_4 || version == OpenVINO::VERSION_2022_1 ||
           version == OpenVINO::VERSION_UNIVERSAL;
}

// The image of a deprecated OpenVINO version, patched from the universal one.
Bytes patchedImage(const EntryMap& entries, OpenVINO::Version version) {
    if (version == OpenVINO::VERSION_2020_3)
        throw std::runtime_error(fmt::format("OpenVINO {} is not available anymore", "2020.3"));
    const std::string name = OpenVINO::getVersionName(version);
    logger::warn("OpenVINO {} is deprecated!", name);
    logger::debug("Patching OpenVINO FW version from {} to {}", "universal", name);
    const Bytes& universal = entries.at(UNIVERSAL_ENTRY);
    const Bytes& patch = entries.at(patchEntry(name));
    const auto newSize = bspatch_mem_get_newsize(patch.data(), static_cast<std::int64_t>(patch.size()));
    if (newSize < 0)
        throw std::runtime_error(fmt::format("Error while patching OpenVINO FW version from {} to {}", "universal", name));
    Bytes image(static_cast<std::size_t>(newSize));
    if (bspatch_mem(universal.data(), static_cast<std::int64_t>(universal.size()), patch.data(),
                    static_cast<std::int64_t>(patch.size()), image.data()) != 0) {
        throw std::runtime_error(fmt::format("Error while patching OpenVINO FW version from {} to {}", "universal", name));
    }
    return image;
}

// The boot block carrying the board configuration.
Bytes boardBlock(const BoardConfig& board) {
    Bytes payload;
    if (!utility::serialize<SerializationType::LIBNOP_BYTES>(board, payload)) payload.clear();
    return createBootBlock(payload, BOARD_CONFIG_LOAD_ADDRESS, BOARD_CONFIG_KIND_TAG);
}

// What a device boots: the board's block, then the image.
std::shared_ptr<const Bytes> bootImage(const Bytes& block, const Bytes& image) {
    auto whole = std::make_shared<Bytes>();
    whole->reserve(block.size() + image.size());
    whole->insert(whole->end(), block.begin(), block.end());
    whole->insert(whole->end(), image.begin(), image.end());
    return whole;
}

}  // namespace

std::shared_ptr<const Bytes> Resources::getSharedDeviceFirmware(DeviceBase::Config config,
                                                                 std::filesystem::path pathToMvcmd) const {
    const EntryMap& entries = pimpl->device.wait();

    const auto fromEnv =
        utility::getEnvAs<std::filesystem::path>("TARVIK_DEVICE_BINARY", std::filesystem::path{}, true);
    const bool overridden = !fromEnv.empty();
    if (overridden) pathToMvcmd = fromEnv;

    if (!pathToMvcmd.empty()) {
        // A file is read on every call: it may be replaced between boots.
        auto file = readWholeFile(pathToMvcmd);
        if (!file) {
            throw std::runtime_error(fmt::format("File at path {}{} doesn't exist.", pathToMvcmd.string(),
                                                 overridden ? " pointed to by TARVIK_DEVICE_BINARY" : ""));
        }
        logger::warn("Overriding firmware: {}", pathToMvcmd.string());
        return bootImage(boardBlock(config.board), *file);
    }

    // Built once per board configuration and version, then shared: every boot building its own
    // megabytes left them with the allocator of the reconnecting thread that built them.
    const Bytes key = boardBlock(config.board);
    std::lock_guard<std::mutex> lock(pimpl->imagesMutex);
    auto& images = pimpl->images;
    const auto found = std::find_if(images.begin(), images.end(), [&](const Impl::BuiltImage& built) {
        return built.version == config.openvinoVersion && built.boardBlock == key;
    });
    if (found != images.end()) {
        std::rotate(images.begin(), found, found + 1);  // most recently used first
        return images.front().image;
    }
    Bytes patched;
    if (!runsUniversalImage(config.openvinoVersion)) patched = patchedImage(entries, config.openvinoVersion);
    const Bytes* body = patched.empty() ? &entries.at(UNIVERSAL_ENTRY) : &patched;
    auto image = bootImage(key, *body);
    if (images.size() >= Impl::kKeptImages) images.pop_back();
    images.insert(images.begin(), Impl::BuiltImage{config.openvinoVersion, key, image});
    return image;
}

Bytes Resources::getDeviceFirmware(DeviceBase::Config config, std::filesystem::path pathToMvcmd) const {
    return *getSharedDeviceFirmware(std::move(config), std::move(pathToMvcmd));
}

Bytes Resources::getDeviceFirmware(bool usb2Mode, OpenVINO::Version version) const {
    DeviceBase::Config config;
    config.openvinoVersion = version;
    config.board.usb.maxSpeed = usb2Mode ? UsbSpeed::HIGH : UsbSpeed::SUPER;
    return getDeviceFirmware(config, {});
}

Bytes Resources::getBootloaderFirmware(bootloader::Type type, bool allowEnvironmentOverride) const {
    const EntryMap& entries = pimpl->bootloader.wait();
    std::string envName;
    if (allowEnvironmentOverride && type == bootloader::Type::USB) envName = "TARVIK_BOOTLOADER_BINARY_USB";
    if (allowEnvironmentOverride && type == bootloader::Type::NETWORK) envName = "TARVIK_BOOTLOADER_BINARY_ETH";
    const auto path = envName.empty()
                          ? std::filesystem::path{}
                          : utility::getEnvAs<std::filesystem::path>(envName, std::filesystem::path{}, true);
    if (path.empty()) {
        switch (type) {
            case bootloader::Type::AUTO:
                throw std::invalid_argument(
                    "DeviceBootloader::Type::AUTO not allowed, when getting bootloader firmware.");
            case bootloader::Type::USB:
                return entries.at("tarvik-bootloader-usb.cmd");
            case bootloader::Type::NETWORK:
                return entries.at("tarvik-bootloader-eth.cmd");
        }
        throw std::invalid_argument("Invalid Bootloader Type specified.");
    }
    auto file = readWholeFile(path);
    if (!file)
        throw std::runtime_error(
            fmt::format("File at path {} pointed to by {} doesn't exist.", path.string(), envName));
    logger::warn("Overriding bootloader {}: {}", envName, path.string());
    return std::move(*file);
}

Bytes Resources::getDeviceFwp(const std::string& fwPath, const std::string& envVarName) const {
    const auto path = utility::getEnvAs<std::string>(envVarName, "", true);
    if (!path.empty()) {
        spdlog::warn("Overriding device fwp: {}", path);
        auto file = readWholeFile(path);
        if (!file) throw std::runtime_error(fmt::format("File at path {} doesn't exist.", path));
        return std::move(*file);
    }
    const auto file = getEmbeddedFilesystem().open(fwPath);
    return Bytes(file.begin(), file.end());
}

Bytes Resources::getDeviceQRNC3Fwp() const {
    throw std::invalid_argument("Tarvik compiled without support for QRNC3 Device FW");
}

Bytes Resources::getDeviceQRNC4Fwp() const {
    return getDeviceFwp(build::DEVICE_QRNC4_FWP_NAME, "TARVIK_DEVICE_QRNC4_FWP");
}

TarXzAccessor Resources::getEmbeddedVisualizer() const {
    const auto& fs = getEmbeddedFilesystem();
    if (!fs.exists(build::VISUALIZER_NAME)) throw std::runtime_error("Visualizer not found in embedded resources");
    const auto file = fs.open(build::VISUALIZER_NAME);
    return TarXzAccessor(Bytes(file.begin(), file.end()));
}

TarXzAccessor::TarXzAccessor(const std::vector<std::uint8_t>& archiveData) {
    struct archive* a = archive_read_new();
    utility::ArchiveUtil reader(a);
    if (archive_read_support_format_tar(a) != ARCHIVE_OK) {
        throw std::runtime_error(fmt::format("Could not open tar format: {}", archive_error_string(a)));
    }
    if (archive_read_support_filter_xz(a) != ARCHIVE_OK) {
        throw std::runtime_error(fmt::format("Could not open xz filter: {}", archive_error_string(a)));
    }
    if (archive_read_open_memory(a, archiveData.data(), archiveData.size()) != ARCHIVE_OK) {
        throw std::runtime_error("Could not open archive file");
    }
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        const char* path = archive_entry_pathname(entry);
        if (path == nullptr) continue;
        Bytes data;
        if (archive_entry_filetype(entry) == AE_IFREG) reader.readEntry(entry, data);
        resourceMap[path] = std::move(data);
    }
}

std::optional<std::vector<std::uint8_t>> TarXzAccessor::getFile(const std::string& path) const {
    const auto it = resourceMap.find(path);
    if (it == resourceMap.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavk
