#pragma once
// The text of the exception a call throws, for tables of expected messages.

#include <exception>
#include <string>

namespace tavk::test {

/// what() of the std::exception `f` throws, or "no error".
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

/// As errorOf, but an exception of another type than `Exception` is reported as such.
template <typename Exception, typename F>
std::string errorOfType(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception type: ") + e.what();
    }
    return "no error";
}

}  // namespace tavk::test

namespace testsupport {
using tavk::test::errorOf;
}  // namespace testsupport
