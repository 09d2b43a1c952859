#pragma once

#include "utility/InternalApi.hpp"

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk::node::test {

/// The smallest producer: every 1.5 s a Buffer holding the bytes 1, 2, 3 on "out".
class TAVK_INTERNAL_API MyProducer : public NodeCRTP<ThreadedHostNode, MyProducer> {
public:
    static constexpr const char* NAME = "MyProducer";

    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};

    void run() override;
};

}  // namespace tavk::node::test
