#!/usr/bin/env python3
"""Lists the includes that reach up the library's layers; fails on any that is not known.

A file of src/<folder>/ or of the public include/tavk/<folder>/ that mirrors it belongs to the
layer of the longest folder listed in LAYERS; an include of a header of a higher layer is an
upward include. Upward includes listed in KNOWN are reported and tolerated (most sit in public
headers whose paths users include, so they cannot move); any other one fails the check, so a
folder that is clean today stays clean.

The project's own headers are also followed through what they include in turn: a file reaches
every header on those chains. A reach up the layers through a known include is reported; from
src/utility/, the ground floor, none is tolerated, since every layer may use that folder.

Usage: check-layers.py [--root DIR] [--quiet]
"""
import argparse
import collections
import os
import re
import sys

# Bottom to top. A folder may include the folders of its own and lower layers only. Each entry is
# a layer and the folders (relative to src/ and include/tavk/) that make it up.
LAYERS = [
    ('platform', ['platform']),                    # POSIX forms of OS services
    ('utility', ['utility']),                      # logging, environment, archives, embedded files...
    ('ffmpeg', ['ffmpeg']),                        # FFmpeg's libraries, loaded on first use
    ('serialization', ['serialization']),          # member lists, wire, JSON
    ('common', ['common']),                        # geometry records, shared maths
    ('link', ['link']),                            # the link library
    ('messages', ['pipeline/datatype']),           # message classes
    ('capabilities', ['capabilities']),
    ('properties', ['properties']),                # node properties records
    ('model', ['model']),
    ('opencv', ['opencv']),                        # OpenCV forms of messages
    ('imageproc', ['imageproc']),
    ('nn', ['nn']),
    ('depth', ['depth']),
    ('proto', ['proto']),
    ('record', ['record']),                        # mcap, video files, byte recording
    ('tracker', ['tracker']),
    ('device', ['device']),
    ('slam', ['slam']),
    ('nn_archive', ['nn_archive']),
    ('beta', ['beta']),
    # The graph and the bridge nodes it inserts itself.
    ('pipeline', ['pipeline', 'pipeline/node/internal']),
    ('cloud', ['cloud']),                          # telemetry, events, notifications, log upload
    ('modelzoo', ['modelzoo']),
    ('remote_connection', ['remote_connection']),
    ('nodes', ['pipeline/node']),
    ('calibration', ['calibration']),
    # Set-ups that build pipelines of nodes: holistic record/replay and the device health check.
    ('holistic', ['record/holistic']),
    ('healthcheck', ['device/healthcheck']),
]

