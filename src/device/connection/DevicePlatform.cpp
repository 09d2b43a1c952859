#include "tavk/device/DevicePlatform.hpp"

#include <cctype>
#include <stdexcept>

namespace tavk {

std::string platform2string(Platform platform) {
    switch (platform) {
        case Platform::QRNC2:
            return "QRNC2";
        case Platform::QRNC3:
            return "QRNC3";
        case Platform::QRNC4:
            return "QRNC4";
    }
    throw std::invalid_argument("Unknown platform");
}

Platform string2platform(const std::string& platform) {
    std::string lower = platform;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "qrnc2") return Platform::QRNC2;
    if (lower == "qrnc3") return Platform::QRNC3;
    if (lower == "qrnc4") return Platform::QRNC4;
    throw std::invalid_argument("Unknown platform: " + platform);
}

}  // namespace tavk
