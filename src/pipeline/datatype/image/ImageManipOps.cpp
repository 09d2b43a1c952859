#include "tavk/pipeline/datatype/ImageManipOps.hpp"

#include <locale>
#include <sstream>
#include <stdexcept>

namespace tavk {

namespace {

// Numbers follow the environment's locale (decimal separator, grouping); an environment whose
// locale cannot be built falls back to the classic one.
std::ostringstream localeStream() {
    std::ostringstream out;
    try {
        out.imbue(std::locale(""));
    } catch (const std::runtime_error&) {
        out.imbue(std::locale::classic());
    }
    return out;
}

template <std::size_t N>
void writeMatrix(std::ostringstream& out, const std::array<float, N>& matrix) {
    for (std::size_t i = 0; i < N; ++i) out << (i == 0 ? "" : ",") << matrix[i];
}

}  // namespace

std::string Translate::toStr() const {
    auto out = localeStream();
    out << "T:x=" << offsetX << ",y=" << offsetY << ",n=" << normalized;
    return out.str();
}

std::string Rotate::toStr() const {
    auto out = localeStream();
    out << "Rot:a=" << angle << ",c=" << center << ",x=" << offsetX << ",y=" << offsetY << ",n=" << normalized;
    return out.str();
}

std::string Resize::toStr() const {
    auto out = localeStream();
    out << "Res:w=" << width << ",h=" << height << ",n=" << normalized << ",m=" << static_cast<std::int32_t>(mode);
    return out.str();
}

std::string Flip::toStr() const {
    auto out = localeStream();
    out << "F:d=" << static_cast<std::int32_t>(direction) << ",c=" << center;
    return out.str();
}

std::string Affine::toStr() const {
    auto out = localeStream();
    out << "A:m=";
    writeMatrix(out, matrix);
    return out.str();
}

std::string Perspective::toStr() const {
    auto out = localeStream();
    out << "P:m=";
    writeMatrix(out, matrix);
    return out.str();
}

std::string FourPoints::toStr() const {
    auto out = localeStream();
    out << "4P:";
    for (std::size_t i = 0; i < 4; ++i)
        out << (i == 0 ? "" : ",") << "s" << i + 1 << "=" << src[i].x << "," << src[i].y;
    for (std::size_t i = 0; i < 4; ++i) out << ",d" << i + 1 << "=" << dst[i].x << "," << dst[i].y;
    out << ",d=" << normalized;
    return out.str();
}

std::string Crop::toStr() const {
    auto out = localeStream();
    out << "C:w=" << width << ",h=" << height << ",n=" << normalized << ",c=" << center;
    return out.str();
}

std::string CropRotated::toStr() const {
    auto out = localeStream();
    out << "CR:w=" << width << ",h=" << height << ",a=" << angle << ",n=" << normalized;
    return out.str();
}

}  // namespace tavk