# Upward includes that stay for now: (including file, included header).
KNOWN = {
    # Public utility headers: their paths are the users', so they keep their includes.
    ('include/tavk/utility/DepthColorization.hpp', 'tavk/pipeline/datatype/ImgFrame.hpp'),
    ('include/tavk/utility/LogCollection.hpp', 'tavk/device/CrashDump.hpp'),
    ('include/tavk/utility/LogCollection.hpp', 'tavk/device/DeviceInfo.hpp'),
    ('include/tavk/utility/LogCollection.hpp', 'tavk/pipeline/PipelineSchema.hpp'),
    ('include/tavk/utility/Matrix.hpp', 'tavk/common/Point2f.hpp'),
    ('include/tavk/utility/Matrix.hpp', 'tavk/common/Point3f.hpp'),
    ('include/tavk/utility/PipelineEventDispatcher.hpp', 'tavk/pipeline/Node.hpp'),
    ('include/tavk/utility/PipelineEventDispatcherInterface.hpp', 'tavk/pipeline/datatype/PipelineEvent.hpp'),
    ('include/tavk/utility/ProtoSchema.hpp', 'tavk/pipeline/datatype/DatatypeEnum.hpp'),
    ('include/tavk/utility/RecordConfig.hpp', 'tavk/properties/SensorProperties.hpp'),
    ('include/tavk/utility/Resources.hpp', 'tavk/device/BootloaderType.hpp'),
    ('include/tavk/utility/Resources.hpp', 'tavk/device/DeviceBase.hpp'),
    ('include/tavk/utility/Resources.hpp', 'tavk/device/OpenVINO.hpp'),
    ('include/tavk/utility/RotatedRectGeometry.hpp', 'tavk/common/RotatedRect.hpp'),
    # Wire and JSON forms know the message base class; the stream reader makes messages.
    ('include/tavk/serialization/Json.hpp', 'tavk/pipeline/datatype/ADatatype.hpp'),
    ('include/tavk/serialization/StreamMessageParser.hpp', 'tavk/pipeline/datatype/ADatatype.hpp'),
    ('include/tavk/serialization/StreamMessageParser.hpp', 'tavk/pipeline/datatype/DatatypeEnum.hpp'),
    ('include/tavk/serialization/StreamMessageParser.hpp', 'tavk/pipeline/datatype/StreamPacketMemory.hpp'),
    ('include/tavk/serialization/StreamMessageReader.hpp', 'tavk/pipeline/datatype/ADatatype.hpp'),
    ('include/tavk/serialization/StreamMessageReader.hpp', 'tavk/pipeline/datatype/StreamPacketMemory.hpp'),
    ('include/tavk/serialization/Wire.hpp', 'tavk/pipeline/datatype/ADatatype.hpp'),
    ('src/serialization/StreamMessageReader.cpp', 'tavk/pipeline/datatype/Buffer.hpp'),
    ('src/serialization/StreamMessageReader.cpp', 'tavk/pipeline/datatype/DatatypeEnum.hpp'),
    ('src/serialization/StreamMessageReader.cpp', 'tavk/pipeline/datatype/MessageGroup.hpp'),
    ('src/serialization/StreamMessageReader.cpp', 'tavk/pipeline/datatype/PacketizedData.hpp'),
    # Calibration messages carry the calibration handler's records.
    ('include/tavk/pipeline/datatype/AutoCalibrationResult.hpp', 'tavk/device/CalibrationHandler.hpp'),
    ('include/tavk/pipeline/datatype/VernierFitControl.hpp', 'tavk/device/CalibrationHandler.hpp'),
    ('include/tavk/pipeline/datatype/VernierFitResult.hpp', 'tavk/device/CalibrationHandler.hpp'),
    ('include/tavk/pipeline/datatype/beta/MultiDeviceCalibrationMessages.hpp',
     'tavk/beta/MultiDeviceCalibrationHandler.hpp'),
    # The USB link reads the vendor and product ids of the board configuration.
    ('src/link/usb/ZiprailUsb.cpp', 'tavk/device/BoardConfig.hpp'),
    # The rectification processor takes the node's settings record.
    ('src/depth/RectificationProcessor.cpp', 'tavk/pipeline/node/Rectification.hpp'),
    # A device session starts and watches a pipeline, and reports to the cloud services.
    ('src/device/crashdump/CrashDumpStore.hpp', 'tavk/pipeline/PipelineSchema.hpp'),
    ('src/device/session/DeviceBaseImpl.hpp', 'tavk/pipeline/PipelineSchema.hpp'),
    ('src/device/session/PipelineStart.cpp', 'pipeline/PipelineImpl.hpp'),
    ('src/device/session/PipelineStart.cpp', 'tavk/pipeline/AssetManager.hpp'),
    ('src/device/session/PipelineStart.cpp', 'tavk/pipeline/Pipeline.hpp'),
    ('src/device/session/threads/MonitorThread.cpp', 'pipeline/PipelineImpl.hpp'),
    # The monitor's last reference to a pipeline is let go on a thread of no session.
    ('src/device/session/threads/PipelineRelease.cpp', 'pipeline/PipelineImpl.hpp'),
    ('src/device/session/DeviceSettings.cpp', 'record/holistic/HolisticReplay.hpp'),
    ('src/device/session/SessionStartup.cpp', 'cloud/notifications/StartupNotifications.hpp'),
    ('src/device/session/telemetry/DeviceTelemetry.cpp', 'cloud/telemetry/TmpIdsStore.hpp'),
    # Building a pipeline inserts nodes and hands over to holistic record/replay.
    ('src/pipeline/PipelineCalibrationSetup.cpp', 'tavk/pipeline/node/Camera.hpp'),
    ('src/pipeline/PipelineStateApi.cpp', 'pipeline/node/host/PipelineStateQueryLedger.hpp'),
    ('src/pipeline/PipelineStateApi.cpp', 'tavk/pipeline/node/host/PipelineStateMerge.hpp'),
    ('src/pipeline/build/AutoCalibrationInsertion.cpp', 'tavk/pipeline/node/AutoCalibration.hpp'),
    ('src/pipeline/build/AutoCalibrationInsertion.cpp', 'tavk/pipeline/node/Camera.hpp'),
    ('src/pipeline/build/PipelineImplHelper.cpp', 'record/holistic/HolisticRecord.hpp'),
    ('src/pipeline/build/PipelineImplHelper.cpp', 'record/holistic/HolisticReplay.hpp'),
    ('src/pipeline/debugging/PipelineDebuggingSetup.cpp', 'tavk/pipeline/node/host/PipelineStateMerge.hpp'),
}

# Headers that only define the export macros: every layer, the lowest too, includes them.
EVERY_LAYER = {'tavk/utility/Export.hpp', 'utility/InternalApi.hpp'}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = ('.cpp', '.hpp', '.h')


def layer_table():
    folders = {}
    for rank, (layer, members) in enumerate(LAYERS):
        for folder in members:
            folders[folder] = (rank, layer)
    return folders


def layer_of(path, folders):
    """The (rank, layer) of a path relative to src/ or include/tavk/, or None outside the table."""
    parts = path.split('/')[:-1]
    for n in range(len(parts), 0, -1):
        hit = folders.get('/'.join(parts[:n]))
        if hit:
            return hit
    return None


def included_path(header, root):
    """The path of an included header relative to src/ or include/tavk/, or None for headers of
    other projects and generated ones."""
    if header.startswith('tavk/'):
        rest = header[len('tavk/'):]
        return rest if os.path.isfile(os.path.join(root, 'include', 'tavk', rest)) else None
    return header if os.path.isfile(os.path.join(root, 'src', header)) else None


