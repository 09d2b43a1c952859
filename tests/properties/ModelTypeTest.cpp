#include <gtest/gtest.h>

#include <utility>

#include "tavk/model/ModelType.hpp"

namespace {

using tavk::model::ModelType;
using tavk::model::readModelType;

TEST(ModelType, DecidedByTheEndOfTheWholePath) {
    const std::pair<const char*, ModelType> cases[] = {
        {"net.blob", ModelType::BLOB},
        {"net.superblob", ModelType::SUPERBLOB},
        {"net.dlc", ModelType::DLC},
        {"a.tar", ModelType::NNARCHIVE},
        {"a.tar.gz", ModelType::NNARCHIVE},
        {"a.tar.xz", ModelType::NNARCHIVE},
        {"a.tgz", ModelType::OTHER},
        {"a.tar.bz2", ModelType::OTHER},
        {"a.zip", ModelType::OTHER},
        {"NET.BLOB", ModelType::OTHER},
        {".blob", ModelType::BLOB},
        {"", ModelType::OTHER},
        {"dir.blob/model.onnx", ModelType::OTHER},
        {"/no/such/dir/x.dlc", ModelType::DLC},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(readModelType(path), type) << path;
}

}  // namespace
