#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// One camera of a multi-device rig: the transform from that camera (device `fromDeviceId`,
/// socket `fromSocket`) to the camera and device that `extrinsics` names as its target.
/// The extrinsics are read tolerantly from JSON (absent keys keep their values).
struct TAVK_API MultiDeviceExtrinsics {
    std::string fromDeviceId;                                ///< the camera's device
    CameraBoardSocket fromSocket = CameraBoardSocket::AUTO;  ///< the camera's socket
    Extrinsics extrinsics;                                   ///< the transform to the target camera and device

    TAVK_MEMBER_LIST(MultiDeviceExtrinsics, fromDeviceId, fromSocket, extrinsics)
};

}  // namespace tavk
