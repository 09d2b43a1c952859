#pragma once
// The shared objects and files this process has mapped, as /proc/self/maps lists them: a test
// that a library is loaded only on first use searches this text for its name.
#include <fstream>
#include <sstream>
#include <string>

namespace test {

inline std::string loadedObjects() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

}  // namespace test
