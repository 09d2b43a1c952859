#pragma once

#include "tavk/utility/Export.hpp"

#include <istream>
#include <memory>
#include <string>

namespace tavk {

/// Streaming SHA-1 (FIPS 180-4) over OpenSSL. Names cache entries and identifies uploaded files.
class TAVK_API SHA1 {
public:
    SHA1();
    ~SHA1();
    SHA1(const SHA1&) = delete;
    SHA1& operator=(const SHA1&) = delete;

    /// Adds everything the stream holds, to its end.
    void update(std::istream& in);
    /// Adds the bytes of `text`.
    void update(const std::string& text);
    /// The digest as 40 lowercase hexadecimal digits; starts the hasher afresh for the next message.
    std::string final();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

namespace logCollection {
/// The SHA-1 of the bytes of `text`, as 40 lowercase hexadecimal digits.
TAVK_API std::string calculateSHA1(const std::string& text);
}  // namespace logCollection

}  // namespace tavk