def project_includes(path, root, cache):
    """The project headers the file at `path` (relative to root) includes itself, as (line, text
    written, header path relative to root); cached in `cache`."""
    if path not in cache:
        found = []
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as lines:
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) in EVERY_LAYER:
                    continue
                target = included_path(match.group(1), root)
                if target:
                    base = os.path.join('include', 'tavk') if match.group(1).startswith('tavk/') else 'src'
                    found.append((number, match.group(1), os.path.join(base, target)))
        cache[path] = found
    return cache[path]


def reached_headers(path, root, cache):
    """Every project header the file at `path` reaches through includes, each mapped to the file
    that includes it on the first chain found (depth first, in include order)."""
    parents = {path: None}
    stack = [path]
    while stack:
        current = stack.pop()
        for _, _, header in reversed(project_includes(current, root, cache)):
            if header not in parents:
                parents[header] = current
                stack.append(header)
    del parents[path]
    return parents


def chain_to(header, parents):
    chain = [header]
    while parents.get(chain[-1]) is not None:
        chain.append(parents[chain[-1]])
    return list(reversed(chain))


def upward_includes(root):
    """Upward includes (file, line, text, its layer, the header's layer) and upward reaches
    through other headers (file, header, chain, its layer, the header's layer)."""
    folders = layer_table()
    found = []
    reached = []
    unplaced = set()
    cache = {}

    def layer_of_file(path):
        for base in (os.path.join('include', 'tavk'), 'src'):
            if path.startswith(base + '/'):
                return layer_of(os.path.relpath(path, base), folders)
        return None

    for base in ('src', os.path.join('include', 'tavk')):
        top = os.path.join(root, base)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, top)
                if '/' not in rel:
                    continue
                here = layer_of(rel, folders)
                if here is None:
                    unplaced.add(os.path.join(base, rel.split('/')[0]))
                    continue
                path = os.path.join(base, rel)
                direct = set()
                for number, text, header in project_includes(path, root, cache):
                    direct.add(header)
                    there = layer_of_file(header)
                    if there and there[0] > here[0]:
                        found.append((path, number, text, here[1], there[1]))
                parents = reached_headers(path, root, cache)
                for header in sorted(parents):
                    if header in direct:
                        continue
                    there = layer_of_file(header)
                    if there and there[0] > here[0]:
                        reached.append((path, header, chain_to(header, parents), here[1], there[1]))
    return found, reached, unplaced


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    parser.add_argument('--quiet', action='store_true', help='print the failures and the summary only')
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    found, reached, unplaced = upward_includes(root)
    known = [f for f in found if (f[0], f[2]) in KNOWN]
    new = [f for f in found if (f[0], f[2]) not in KNOWN]
    stale = sorted(KNOWN - {(f[0], f[2]) for f in found})

    print('Layers, bottom to top: ' + ', '.join(layer for layer, _ in LAYERS))
    if not args.quiet and known:
        pairs = collections.Counter((f[3], f[4]) for f in known)
        print(f'\nKnown upward includes ({len(known)}):')
        rank = {layer: n for n, (layer, _) in enumerate(LAYERS)}
        for (low, high), count in sorted(pairs.items(), key=lambda p: (rank[p[0][0]], rank[p[0][1]])):
            print(f'  {low} -> {high}: {count}')
            for f in known:
                if (f[3], f[4]) == (low, high):
                    print(f'    {f[0]}:{f[1]} includes {f[2]}')
    # src/utility/ is the ground floor every layer may use: it gets no exceptions, not even
    # through a header that has one.
    ground = [r for r in reached if r[0].startswith('src/utility/')]
    if not args.quiet and len(ground) < len(reached):
        pairs = collections.Counter((r[3], r[4]) for r in reached if r not in ground)
        print(f'\nUpward reaches through the known includes above ({len(reached) - len(ground)}):')
        rank = {layer: n for n, (layer, _) in enumerate(LAYERS)}
        for (low, high), count in sorted(pairs.items(), key=lambda p: (rank[p[0][0]], rank[p[0][1]])):
            print(f'  {low} -> {high}: {count}')
    exempt = sorted(file for file, _ in KNOWN if file.startswith('src/utility/'))
    for file in exempt:
        print(f'error: {file} is listed in KNOWN, but src/utility/ may include no higher layer')
    for folder in sorted(unplaced):
        print(f'error: {folder} has no layer; add it to LAYERS in {os.path.basename(__file__)}')
    for f in new:
        print(f'error: {f[0]}:{f[1]} includes {f[2]}, a {f[4]} header from the lower {f[3]} layer')
    for file, header, chain, _, layer in ground:
        print(f'error: {file} reaches {header}, a {layer} header, through {" -> ".join(chain[1:-1])}; '
              'src/utility/ may depend on no higher layer')
    for file, header in stale:
        print(f'note: {file} no longer includes {header}; drop it from KNOWN')
    print(f'\n{len(found)} upward includes, {len(known)} known, {len(new)} new; '
          f'{len(reached)} upward reaches through other headers, {len(ground)} from src/utility/')
    return 1 if new or ground or unplaced or exempt else 0


if __name__ == '__main__':
    sys.exit(main())
