// An application's sink on spdlog's default logger receives what the library writes there:
// the library and the application share one logger registry. The library's deprecation
// warning of PointCloudConfig is such a line.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/pipeline/datatype/PointCloudConfig.hpp"

int main() {
    std::ostringstream lines;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%v");
    spdlog::default_logger()->sinks().push_back(sink);

    tavk::PointCloudConfig config;
    config.setTargetCoordinateSystem(tavk::CameraBoardSocket::CAM_A, true);
    spdlog::default_logger()->flush();

    const bool received =
        lines.str().find("setTargetCoordinateSystem(CameraBoardSocket, bool) is deprecated") != std::string::npos;
    std::cout << (received ? "one registry" : "two registries: the library's warning did not reach the application")
              << "\n";
    return received ? 0 : 1;
}
