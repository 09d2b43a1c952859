#pragma once
// Numbers of the SLAM back-ends' text parameters (KEY=VALUE maps). An integer parameter is read
// as a number and cut toward zero, as before; one beyond int is refused here, since converting
// it would be undefined behaviour ("1e10" is no number of corners).

#include <optional>
#include <string>

namespace tavk::impl {

/// The whole of `text` as a finite number; nothing when it is not one.
std::optional<double> finiteParameterNumber(const std::string& text);

/// `value` cut toward zero, when that fits an int; nothing when it does not.
std::optional<int> intParameter(double value);

}  // namespace tavk::impl
