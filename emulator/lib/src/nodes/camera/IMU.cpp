// An IMU on a device turning at a constant rate. The profile's "imuMotion" gives the rate
// ("angularVelocity", rad/s, device frame), the accelerometer's reading at rest at time 0
// ("accelerometer", m/s^2: gravity's reaction) and the magnetic field then ("magneticField",
// uT). At scene time t the device has turned by R(t) = exp(w t), so a fixed world vector v
// reads R(t)^T v; the gyroscope reads w, the rotation vector is R(t) as a quaternion and the
// linear acceleration is zero.
//
// Each enabled sensor reports at its own rate (sample n at n / rate seconds after the start,
// stamped with that device time); reports due at the same time share a packet, and a packet
// keeps the latest report of the sensors not due. Packets are sent once batchReportThreshold
// of them wait, capped at maxBatchReports. Messages linked to "mockIn" (replay) are sent on
// "out" in place of readings.
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/properties/SensorProperties.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;
using Vec = std::array<double, 3>;

// The slot of an IMUPacket that a sensor's report goes into. Several sensors map to the same slot,
// so only one of them can be served at a time.
enum class Field { Accelerometer, Gyroscope, Magnetometer, Rotation, None };

// Sensors without a slot here give None, which run skips.
Field fieldOf(IMUSensor sensor) {
    switch (sensor) {
        case IMUSensor::ACCELEROMETER_RAW:
        case IMUSensor::ACCELEROMETER:
        case IMUSensor::LINEAR_ACCELERATION:
        case IMUSensor::GRAVITY: return Field::Accelerometer;
        case IMUSensor::GYROSCOPE_RAW:
        case IMUSensor::GYROSCOPE_CALIBRATED:
        case IMUSensor::GYROSCOPE_UNCALIBRATED: return Field::Gyroscope;
        case IMUSensor::MAGNETOMETER_RAW:
        case IMUSensor::MAGNETOMETER_CALIBRATED:
        case IMUSensor::MAGNETOMETER_UNCALIBRATED: return Field::Magnetometer;
        case IMUSensor::ROTATION_VECTOR:
        case IMUSensor::GAME_ROTATION_VECTOR:
        case IMUSensor::GEOMAGNETIC_ROTATION_VECTOR:
        case IMUSensor::ARVR_STABILIZED_ROTATION_VECTOR:
        case IMUSensor::ARVR_STABILIZED_GAME_ROTATION_VECTOR: return Field::Rotation;
    }
    return Field::None;
}

// A missing key or an array that does not have three elements gives the fallback; a value that is
// not an array of numbers makes the JSON conversion throw.
Vec vectorOf(const nlohmann::json& motion, const char* key, Vec fallback) {
    if (!motion.contains(key)) return fallback;
    const auto v = motion.at(key).get<std::vector<double>>();
    return v.size() == 3 ? Vec{v[0], v[1], v[2]} : fallback;
}

// The initial values stay in force for each key the profile leaves out, since the constructor
// passes them as the fallbacks.
struct Motion {
    Vec omega{0.0, 0.0, 0.5};
    Vec accelerometer{0.0, -9.80665, 0.0};
    Vec magneticField{25.0, 0.0, -40.0};

    // R(t)^T v: v turned by -w t (Rodrigues).
    Vec inDevice(const Vec& v, double t) const {
        const double norm = std::sqrt(omega[0] * omega[0] + omega[1] * omega[1] + omega[2] * omega[2]);
        // Without rotation there is no axis, and the division below would be by zero.
        if (norm == 0.0) return v;
        const Vec k{omega[0] / norm, omega[1] / norm, omega[2] / norm};
        // The angle is negative because the device turns and the world vector stays. With omega
        // (0, 0, 0.5) and t = pi the angle is -pi/2, so (1, 0, 0) reads as (0, -1, 0).
        const double angle = -norm * t, c = std::cos(angle), s = std::sin(angle);
        const Vec cross{k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
        const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
        Vec out{};
        for (int i = 0; i < 3; ++i) out[i] = v[i] * c + cross[i] * s + k[i] * dot * (1.0 - c);
        return out;
    }
};

// Splits the time into whole seconds and the remaining nanoseconds: 1500000000 ns becomes 1 and
// 500000000.
Timestamp stampOf(Clock::time_point time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return {ns / 1000000000, ns % 1000000000};
}

class IMUNode : public EmulatedNode {
public:
    IMUNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<IMUProperties>()) {
        const auto motionJson = context.profile.value("imuMotion", nlohmann::json::object());
        motion.omega = vectorOf(motionJson, "angularVelocity", motion.omega);
        motion.accelerometer = vectorOf(motionJson, "accelerometer", motion.accelerometer);
        motion.magneticField = vectorOf(motionJson, "magneticField", motion.magneticField);
    }

private:
    // One enabled sensor with its own sample counter; run makes at most one per field.
    struct Stream {
        Field field;
        IMUSensor sensor;
        std::uint32_t rate;
        std::int64_t next = 0;  // sample index
        // Computed from the index instead of adding up periods, so rounding does not build up: at
        // rate 3, sample 1 is due at 333333333 ns and sample 3 at exactly 1000000000 ns. The rate
        // must not be zero.
        std::int64_t dueNs() const { return next * 1000000000LL / rate; }
    };

