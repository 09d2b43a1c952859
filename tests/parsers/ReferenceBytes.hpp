#pragma once
// Talking to the NumPy reference scripts of the decoder tests: little-endian values appended to
// and read from byte strings, and one run of a script from an input file to an output file.

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/PythonPeer.hpp"
#include "BuildPaths.hpp"

namespace parsertest {

template <class T>
void put(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
T take(const std::string& bytes, std::size_t& at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

/// Runs `script` of this directory with `mode`, an input file holding `input` and an output
/// file, and returns what it wrote.
inline std::string reference(const std::string& script, const std::vector<std::string>& mode, const std::string& input) {
    tavk::test::ScratchFile in("ref-in"), out("ref-out");
    in.write(input);
    std::vector<std::string> args = mode;
    args.push_back(in.path());
    args.push_back(out.path());
    tavk::test::runPythonPeer(std::string(TARVIK_PARSERS_TEST_DIR) + "/" + script, args);
    std::ifstream file(out.path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace parsertest
