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
enum class CameraExposureOffset : std::int32_t {
    START = 0,   ///< Start of exposure: the stored time less the exposure time.
    MIDDLE = 1,  ///< Middle of exposure: the stored time less half the exposure time (whole microseconds).
    END = 2      ///< End of exposure: the stored time itself.
};

/// The image message: pixels in the payload, their layout (`fb`), the layout of the sensor image
/// they came from (`sourceFb`), the camera settings at capture and the transformation that maps
/// between this image and the sensor image.
class TAVK_API ImgFrame : public Buffer, public ProtoSerializable {
public:
    /// Pixel format of the payload (signed 32-bit on the wire, values 0..33 in this order). The
    /// bytes per pixel that `typeToBpp` gives follow each value; "p" is planar, "i" interleaved.
    enum class Type : std::int32_t {
        YUV422i,        ///< 0: YUV 4:2:2, interleaved; 1 byte per pixel.
        YUV444p,        ///< 1: YUV 4:4:4, three planes; 1.
        YUV420p,        ///< 2: YUV 4:2:0, three planes (I420); 1.
        YUV422p,        ///< 3: YUV 4:2:2, three planes; 1.
        YUV400p,        ///< 4: luma plane only; 1.
        RGBA8888,       ///< 5: 8-bit RGBA, interleaved; 1.
        RGB161616,      ///< 6: 16-bit RGB; 2.
        RGB888p,        ///< 7: 8-bit RGB, three planes; 1.
        BGR888p,        ///< 8: 8-bit BGR, three planes; 1.
        RGB888i,        ///< 9: 8-bit RGB, interleaved; 3.
        BGR888i,        ///< 10: 8-bit BGR, interleaved (OpenCV's layout); 3.
        LUT2,           ///< 11: 2-entry lookup-table indices; 1.
        LUT4,           ///< 12: 4-entry lookup-table indices; 1.
        LUT16,          ///< 13: 16-entry lookup-table indices; 1.
        RAW16,          ///< 14: 16-bit raw data; depth maps use it (millimetres by default); 2.
        RAW14,          ///< 15: 14-bit raw sensor data in 16-bit words; 2.
        RAW12,          ///< 16: 12-bit raw sensor data in 16-bit words; 2.
        RAW10,          ///< 17: 10-bit raw sensor data in 16-bit words; 2.
        RAW8,           ///< 18: 8-bit raw sensor data; 1.
        PACK10,         ///< 19: packed 10-bit raw data; 2.
        PACK12,         ///< 20: packed 12-bit raw data; 2.
        YUV444i,        ///< 21: YUV 4:4:4, interleaved; 1.
        NV12,           ///< 22: YUV 4:2:0, a luma plane and an interleaved UV plane; 1.
        NV21,           ///< 23: as NV12 with VU order; 1.
        BITSTREAM,      ///< 24: an encoded bitstream (frames made from encoded-frame metadata); 1.
        HDR,            ///< 25: high-dynamic-range sensor data; 1.
        RGBF16F16F16p,  ///< 26: half-float RGB, three planes; 2.
        BGRF16F16F16p,  ///< 27: half-float BGR, three planes; 2.
        RGBF16F16F16i,  ///< 28: half-float RGB, interleaved; 2.
        BGRF16F16F16i,  ///< 29: half-float BGR, interleaved; 2.
        GRAY8,          ///< 30: 8-bit grey (segmentation masks, mono cameras); 1.
        GRAYF16,        ///< 31: half-float grey; 2.
        RAW32,          ///< 32: 32-bit raw data; 4.
        NONE            ///< 33: no format set (a new frame); 0.
    };
    /// Frame-sync role of the capture.
    enum class Fsync : std::int32_t {
        NONE = 0,   ///< No frame sync.
        INPUT = 1,  ///< The capture followed a frame-sync input signal.
        OUTPUT = 2  ///< The sensor drove the frame-sync output signal.
    };

    /// Layout of one image in the payload; stride 0 means "derived from the width".
    struct Specs {
        Type type = Type::NONE;      ///< Pixel format.
        std::uint32_t width = 0;     ///< Width in pixels.
        std::uint32_t height = 0;    ///< Height in pixels (rows).
        std::uint32_t stride = 0;    ///< Bytes per row; 0 means bytes per pixel × width.
        std::uint32_t bytesPP = 0;   ///< Bytes per pixel, as `typeToBpp` gives for `type` (set by `setType`).
        std::uint32_t p1Offset = 0;  ///< Byte offset of the first plane in the payload.
        std::uint32_t p2Offset = 0;  ///< Byte offset of the second plane (0 when there is none).
        std::uint32_t p3Offset = 0;  ///< Byte offset of the third plane (0 when there is none).
        TAVK_MEMBER_LIST(Specs, type, width, height, stride, bytesPP, p1Offset, p2Offset, p3Offset)
    };

