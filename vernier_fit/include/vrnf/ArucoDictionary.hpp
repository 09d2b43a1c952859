#pragma once

#include <cstdint>

namespace vrnf {

/// The predefined ArUco dictionaries; each value is OpenCV's number of the dictionary.
enum class ArucoDictionary : int32_t {
    DICT_4X4_50 = 0,      ///< 50 markers of 4 x 4 bits
    DICT_4X4_100,         ///< 100 markers of 4 x 4 bits
    DICT_4X4_250,         ///< 250 markers of 4 x 4 bits
    DICT_4X4_1000,        ///< 1000 markers of 4 x 4 bits
    DICT_5X5_50,          ///< 50 markers of 5 x 5 bits
    DICT_5X5_100,         ///< 100 markers of 5 x 5 bits
    DICT_5X5_250,         ///< 250 markers of 5 x 5 bits
    DICT_5X5_1000,        ///< 1000 markers of 5 x 5 bits
    DICT_6X6_50,          ///< 50 markers of 6 x 6 bits
    DICT_6X6_100,         ///< 100 markers of 6 x 6 bits
    DICT_6X6_250,         ///< 250 markers of 6 x 6 bits
    DICT_6X6_1000,        ///< 1000 markers of 6 x 6 bits
    DICT_7X7_50,          ///< 50 markers of 7 x 7 bits
    DICT_7X7_100,         ///< 100 markers of 7 x 7 bits
    DICT_7X7_250,         ///< 250 markers of 7 x 7 bits
    DICT_7X7_1000,        ///< 1000 markers of 7 x 7 bits
    DICT_ARUCO_ORIGINAL,  ///< the original ArUco set: 1024 markers of 5 x 5 bits
    DICT_APRILTAG_16h5,   ///< the AprilTag family 16h5
    DICT_APRILTAG_25h9,   ///< the AprilTag family 25h9
    DICT_APRILTAG_36h10,  ///< the AprilTag family 36h10
    DICT_APRILTAG_36h11,  ///< the AprilTag family 36h11
};

}  // namespace vrnf
