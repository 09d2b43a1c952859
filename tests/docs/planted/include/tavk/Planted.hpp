#pragma once

namespace tavk {

/// A documented class with one member left without a comment.
class Planted {
public:
    /// Documented: the warning below is the only one of the class.
    int documented() const;
    int undocumented() const;
};

/// A documented enumeration with one value left without a comment.
enum class PlantedKind {
    DOCUMENTED,  ///< the value with a comment
    BARE,
};

}  // namespace tavk
