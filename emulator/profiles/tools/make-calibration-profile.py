#!/usr/bin/env python3
"""Writes emulator/profiles/qrnc2-calibration.json: a QRNC2 stereo device whose cameras see the
calibration scene through a known rig (its factory calibration), while the calibration it reports
has the right camera turned by USER_TURN_DEG about its own y axis. Beside it, two devices of the
same rig for automatic calibration: qrnc2-calibration-drifted.json, whose stored calibration is
turned by DRIFT_TURN_DEG (enough to fail validation), and qrnc2-calibration-true.json, whose
stored calibration is the truth."""
import copy
import json
import math
import os

USER_TURN_DEG = 0.3
DRIFT_TURN_DEG = 1.0


def rot(axis, deg):
    x, y, z = axis
    n = math.sqrt(x * x + y * y + z * z)
    x, y, z = x / n, y / n, z / n
    a = math.radians(deg)
    c, s, C = math.cos(a), math.sin(a), 1 - math.cos(a)
    return [[c + x * x * C, x * y * C - z * s, x * z * C + y * s],
            [y * x * C + z * s, c + y * y * C, y * z * C - x * s],
            [z * x * C - y * s, z * y * C + x * s, c + z * z * C]]


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def tr(a):
    return [[a[j][i] for j in range(3)] for i in range(3)]


def apply(a, v):
    return [sum(a[i][k] * v[k] for k in range(3)) for i in range(3)]


# World = the left camera (CAM_B). Each camera: rotation world->camera and centre (cm).
cameras = {
    1: {"R": rot((1, 0, 0), 0.0), "c": [0.0, 0.0, 0.0]},
    2: {"R": mul(rot((0.2, 1.0, 0.1), 0.4), rot((1, 0, 0), 0.15)), "c": [7.5, 0.0, 0.0]},
    0: {"R": rot((1.0, 0.3, 0.0), 0.25), "c": [3.7, 1.0, 0.0]},
}
chain = [1, 2, 0]  # left -> right -> colour
lens = {
    1: ([[820.0, 0.0, 640.5], [0.0, 820.0, 400.3], [0.0, 0.0, 1.0]], 1280, 800,
        [-0.12, 0.03, 0.0005, -0.0003, 0.0] + [0.0] * 9),
    2: ([[818.0, 0.0, 638.0], [0.0, 818.5, 401.0], [0.0, 0.0, 1.0]], 1280, 800,
        [-0.11, 0.028, 0.0002, 0.0001, 0.0] + [0.0] * 9),
    0: ([[1140.0, 0.0, 963.0], [0.0, 1141.5, 597.0], [0.0, 0.0, 1.0]], 1920, 1200,
        [-0.08, 0.01, 0.0, 0.0, 0.0] + [0.0] * 9),
}


def link(src, dst, cams):
    # x_dst = R_dst R_src^T x_src + R_dst (c_src - c_dst)
    R = mul(cams[dst]["R"], tr(cams[src]["R"]))
    d = [cams[src]["c"][i] - cams[dst]["c"][i] for i in range(3)]
    t = apply(cams[dst]["R"], d)
    return R, t


def calibration(cams):
    data = []
    for socket in [0, 1, 2]:
        k, w, h, dist = lens[socket]
        position = chain.index(socket)
        extr = {"rotationMatrix": [], "translation": {"x": 0.0, "y": 0.0, "z": 0.0},
                "specTranslation": {"x": 0.0, "y": 0.0, "z": 0.0}, "toCameraSocket": -1, "lengthUnit": 1,
                "toDeviceId": ""}
        if position + 1 < len(chain):
            dst = chain[position + 1]
            R, t = link(socket, dst, cams)
            nominal = [cams[socket]["c"][i] - cams[dst]["c"][i] for i in range(3)]
            extr.update({"rotationMatrix": [[round(v, 9) for v in row] for row in R],
                         "translation": {"x": round(t[0], 6), "y": round(t[1], 6), "z": round(t[2], 6)},
                         "specTranslation": {"x": nominal[0], "y": nominal[1], "z": nominal[2]}, "toCameraSocket": dst})
        data.append([socket, {"cameraType": 0, "width": w, "height": h, "specHfovDeg": 76.0 if socket else 80.0,
                              "lensPosition": 0, "intrinsicMatrix": k, "distortionCoeff": dist, "extrinsics": extr}])
    return {"boardName": "QRNC-Stereo-Cal", "boardRev": "R1M0E1", "productName": "VYRE Stereo",
            "hardwareConf": "F1-FV00-BC000", "deviceName": "calibration-rig", "version": 7,
            "stereoEnableDistortionCorrection": True, "cameraData": data,
            "stereoRectificationData": {"rectifiedRotationLeft": [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
                                        "rectifiedRotationRight": [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
                                        "leftCameraSocket": 1, "rightCameraSocket": 2}}


truth = calibration(cameras)


def turned(deg):
    drifted = copy.deepcopy(cameras)
    drifted[2]["R"] = mul(rot((0, 1, 0), deg), cameras[2]["R"])
    return calibration(drifted)


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "qrnc2-stereo.json")) as f:
    base = json.load(f)


def write(name, device_id, user, turn_deg):
    profile = copy.deepcopy(base)
    profile["name"] = "VYRE QRNC2 Calibration Rig"
    profile["deviceId"] = device_id
    fw = profile["firmware"]
    fw["cameras"] = [
        {"socket": 0, "sensorName": "IMX378", "name": "color", "width": 1920, "height": 1200, "supportedTypes": [0]},
        {"socket": 1, "sensorName": "OV9282", "name": "left", "width": 1280, "height": 800, "supportedTypes": [1]},
        {"socket": 2, "sensorName": "OV9282", "name": "right", "width": 1280, "height": 800, "supportedTypes": [1]},
    ]
    fw["scene"] = "calibration"
    fw["sceneSeed"] = 7
    fw["calibration"] = user
    fw["factoryCalibration"] = truth
    fw["trueCalibration"] = truth
    fw["userCalibrationTurnDeg"] = turn_deg
    with open(os.path.join(here, "..", name), "w") as f:
        json.dump(profile, f, indent=2)
        f.write("\n")


write("qrnc2-calibration.json", "14442C10C1A1B2C300", turned(USER_TURN_DEG), USER_TURN_DEG)
write("qrnc2-calibration-drifted.json", "14442C10C1A1B2C301", turned(DRIFT_TURN_DEG), DRIFT_TURN_DEG)
write("qrnc2-calibration-true.json", "14442C10C1A1B2C302", truth, 0.0)
