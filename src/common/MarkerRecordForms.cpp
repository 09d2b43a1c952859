// Display text of the marker records: their member-list JSON form, indented.
#include "tavk/common/MarkerObservationSet.hpp"
#include "tavk/common/WorldConstraints.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace tavk {
namespace {

// T is deduced from *this in each str() below, which selects the toJsonValue call for that record
// type. They all share the layout arguments given here, so changing these alters the text of every
// record in the file.
template <class T>
std::string display(const T& record) {
    return utility::jsonDisplay(utility::serialization::toJsonValue(record), 0, 4);
}

}  // namespace

std::string WorldConstraints::str() const {
    return display(*this);
}
std::string WorldConstraints::MarkerDistance::str() const {
    return display(*this);
}
std::string WorldConstraints::MarkerSocketDistance::str() const {
    return display(*this);
}
std::string WorldConstraints::MarkerSize::str() const {
    return display(*this);
}
std::string MarkerOutline::str() const {
    return display(*this);
}
std::string MarkerObservationSet::str() const {
    return display(*this);
}

}  // namespace tavk
