/*
 * Turns camera sockets into text; string conversion and stream output share one name lookup, so
 * they agree.
 */
#include "tavk/common/CameraBoardSocket.hpp"

#include <ostream>

#include "common/math/MatrixMath.hpp"

namespace tavk {

std::string toString(CameraBoardSocket socket) {
    return impl::mat::socketName(socket);
}

std::ostream& operator<<(std::ostream& out, CameraBoardSocket socket) {
    return out << impl::mat::socketName(socket);
}

}  // namespace tavk
