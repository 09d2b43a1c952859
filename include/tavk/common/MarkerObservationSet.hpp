#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Image points outlining one detected marker (pixels, [x, y]).
struct TAVK_API MarkerOutline {
    std::vector<std::array<float, 2>> corners;    ///< the marker's corners (ArUco), in order
    std::vector<std::array<float, 2>> outerEdge;  ///< points on the outer ring's edge (ring markers)
    std::vector<std::array<float, 2>> innerEdge;  ///< points on the inner ring's edge (ring markers)

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(MarkerOutline, corners, outerEdge, innerEdge)
};

/// The markers seen in one synced set of images: per marker id, per camera, the marker's centre
/// and outline in that camera's image.
struct TAVK_API MarkerObservationSet {
    std::map<std::int32_t, std::map<CameraBoardSocket, std::array<float, 2>>> centers;  ///< marker id, camera: centre
    std::map<std::int32_t, std::map<CameraBoardSocket, MarkerOutline>> outlines;        ///< marker id, camera: outline

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(MarkerObservationSet, centers, outlines)
};

}  // namespace tavk
