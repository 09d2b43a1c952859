#!/usr/bin/env python3
"""Writes emulator/profiles/qrnc2-rig-{a,b,c}.json: three QRNC2 stereo devices that look at one
calibration scene from known places. Each reports its true (factory) calibration; "scenePose"
is the transform from scene coordinates (device a's origin camera at the first viewpoint) into
the device's origin camera, in metres. The places are deliberately asymmetric, so a pose that is
inverted or mixed up with another device's shows. The devices share the scene seed, so they move
together as one rig; their cameras stamp frames on one time grid, so their frames group."""
import copy
import json
import os

DEVICES = {
    "a": {"deviceId": "14442C10C1A1B2C3A1", "rvec": [0.0, 0.0, 0.0], "tvec": [0.0, 0.0, 0.0]},
    "b": {"deviceId": "14442C10C1A1B2C3B2", "rvec": [0.03, -0.14, 0.02], "tvec": [0.28, -0.03, 0.05]},
    "c": {"deviceId": "14442C10C1A1B2C3C3", "rvec": [-0.02, 0.11, -0.04], "tvec": [-0.22, 0.04, -0.03]},
}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "qrnc2-calibration.json")) as f:
    base = json.load(f)

for name, place in DEVICES.items():
    profile = copy.deepcopy(base)
    profile["name"] = "VYRE QRNC2 Rig Device " + name.upper()
    profile["deviceId"] = place["deviceId"]
    fw = profile["firmware"]
    truth = fw["trueCalibration"]
    fw["calibration"] = copy.deepcopy(truth)
    fw["factoryCalibration"] = copy.deepcopy(truth)
    fw.pop("userCalibrationTurnDeg", None)
    fw["scenePose"] = {"rvec": place["rvec"], "tvec": place["tvec"]}
    with open(os.path.join(here, "..", "qrnc2-rig-%s.json" % name), "w") as f:
        json.dump(profile, f, indent=2)
        f.write("\n")
