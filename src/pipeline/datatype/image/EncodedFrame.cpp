#include "tavk/pipeline/datatype/EncodedFrame.hpp"

#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Wire.hpp"
#include "utility/media/H26xParsers.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(EncodedFrame)

namespace {

EncodedFrame::FrameType toFrameType(utility::SliceType slice) {
    switch (slice) {
        case utility::SliceType::P:
        case utility::SliceType::SP:
            return EncodedFrame::FrameType::P;
        case utility::SliceType::B:
            return EncodedFrame::FrameType::B;
        case utility::SliceType::I:
        case utility::SliceType::SI:
            return EncodedFrame::FrameType::I;
        default:
            return EncodedFrame::FrameType::UNKNOWN;
    }
}

}  // namespace

EncodedFrame::~EncodedFrame() = default;

void EncodedFrame::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    datatype = DatatypeEnum::EncodedFrame;
    metadata.clear();
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, metadata);
}

EncodedFrame::FrameType EncodedFrame::getFrameType() {
    if (type != FrameType::UNKNOWN) return type;
    if (profile == Profile::JPEG) {
        type = FrameType::I;
    } else if (profile == Profile::AVC || profile == Profile::HEVC) {
        const auto payload = getData();
        const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
        const auto slices =
            profile == Profile::AVC ? utility::getTypesH264(bytes, true) : utility::getTypesH265(bytes, true);
        // No slice found: stays UNKNOWN rather than reading a type the parser did not return.
        if (!slices.empty()) type = toFrameType(slices.front());
    }
    return type;
}

EncodedFrame& EncodedFrame::setWidth(std::uint32_t value) {
    width = value;
    return *this;
}

EncodedFrame& EncodedFrame::setHeight(std::uint32_t value) {
    height = value;
    return *this;
}

EncodedFrame& EncodedFrame::setSize(std::uint32_t w, std::uint32_t h) {
    width = w;
    height = h;
    return *this;
}

EncodedFrame& EncodedFrame::setSize(std::tuple<std::uint32_t, std::uint32_t> size) {
    return setSize(std::get<0>(size), std::get<1>(size));
}

EncodedFrame& EncodedFrame::setQuality(std::uint32_t value) {
    quality = value;
    return *this;
}

EncodedFrame& EncodedFrame::setBitrate(std::uint32_t value) {
    bitrate = value;
    return *this;
}

EncodedFrame& EncodedFrame::setProfile(Profile value) {
    profile = value;
    return *this;
}

EncodedFrame& EncodedFrame::setLossless(bool value) {
    lossless = value;
    return *this;
}

EncodedFrame& EncodedFrame::setFrameType(FrameType value) {
    type = value;
    return *this;
}

EncodedFrame& EncodedFrame::setInstanceNum(std::uint32_t value) {
    instanceNum = value;
    return *this;
}

EncodedFrame& EncodedFrame::setTransformation(const ImgTransformation& value) {
    transformation = value;
    return *this;
}

std::shared_ptr<ImgFrame> EncodedFrame::getImgFrameMeta() const {
    auto frame = std::make_shared<ImgFrame>();
    frame->cam = cam;
    frame->instanceNum = instanceNum;
    frame->fb = ImgFrame::Specs{};
    frame->fb.type = ImgFrame::Type::BITSTREAM;
    frame->fb.bytesPP = 1;
    frame->fb.width = width;
    frame->fb.height = height;
    const auto [sourceWidth, sourceHeight] = transformation.getSourceSize();
    frame->setSourceSize(static_cast<std::uint32_t>(sourceWidth), static_cast<std::uint32_t>(sourceHeight));
    frame->setTransformation(transformation);
    frame->setBufferMetadataFrom(this);
    return frame;
}

}  // namespace tavk
