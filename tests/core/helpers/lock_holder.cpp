// Takes a folder lock, reports "locked" on stdout, then holds it until stdin closes or the
// process is killed. Used to check that locks exclude other processes.
#include <iostream>
#include <string>

#include "tavk/platform/FSLock.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: lock_holder FOLDER\n";
        return 2;
    }
    auto lock = tavk::platform::FolderLock::lock(argv[1]);
    std::cout << "locked" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