    /// The camera's settings when the frame was captured, as the device reports them.
    struct CameraSettings {
        std::int32_t exposureTimeUs = 0;  ///< Exposure time in microseconds.
        std::int32_t sensitivityIso = 0;  ///< Sensitivity (ISO).
        std::int32_t lensPosition = 0;    ///< Lens (focus) position, 0..255.
        std::int32_t wbColorTemp = 0;     ///< White-balance colour temperature in kelvin.
        float lensPositionRaw = 0.0f;     ///< Lens position as the raw floating value.
        Fsync fsync = Fsync::NONE;        ///< Frame-sync role of the capture.
        std::int32_t sensorMode = -1;     ///< Index of the sensor mode in use; -1 when not reported.
        float fps = -1.0f;                ///< Frame rate in frames per second; -1 when not reported.
        /// Sensor temperature in degrees Celsius, when the sensor reports it.
        std::optional<float> sensorTemperatureC;
        TAVK_MEMBER_LIST(CameraSettings, exposureTimeUs, sensitivityIso, lensPosition, wbColorTemp, lensPositionRaw,
                         fsync, sensorMode, fps, sensorTemperatureC)
    };

    Specs fb;                          ///< Layout of this image's pixels in the payload.
    Specs sourceFb;                    ///< Layout of the sensor image this image was derived from.
    CameraSettings cam;                ///< Camera settings at capture.
    std::uint32_t category = 0;        ///< Free category number the producer may set; 0 by default.
    std::uint32_t instanceNum = 0;     ///< Instance number (board socket) of the camera that produced the frame.
    ImgTransformation transformation;  ///< Maps coordinates between this image and the sensor image.

    /// `ts` starts at the current steady-clock time.
    ImgFrame();
    /// As the default, with a payload of `size` zero bytes (a VectorMemory).
    explicit ImgFrame(std::size_t size);
    /// As the default, with a SharedMemory payload over the file descriptor `fd`.
    explicit ImgFrame(long fd);
    /// As ImgFrame(long); `size` is not used on this platform (the descriptor's size counts).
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

    /// Pixel format of this image (`fb.type`).
    Type getType() const { return fb.type; }
    /// Width of this image in pixels.
    std::uint32_t getWidth() const { return fb.width; }
    /// Height of this image in pixels.
    std::uint32_t getHeight() const { return fb.height; }
    /// Bytes per row: `fb.stride`, or when that is 0 bytes per pixel × width, rounded.
    std::uint32_t getStride() const;
    /// Bytes per pixel of this image's format (0 for NONE).
    float getBytesPerPixel() const { return typeToBpp(fb.type); }
    /// Bytes from the start of plane `planeIndex` (0 or 1) to the next plane; stride × height when
    /// the plane offsets do not say (difference not positive, or another index).
    std::uint32_t getPlaneStride(int planeIndex = 0) const;
    /// Rows of the first plane: (p2Offset − p1Offset) / stride when positive, else the height; 0
    /// when the stride is 0.
    std::uint32_t getPlaneHeight() const;
    /// Width of the sensor image in pixels.
    std::uint32_t getSourceWidth() const { return sourceFb.width; }
    /// Height of the sensor image in pixels.
    std::uint32_t getSourceHeight() const { return sourceFb.height; }
    /// Exposure time of the capture.
    std::chrono::microseconds getExposureTime() const { return std::chrono::microseconds(cam.exposureTimeUs); }
    /// Sensitivity (ISO) of the capture.
    std::int32_t getSensitivity() const { return cam.sensitivityIso; }
    /// Lens (focus) position at capture, 0..255.
    std::int32_t getLensPosition() const { return cam.lensPosition; }
    /// Lens position at capture as the raw floating value.
    float getLensPositionRaw() const { return cam.lensPositionRaw; }
    /// White-balance colour temperature at capture, kelvin.
    std::int32_t getColorTemperature() const { return cam.wbColorTemp; }
    /// Frame-sync role of the capture.
    Fsync getFsync() const { return cam.fsync; }
    /// Index of the sensor mode in use; -1 when not reported.
    std::int32_t getSensorMode() const { return cam.sensorMode; }
    /// Frame rate of the camera at capture, frames per second; -1 when not reported.
    float getFps() const { return cam.fps; }
    /// Sensor temperature in degrees Celsius; empty when the sensor does not report it.
    std::optional<float> getSensorTemperature() const { return cam.sensorTemperatureC; }
    /// The producer's category number (0 unless set).
    std::uint32_t getCategory() const { return category; }
    /// Instance number (board socket) of the camera that produced the frame.
    std::uint32_t getInstanceNum() const { return instanceNum; }
    /// The transformation between this image and the sensor image, for changing in place.
    ImgTransformation& getTransformation() { return transformation; }
    /// The transformation between this image and the sensor image.
    const ImgTransformation& getTransformation() const { return transformation; }
    /// Horizontal field of view of the sensor image, degrees.
    float getSourceHFov() const { return transformation.getHFov(true); }
    /// Vertical field of view of the sensor image, degrees.
    float getSourceVFov() const { return transformation.getVFov(true); }
    /// Diagonal field of view of the sensor image, degrees; throws std::runtime_error as
    /// ImgTransformation::getDFov does.
    float getSourceDFov() const { return transformation.getDFov(true); }

