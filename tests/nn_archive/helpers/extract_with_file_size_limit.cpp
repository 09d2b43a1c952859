// Runs extractFiles under a file-size limit, so that writing the extracted file fails as on a
// full disk. Usage: extract_with_file_size_limit LIMIT ARCHIVE NAME TARGET
// Prints "ok" or the error text; the exit status is 0 either way once extraction was attempted.

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "tavk/utility/ArchiveFiles.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " LIMIT ARCHIVE NAME TARGET\n";
        return 2;
    }
    // Past the limit write() fails with EFBIG instead of the process being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(argv[1], nullptr, 10);
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) {
        std::cerr << "setrlimit failed\n";
        return 2;
    }
    try {
        tavk::utility::extractFiles(argv[2], {argv[3]}, {argv[4]});
        std::cout << "ok";
    } catch (const std::exception& e) {
        std::cout << e.what();
    }
    return 0;
}
