#pragma once

#include "tavk/utility/Export.hpp"

#include <stdexcept>
#include <string>

namespace tavk::rpc {

/// The answer's header is not that of a response (version or kind).
class TAVK_API ClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The device answered with a failure status; the text is the device's, then the call's name.
class TAVK_API LogicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The answer holds fewer elements than the caller reads.
class TAVK_API PackerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavk::rpc
