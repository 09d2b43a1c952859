#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tavk {

/// Replaces the properties of every node of a JSON pipeline schema (JSON text held as bytes)
/// by the JSON they hold. Empty properties become null with `emptyAsNull`, else they throw
/// like any other text that does not parse.
void expandNodeProperties(nlohmann::json& schema, bool emptyAsNull);

}  // namespace tavk
