#include <stdexcept>

#include "tavk/device/BootloaderLayout.hpp"

namespace tavk::bootloader {

UsbBootloaderStructure::UsbBootloaderStructure() {
    offset = {{Section::HEADER, 0}, {Section::BOOTLOADER, 0x200}, {Section::BOOTLOADER_CONFIG, 0xFC000},
              {Section::APPLICATION, 0x100000}};
    size = {{Section::HEADER, 0x200}, {Section::BOOTLOADER, 0xFBE00}, {Section::BOOTLOADER_CONFIG, 0x4000},
            {Section::APPLICATION, 0}};
}

NetworkBootloaderStructure::NetworkBootloaderStructure() {
    offset = {{Section::HEADER, 0},
              {Section::BOOTLOADER, 0x200},
              {Section::USER_BOOTLOADER, 0x400000},
              {Section::BOOTLOADER_CONFIG, 0x7FC000},
              {Section::APPLICATION, 0x800000}};
    size = {{Section::HEADER, 0x200},
            {Section::BOOTLOADER, 0x3FFE00},
            {Section::USER_BOOTLOADER, 0x3FC000},
            {Section::BOOTLOADER_CONFIG, 0x4000},
            {Section::APPLICATION, 0}};
}

Structure getStructure(Type type) {
    switch (type) {
        case Type::AUTO:
            throw std::invalid_argument("Invalid argument to getStructure function");
        case Type::NETWORK:
            return NetworkBootloaderStructure();
        case Type::USB:
        default:
            return UsbBootloaderStructure();
    }
}

namespace {
std::int32_t lookup(const std::map<Section, std::int32_t>& map, Section section) {
    const auto it = map.find(section);
    if (it == map.end()) throw std::out_of_range("invalid map<K, T> key");
    return it->second;
}
}  // namespace

std::int32_t regionOffset(const Structure& structure, Section section) {
    return lookup(structure.offset, section);
}

std::int32_t regionSize(const Structure& structure, Section section) {
    return lookup(structure.size, section);
}

std::int32_t regionOffset(Type type, Section section) {
    return regionOffset(getStructure(type), section);
}

std::int32_t regionSize(Type type, Section section) {
    return regionSize(getStructure(type), section);
}

}  // namespace tavk::bootloader
