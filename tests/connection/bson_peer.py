"""Second BSON implementation (Debian python3-bson) for the bootloader configuration tests.

  bson_peer.py decode FILE   prints the document in FILE as JSON (sorted keys)
  bson_peer.py write FILE    writes a configuration document holding a key the library does not know
"""
import json
import sys

try:
    import bson
except ImportError:
    sys.exit(3)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "decode":
        with open(path, "rb") as f:
            data = f.read()
        document = bson.decode(data)
        print(json.dumps(document, sort_keys=True))
    elif mode == "write":
        document = {
            "appMem": -1,
            "network": {"timeoutMs": 30000, "ipv4": 0, "staticIpv4": False, "mac": [2, 0, 0, 0, 0, 1]},
            "usb": {"vid": 999},
            "vendorCalibration": {"serial": "VX-1234", "revision": 7},
        }
        with open(path, "wb") as f:
            f.write(bson.encode(document))
    else:
        sys.exit(2)


main()
