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

/// The kinds of calibration marker (as vrnf::MarkerType).
enum class MarkerType : std::int32_t {
    ARUCO = 0,    ///< square markers of an ArUco or AprilTag dictionary
    NORVANE = 1,  ///< the circular ring markers
};

/// The predefined marker dictionaries (as vrnf::ArucoDictionary).
enum class ArucoDictionary : std::int32_t {
    DICT_4X4_50 = 0,      ///< 50 markers of 4 x 4 bits
    DICT_4X4_100,         ///< 100 markers of 4 x 4 bits
    DICT_4X4_250,         ///< 250 markers of 4 x 4 bits
    DICT_4X4_1000,        ///< 1000 markers of 4 x 4 bits
    DICT_5X5_50,          ///< 50 markers of 5 x 5 bits
    DICT_5X5_100,         ///< 100 markers of 5 x 5 bits
    DICT_5X5_250,         ///< 250 markers of 5 x 5 bits
    DICT_5X5_1000,        ///< 1000 markers of 5 x 5 bits
    DICT_6X6_50,          ///< 50 markers of 6 x 6 bits
    DICT_6X6_100,         ///< 100 markers of 6 x 6 bits
    DICT_6X6_250,         ///< 250 markers of 6 x 6 bits
    DICT_6X6_1000,        ///< 1000 markers of 6 x 6 bits
    DICT_7X7_50,          ///< 50 markers of 7 x 7 bits
    DICT_7X7_100,         ///< 100 markers of 7 x 7 bits
    DICT_7X7_250,         ///< 250 markers of 7 x 7 bits
    DICT_7X7_1000,        ///< 1000 markers of 7 x 7 bits
    DICT_ARUCO_ORIGINAL,  ///< the original ArUco set: 1024 markers of 5 x 5 bits
    DICT_APRILTAG_16h5,   ///< the AprilTag family 16h5
    DICT_APRILTAG_25h9,   ///< the AprilTag family 25h9
    DICT_APRILTAG_36h10,  ///< the AprilTag family 36h10
    DICT_APRILTAG_36h11,  ///< the AprilTag family 36h11
};

/// Marker geometry the automatic calibration may use: which markers, their sizes and known
/// distances between markers and to cameras. Lengths are stored in metres.
struct TAVK_API WorldConstraints {
    /// A known distance between the centres of two markers.
    struct MarkerDistance {
        std::int32_t markerA = -1;  ///< one marker's id
        std::int32_t markerB = -1;  ///< the other marker's id
        float distance = 0.0f;  ///< metres

        MarkerDistance() = default;
        /// Stores `distance` given in `unit` as metres.
        MarkerDistance(std::int32_t markerA, std::int32_t markerB, float distance, LengthUnit unit = LengthUnit::METER);

        /// The member-list JSON form, indented for reading.
        std::string str() const;
        TAVK_MEMBER_LIST(MarkerDistance, markerA, markerB, distance)
    };

    /// A known distance between a marker's centre and a camera's optical centre.
    struct MarkerSocketDistance {
        std::int32_t marker = -1;                            ///< the marker's id
        CameraBoardSocket socket = CameraBoardSocket::AUTO;  ///< the camera (CAM_A .. CAM_J)
        float distance = 0.0f;  ///< metres

        MarkerSocketDistance() = default;
        /// Stores `distance` given in `unit` as metres.
        MarkerSocketDistance(std::int32_t marker, CameraBoardSocket socket, float distance,
                             LengthUnit unit = LengthUnit::METER);

        /// The member-list JSON form, indented for reading.
        std::string str() const;
        TAVK_MEMBER_LIST(MarkerSocketDistance, marker, socket, distance)
    };

    /// The known size of one marker: an ArUco square's side or a ring's outer diameter.
    struct MarkerSize {
        std::int32_t marker = -1;  ///< the marker's id
        float size = 0.0f;  ///< metres

        MarkerSize() = default;
        /// Stores `size` given in `unit` as metres.
        MarkerSize(std::int32_t marker, float size, LengthUnit unit = LengthUnit::METER);

        /// The member-list JSON form, indented for reading.
        std::string str() const;
        TAVK_MEMBER_LIST(MarkerSize, marker, size)
    };

    MarkerType markerType = MarkerType::ARUCO;                       ///< the markers used
    ArucoDictionary arucoDictionary = ArucoDictionary::DICT_4X4_50;  ///< their dictionary (ARUCO only)
    std::vector<MarkerDistance> markerDistances;                     ///< distances between markers
    std::vector<MarkerSocketDistance> socketDistances;               ///< distances from markers to cameras
    std::vector<MarkerSize> markerSizes;                             ///< sizes of markers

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

/// The type named `name` in any letter case; std::invalid_argument for another name.
TAVK_API MarkerType markerTypeFromString(const std::string& name);
/// The dictionary named `name` in any letter case, with or without "DICT_"; std::invalid_argument
/// for another name.
TAVK_API ArucoDictionary arucoDictionaryFromString(const std::string& name);
/// The table name, or "UNKNOWN".
TAVK_API std::string toString(MarkerType type);
/// The dictionary's name, such as "DICT_4X4_50", or "UNKNOWN".
TAVK_API std::string toString(ArucoDictionary dictionary);

namespace utility {
/// Every marker id the constraints refer to, once each, ascending.
TAVK_API std::vector<int> referencedMarkerIds(const WorldConstraints& constraints);
/// Every socket of the socket distances, once each, ascending.
TAVK_API std::vector<CameraBoardSocket> referencedSockets(const WorldConstraints& constraints);
}  // namespace utility

}  // namespace tavk
