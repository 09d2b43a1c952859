#pragma once

namespace tavk {

/// A documented class with one member left without a comment.
class Planted {
public:
    /// Documented: the warning below is the only one.
    int documented() const;
    int undocumented() const;
};

}  // namespace tavk
