/*
 * Turns a numeric loss type into a newly allocated Ceres loss through a single switch.
 */
#include "solvers/LossFunctions.hpp"

#include <stdexcept>

#include <ceres/loss_function.h>

namespace vrnf {

ceres::LossFunction* makeLossFunction(uint32_t type, double scale) {
    switch(static_cast<LossFunctionType>(type)) {
        case LossFunctionType::NONE: return nullptr;
        case LossFunctionType::HUBER: return new ceres::HuberLoss(scale);
        case LossFunctionType::SOFT_L_ONE: return new ceres::SoftLOneLoss(scale);
        case LossFunctionType::CAUCHY: return new ceres::CauchyLoss(scale);
        case LossFunctionType::ARCTAN: return new ceres::ArctanLoss(scale);
        case LossFunctionType::TOLERANT: return new ceres::TolerantLoss(scale, 0.01);
        case LossFunctionType::TUKEY: return new ceres::TukeyLoss(scale);
    }
    // The switch has no default: a number such as 0 or 8 passes the cast unchecked, matches no
    // case and ends up here.
    throw std::invalid_argument("Unknown LossFunctionType");
}

}  // namespace vrnf
