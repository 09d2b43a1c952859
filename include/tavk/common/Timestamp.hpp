#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A time as whole seconds plus nanoseconds (both signed).
struct TAVK_API Timestamp {
    std::int64_t sec = 0;   ///< whole seconds
    std::int64_t nsec = 0;  ///< nanoseconds added to them

    /// Member-wise equality.
    bool operator==(const Timestamp&) const = default;

    TAVK_MEMBER_LIST(Timestamp, sec, nsec)
};

}  // namespace tavk
