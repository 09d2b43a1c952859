#include "calibration/VrnfCodeTable.hpp"

#include "vrnf/ErrorCodes.hpp"

namespace tavk::node {

// The calibration library owns the table (and builds it when it loads): one copy of every text.
const std::map<std::uint32_t, std::string>& vrnfCodeTable() {
    return vrnf::errorMessageTable();
}

std::string vrnfCodeMessage(std::uint32_t code) {
    const auto& table = vrnfCodeTable();
    const auto it = table.find(code);
    return it == table.end() ? std::string("Unknown error code") : it->second;
}

}  // namespace tavk::node