    using Buffer::getTimestamp;
    using Buffer::getTimestampDevice;
    using Buffer::getTimestampSystem;
    /// The host time (`ts`) moved to the given moment of the exposure (stored times are its end).
    SteadyTime getTimestamp(CameraExposureOffset offset) const;
    /// The device time (`tsDevice`) moved to the given moment of the exposure.
    SteadyTime getTimestampDevice(CameraExposureOffset offset) const;
    /// The wall-clock time (`tsSystem`) moved to the given moment of the exposure; empty when the
    /// frame has none.
    std::optional<SystemTime> getTimestampSystem(CameraExposureOffset offset) const;

    /// Also sets bytesPP to typeToBpp(type).
    ImgFrame& setType(Type type);
    /// Sets this image's width in pixels.
    ImgFrame& setWidth(std::uint32_t width);
    /// Sets this image's height in pixels.
    ImgFrame& setHeight(std::uint32_t height);
    /// Sets the bytes per row (0: derived from the width).
    ImgFrame& setStride(std::uint32_t stride);
    /// Sets this image's width and height in pixels; the transformation is not touched.
    ImgFrame& setSize(std::uint32_t width, std::uint32_t height);
    /// As setSize(width, height), from a (width, height) tuple.
    ImgFrame& setSize(std::tuple<std::uint32_t, std::uint32_t> size);
    /// Sets the source size and replaces the transformation by the identity of that size.
    ImgFrame& setSourceSize(std::uint32_t width, std::uint32_t height);
    /// As setSourceSize(width, height), from a (width, height) tuple.
    ImgFrame& setSourceSize(std::tuple<std::uint32_t, std::uint32_t> size);
    /// Sets the producer's category number.
    ImgFrame& setCategory(std::uint32_t category);
    /// Sets the instance number (board socket) of the producing camera.
    ImgFrame& setInstanceNum(std::uint32_t instanceNum);
    /// Replaces the transformation between this image and the sensor image.
    ImgFrame& setTransformation(const ImgTransformation& value);

    /// Copies everything but the payload. A null pointer throws std::invalid_argument.
    ImgFrame& setMetadata(const ImgFrame& source);
    /// As setMetadata(const ImgFrame&); a null pointer throws std::invalid_argument "Source frame is null".
    ImgFrame& setMetadata(const std::shared_ptr<const ImgFrame>& source);
    /// The payload becomes a new VectorMemory holding a copy of `source`'s payload bytes.
    ImgFrame& copyDataFrom(const ImgFrame& source);
    /// As copyDataFrom(const ImgFrame&), from a shared frame.
    ImgFrame& copyDataFrom(const std::shared_ptr<const ImgFrame>& source);
    /// Deep copy: metadata and a copy of the payload.
    std::shared_ptr<ImgFrame> clone() const;

    // Mapping (pixels only for points; rectangles keep their normalisation).
    /// A pixel position of the sensor image mapped into this image. Throws std::runtime_error
    /// "Point must be denormalized" for a normalised point and "ImgTransformation is not valid"
    /// when validateTransformations() fails.
    Point2f remapPointFromSource(const Point2f& point) const;
    /// A pixel position of this image mapped into the sensor image; throws as remapPointFromSource.
    Point2f remapPointToSource(const Point2f& point) const;
    /// A rectangle of the sensor image mapped into this image, as the axis-aligned bounding box in
    /// whole pixels; a normalised input gives a result normalised to this image's size.
    Rect remapRectFromSource(const Rect& rect) const;
    /// A rectangle of this image mapped into the sensor image, as remapRectFromSource the other way.
    Rect remapRectToSource(const Rect& rect) const;
    /// A pixel position of frame `from` mapped into frame `to` (also across cameras of one
    /// device). Throws std::runtime_error when both frames have the same instance number but
    /// different source sizes or fields of view.
    static Point2f remapPointBetweenFrames(const Point2f& point, const ImgFrame& from, const ImgFrame& to);
    /// A rectangle of frame `from` mapped into frame `to` as its bounding box, normalised to `to`'s
    /// size when the input was normalised; throws as remapPointBetweenFrames.
    static Rect remapRectBetweenFrames(const Rect& rect, const ImgFrame& from, const ImgFrame& to);
    /// True when the transformation is valid and its sizes equal this image's size and the
    /// source size.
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

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImgFrame, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, Buffer::sequenceNum, fb, sourceFb, cam,
                     category, instanceNum, transformation)
};

/// Writes the type's name as `ImgFrame::typeToString` gives it ("NV12", "BGR888p", ...), or
/// "UNKNOWN" for a value outside the table, so `std::cout << frame.getType()` prints no number.
TAVK_API std::ostream& operator<<(std::ostream& out, ImgFrame::Type type);

}  // namespace tavk
