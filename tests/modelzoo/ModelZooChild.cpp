// A separate process for the model-zoo tests: environment values the library reads once per
// process, a second process on the same cache, and a process of another (unprivileged) user.
// Usage: modelzoo_child HUB_BASE CA_FILE CACHE_DIR STEP...
//   HUB_BASE, CA_FILE: "-" keeps the defaults.
//   STEP: env:NAME=VALUE | get:MODEL:PLATFORM:USE_CACHED | download:FOLDER:FORMAT
// Prints one line per get or download: "OK <result>" or "ERROR <message, line feeds as |>".
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "cloud/http/HttpClient.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/modelzoo/Zoo.hpp"

namespace {

std::string oneLine(std::string text) {
    for (auto& c : text)
        if (c == '\n') c = '|';
    return text;
}

std::vector<std::string> fields(const std::string& step) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto colon = step.find(':', start);
        out.push_back(step.substr(start, colon - start));
        if (colon == std::string::npos) return out;
        start = colon + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: modelzoo_child HUB_BASE CA_FILE CACHE_DIR STEP...\n";
        return 2;
    }
    const std::string hub = argv[1];
    const std::string ca = argv[2];
    const std::string cache = argv[3];
    if (hub != "-") {
        tavk::modelzoo::setDownloadEndpoint(hub + "/models/api/v1/models/download");
        tavk::modelzoo::setHealthEndpoint(hub + "/models/api/v1/health/");
    }
    if (ca != "-") tavk::http::setDefaultCaFile(ca);

    for (int i = 4; i < argc; ++i) {
        const std::string step = argv[i];
        const auto f = fields(step);
        try {
            if (f[0] == "env") {
                const auto eq = step.find('=');
                ::setenv(step.substr(4, eq - 4).c_str(), step.substr(eq + 1).c_str(), 1);
            } else if (f[0] == "get" && f.size() == 4) {
                tavk::NNModelDescription description;
                description.model = f[1];
                description.platform = f[2];
                const std::string path = tavk::getModelFromZoo(description, f[3] == "1", cache);
                std::cout << "OK " << path << std::endl;
            } else if (f[0] == "download" && f.size() == 3) {
                const bool all = tavk::downloadModelsFromZoo(f[1], cache, "", f[2]);
                std::cout << "OK " << (all ? "all" : "some failed") << std::endl;
            } else {
                std::cerr << "unknown step " << step << "\n";
                return 2;
            }
        } catch (const std::exception& e) {
            std::cout << "ERROR " << oneLine(e.what()) << std::endl;
        }
    }
    return 0;
}
