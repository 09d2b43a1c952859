// What a device start costs on the host: serializing a pipeline of 500 nodes carrying 256 MiB of
// assets, against copying the same 500 assets by hand, one copy each from its own buffer to its
// place in the blob (goal: within 1.3 times), and the schema time per node at 500 nodes against 50
// (it must stay linear). One copy of all 256 MiB would be no fair baseline: a copy that large
// takes the C library's non-temporal path, which copies of one asset's size never reach. The
// blob is measured twice: into a buffer the caller cleared and reuses, against copies into a
// buffer touched before; and into a new vector, as a device start does, against copies appended
// to new memory given the same huge-page advice. Nothing is freed inside a timed window on either
// side.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/Rules.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/BenchmarkIn.hpp"
#include "utility/system/HugePages.hpp"

namespace {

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

// One round of a side against its baseline: two runs of each, S B B S, each side's cost its
// faster run. Both sides stream 256 MiB through a memory bus other processes share, and a run
// now and then stalls for a multiple of its time (another process on its CPU, the kernel
// compacting memory for the huge pages both sides ask for): one run of each, one after the
// other, gave rounds from 0.8 to 1.6, and a fresh vector's up to 13.
struct Fastest {
    double subject = 0;
    double baseline = 0;
    double ratio() const { return baseline > 0 ? subject / baseline : 0; }
};

template <class Subject, class Baseline>
Fastest fastestOfTwo(Subject subject, Baseline baseline) {
    const double s1 = subject();
    const double b1 = baseline();
    const double b2 = baseline();
    const double s2 = subject();
    return {std::min(s1, s2), std::min(b1, b2)};
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "pipeline_serialize_bench", 3);
    constexpr int nodes = 500;
    constexpr std::size_t total = std::size_t{256} << 20;
    const std::size_t perNode = total / nodes / 64 * 64;
    auto pipeline = makePipeline(nodes, perNode);

    tavk::PipelineSchema schema;
    tavk::Assets assets;
    std::vector<std::uint8_t> storage;
    // The hand-written side's assets: one buffer per node, as each node's asset manager holds them.
    const std::vector<std::vector<std::uint8_t>> pieces(nodes, std::vector<std::uint8_t>(perNode, 1));
    const std::size_t blobBytes = perNode * nodes;
    // Allocated and touched once, like the storage after round one, with the same page size.
    std::vector<std::uint8_t> target;
    target.reserve(blobBytes);
    tavk::utility::preferHugePages(target);  // as the pipeline advises its fresh blob
    target.resize(blobBytes, 0);
    double serialize = 0, copy = 0;
    const auto serializeReused = [&] {
        storage.clear();  // keeps the buffer, as a caller recycling it would
        return serialize = benchsupport::timed(
                   [&] { pipeline.impl()->serialize(schema, assets, storage, tavk::SerializationType::LIBNOP_BYTES); });
    };
    const auto copyReused = [&] {
        return copy = benchsupport::timed([&] {
                   for (std::size_t k = 0; k < pieces.size(); ++k) {
                       std::memcpy(target.data() + k * perNode, pieces[k].data(), perNode);
                   }
                   if (target[target.size() / 2] != 1) std::abort();
               });
    };
    Fastest reused;
    bench.compare(
        "serialize 500 nodes with 256 MiB of assets into a reused buffer",
        "500 memcpy of the same assets into a warm buffer",
        [&] { return (reused = fastestOfTwo(serializeReused, copyReused)).subject; }, [&] { return reused.baseline; },
        benchsupport::atMost(1.3), [&](double, double) { return reused.ratio(); });
    bench.note("%.0f MiB: serialize %.1f ms, copies %.1f ms (last round)", storage.size() / 1048576.0, serialize * 1e3,
               copy * 1e3);
    storage = {};
    target = {};

    // Each side's new buffer outlives its timed window, so its pages go back outside it.
    double serializeFresh = 0, copyFresh = 0;
    const auto serializeNew = [&] {
        std::vector<std::uint8_t> fresh;
        serializeFresh = benchsupport::timed(
            [&] { pipeline.impl()->serialize(schema, assets, fresh, tavk::SerializationType::LIBNOP_BYTES); });
        if (fresh.size() != blobBytes) std::abort();
        return serializeFresh;
    };
    const auto copyNew = [&] {
        std::vector<std::uint8_t> fresh;
        copyFresh = benchsupport::timed([&] {
            fresh.reserve(blobBytes);
            tavk::utility::preferHugePages(fresh);
            for (const auto& piece : pieces) fresh.insert(fresh.end(), piece.begin(), piece.end());
        });
        if (fresh[fresh.size() / 2] != 1) std::abort();
        return copyFresh;
    };
    Fastest renewed;
    bench.compare(
        "serialize 500 nodes with 256 MiB of assets into a new vector", "500 appends of the same assets to new memory",
        [&] { return (renewed = fastestOfTwo(serializeNew, copyNew)).subject; }, [&] { return renewed.baseline; },
        benchsupport::atMost(1.3), [&](double, double) { return renewed.ratio(); });
    bench.note("new memory: serialize %.1f ms, copies %.1f ms (last round)", serializeFresh * 1e3, copyFresh * 1e3);

    // Linear: the schema's time per node at 500 nodes over its time per node at 50.
    auto few = makePipeline(50, 0);
    auto many = makePipeline(500, 0);
    const auto perNodeOf = [](tavk::Pipeline& p, int count) {
        return benchsupport::timed([&] {
                   for (int i = 0; i < 10; ++i) (void)p.impl()->getPipelineSchema(tavk::SerializationType::LIBNOP_BYTES, true);
               }) /
               (10.0 * count);
    };
    double perNode500 = 0, perNode50 = 0;
    bench.cost("schema time per node at 500 nodes", "the same at 50 nodes",
               [&] { return perNode500 = perNodeOf(many, 500); }, [&] { return perNode50 = perNodeOf(few, 50); },
               benchsupport::atMost(1.5));
    bench.note("schema per node: %.2f us at 500 nodes, %.2f us at 50", perNode500 * 1e6, perNode50 * 1e6);
    return bench.finish();
}
