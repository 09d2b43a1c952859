/*
 * Computes SHA-1 as lower-case hex text through OpenSSL's EVP interface. One context lives as long
 * as its object: the constructor starts a digest, update calls feed it in order, and final ends it
 * and starts the next, so an object can be used again.
 */
#include "tavk/utility/SHA1.hpp"

#include <openssl/evp.h>

#include <array>
#include <sstream>
#include <stdexcept>

namespace tavk {

struct SHA1::Impl {
    EVP_MD_CTX* context = nullptr;

    Impl() : context(EVP_MD_CTX_new()) {
        if (context == nullptr) throw std::bad_alloc();
        restart();
    }
    ~Impl() { EVP_MD_CTX_free(context); }

    void restart() {
        if (EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1) throw std::runtime_error("SHA-1 is not available");
    }
    void add(const char* data, std::size_t size) {
        if (size != 0 && EVP_DigestUpdate(context, data, size) != 1) throw std::runtime_error("SHA-1 update failed");
    }
};

SHA1::SHA1() : impl(std::make_unique<Impl>()) {}
SHA1::~SHA1() = default;

void SHA1::update(std::istream& in) {
    // Blocks of 64 bytes, as the digest consumes them; larger reads only save calls.
    std::array<char, 64 * 1024> block{};
    while (in) {
        in.read(block.data(), block.size());
        // The last read usually comes up short and sets the stream's fail state, which ends the
        // loop; gcount still tells how many bytes it got, so the tail is hashed too.
        impl->add(block.data(), static_cast<std::size_t>(in.gcount()));
    }
}

void SHA1::update(const std::string& text) {
    impl->add(text.data(), text.size());
}

std::string SHA1::final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl->context, digest, &length) != 1) throw std::runtime_error("SHA-1 final failed");
    // A finished context takes no more data until it is initialized again.
    impl->restart();
    static const char* hex = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

namespace logCollection {
std::string calculateSHA1(const std::string& text) {
    std::istringstream in(text);
    SHA1 hasher;
    hasher.update(in);
    return hasher.final();
}
}  // namespace logCollection

}  // namespace tavk
