#pragma once

#include <stdexcept>
#include <string>

namespace tavk::rpc {

/// The answer's header is not that of a response (version or kind).
class ClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The device answered with a failure status; the text is the device's, then the call's name.
class LogicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The answer holds fewer elements than the caller reads.
class PackerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavk::rpc
