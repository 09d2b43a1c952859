#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace cv {
class Mat;
class MatAllocator;
}  // namespace cv

namespace tavk {

/// Which moment of the exposure a frame time names; stored times are the end of exposure.
enum class CameraExposureOffset : std::int32_t { START = 0, MIDDLE = 1, END = 2 };

/// The image message: pixels in the payload, their layout (`fb`), the layout of the sensor image
/// they came from (`sourceFb`), the camera settings at capture and the transformation that maps
/// between this image and the sensor image.
class TAVK_API ImgFrame : public Buffer, public ProtoSerializable {
public:
    enum class Type : std::int32_t {
        YUV422i,
        YUV444p,
        YUV420p,
        YUV422p,
        YUV400p,
        RGBA8888,
        RGB161616,
        RGB888p,
        BGR888p,
        RGB888i,
        BGR888i,
        LUT2,
        LUT4,
        LUT16,
        RAW16,
        RAW14,
        RAW12,
        RAW10,
        RAW8,
        PACK10,
        PACK12,
        YUV444i,
        NV12,
        NV21,
        BITSTREAM,
        HDR,
        RGBF16F16F16p,
        BGRF16F16F16p,
        RGBF16F16F16i,
        BGRF16F16F16i,
        GRAY8,
        GRAYF16,
        RAW32,
        NONE
    };
    /// Frame-sync role of the capture.
    enum class Fsync : std::int32_t { NONE = 0, INPUT = 1, OUTPUT = 2 };

    /// Layout of one image in the payload; stride 0 means "derived from the width".
    struct Specs {
        Type type = Type::NONE;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t stride = 0;
        std::uint32_t bytesPP = 0;
        std::uint32_t p1Offset = 0;
        std::uint32_t p2Offset = 0;
        std::uint32_t p3Offset = 0;
        TAVK_MEMBER_LIST(Specs, type, width, height, stride, bytesPP, p1Offset, p2Offset, p3Offset)
    };

    struct CameraSettings {
        std::int32_t exposureTimeUs = 0;
        std::int32_t sensitivityIso = 0;
        std::int32_t lensPosition = 0;
        std::int32_t wbColorTemp = 0;
        float lensPositionRaw = 0.0f;
        Fsync fsync = Fsync::NONE;
        std::int32_t sensorMode = -1;
        float fps = -1.0f;
        std::optional<float> sensorTemperatureC;
        TAVK_MEMBER_LIST(CameraSettings, exposureTimeUs, sensitivityIso, lensPosition, wbColorTemp, lensPositionRaw,
                         fsync, sensorMode, fps, sensorTemperatureC)
    };

    Specs fb;
    Specs sourceFb;
    CameraSettings cam;
    std::uint32_t category = 0;
    std::uint32_t instanceNum = 0;
    ImgTransformation transformation;

    /// `ts` starts at the current steady-clock time.
    ImgFrame();
    explicit ImgFrame(std::size_t size);
    explicit ImgFrame(long fd);
    ImgFrame(long fd, std::size_t size);
    ~ImgFrame() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImgFrame; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    /// Bytes per pixel of a type (0 for NONE and unknown values).
    static float typeToBpp(Type type);
    /// The type's name, "" for values outside the table.
    static const char* typeToString(Type type);
    /// The type of a name, empty for an unknown name.
    static std::optional<Type> typeFromString(const std::string& name);

    Type getType() const { return fb.type; }
    std::uint32_t getWidth() const { return fb.width; }
    std::uint32_t getHeight() const { return fb.height; }
    std::uint32_t getStride() const;
    float getBytesPerPixel() const { return typeToBpp(fb.type); }
    std::uint32_t getPlaneStride(int planeIndex = 0) const;
    std::uint32_t getPlaneHeight() const;
    std::uint32_t getSourceWidth() const { return sourceFb.width; }
    std::uint32_t getSourceHeight() const { return sourceFb.height; }
    std::chrono::microseconds getExposureTime() const { return std::chrono::microseconds(cam.exposureTimeUs); }
    std::int32_t getSensitivity() const { return cam.sensitivityIso; }
    std::int32_t getLensPosition() const { return cam.lensPosition; }
    float getLensPositionRaw() const { return cam.lensPositionRaw; }
    std::int32_t getColorTemperature() const { return cam.wbColorTemp; }
    Fsync getFsync() const { return cam.fsync; }
    std::int32_t getSensorMode() const { return cam.sensorMode; }
    float getFps() const { return cam.fps; }
    std::optional<float> getSensorTemperature() const { return cam.sensorTemperatureC; }
    std::uint32_t getCategory() const { return category; }
    std::uint32_t getInstanceNum() const { return instanceNum; }
    ImgTransformation& getTransformation() { return transformation; }
    const ImgTransformation& getTransformation() const { return transformation; }
    float getSourceHFov() const { return transformation.getHFov(true); }
    float getSourceVFov() const { return transformation.getVFov(true); }
    float getSourceDFov() const { return transformation.getDFov(true); }

