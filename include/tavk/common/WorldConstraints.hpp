#pragma once

#include "tavk/utility/Export.hpp"
// Known geometry of calibration markers: marker kind and dictionary, marker-to-marker and
// marker-to-socket distances and marker sizes, every length in metres.
//
// Two JSON forms exist: the member-list form (TAVK_MEMBER_LIST, used inside properties records)
// and the user-facing file format read by fromFile / fromJsonString / fromJson with strict
// checking and written by toJson. The two are not interchangeable.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

enum class MarkerType : std::int32_t { ARUCO = 0, NORVANE = 1 };

enum class ArucoDictionary : std::int32_t {
    DICT_4X4_50 = 0,
    DICT_4X4_100,
    DICT_4X4_250,
    DICT_4X4_1000,
    DICT_5X5_50,
    DICT_5X5_100,
    DICT_5X5_250,
    DICT_5X5_1000,
    DICT_6X6_50,
    DICT_6X6_100,
    DICT_6X6_250,
    DICT_6X6_1000,
    DICT_7X7_50,
    DICT_7X7_100,
    DICT_7X7_250,
    DICT_7X7_1000,
    DICT_ARUCO_ORIGINAL,
    DICT_APRILTAG_16h5,
    DICT_APRILTAG_25h9,
    DICT_APRILTAG_36h10,
    DICT_APRILTAG_36h11,
};

struct TAVK_API WorldConstraints {
    struct MarkerDistance {
        std::int32_t markerA = -1;
        std::int32_t markerB = -1;
        float distance = 0.0f;  ///< metres

        MarkerDistance() = default;
        /// Stores `distance` given in `unit` as metres.
        MarkerDistance(std::int32_t markerA, std::int32_t markerB, float distance, LengthUnit unit = LengthUnit::METER);

        /// The member-list JSON form, indented for reading.
        std::string str() const;
        TAVK_MEMBER_LIST(MarkerDistance, markerA, markerB, distance)
    };

    struct MarkerSocketDistance {
        std::int32_t marker = -1;
        CameraBoardSocket socket = CameraBoardSocket::AUTO;
        float distance = 0.0f;  ///< metres

        MarkerSocketDistance() = default;
        MarkerSocketDistance(std::int32_t marker, CameraBoardSocket socket, float distance,
                             LengthUnit unit = LengthUnit::METER);

        /// The member-list JSON form, indented for reading.
        std::string str() const;
        TAVK_MEMBER_LIST(MarkerSocketDistance, marker, socket, distance)
    };

    struct MarkerSize {
        std::int32_t marker = -1;
        float size = 0.0f;  ///< metres

        MarkerSize() = default;
        MarkerSize(std::int32_t marker, float size, LengthUnit unit = LengthUnit::METER);

        /// The member-list JSON form, indented for reading.
        std::string str() const;
        TAVK_MEMBER_LIST(MarkerSize, marker, size)
    };

    MarkerType markerType = MarkerType::ARUCO;
    ArucoDictionary arucoDictionary = ArucoDictionary::DICT_4X4_50;
    std::vector<MarkerDistance> markerDistances;
    std::vector<MarkerSocketDistance> socketDistances;
    std::vector<MarkerSize> markerSizes;

    /// Reads and validates a world-constraints file. All failures are std::invalid_argument.
    static WorldConstraints fromFile(const std::filesystem::path& path);
    /// Reads and validates JSON text; duplicate keys and NUL bytes are refused.
    static WorldConstraints fromJsonString(const std::string& text);
    /// Reads and validates a parsed JSON value.
    static WorldConstraints fromJson(const nlohmann::json& json);

    /// The file form (names for the marker type, dictionary and sockets).
    nlohmann::json toJson() const;
    /// Throws std::invalid_argument at the first rule the record breaks.
    void validate() const;
    /// True when no distance and no size is given.
    bool empty() const;

    /// The member-list JSON form, indented for reading.
    std::string str() const;
    TAVK_MEMBER_LIST(WorldConstraints, markerType, arucoDictionary, markerDistances, socketDistances, markerSizes)

private:
    static WorldConstraints parseJson(const nlohmann::json& json);
};

TAVK_API MarkerType markerTypeFromString(const std::string& name);
TAVK_API ArucoDictionary arucoDictionaryFromString(const std::string& name);
/// The table name, or "UNKNOWN".
TAVK_API std::string toString(MarkerType type);
TAVK_API std::string toString(ArucoDictionary dictionary);

namespace utility {
/// Every marker id the constraints refer to, once each, ascending.
TAVK_API std::vector<int> referencedMarkerIds(const WorldConstraints& constraints);
/// Every socket of the socket distances, once each, ascending.
TAVK_API std::vector<CameraBoardSocket> referencedSockets(const WorldConstraints& constraints);
}  // namespace utility

}  // namespace tavk
