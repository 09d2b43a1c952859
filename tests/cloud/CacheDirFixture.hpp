/*
 * Keeps a stack of earlier environment values: saveAndSet pushes one before each change and
 * TearDown unwinds them. A derived fixture that overrides SetUp or TearDown must still call these.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/TempDir.hpp"

// Points the library's cache directory at a fresh temporary directory for one test and
// restores the variables it touched afterwards.
class CacheDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        saveAndSet("TARVIK_CACHE_DIR", cache.path.string());
    }
    void TearDown() override {
        // Newest first, so a name saved twice ends with its oldest value, the one from before the
        // test.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void saveAndSet(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // Copied before setenv, which may invalidate getenv's pointer; nullopt marks a variable
        // that was unset, as distinct from empty.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::filesystem::path telemetryDir() const { return cache.path / "telemetry"; }
    std::filesystem::path tmpIdsPath() const { return telemetryDir() / "tmpIds.json"; }
    // A missing or malformed file gives a discarded value instead of throwing.
    nlohmann::json readTmpIdsFile() const {
        std::ifstream in(tmpIdsPath());
        return nlohmann::json::parse(in, nullptr, false);
    }
    void writeTmpIdsFile(const std::string& text) const {
        std::filesystem::create_directories(telemetryDir());
        // The temporary stream closes at the end of this statement, so the text is flushed before
        // returning.
        std::ofstream(tmpIdsPath(), std::ios::binary | std::ios::trunc) << text;
    }

    TempDir cache;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