    using Buffer::getTimestamp;
    using Buffer::getTimestampDevice;
    using Buffer::getTimestampSystem;
    SteadyTime getTimestamp(CameraExposureOffset offset) const;
    SteadyTime getTimestampDevice(CameraExposureOffset offset) const;
    std::optional<SystemTime> getTimestampSystem(CameraExposureOffset offset) const;

    /// Also sets bytesPP to typeToBpp(type).
    ImgFrame& setType(Type type);
    ImgFrame& setWidth(std::uint32_t width);
    ImgFrame& setHeight(std::uint32_t height);
    ImgFrame& setStride(std::uint32_t stride);
    ImgFrame& setSize(std::uint32_t width, std::uint32_t height);
    ImgFrame& setSize(std::tuple<std::uint32_t, std::uint32_t> size);
    /// Sets the source size and replaces the transformation by the identity of that size.
    ImgFrame& setSourceSize(std::uint32_t width, std::uint32_t height);
    ImgFrame& setSourceSize(std::tuple<std::uint32_t, std::uint32_t> size);
    ImgFrame& setCategory(std::uint32_t category);
    ImgFrame& setInstanceNum(std::uint32_t instanceNum);
    ImgFrame& setTransformation(const ImgTransformation& value);

    /// Copies everything but the payload. A null pointer throws std::invalid_argument.
    ImgFrame& setMetadata(const ImgFrame& source);
    ImgFrame& setMetadata(const std::shared_ptr<const ImgFrame>& source);
    /// The payload becomes a new VectorMemory holding a copy of `source`'s payload bytes.
    ImgFrame& copyDataFrom(const ImgFrame& source);
    ImgFrame& copyDataFrom(const std::shared_ptr<const ImgFrame>& source);
    /// Deep copy: metadata and a copy of the payload.
    std::shared_ptr<ImgFrame> clone() const;

    // Mapping (pixels only for points; rectangles keep their normalisation).
    Point2f remapPointFromSource(const Point2f& point) const;
    Point2f remapPointToSource(const Point2f& point) const;
    Rect remapRectFromSource(const Rect& rect) const;
    Rect remapRectToSource(const Rect& rect) const;
    static Point2f remapPointBetweenFrames(const Point2f& point, const ImgFrame& from, const ImgFrame& to);
    static Rect remapRectBetweenFrames(const Rect& rect, const ImgFrame& from, const ImgFrame& to);
    bool validateTransformations() const;

    // OpenCV conversions; they take and return cv::Mat, so include <opencv2/core.hpp> to call them.
    /// The payload as a matrix of the frame's own layout: a view over the payload (valid while
    /// the payload lives) or a deep copy. Throws std::runtime_error when the payload is too small
    /// for the layout or the width or height is 0.
    cv::Mat getFrame(bool deepCopy = false) const;
    /// A display-ready copy: BGR for the colour types, the frame's own layout otherwise. The result
    /// is allocated through `allocator` when one is given.
    cv::Mat getCvFrame(cv::MatAllocator* allocator = nullptr) const;
    /// Stores the matrix's pixels (rows packed) as the payload; type, size and strides stay.
    ImgFrame& setFrame(cv::Mat frame);
    /// Converts a BGR or grey matrix into `type` and stores it with matching size, stride and
    /// plane offsets. On failure (cv::Exception) the frame is left as it was.
    ImgFrame& setCvFrame(cv::Mat frame, Type type);

    std::string str() const;
    TAVK_MEMBER_LIST(ImgFrame, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, Buffer::sequenceNum, fb, sourceFb, cam,
                     category, instanceNum, transformation)
};

/// Writes the type's name as `ImgFrame::typeToString` gives it ("NV12", "BGR888p", ...), or
/// "UNKNOWN" for a value outside the table, so `std::cout << frame.getType()` prints no number.
TAVK_API std::ostream& operator<<(std::ostream& out, ImgFrame::Type type);

}  // namespace tavk
