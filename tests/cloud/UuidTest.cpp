#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "tavk/utility/Uuid.hpp"

using namespace tavk;

namespace {

std::string runPython(const std::string& script) {
    const std::string command = "python3 -c '" + script + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(Uuid, Version7IsReadByPythonsUuidModule) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(utility::generateUuidV7());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ids.push_back(utility::generateUuidV7());
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::string list;
    for (const auto& id : ids) {
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        list += "\"" + id + "\",";
    }
    // Python reads version, variant and the 48-bit millisecond time; ids of later
    // milliseconds sort after earlier ones.
    const std::string script = "import uuid\n"
                               "ids=[uuid.UUID(s) for s in [" + list + "]]\n"
                               "print(all(u.version==7 for u in ids), all(u.variant==uuid.RFC_4122 for u in ids),"
                               " [u.int>>80 for u in ids]==sorted(u.int>>80 for u in ids), ids[-1].int>>80)\n";
    const std::string out = runPython(script);
    ASSERT_FALSE(out.empty()) << "python3 is needed";
    long long lastMs = 0;
    char a[8], b[8], c[8];
    ASSERT_EQ(std::sscanf(out.c_str(), "%7s %7s %7s %lld", a, b, c, &lastMs), 4) << out;
    EXPECT_STREQ(a, "True");
    EXPECT_STREQ(b, "True");
    EXPECT_STREQ(c, "True");
    EXPECT_GE(lastMs, before);
    EXPECT_LE(lastMs, before + 1000);
}

TEST(Uuid, Version4FormAndNoRepeats) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = utility::generateUuidV4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}
