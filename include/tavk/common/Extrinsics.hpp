#pragma once

#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Rigid transform from a camera to another camera (or device); read tolerantly from JSON.
struct Extrinsics {
    std::vector<std::vector<float>> rotationMatrix;
    Point3f translation;
    Point3f specTranslation;
    CameraBoardSocket toCameraSocket = CameraBoardSocket::AUTO;
    LengthUnit lengthUnit = LengthUnit::CENTIMETER;
    std::string toDeviceId;

    TAVK_MEMBER_LIST_TOLERANT(Extrinsics, rotationMatrix, translation, specTranslation, toCameraSocket, lengthUnit,
                              toDeviceId)
};

}  // namespace tavk
