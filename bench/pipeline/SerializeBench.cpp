// What a device start costs on the host: serializing a pipeline of 500 nodes carrying 256 MiB of
// assets, against one memcpy of the same bytes in the same run (goal: within 1.3 times), and the
// schema time per node at 50 and 500 nodes (it must stay linear).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/BenchmarkIn.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Host-run benchmark nodes: real properties records and ports, no device round trips.
tavk::Pipeline makePipeline(int nodes, std::size_t assetBytesPerNode) {
    tavk::Pipeline p;
    std::shared_ptr<tavk::node::BenchmarkIn> previous;
    for (int i = 0; i < nodes; ++i) {
        auto node = p.create<tavk::node::BenchmarkIn>();
        node->setRunOnHost(true);
        if (previous) previous->passthrough.link(node->input);
        if (assetBytesPerNode > 0) {
            node->getAssetManager().set("weights", std::vector<std::uint8_t>(assetBytesPerNode, static_cast<std::uint8_t>(i)), 64);
        }
        previous = node;
    }
    return p;
}

double bestOf(int rounds, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

}  // namespace

int main() {
    constexpr int nodes = 500;
    constexpr std::size_t total = std::size_t{256} << 20;
    const std::size_t perNode = total / nodes / 64 * 64;
    auto pipeline = makePipeline(nodes, perNode);

    tavk::PipelineSchema schema;
    tavk::Assets assets;
    std::vector<std::uint8_t> storage;
    const double serialize = bestOf(3, [&] {
        pipeline.impl()->serialize(schema, assets, storage, tavk::SerializationType::LIBNOP_BYTES);
    });

    std::vector<std::uint8_t> source(perNode * nodes, 1);
    const double copy = bestOf(3, [&] {
        std::vector<std::uint8_t> target(source.size());
        std::memcpy(target.data(), source.data(), source.size());
        if (target[target.size() / 2] != 1) std::abort();
    });
    std::printf("serialize %d nodes, %.0f MiB of assets: %.1f ms; one memcpy of the same bytes: %.1f ms; ratio %.2f (goal 1.3)\n",
                nodes, storage.size() / 1048576.0, serialize * 1e3, copy * 1e3, serialize / copy);

    for (const int count : {50, 500}) {
        auto small = makePipeline(count, 0);
        const double seconds =
            bestOf(5, [&] { (void)small.impl()->getPipelineSchema(tavk::SerializationType::LIBNOP_BYTES, true); });
        std::printf("schema of %d nodes: %.1f us, %.2f us per node\n", count, seconds * 1e6, seconds * 1e6 / count);
    }
    return 0;
}
