#pragma once
// Inputs that reach a fault being mended on another branch, passed over until the mend lands so
// that fuzzing goes on into the rest of each parser. Drop a check once its fault is fixed.

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/nn_archive/NNArchiveEntry.hpp"
#include "tavk/utility/ArchiveUtil.hpp"

namespace fuzz::known {

/// Whether the document holds a floating-point number that an integer member could not hold
/// (outside (-1, 128), or not finite). The JSON readers still convert such a number to an
/// integer member unchecked, which is undefined; the check that refuses it is under way.
inline bool holdsOutOfRangeFloat(const nlohmann::json& document) {
    std::vector<const nlohmann::json*> pending{&document};
    while (!pending.empty()) {
        const auto* value = pending.back();
        pending.pop_back();
        if (value->is_number_float()) {
            const double v = value->get<double>();
            if (!std::isfinite(v) || v <= -1.0 || v >= 128.0) return true;
        } else if (value->is_structured()) {
            for (const auto& element : *value) pending.push_back(&element);
        }
    }
    return false;
}

/// The same for JSON text; text that does not parse holds nothing.
template <class Iterator>
bool textHoldsOutOfRangeFloat(Iterator first, Iterator last) {
    const auto document = nlohmann::json::parse(first, last, nullptr, false);
    return !document.is_discarded() && holdsOutOfRangeFloat(document);
}

/// The same for the named JSON entries of an archive in memory (one that does not open holds
/// nothing).
inline bool archiveHoldsOutOfRangeFloat(const std::vector<std::uint8_t>& archive, const std::vector<std::string>& entries) {
    for (const auto& name : entries) {
        std::vector<std::uint8_t> text;
        try {
            tavk::utility::ArchiveUtil reader(archive, tavk::NNArchiveEntry::Compression::AUTO);
            if (!reader.readEntry(name, text)) continue;
        } catch (const std::exception&) {
            return false;
        }
        if (textHoldsOutOfRangeFloat(text.begin(), text.end())) return true;
    }
    return false;
}

}  // namespace fuzz::known
