#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>

#include "tavk/common/Timestamp.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace tavk {

/// One log record sent by a device.
struct TAVK_API LogMessage {
    /// Device-side source of the record.
    std::string nodeIdName;
    LogLevel level = LogLevel::TRACE;  ///< the record's level
    Timestamp time;                    ///< when the device wrote it, on the device clock
    /// Byte range of the formatted line that the device colours.
    std::uint64_t colorRangeStart = 0;
    std::uint64_t colorRangeEnd = 0;  ///< end of that range (exclusive)
    std::string payload;              ///< the formatted line

    TAVK_MEMBER_LIST(LogMessage, nodeIdName, level, time, colorRangeStart, colorRangeEnd, payload)
};

}  // namespace tavk
