/*
 * Answers whether one datatype tag lies below another. A table from each tag to its listed
 * children is filled once, and the public query searches it recursively, so indirect descendants
 * count as well.
 */
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "tavk/pipeline/datatype/DatatypeEnum.hpp"

namespace tavk {

namespace {

using Hierarchy = std::unordered_map<DatatypeEnum, std::vector<DatatypeEnum>>;

// Parent tag -> direct children. Not the class tree: SpatialImgDetections counts as a child of
// ImgDetections, and the children of TransformableBuffer are the messages transformable by
// their own base.
Hierarchy buildHierarchy() {
    Hierarchy table;
    // Gives each tag a list, even an empty one. The search descends into leaves too, and isBelow
    // would throw on a tag without an entry.
    for (std::int32_t tag = 0; tag < DATATYPE_COUNT; ++tag) table[static_cast<DatatypeEnum>(tag)];
    auto& root = table[DatatypeEnum::ADatatype];
    auto& buffer = table[DatatypeEnum::Buffer];
    for (std::int32_t tag = 1; tag < DATATYPE_COUNT; ++tag) {
        const auto type = static_cast<DatatypeEnum>(tag);
        if (type != DatatypeEnum::GateControl && type != DatatypeEnum::TransformableBuffer) root.push_back(type);
        if (tag >= 2) buffer.push_back(type);
    }
    // Types with no assignment here keep the list they have, which is empty for all but the two
    // filled above.
    table[DatatypeEnum::ImgDetections] = {DatatypeEnum::SpatialImgDetections};
    table[DatatypeEnum::TransformData] = {DatatypeEnum::Odometry};
    table[DatatypeEnum::TransformableBuffer] = {DatatypeEnum::SegmentationMask,
                                                DatatypeEnum::ImgDetections,
                                                DatatypeEnum::SpatialImgDetections,
                                                DatatypeEnum::AprilTags,
                                                DatatypeEnum::Tracklets,
                                                DatatypeEnum::PointCloudData,
                                                DatatypeEnum::Classifications,
                                                DatatypeEnum::Keypoints,
                                                DatatypeEnum::Clusters,
                                                DatatypeEnum::Map2D,
                                                DatatypeEnum::Lines,
                                                DatatypeEnum::Predictions};
    return table;
}

// Built at load, read-only afterwards.
const Hierarchy hierarchy = buildHierarchy();

// Depth-first search without a record of visited tags, so the lists must never form a cycle.
// Equality is tested on children only: ImgDetections is not below itself, but SpatialImgDetections
// is below it.
bool isBelow(DatatypeEnum parent, DatatypeEnum child) {
    const auto it = hierarchy.find(parent);
    if (it == hierarchy.end()) throw std::invalid_argument("Parent datatype not found in hierarchy");
    for (const auto entry : it->second) {
        if (entry == child || isBelow(entry, child)) return true;
    }
    return false;
}

}  // namespace

// The broader type comes first: (TransformData, Odometry) is true, (Odometry, TransformData) is
// false. A parent tag outside the table throws invalid_argument, while an unknown child just gives
// false.
bool isDatatypeSubclassOf(DatatypeEnum parent, DatatypeEnum child) {
    return isBelow(parent, child);
}

}  // namespace tavk
