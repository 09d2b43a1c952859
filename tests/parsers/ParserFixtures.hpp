#pragma once
// Shared by the parser node tests: NN archives with chosen heads, heads read from JSON, parser
// nodes whose log lines the test can read, one parser in a host pipeline, and a wait for a node
// thread to block.

#include <dirent.h>
#include <gtest/gtest.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "nn_archive/ArchiveFixtures.hpp"
#include "support/NodeLog.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"

namespace parsertest {

using namespace std::chrono_literals;

using testsupport::LineSink;
using testsupport::Logged;

inline tavk::nn_archive::v1::Head headOf(const nlohmann::json& j) {
    return j.get<tavk::nn_archive::v1::Head>();
}

/// A version-1 configuration with these heads (null: no heads list) and inputs.
inline nlohmann::json configWith(const nlohmann::json& heads, const nlohmann::json& inputs = nullptr) {
    nlohmann::json config = nlohmann::json::parse(R"({
      "config_version": "1.0",
      "model": {
        "metadata": {"name": "net", "path": "net.onnx", "precision": "float32"},
        "inputs": [{"name": "image", "dtype": "float32", "input_type": "image", "layout": "NCHW",
                    "shape": [1, 3, 48, 320], "preprocessing": {}}],
        "outputs": [{"name": "out", "dtype": "float32"}]
      }
    })");
    if (!heads.is_null()) config["model"]["heads"] = heads;
    if (!inputs.is_null()) config["model"]["inputs"] = inputs;
    return config;
}

/// Packs `config` with a placeholder model into `dir`/`name` with Debian tar.
inline std::filesystem::path writeArchive(const std::filesystem::path& dir, const std::string& name, const nlohmann::json& config) {
    const auto path = dir / name;
    nnarchive_test::makeArchive(path, nnarchive_test::Container::TAR,
                                {{"config.json", nnarchive_test::toBytes(config.dump())}, {"net.onnx", nnarchive_test::toBytes("onnx")}},
                                dir);
    return path;
}

/// Waits until the named thread of this process sleeps (it blocks on a queue): its name begins
/// with `prefix` and its state stays "S" over a few looks.
inline bool waitUntilSleeping(const std::string& prefix, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int sleepingLooks = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        bool sleeping = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind(prefix, 0) != 0) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            sleeping = close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
        }
        sleepingLooks = sleeping ? sleepingLooks + 1 : 0;
        if (sleepingLooks >= 5) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

/// One parser in a host pipeline without a device: messages are queued before the start.
template <class Parser, class Result>
struct HostRun {
    HostRun() {
        pipeline.add(node);
        out = node->out.createOutputQueue();
    }
    ~HostRun() { pipeline.stop(); }

    /// Starts and returns the first `count` results (null on time-out).
    std::vector<std::shared_ptr<Result>> start(std::size_t count) {
        pipeline.start();
        return collect(count);
    }
    /// The next `count` results of a started pipeline (null on time-out).
    std::vector<std::shared_ptr<Result>> collect(std::size_t count) {
        std::vector<std::shared_ptr<Result>> results;
        for (std::size_t i = 0; i < count; ++i) {
            bool timedOut = false;
            auto message = out->template get<Result>(20s, timedOut);
            results.push_back(timedOut ? nullptr : message);
        }
        return results;
    }
    /// Sends `inputs` in order to "input", starts, and returns the first `count` results. At most
    /// three inputs: the queue blocks until the node runs.
    std::vector<std::shared_ptr<Result>> run(const std::vector<std::shared_ptr<tavk::NNData>>& inputs, std::size_t count = 1) {
        for (const auto& data : inputs) node->input.send(data);
        return start(count);
    }
    /// Starts, then sends any number of `inputs` and returns the first `count` results.
    std::vector<std::shared_ptr<Result>> feed(const std::vector<std::shared_ptr<tavk::NNData>>& inputs, std::size_t count) {
        pipeline.start();
        for (const auto& data : inputs) node->input.send(data);
        return collect(count);
    }
    std::shared_ptr<Result> one(std::shared_ptr<tavk::NNData> data) { return run({std::move(data)}).front(); }

    /// Starts and returns the text of the exception that stopped the node.
    std::string failureAfterStart() {
        pipeline.start();
        pipeline.wait();
        const std::string prefix = "error Node threw exception, stopping the node. Exception message: ";
        node->sink->waitFor(prefix);
        for (const auto& line : node->sink->lines())
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        return "<none>";
    }
    std::string failure(const std::vector<std::shared_ptr<tavk::NNData>>& inputs) {
        for (const auto& data : inputs) node->input.send(data);
        return failureAfterStart();
    }

    tavk::Pipeline pipeline;
    std::shared_ptr<Logged<Parser>> node = std::make_shared<Logged<Parser>>();
    std::shared_ptr<tavk::MessageQueue> out;
};

}  // namespace parsertest
