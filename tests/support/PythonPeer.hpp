#pragma once
// Runs a Python reference script (NumPy, SciPy) as an independent peer of a test. A missing
// interpreter or module fails the test with the install step; it never skips.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavk::test {

/// Exit status the peer scripts use when a module cannot be imported.
inline constexpr int kPeerModuleMissing = 3;

/// The Debian interpreter, which sees the Debian modules; a python3 earlier on PATH (pyenv,
/// virtual environments) may not.
inline std::string pythonInterpreter() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

/// Runs `python3 script args...` and returns its standard output; throws on failure.
inline std::string runPythonPeer(const std::string& script, const std::vector<std::string>& args) {
    std::string command = pythonInterpreter() + " '" + script + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot start python3; install it with scripts/install-deps.sh");
    std::string output;
    std::array<char, 4096> chunk{};
    while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == kPeerModuleMissing || code == 127) {
        throw std::runtime_error("Python peer " + script +
                                 " cannot run (python3-numpy / python3-scipy missing?): install them with "
                                 "scripts/install-deps.sh\n" + output);
    }
    if (code != 0) throw std::runtime_error("Python peer " + script + " failed with status " +
                                            std::to_string(code) + ":\n" + output);
    return output;
}

/// A scratch file path, removed when the object goes away.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& stem) {
        std::random_device device;
        path_ = std::filesystem::temp_directory_path() /
                (stem + "-" + std::to_string(device()) + "-" + std::to_string(device()) + ".txt");
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    std::string path() const { return path_.string(); }
    void write(const std::string& text) const {
        std::ofstream out(path_);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + path());
    }
    std::string read() const {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path path_;
};

}  // namespace tavk::test
