/*
 * Looks up OpenCV's predefined ArUco dictionaries by enum value from a cache built on first use.
 * The cache is filled from a second table that numbers the enum values, and both are
 * function-local statics, which C++ initializes once even with several threads calling.
 */
#include "features/detection/ArucoDictionary.hpp"

#include <map>
#include <stdexcept>

namespace vrnf {

namespace {

const std::map<ArucoDictionary, int>& dictionaryNumbers() {
    static const std::map<ArucoDictionary, int> numbers = [] {
        std::map<ArucoDictionary, int> built;
        // Relies on the enum running without gaps from 0 to its last entry; DICT_5X5_100, for
        // example, is 5.
        for(int value = 0; value <= static_cast<int>(ArucoDictionary::DICT_APRILTAG_36h11); ++value) {
            built.emplace(static_cast<ArucoDictionary>(value), value);
        }
        return built;
    }();
    return numbers;
}

const std::map<ArucoDictionary, cv::aruco::Dictionary>& dictionaries() {
    static const std::map<ArucoDictionary, cv::aruco::Dictionary> cache = [] {
        std::map<ArucoDictionary, cv::aruco::Dictionary> built;
        for(const auto& [key, number] : dictionaryNumbers()) {
            built.emplace(key, cv::aruco::Dictionary(cv::aruco::getPredefinedDictionary(number)));
        }
        return built;
    }();
    return cache;
}

}  // namespace

cv::aruco::Dictionary getArucoDictionary(ArucoDictionary dictionary) {
    const auto& cache = dictionaries();
    const auto found = cache.find(dictionary);
    // A cast can put any int32_t into the enum, so 21 gets here and is refused.
    if(found == cache.end()) throw std::invalid_argument("Unsupported ArucoDictionary value");
    return found->second;
}

}  // namespace vrnf
