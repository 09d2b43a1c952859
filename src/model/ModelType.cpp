/*
 * Classifies a model file by the end of its path alone, without opening it; the match is
 * case-sensitive, so net.BLOB is OTHER.
 */
#include "tavk/model/ModelType.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tavk::model {

ModelType readModelType(const std::filesystem::path& path) {
    // The leading dot keeps the endings apart: net.superblob does not end with .blob.
    static constexpr std::pair<std::string_view, ModelType> ENDINGS[] = {
        {".blob", ModelType::BLOB},     {".superblob", ModelType::SUPERBLOB}, {".dlc", ModelType::DLC},
        {".tar", ModelType::NNARCHIVE}, {".tar.gz", ModelType::NNARCHIVE},    {".tar.xz", ModelType::NNARCHIVE},
    };
    const std::string name = path.string();
    for (const auto& [ending, type] : ENDINGS) {
        if (std::string_view(name).ends_with(ending)) return type;
    }
    return ModelType::OTHER;
}

}  // namespace tavk::model