    void run() override {
        if (hasInput({"", "mockIn"})) {
            replay();
            return;
        }
        std::vector<Stream> streams;
        for (const auto& config : properties.imuSensors) {
            const auto field = fieldOf(config.sensorId);
            // A zero rate has to be left out here, as dueNs divides by it.
            if (field == Field::None || config.reportRate == 0) continue;
            bool taken = false;
            // The first sensor configured for a field wins, with its own rate; later ones for that
            // field are ignored, even if they are faster.
            for (const auto& s : streams) taken = taken || s.field == field;
            if (!taken) streams.push_back({field, config.sensorId, config.reportRate});
        }
        // The loop below calls streams.front(), which needs at least one stream.
        if (streams.empty()) return;
        const std::size_t maxBatch = static_cast<std::size_t>(std::max(1, properties.maxBatchReports));
        // Both settings are raised to at least 1, then the smaller one counts: a threshold of 5
        // with a maximum of 3 sends batches of 3.
        const std::size_t batchSize = std::min(maxBatch, static_cast<std::size_t>(std::max(1, properties.batchReportThreshold)));

        const bool emptyPackets = context.firmware.settings().value("imuEmptyPackets", false);
        const auto start = Clock::now();
        // Kept across packets, so a slot holds its last report until its sensor is due again. All
        // streams start at sample 0, so the first packet already has a report from each of them.
        IMUPacket latest;
        std::vector<IMUPacket> batch;
        std::int64_t messages = 0;
        while (!stopping()) {
            // The earliest due time among the streams makes the next packet. With rates 100 and
            // 400, packets come every 2.5 ms, and every fourth one has new reports from both.
            std::int64_t dueNs = streams.front().dueNs();
            for (const auto& s : streams) dueNs = std::min(dueNs, s.dueNs());
            const auto due = start + std::chrono::nanoseconds(dueNs);
            // Short sleeps let the node stop promptly even when the next sample is far off.
            while (Clock::now() < due && !stopping()) {
                std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(5)));
            }
            if (stopping()) break;
            // Readings use the due time and not the clock, so a late wake-up changes neither the
            // values nor the stamps.
            const double t = static_cast<double>(dueNs) * 1e-9;
            for (auto& s : streams) {
                // Exact comparison works because the times are integers: sample 1 at rate 100 and
                // sample 4 at rate 400 are both due at 10000000 ns.
                if (s.dueNs() != dueNs) continue;
                fill(latest, s, t, stampOf(due));
                ++s.next;
            }
            batch.push_back(latest);
            // Packets still waiting for a full batch when the node stops are not sent.
            if (batch.size() < batchSize) continue;
            auto message = std::make_shared<IMUData>();
            if (!emptyPackets) message->packets = std::move(batch);
            // Needed in both cases: with imuEmptyPackets the batch was not moved and would keep
            // growing, and a moved-from vector has no guaranteed contents.
            batch.clear();
            message->setSequenceNum(messages++);
            // The message carries the due time of the newest packet in its batch.
            const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(due);
            message->setTimestamp(at);
            message->setTimestampDevice(at);
            send("out", message);
        }
    }

    // Overwrites only the slot of this stream and leaves the others as they were. It must run
    // before s.next is incremented, as the report takes its sequence number from there.
    void fill(IMUPacket& packet, const Stream& s, double t, Timestamp stamp) const {
        IMUReport* report = nullptr;
        switch (s.field) {
            case Field::Accelerometer: {
                auto& r = packet.acceleroMeter;
                const Vec a = s.sensor == IMUSensor::LINEAR_ACCELERATION ? Vec{} : motion.inDevice(motion.accelerometer, t);
                r.x = static_cast<float>(a[0]), r.y = static_cast<float>(a[1]), r.z = static_cast<float>(a[2]);
                report = &r;
                break;
            }
            case Field::Gyroscope: {
                auto& r = packet.gyroscope;
                r.x = static_cast<float>(motion.omega[0]), r.y = static_cast<float>(motion.omega[1]);
                r.z = static_cast<float>(motion.omega[2]);
                report = &r;
                break;
            }
            case Field::Magnetometer: {
                auto& r = packet.magneticField;
                const Vec m = motion.inDevice(motion.magneticField, t);
                r.x = static_cast<float>(m[0]), r.y = static_cast<float>(m[1]), r.z = static_cast<float>(m[2]);
                report = &r;
                break;
            }
            case Field::Rotation: {
                auto& r = packet.rotationVector;
                const auto& w = motion.omega;
                const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
                // A unit quaternion uses half the turned angle. Dividing by norm here lets the
                // next line multiply by w directly and still get the unit axis. With w = (0, 0,
                // 0.5) and t = 2, half is 0.5, k about 0.479 and real about 0.878. At zero rate
                // the result is the identity.
                const double half = norm * t / 2.0, s2 = norm == 0.0 ? 0.0 : std::sin(half) / norm;
                r.i = static_cast<float>(w[0] * s2), r.j = static_cast<float>(w[1] * s2), r.k = static_cast<float>(w[2] * s2);
                r.real = static_cast<float>(std::cos(half));
                r.rotationVectorAccuracy = 0.0f;
                report = &r;
                break;
            }
            // Leaves before the shared part below, where report would still be null.
            case Field::None: return;
        }
        report->sequence = static_cast<std::int32_t>(s.next);
        report->accuracy = IMUReport::Accuracy::HIGH;
        report->timestamp = stamp;
        report->tsDevice = stamp;
    }

    // Forwards messages unchanged, ignoring the configured sensors and rates. The 50 ms limit on
    // each pop lets the loop check for a stop when nothing arrives.
    void replay() {
        const auto in = input("mockIn");
        while (!stopping()) {
            if (auto message = in->pop(std::chrono::milliseconds(50))) send("out", message);
        }
    }

    const IMUProperties properties;
    Motion motion;
};

}  // namespace

void registerIMU() {
    registerEmulatedNode<IMUNode>("IMU");
}

}  // namespace tavk::emulator
