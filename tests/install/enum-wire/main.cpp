// Enumerations through the device wire form, compiled by the application with its own flags
// (-O2, -O3, no -fno-strict-aliasing): each value is written, read back into a record that
// held other values, and compared. Enumerations sit in every place a record may hold them:
// plain members, optionals, vectors, arrays, map keys and values, pairs and variants, with
// underlying types of every width and sign.
#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/serialization/Wire.hpp"

namespace {

enum class Small : std::uint8_t { A = 1, B = 200 };
enum class Wide : std::int64_t { LOW = -5000000000LL, HIGH = 7000000000LL };
enum Plain { PLAIN_ZERO, PLAIN_SEVEN = 7 };

struct Holder {
    tavk::CameraBoardSocket socket = tavk::CameraBoardSocket::AUTO;
    std::optional<tavk::CameraModel> model;
    std::vector<tavk::CameraBoardSocket> sockets;
    std::array<Small, 2> smalls{};
    std::map<tavk::CameraBoardSocket, Wide> byKey;
    std::pair<Plain, Small> pair{};
    std::variant<std::int32_t, tavk::CameraModel> choice;
    TAVK_MEMBER_LIST(Holder, socket, model, sockets, smalls, byKey, pair, choice)
};

// Each read goes into a record filled with other values first, so a dropped store shows.
Holder other() {
    Holder h;
    h.socket = tavk::CameraBoardSocket::CAM_J;
    h.model = tavk::CameraModel::Perspective;
    h.sockets = {tavk::CameraBoardSocket::CAM_A};
    h.smalls = {Small::A, Small::A};
    h.byKey = {{tavk::CameraBoardSocket::CAM_A, Wide::LOW}};
    h.pair = {PLAIN_ZERO, Small::A};
    h.choice = std::int32_t{3};
    return h;
}

// The names of the members that differ, or an empty text.
std::string differing(const Holder& a, const Holder& b) {
    std::string names;
    const auto check = [&](bool equal, const char* name) {
        if (!equal) names += std::string(names.empty() ? "" : ", ") + name;
    };
    check(a.socket == b.socket, "member");
    check(a.model == b.model, "optional");
    check(a.sockets == b.sockets, "vector");
    check(a.smalls == b.smalls, "array");
    check(a.byKey == b.byKey, "map");
    check(a.pair == b.pair, "pair");
    check(a.choice == b.choice, "variant");
    return names;
}

}  // namespace

int main() {
    int failures = 0;
    Holder written;
    written.socket = tavk::CameraBoardSocket::CAM_C;
    written.model = tavk::CameraModel::Fisheye;
    written.sockets = {tavk::CameraBoardSocket::CAM_B, tavk::CameraBoardSocket::AUTO, tavk::CameraBoardSocket::CAM_H};
    written.smalls = {Small::B, Small::A};
    written.byKey = {{tavk::CameraBoardSocket::CAM_D, Wide::HIGH}, {tavk::CameraBoardSocket::CAM_E, Wide::LOW}};
    written.pair = {PLAIN_SEVEN, Small::B};
    written.choice = tavk::CameraModel::RadialDivision;
    for (int round = 0; round < 2; ++round) {
        Holder read = other();
        tavk::utility::deserialize<tavk::SerializationType::LIBNOP_BYTES>(tavk::utility::serializeToWire(written),
                                                                          read);
        if (const auto names = differing(read, written); !names.empty()) {
            std::cout << "FAIL: enumerations read back differently in round " << round << ": " << names << "\n";
            ++failures;
        }
        written.model.reset();
        written.choice = std::int32_t{-9};
    }

    // A record of the SDK that holds enumerations in maps and vectors: the device calibration.
    tavk::EepromData eeprom;
    eeprom.cameraData[tavk::CameraBoardSocket::CAM_B].cameraType = tavk::CameraModel::Fisheye;
    eeprom.cameraData[tavk::CameraBoardSocket::CAM_B].extrinsics.toCameraSocket = tavk::CameraBoardSocket::CAM_C;
    eeprom.cameraData[tavk::CameraBoardSocket::CAM_C].cameraType = tavk::CameraModel::Equirectangular;
    tavk::EepromData back;
    back.cameraData[tavk::CameraBoardSocket::CAM_A].cameraType = tavk::CameraModel::Perspective;
    tavk::utility::deserialize<tavk::SerializationType::LIBNOP_BYTES>(tavk::utility::serializeToWire(eeprom), back);
    if (back.cameraData.size() != 2 || back.cameraData.count(tavk::CameraBoardSocket::CAM_B) != 1 ||
        back.cameraData[tavk::CameraBoardSocket::CAM_B].cameraType != tavk::CameraModel::Fisheye ||
        back.cameraData[tavk::CameraBoardSocket::CAM_B].extrinsics.toCameraSocket != tavk::CameraBoardSocket::CAM_C ||
        back.cameraData[tavk::CameraBoardSocket::CAM_C].cameraType != tavk::CameraModel::Equirectangular) {
        std::cout << "FAIL: the calibration's cameras read back differently\n";
        ++failures;
    }
    std::cout << (failures == 0 ? "enumerations read back as written\n" : "") << std::flush;
    return failures == 0 ? 0 : 1;
}
