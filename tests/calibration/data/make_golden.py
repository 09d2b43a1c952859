#!/usr/bin/env python3
"""Writes calibration_golden.json from the calibration record's key lists, independently of the
library's own writer. Text form: keys sorted, 4-space indent, final newline; non-finite floats as
the strings "NaN", "Infinity" and "-Infinity"."""
import json
import struct


def f32(v):
    """The double that a 32-bit float holds."""
    return struct.unpack("<f", struct.pack("<f", v))[0]


def point(x, y, z):
    return {"x": f32(x), "y": f32(y), "z": f32(z)}


def extrinsics(rotation, translation, spec, to_socket, unit=1, device=""):
    return {"rotationMatrix": rotation, "translation": translation, "specTranslation": spec,
            "toCameraSocket": to_socket, "lengthUnit": unit, "toDeviceId": device}


IDENTITY3 = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
axis = {"noiseDensity": f32(0.1), "randomWalk": 0.0, "biasStability": "NaN"}
record = {
    "version": 7,
    "boardCustom": "",
    "boardName": "VYRE-S2 board",
    "boardRev": "R7M1E7",
    "boardConf": "IR-C00M00-00",
    "hardwareConf": "F0-FV00-BC001",
    "productName": "VYRE-S2",
    "deviceName": "Bjørn's camera",
    "batchName": "",
    "batchTime": 18446744073709551615,
    "boardOptions": 4294967295,
    "cameraData": [
        [0, {"cameraType": 0, "width": 1920, "height": 1080, "specHfovDeg": f32(68.7938003540039),
             "lensPosition": 135,
             "intrinsicMatrix": [[1500.5, 0.0, 960.25], [0.0, 1499.75, 540.125], [0.0, 0.0, 1.0]],
             "distortionCoeff": [f32(-0.1), f32(0.01), 0.0, -0.0, "Infinity", "-Infinity", 0.0, 0.0, 0.0, 0.0,
                                 0.0, 0.0, 0.0, 0.0],
             "extrinsics": extrinsics([], point(0, 0, 0), point(0, 0, 0), -1)}],
        [1, {"cameraType": 1, "width": 1280, "height": 800, "specHfovDeg": 127.0, "lensPosition": 0,
             "intrinsicMatrix": [[800.0, 0.0, 640.0], [0.0, 800.0, 400.0], [0.0, 0.0, 1.0]],
             "distortionCoeff": [0.5, 0.25, 0.125, 0.0625],
             "extrinsics": extrinsics(IDENTITY3, point(-7.5, 0, 0), point(-7.5, 0, 0), 2)}],
        [2, {"cameraType": 0, "width": 1280, "height": 800, "specHfovDeg": 71.86000061035156, "lensPosition": 0,
             "intrinsicMatrix": [[801.0, 0.0, 639.5], [0.0, 801.0, 399.5], [0.0, 0.0, 1.0]],
             "distortionCoeff": [],
             "extrinsics": extrinsics(IDENTITY3, point(3.75, 0, 0), point(3.75, 0, 0), 0)}],
    ],
    "stereoRectificationData": {"rectifiedRotationLeft": IDENTITY3, "rectifiedRotationRight": IDENTITY3,
                                "leftCameraSocket": 1, "rightCameraSocket": 2},
    "imuExtrinsics": extrinsics(IDENTITY3, point(1, 2, 3), point(0, 0, 1e-9), 0),
    "housingExtrinsics": extrinsics([], point(0, 0, 0), point(0, 0, 0), -1, 2, "peer-device"),
    "miscellaneousData": [0, 1, 127, 255],
    "stereoUseSpecTranslation": False,
    "stereoEnableDistortionCorrection": True,
    "verticalCameraSocket": 10,
    "imuCalibrationParams": {
        "noise": {"name": "bmi270", "accelerometer": {"x": axis, "y": axis, "z": axis},
                  "gyroscope": {"x": axis, "y": axis, "z": axis}},
        "accelerometer": [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0]],
        "gyroscope": [[1.0, 0.0, 0.0, f32(0.001)], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, "NaN"]],
    },
}
with open("calibration_golden.json", "w", encoding="utf-8") as out:
    out.write(json.dumps(record, indent=4, sort_keys=True, ensure_ascii=False) + "\n")
