#pragma once

#include <filesystem>

#include "tavk/platform/Platform.hpp"

// A fresh temporary directory, removed with everything in it at the end of the test.
struct TempDir {
    std::filesystem::path path = tavk::platform::getTempPath();
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
