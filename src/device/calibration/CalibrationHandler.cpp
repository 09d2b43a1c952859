// Calibration handler: construction, loading, saving and validation of the record.
#include "tavk/device/CalibrationHandler.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/calibration/CalibrationMath.hpp"
#include "platform/FileReplace.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/JsonNonFinite.hpp"
#include "tavk/serialization/JsonReadPlace.hpp"
#include "tavk/utility/JsonDisplay.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

using Matrix = CalibrationHandler::Matrix;

/// Reads a calibration record from a JSON object; anything else is refused, since reading it
/// would silently give an empty calibration.
EepromData readRecord(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw std::runtime_error(std::string("Calibration data must be a JSON object, but is ") + json.type_name());
    }
    // The caller's document stays as it was parsed, since restoring non-finite values edits the
    // JSON in place. refuseUnusableIntrinsics later quotes values from that untouched document.
    nlohmann::json restored = json;
    utility::serialization::restoreNonFinite<EepromData>(restored);
    EepromData data;
    utility::serialization::fromJsonOptional(restored, data);
    return data;
}

using utility::serialization::readNamedDocument;

// Uses the error_code overload, so a path that cannot be resolved comes back as it was given
// instead of raising a second exception while an error message is being built.
std::string absoluteText(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

// Reads count 32-bit floats stored lowest byte first. Each is assembled from single bytes, so the
// result does not depend on the byte order of the host. For example, the bytes 00 00 80 3F become
// 0x3F800000, which is 1.0.
std::vector<float> readFloats(std::istream& in, std::size_t count) {
    std::vector<float> values(count);
    for (auto& v : values) {
        unsigned char b[4];
        in.read(reinterpret_cast<char*>(b), 4);
        // Each byte is widened to 32 unsigned bits before the shift. Without the cast it would be
        // promoted to int, and a top byte of 0x80 or more shifted by 24 would not fit.
        const std::uint32_t bits = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        std::memcpy(&v, &bits, 4);
    }
    // One check after the loop is enough: a short read sets the stream's fail state, which stays
    // set through the later reads. The values are returned only if all of them were read.
    if (!in) throw std::runtime_error("Calibration data file not found or corrupted");
    return values;
}

// Copies nine consecutive floats, starting at index at, into a row-major 3x3 matrix. With
// transposed set, rows and columns swap: for at = 57, m[0][1] comes from f[60] instead of f[58].
// There is no range check, so the caller must make sure that at + 9 does not exceed the size of f.
Matrix matrix3(const std::vector<float>& f, std::size_t at, bool transposed = false) {
    Matrix m(3, std::vector<float>(3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = transposed ? f[at + j * 3 + i] : f[at + i * 3 + j];
    return m;
}

std::string socketText(CameraBoardSocket socket) {
    return toString(socket);
}

/// What makes a stored intrinsic matrix unusable, in the order the later intrinsics check tests
/// it: the reason, and the indices below the matrix of the row or value that shows it.
struct IntrinsicsFault {
    // Goes into the exception text after "cannot be used:", so it is worded as a clause.
    std::string why;
    // Empty when the matrix as a whole is at fault, one index for a row and two for a single
    // value.
    std::vector<std::size_t> at;
};

// Returns the first fault found, or nullopt for a usable matrix. The order matters: the row count
// is tested before any row is touched, and the row lengths before any value is read, so the
// indexing further down stays in range.
std::optional<IntrinsicsFault> intrinsicsFault(const Matrix& k) {
    if (k.size() != 3) return IntrinsicsFault{fmt::format("it has {} rows, not 3", k.size()), {}};
    for (std::size_t i = 0; i < 3; ++i)
        if (k[i].size() != 3) return IntrinsicsFault{fmt::format("row {} has {} values, not 3", i, k[i].size()), {i}};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            if (!std::isfinite(k[i][j])) return IntrinsicsFault{"a value is not a finite number", {i, j}};
    if (!(k[0][0] > 0.0f)) return IntrinsicsFault{"fx is not above 0", {0, 0}};
    if (!(k[1][1] > 0.0f)) return IntrinsicsFault{"fy is not above 0", {1, 1}};
    // These three entries are compared exactly, with no tolerance. The entries above the diagonal
    // are held only to being finite, so any finite skew or principal point passes.
    for (const auto& [i, j] : {std::pair<std::size_t, std::size_t>{1, 0}, {2, 0}, {2, 1}})
        if (k[i][j] != 0.0f) return IntrinsicsFault{"an entry below the diagonal is not 0", {i, j}};
    if (k[2][2] != 1.0f) return IntrinsicsFault{"the bottom-right entry is not 1", {2, 2}};
    return std::nullopt;
}

/// A camera of a calibration file that carries an intrinsic matrix the intrinsics queries could
/// never use is refused when the file is read, naming the file, the key and the value found
/// there. A camera without a matrix (a camera known only by its extrinsics) is left alone.
void refuseUnusableIntrinsics(const nlohmann::json& document, const EepromData& data, const std::string& file) {
    // Walks the JSON array instead of the finished record, because only the array still has the
    // position that the message must name. Each element is a pair: the socket number at index 0
    // and the camera object at index 1. A document without such an array has nothing to check
    // here.
    const auto cameras = document.find("cameraData");
    if (cameras == document.end() || !cameras->is_array()) return;
    std::set<CameraBoardSocket> seen;
    for (std::size_t n = 0; n < cameras->size(); ++n) {
        const auto& entry = (*cameras)[n];
        const auto socket = static_cast<CameraBoardSocket>(entry.at(0).get<std::int32_t>());
        if (!seen.insert(socket).second) continue;  // the record keeps the first entry of a socket
        const auto& camera = data.cameraData.at(socket);
        if (camera.intrinsicMatrix.empty()) continue;
        const std::string at = fmt::format("cameraData[{}][1]", n);
        // Always throws, so the size checks below are reached only by a camera whose matrix has no
        // fault.
        const auto refuse = [&](const std::string& why, const std::string& key, const nlohmann::json& value) {
            throw std::runtime_error(
                fmt::format("The intrinsic matrix of camera {} cannot be used: {}\nin calibration file {}, at key {} "
                            "(value {})",
                            socketText(socket), why, file, key, value.dump()));
        };
        if (const auto fault = intrinsicsFault(camera.intrinsicMatrix)) {
            std::string key = at + ".intrinsicMatrix";
            const nlohmann::json* value = &entry.at(1).at("intrinsicMatrix");
            // Extends the key text and steps down the JSON together, so the quoted value is the
            // one the key names. For the third array entry with a bad fy, at holds {1, 1}, and the
            // key grows from cameraData[2][1].intrinsicMatrix to
            // cameraData[2][1].intrinsicMatrix[1][1].
            for (const auto index : fault->at) {
                key += fmt::format("[{}]", index);
                value = &value->at(index);
            }
            refuse(fault->why, key, *value);
        }
        // Only cameras with a matrix get this far. For them a zero size is refused for the same
        // reason as a bad matrix: validateIntrinsicsMatrix would reject the camera on later use.
        if (camera.width == 0) refuse("its calibrated width is 0", at + ".width", entry.at(1).at("width"));
        if (camera.height == 0) refuse("its calibrated height is 0", at + ".height", entry.at(1).at("height"));
    }
}

}  // namespace

// Leaving validate unset means the same as false. Validation here covers the extrinsic links only;
// the intrinsic matrices are not examined, so a record with an unusable matrix is accepted by this
// constructor.
CalibrationHandler::CalibrationHandler(const EepromData& data, std::optional<bool> validate) : eepromData(data) {
    if (validate.value_or(false)) validateCalibrationHandler(true);
}

CalibrationHandler::CalibrationHandler(const std::string& calibrationFile, std::optional<bool> validate) {
    std::ifstream file(calibrationFile);
    if (!file.is_open()) {
        throw std::runtime_error(
            "Calibration data file doesn't exist at the provided path. Please provide a absolute path.\n"
            "no readable file at " + absoluteText(calibrationFile));
    }
    if (!file.good()) throw std::runtime_error("Calibration data file not found or corrupted\nat " + absoluteText(calibrationFile));
    const auto path = absoluteText(calibrationFile);
    // Declared outside the lambda because the raw JSON is needed again after the record has been
    // built, to quote keys and values in refuseUnusableIntrinsics.
    nlohmann::json document;
    eepromData = readNamedDocument("calibration file " + path, [&] {
        // The arguments ask for no callback, for exceptions on a syntax error, and for comments in
        // the JSON to be treated as errors.
        document = nlohmann::json::parse(file, nullptr, true, false);
        return readRecord(document);
    });
    refuseUnusableIntrinsics(document, eepromData, path);
    if (validate.value_or(false)) validateCalibrationHandler(true);
}

// Builds a record from two sources: a binary file of 111 floats with the measured calibration, and
// a JSON file with the board's names, fields of view and camera distances. Both files must open
// before either is interpreted, and the board values are read before the size of the binary file
// is checked.
CalibrationHandler::CalibrationHandler(const std::string& calibrationDataFile, const std::string& boardConfigFile,
                                       std::optional<bool> validate) {
    // Binary mode keeps the platform from translating line endings, which would disturb both the
    // size check and the float bytes.
    std::ifstream data(calibrationDataFile, std::ios::binary);
    if (!data.is_open() || !data.good()) throw std::runtime_error("Calibration data file not found or corrupted");
    std::ifstream board(boardConfigFile);
    if (!board.is_open() || !board.good()) throw std::runtime_error("BoardConfig file not found or corrupted");

    const auto boardDocument = "board configuration file " + absoluteText(boardConfigFile);
    const auto boardJson = readNamedDocument(boardDocument, [&] { return nlohmann::json::parse(board); });
    if (!boardJson.is_object() || !boardJson.contains("board_config")) {
        throw std::runtime_error("board_config key not found\nin " + boardDocument);
    }
    const auto& config = boardJson["board_config"];
    // Each key of the board's object, with the file and key named when it is missing or wrong.
    const auto boardValue = [&](const char* key, auto& field) {
        readNamedDocument(boardDocument, [&] {
            const auto& value = config.at(key);
            // A named local, so that it lives until get_to has returned or thrown.
            const utility::serialization::JsonReadStep step(key, &value);
            value.get_to(field);
        });
    };
    bool swapLeftRight = false;
    float leftFov = 0.0f;
    float rgbFov = 0.0f;
    float leftToRight = 0.0f;
    float leftToRgb = 0.0f;
    boardValue("name", eepromData.boardName);
    boardValue("revision", eepromData.boardRev);
    boardValue("swap_left_and_right_cameras", swapLeftRight);
    boardValue("left_fov_deg", leftFov);
    boardValue("rgb_fov_deg", rgbFov);
    boardValue("left_to_right_distance_cm", leftToRight);
    boardValue("left_to_rgb_distance_cm", leftToRgb);
    // High enough for hasCalibrationData, which asks for at least 4.
    eepromData.version = 6;

    // The swap is settled once, here. Everything below speaks of left, right and rgb, so the same
    // float offsets serve both board layouts. Without a swap, left is CAM_C and right is CAM_B.
    const auto left = swapLeftRight ? CameraBoardSocket::CAM_B : CameraBoardSocket::CAM_C;
    const auto right = swapLeftRight ? CameraBoardSocket::CAM_C : CameraBoardSocket::CAM_B;
    const auto rgb = CameraBoardSocket::CAM_A;
    auto& cams = eepromData.cameraData;
    cams[left].specHfovDeg = leftFov;
    cams[right].specHfovDeg = leftFov;
    cams[rgb].specHfovDeg = rgbFov;
    // The cameras are chained left to right to rgb, so each offset is relative to the next camera
    // in the chain. With distances of 7.5 and 3.75, left gets -7.5 and right gets 3.75; added
    // together they place left at -3.75 from rgb, which is the negated left-to-rgb distance.
    cams[left].extrinsics.specTranslation = Point3f(-leftToRight, 0.0f, 0.0f);
    cams[right].extrinsics.specTranslation = Point3f(leftToRight - leftToRgb, 0.0f, 0.0f);

    data.seekg(0, std::ios::end);
    const auto size = static_cast<long long>(data.tellg());
    // 444 bytes are exactly 111 floats of 4 bytes. Any other size is refused, longer files
    // included, as is a failed tellg, which gives -1. This check is what makes the fixed offsets
    // below valid.
    if (size != 444) {
        throw std::runtime_error(
            "The calib file version is less than version 5. which has been deprecated. Please Recalibrate with the "
            "new version.");
    }
    // The size query left the position at the end of the file, so it has to go back before the
    // floats are read.
    data.seekg(0, std::ios::beg);
    const auto f = readFloats(data, 111);

    auto& stereo = eepromData.stereoRectificationData;
    stereo.rectifiedRotationLeft = matrix3(f, 0);
    stereo.rectifiedRotationRight = matrix3(f, 9);
    stereo.leftCameraSocket = left;
    stereo.rightCameraSocket = right;
    cams[left].intrinsicMatrix = matrix3(f, 18);
    cams[right].intrinsicMatrix = matrix3(f, 27);
    cams[left].extrinsics.rotationMatrix = matrix3(f, 36);
    cams[left].extrinsics.translation = Point3f(f[45], f[46], f[47]);
    cams[left].extrinsics.toCameraSocket = right;
    cams[rgb].intrinsicMatrix = matrix3(f, 48);
    cams[right].extrinsics.rotationMatrix = matrix3(f, 57, true);
    cams[right].extrinsics.translation = Point3f(-f[66], -f[67], -f[68]);
    cams[right].extrinsics.toCameraSocket = rgb;
    // Each camera has 14 distortion coefficients. The three runs start at 69, 83 and 97, and the
    // last one ends at 111, the end of the data.
    cams[left].distortionCoeff.assign(f.begin() + 69, f.begin() + 83);
    cams[right].distortionCoeff.assign(f.begin() + 83, f.begin() + 97);
    cams[rgb].distortionCoeff.assign(f.begin() + 97, f.begin() + 111);
    for (const auto socket : {left, right, rgb}) cams[socket].cameraType = CameraModel::Perspective;
    // The 111 floats carry no image size, so fixed sizes are filled in. The intrinsic matrices are
    // meaningful only together with a size, and validateIntrinsicsMatrix throws for a camera whose
    // width or height is 0.
    cams[left].width = cams[right].width = 1280;
    cams[left].height = cams[right].height = 800;
    cams[rgb].width = 1920;
    cams[rgb].height = 1080;

    if (validate.value_or(false)) validateCalibrationHandler(true);
}

// Goes through the record constructor, so refuseUnusableIntrinsics, which runs for calibration
// files, is not applied to JSON passed in directly.
CalibrationHandler CalibrationHandler::fromJson(const nlohmann::json& json, std::optional<bool> validate) {
    return CalibrationHandler(readNamedDocument("the calibration JSON", [&] { return readRecord(json); }), validate);
}

nlohmann::json CalibrationHandler::eepromToJson() const {
    nlohmann::json j;
    utility::serialization::toJsonOptional(j, eepromData);
    return j;
}

// Reports failure by logging and returning false, both for text that cannot be encoded and for a
// failed write. The whole text is built before the destination is touched, so an encoding failure
// leaves an existing file as it was.
bool CalibrationHandler::eepromToJsonFile(const std::string& destPath) const {
    auto json = eepromToJson();
    // Must come before dump, which writes NaN and infinity as null and would lose the difference
    // between them. readRecord does the reverse step when a record is loaded.
    utility::serialization::markNonFinite(json);
    std::string text;
    try {
        text = json.dump(4) + "\n";
    } catch (const nlohmann::json::exception& e) {
        // A string that is not valid UTF-8 cannot be written as JSON without losing bytes.
        logger::error("Calibration not written to {}: {}", destPath, e.what());
        return false;
    }
    const auto error = platform::writeFileReplacing(destPath, text);
    // An empty string from the writer means success; otherwise it holds the reason.
    if (!error.empty()) {
        logger::error("Calibration not written to {}: {}", destPath, error);
        return false;
    }
    return true;
}

std::string CalibrationHandler::str() const {
    return utility::jsonDisplay(utility::serialization::toJsonValue(*this), 0, 4);
}

void CalibrationHandler::setBoardInfo(std::string deviceName, std::string productName, std::string boardName,
                                      std::string boardRev, std::string boardConf, std::string hardwareConf,
                                      std::string batchName, std::uint64_t batchTime, std::uint32_t boardOptions,
                                      std::string boardCustom) {
    // Only the device name is handled here. The overload without it stores the rest and sets the
    // version.
    eepromData.deviceName = std::move(deviceName);
    setBoardInfo(std::move(productName), std::move(boardName), std::move(boardRev), std::move(boardConf),
                 std::move(hardwareConf), std::move(batchName), batchTime, boardOptions, std::move(boardCustom));
}

void CalibrationHandler::setBoardInfo(std::string productName, std::string boardName, std::string boardRev,
                                      std::string boardConf, std::string hardwareConf, std::string batchName,
                                      std::uint64_t batchTime, std::uint32_t boardOptions, std::string boardCustom) {
    eepromData.productName = std::move(productName);
    eepromData.boardName = std::move(boardName);
    eepromData.boardRev = std::move(boardRev);
    eepromData.boardConf = std::move(boardConf);
    eepromData.hardwareConf = std::move(hardwareConf);
    // A batch name is dropped with a warning, and the record's own field is left unchanged.
    if (!batchName.empty()) logger::warn("batchName parameter not supported anymore");
    eepromData.batchTime = batchTime;
    eepromData.boardOptions = boardOptions;
    eepromData.boardCustom = std::move(boardCustom);
    eepromData.version = 7;
}

// Unlike the longer overloads, this one leaves the version alone, so it cannot change the answer
// of hasCalibrationData.
void CalibrationHandler::setBoardInfo(std::string boardName, std::string boardRev) {
    eepromData.boardName = std::move(boardName);
    eepromData.boardRev = std::move(boardRev);
}

void CalibrationHandler::setDeviceName(std::string deviceName) {
    eepromData.deviceName = std::move(deviceName);
    eepromData.version = 7;
}

void CalibrationHandler::setProductName(std::string productName) {
    eepromData.productName = std::move(productName);
    eepromData.version = 7;
}

// Both conditions are needed. Calling setDeviceName on a record without cameras sets the version
// to 7, yet there is still no calibration to use.
bool CalibrationHandler::hasCalibrationData() const {
    return eepromData.version >= 4 && !eepromData.cameraData.empty();
}

// Follows toCameraSocket from every camera until AUTO marks the end of the chain, then requires
// all chains to end at the same camera. The first problem found is returned with the two sockets
// involved. If CAM_B points to CAM_A while CAM_A and CAM_C both point to AUTO, the ends differ and
// the result is MISSING_LINK.
CalibrationHandler::ExtrinsicGraphValidationResult CalibrationHandler::validateExtrinsicGraph() const {
    ExtrinsicGraphValidationResult result;
    std::vector<CameraBoardSocket> origins;
    for (const auto& [start, info] : eepromData.cameraData) {
        std::set<CameraBoardSocket> visited;
        auto current = start;
        while (true) {
            const auto next = eepromData.cameraData.at(current).extrinsics.toCameraSocket;
            // Meeting a camera twice in one walk means the chain loops, and without this test the
            // walk would never end. For A to B to A, starting at A, the third step finds A already
            // visited and reports A and B.
            if (!visited.insert(current).second) {
                return {ExtrinsicGraphValidationResult::CYCLE, current, next};
            }
            if (next == CameraBoardSocket::AUTO) break;
            // Must come before the step to next, because the lookup at the top of the loop throws
            // for a socket that has no entry.
            if (eepromData.cameraData.count(next) == 0) {
                return {ExtrinsicGraphValidationResult::DANGLING_REFERENCE, current, next};
            }
            current = next;
        }
        CameraBoardSocket origin = CameraBoardSocket::AUTO;
        // Called only once the walk has reached AUTO, so the chain is known to be finite with
        // every camera present. The camera at its end comes back through origin.
        getExtrinsicsToOrigin(start, false, origin);
        origins.push_back(origin);
    }
    for (const auto origin : origins) {
        if (origin != origins.front()) {
            return {ExtrinsicGraphValidationResult::MISSING_LINK, origin, origins.front()};
        }
    }
    return result;
}

// Returns silently when no problem is found. Otherwise it throws, or with throwOnError false
// prints a warning to standard output and carries on. The constructors pass true.
void CalibrationHandler::validateCalibrationHandler(bool throwOnError) const {
    const auto result = validateExtrinsicGraph();
    const char* prefix = nullptr;
    switch (result.status) {
        case ExtrinsicGraphValidationResult::CYCLE:
            prefix = "Extrinsic cycle detected: ";
            break;
        case ExtrinsicGraphValidationResult::DANGLING_REFERENCE:
            prefix = "Dangling extrinsic reference: ";
            break;
        case ExtrinsicGraphValidationResult::MISSING_LINK:
            prefix = "Missing extrinsic link in calibration chain: ";
            break;
        default:
            return;
    }
    const std::string message = prefix + socketText(result.first) + " \u2192 " + socketText(result.second);
    if (throwOnError) throw std::runtime_error(message);
    std::cout << "Warning: " << message << "\n";
}

// A single camera, or none, has nothing to link and passes. With more, CAM_B must be present even
// if the links from CAM_C would do; after that, either starting point is enough.
bool CalibrationHandler::validateCameraArray() const {
    if (eepromData.cameraData.size() <= 1) return true;
    if (eepromData.cameraData.count(CameraBoardSocket::CAM_B) == 0) {
        logger::debug(
            "make sure the head of the Extrinsics is your left camera. Please cross check the data by creating a json "
            "file using eepromToJsonFile(). ");
        return false;
    }
    return checkSrcLinks(CameraBoardSocket::CAM_B) || checkSrcLinks(CameraBoardSocket::CAM_C);
}

void CalibrationHandler::validateIntrinsicsMatrix(CameraBoardSocket socket) const {
    // A socket without an entry makes at throw std::out_of_range, so the message below covers only
    // cameras that exist but lack a usable matrix or size.
    const auto& camera = eepromData.cameraData.at(socket);
    if (camera.width == 0 || camera.height == 0 || !impl::calib::isValidIntrinsicsMatrix(camera.intrinsicMatrix)) {
        throw std::runtime_error("There is no Intrinsic matrix available for the requested cameraID\ncamera " +
                                 socketText(socket));
    }
}

namespace {

// Takes the record by value, so the caller's copy keeps its original socket. Zero cameras are
// refused as well as two or more.
EepromData toCbaForm(EepromData data) {
    if (data.cameraData.size() != 1) {
        throw std::runtime_error("CBA calibration data must contain exactly one cameraData entry.");
    }
    const auto it = data.cameraData.begin();
    if (it->first != CameraBoardSocket::CBA) {
        // A map key cannot be changed in place, so the camera is moved out, its entry erased and a
        // new one added under CBA. The move has to come first, because erase destroys the entry
        // that it refers to.
        auto camera = std::move(it->second);
        data.cameraData.erase(it);
        data.cameraData.emplace(CameraBoardSocket::CBA, std::move(camera));
    }
    return data;
}

}  // namespace

// The conversion runs before the base constructor, so validation sees the camera under CBA, and a
// wrong camera count throws before any link is checked.
CBACalibrationHandler::CBACalibrationHandler(const EepromData& data, std::optional<bool> validate)
    : CalibrationHandler(toCbaForm(data), validate) {}

CBACalibrationHandler CBACalibrationHandler::fromJson(const nlohmann::json& json, std::optional<bool> validate) {
    return CBACalibrationHandler(readRecord(json), validate);
}

}  // namespace tavk
