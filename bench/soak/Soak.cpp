// tarvik-soak: N emulated devices (tarvik-emulator processes) streaming a camera output each into
// this process for a while, with kills, freezes and cable pulls on a schedule (pulls need the
// namespace of scripts/netns-run.sh); one table row per device and a
// verdict (exit status 0 for PASS). See SoakRun.hpp for what is checked.
//
// Usage: bench_soak [--devices N] [--size WxH] [--fps F] [--seconds S] [--sample S] [--settle S]
//                   [--fault kill:D@T[+S]]... [--fault freeze:D@T+S]... [--fault pull:D@T+S]...
//                   [--emulator PATH] [--profile NAME[,NAME]...] (one for all devices, or one per device in turn)
//                   [--reconnect-timeout MS] [--reconnect-attempts N] (what the faults need; library defaults
//                   otherwise)
//                   [--queue N] (frames the host queue holds, default 30)
//                   [--work DIR] (the devices' output and the profile go there and stay)
//                   [--drop] (a host queue that drops its oldest frame instead of holding the link back)
// e.g. the full form: bench_soak --devices 8 --seconds 600 --profile qrnc2-poe,qrnc4-poe --reconnect-timeout 30000
//                     --fault kill:2@120+3 --fault freeze:5@300+20
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "BuildPaths.hpp"
#include "SoakRun.hpp"

int main(int argc, char** argv) {
    soak::Options options;
    options.emulatorProgram = TARVIK_EMULATOR_PROGRAM;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool more = i + 1 < argc;
            if (arg == "--devices" && more) options.devices = std::stoi(argv[++i]);
            else if (arg == "--size" && more) {
                const std::string size = argv[++i];
                const auto x = size.find('x');
                options.width = static_cast<std::uint32_t>(std::stoul(size.substr(0, x)));
                options.height = static_cast<std::uint32_t>(std::stoul(size.substr(x + 1)));
            } else if (arg == "--fps" && more) options.fps = std::stof(argv[++i]);
            else if (arg == "--seconds" && more) options.durationS = std::stod(argv[++i]);
            else if (arg == "--sample" && more) options.sampleS = std::stod(argv[++i]);
            else if (arg == "--settle" && more) options.settleS = std::stod(argv[++i]);
            else if (arg == "--fault" && more) options.faults.push_back(soak::parseFault(argv[++i]));
            else if (arg == "--emulator" && more) options.emulatorProgram = argv[++i];
            else if (arg == "--profile" && more)
                options.profiles = soak::parseProfiles(argv[++i]);
            else if (arg == "--reconnect-timeout" && more)
                options.reconnectTimeoutMs = std::stoi(argv[++i]);
            else if (arg == "--reconnect-attempts" && more)
                options.reconnectAttempts = std::stoi(argv[++i]);
            else if (arg == "--quiet") options.quiet = true;
            else if (arg == "--drop") options.blockingQueue = false;
            else if (arg == "--work" && more) options.workDir = argv[++i];
            else if (arg == "--queue" && more) options.queueSize = static_cast<unsigned>(std::stoul(argv[++i]));
            else throw std::invalid_argument("unknown argument " + arg);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_soak: %s\n", e.what());
        return 2;
    }
    const auto report = soak::run(options);
    std::fputs(soak::format(options, report).c_str(), stdout);
    return report.passed() ? 0 : 1;
}
