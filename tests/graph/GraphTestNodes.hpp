#pragma once
// Small concrete nodes for graph tests: ports declared as members, as real nodes do.

#include <memory>
#include <utility>
#include <vector>

#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace graphtest {

using tavk::DatatypeEnum;
using tavk::Node;

/// One input and one output, each with the given kinds; runs nowhere.
class PortNode : public Node {
public:
    explicit PortNode(std::vector<Node::DatatypeHierarchy> outTypes = {{DatatypeEnum::Buffer, true}},
                      std::vector<Node::DatatypeHierarchy> inTypes = {{DatatypeEnum::Buffer, true}},
                      const char* name = "PortNode")
        : name(name),
          in(*this, {"in", "", true, 4, std::move(inTypes), true}),
          out(*this, {"out", "", std::move(outTypes)}) {}

    const char* getName() const override { return name; }
    bool runOnHost() const override { return true; }

    const char* name;
    Input in;
    Output out;
};

}  // namespace graphtest
