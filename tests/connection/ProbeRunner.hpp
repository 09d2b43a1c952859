/*
 * Builds a shell command that runs the probe under env, then collects its merged output line by
 * line. The run function fills a Result, whose methods only scan the stored lines. Arguments and
 * variable values pass through quote because popen hands the text to a shell; variable names go in
 * as they are, so they must be plain identifiers.
 */
#pragma once
// Starts connection_search_probe with a given environment and collects what it printed.

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "BuildPaths.hpp"

namespace probe {

struct Result {
    std::vector<std::string> lines;  // stdout and stderr, in order
    // Stays -1 if the pipe could not be opened or the command did not exit normally.
    int exitCode = -1;

    std::vector<std::string> with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
    // Ids of the DEVICE lines.
    std::set<std::string> ids() const {
        std::set<std::string> out;
        for (const auto& d : with("DEVICE ")) {
            const auto a = d.find('|');
            out.insert(d.substr(a + 1, d.find('|', a + 1) - a - 1));
        }
        return out;
    }
    // Counts matching lines, not occurrences.
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    bool logged(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// An inner quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every filter variable not given is removed from the child's environment.
inline Result run(const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
    std::string cmd = "env";
    for (const char* name : {"TARVIK_DEVICE_NAME_LIST", "TARVIK_DEVICE_MXID_LIST", "TARVIK_DEVICE_ID_LIST",
                             "TARVIK_PLATFORM", "TARVIK_PROTOCOL", "TARVIK_SEARCH_TIMEOUT"})
        if (!env.count(name)) cmd += std::string(" -u ") + name;
    cmd += " TARVIK_LEVEL=debug";  // the info and debug lines are checked too
    for (const auto& [k, v] : env) cmd += " " + k + "=" + quote(v);
    cmd += " " + quote(TARVIK_SEARCH_PROBE);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " 2>&1";
    Result result;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        result.lines.push_back(line);
    }
    // Waits for the child, so it comes after the output is drained.
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace probe
