// The gate client over HTTP against the emulator's gate service, and that service against curl.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "BuildPaths.hpp"
#include "device/gate/GateImpl.hpp"
#include "support/PythonPeer.hpp"
#include "support/TempFiles.hpp"
#include "tavk/utility/SHA1.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/DeviceGate.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/GateService.hpp"
#include "tavk/utility/Resources.hpp"

using tavk::DeviceGate;
using tavk::DeviceInfo;
using tavk::emulator::DeviceOptions;
using tavk::emulator::DeviceProfile;
using tavk::emulator::EmulatedDevice;
using tavk::emulator::GateFaults;
using tavk::emulator::GateHttpServer;
using State = tavk::DeviceGate::SessionState;

namespace {

// The last argument 0 keeps a variable that is already set, so a value given from outside wins
// over these defaults. The tests that open a full tavk::Device call this first, before the device
// exists.
void quietServices() {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    setenv("TARVIK_DISABLE_FEEDBACK", "1", 0);
}

// Builds an emulated device whose gate misbehaves as told by faults. The faults are taken by
// value, so changing the caller's copy later has no effect until it is passed to setFaults. With
// http false the gate object still exists and can be handed to another server, but a client gets
// no response.
std::unique_ptr<EmulatedDevice> gateDevice(GateFaults faults = {}, bool http = true, const char* profile = "qrnc4-gate") {
    DeviceOptions options;
    options.profile = DeviceProfile::load(profile);
    options.gateFaults = std::move(faults);
    options.gateHttp = http;
    return std::make_unique<EmulatedDevice>(options);
}

// The defaults describe a free QRNC4 gate reached over TCP/IP. Tests override the state or the
// platform to get a device that the DeviceGate constructor rejects.
DeviceInfo gateInfo(const std::string& address, ZiprailDeviceState_t state = ZIP_RAIL_GATE,
                    ZiprailPlatform_t platform = ZIP_RAIL_QRNC4) {
    return DeviceInfo(address, "18443010C1E5A70F00", state, ZIP_RAIL_TCP_IP, platform, ZIP_RAIL_SUCCESS);
}

// Short time-outs for the tests of silent and slow gates; the production values stay.
struct ShortTimeouts {
    // The limits are set through a free function and not per gate, so this object has to outlive
    // the gate calls it should affect. Declared first in a test, it is destroyed last.
    ShortTimeouts() {
        tavk::DeviceGate::HTTPImpl::Timeouts t;
        t.connect = std::chrono::milliseconds(500);
        t.read = std::chrono::milliseconds(500);
        t.write = std::chrono::milliseconds(500);
        tavk::gate::setHttpTimeouts(t);
    }
    // Runs on each way out of the scope, including the early return of a failed ASSERT, so the
    // short limits do not carry over into later tests.
    ~ShortTimeouts() { tavk::gate::setHttpTimeouts({}); }
};

// Runs the command through the shell, so callers must quote for it. Error output is merged into
// the result and the exit status is dropped. If the pipe cannot be opened the result is empty,
// which a caller sees as a failed comparison.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Compares whole entries of the form "METHOD path". "POST /api/v1/sessions" is therefore not
// satisfied by a recorded "POST /api/v1/sessions/session-1/start".
bool requested(const tavk::emulator::GateService& gate, const std::string& what) {
    for (const auto& r : gate.requests())
        if (r == what) return true;
    return false;
}

// A gate that only records: it answers the create with a new session lacking the package and
// keeps the raw bytes of the request that follows. Plain sockets, so the bytes are as sent.
class RecordingGate {
public:
    struct Request {
        // Request line and header lines, each still ending in CRLF, without the blank line that
        // closes them. Empty means no complete head arrived.
        std::string head;
        // The bytes after the blank line. Shorter than the announced length if the peer closed
        // early.
        std::string body;
    };

    // Listens on port 11492 of `address` and serves two requests, one connection each.
    explicit RecordingGate(const std::string& address) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(tavk::gate::kHttpPort);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        const int on = 1;
        // Lets the fixed port be bound again while connections from an earlier run still linger in
        // TIME_WAIT.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Failures are not thrown: a bad socket, address or port in use all end in bound being
        // false, which the test checks through listening().
        bound = bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener, 2) == 0;
        // The thread starts only on a listening socket, and bound is already final by then, so
        // reading it needs no lock.
        if (bound) server = std::thread([this] {
            // The order matters. The first answer says the package is absent, which makes the
            // client go on to upload it; the second answers that upload.
            for (const char* answer : {"{\"fwp_exists\":false,\"id\":\"session-1\"}", "{}"}) {
                auto request = serveOne(answer);
                // An empty head means accept was woken by the shutdown or the peer sent no full
                // head. The thread then ends without recording anything.
                if (request.head.empty()) return;
                served.push_back(std::move(request));
            }
        });
    }
    ~RecordingGate() {
        // Shutting down the listener wakes a thread blocked in accept; without it the join could
        // wait forever. The descriptor is closed only after the join, so the thread never works on
        // a closed or reused number.
        shutdown(listener, SHUT_RDWR);
        if (server.joinable()) server.join();
        close(listener);
    }
    bool listening() const { return bound; }
    // The requests served by now (a request not yet accepted is not waited for).
    const std::vector<Request>& requests() {
        // Ends the recording: no further connection is accepted afterwards, while one already
        // accepted is still finished. The join makes every write to served visible here, so the
        // vector needs no mutex. A second call finds nothing to join and returns the same list.
        shutdown(listener, SHUT_RDWR);
        if (server.joinable()) server.join();
        return served;
    }

private:
    // Reads one request from one connection, sends the given answer and closes. TCP may deliver
    // head and body in pieces of any size, so each pass looks again at everything collected so
    // far.
    Request serveOne(const std::string& answer) {
        Request request;
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) return request;
        std::string bytes;
        char chunk[65536];
        std::size_t length = 0;
        for (;;) {
            const auto end = bytes.find("\r\n\r\n");
            // Only the first blank line ends the head. A multipart body has blank lines of its own
            // after the part headers, and without the check for an empty head the next pass would
            // cut the body there.
            if (end != std::string::npos && request.head.empty()) {
                // Keeping two bytes past end leaves the CRLF of the last header in place, which
                // headerValue needs to find where that value stops. The erase then drops all four
                // bytes, so bytes holds body only.
                request.head = bytes.substr(0, end + 2);
                bytes.erase(0, end + 4);
                const auto at = request.head.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". Without that header length stays 0 and
                // the request counts as complete once its head is there.
                if (at != std::string::npos) length = std::stoul(request.head.substr(at + 16));
            }
            // If the head announces 10 bytes and 4 came along with it, the loop keeps receiving
            // until 10 are there. Testing before recv matters: a client waiting for its answer
            // sends nothing more, and another recv would block.
            if (!request.head.empty() && bytes.size() >= length) break;
            const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        request.body = bytes;
        // "Connection: close" matches the one request per connection served here, so the client
        // opens a new connection for its next request and the thread's second accept gets it.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;
        // MSG_NOSIGNAL turns a write to a connection the client has already closed into an error
        // return; otherwise SIGPIPE could end the whole test process.
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(connection);
        return request;
    }

    int listener = -1;
    bool bound = false;
    std::thread server;
    // Filled by the server thread alone and read by the test only after requests() has joined it.
    std::vector<Request> served;
};

std::string headerValue(const std::string& head, const std::string& name) {
    // The leading CRLF ties the match to the start of a line, so "Type" does not match inside
    // "Content-Type" and the request line is never taken for a header. The match is
    // case-sensitive, and a missing header gives an empty string.
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // The 4 covers the CRLF before the name and the ": " after it. For "Content-Type", 12
    // characters long, the value starts 16 characters after at.
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

// Both refusals must come from the constructor as std::invalid_argument. Any other exception type
// passes the catch and fails the test, as does a construction that succeeds and reaches FAIL().
TEST(DeviceGateClient, ConstructionRefusesTakenGatesAndOtherPlatforms) {
    try {
        DeviceGate gate(gateInfo("127.0.0.1", ZIP_RAIL_GATE_BOOTED));
        FAIL() << "a gate running a session was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "Device is already used by another application/process. Make sure to close all "
                     "applications/processes using the device before starting a new one.");
    }
    try {
        DeviceGate gate(gateInfo("127.0.0.1", ZIP_RAIL_GATE, ZIP_RAIL_MYRIAD_X));
        FAIL() << "a QRNC2 device was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Gate only supports QRNC3 and QRNC4 platforms");
    }
}

// A QRNC4 device opens through its gate (create, upload, start, link); close destroys the session.
TEST(DeviceGateStartup, Qrnc4OpensThroughItsGateAndCloseDestroysTheSession) {
    quietServices();
    auto emulated = gateDevice();
    auto& gate = *emulated->gate();
    {
        // Only the address is given, so the platform checked next has to be found out while
        // opening. The inner scope matters too: leaving it destroys the device, and the checks
        // after it look at the gate once the session is closed.
        tavk::Device device{DeviceInfo(emulated->address())};
        EXPECT_EQ(device.getDeviceInfo().platform, ZIP_RAIL_QRNC4);
        EXPECT_EQ(gate.sessionState(), "RUNNING");
        EXPECT_EQ(emulated->state(), ZIP_RAIL_GATE_BOOTED);
        const auto upload = gate.lastUpload();
        ASSERT_TRUE(upload.has_value());
        EXPECT_EQ(upload->field, "file");
        EXPECT_EQ(upload->filename, "tarvik-device-kb-fwp.tar.xz");
        EXPECT_EQ(upload->contentType, "application/octet-stream");
        EXPECT_EQ(upload->content.size(), tavk::Resources::getInstance().getDeviceQRNC4Fwp().size());
        const auto body = nlohmann::json::parse(gate.lastCreateBody());
        EXPECT_EQ(body.dump(), gate.lastCreateBody());  // compact, keys in ascending order
        EXPECT_EQ(body.at("name"), "tarvik_session");
        EXPECT_EQ(body.at("protected"), true);
        EXPECT_EQ(body.at("stop_qmmf_server"), true);
        // This and the library version are literals, so they have to be edited whenever the client
        // starts sending other versions.
        EXPECT_EQ(body.at("fwp_version"), "0.0.1+local.6ad68f9d56a6");
        EXPECT_EQ(body.at("library_version"), "3.12.1");
    }
    const std::vector<std::string> expected = {"POST /api/v1/sessions", "POST /api/v1/sessions/session-1/fwp",
                                               "POST /api/v1/sessions/session-1/start",
                                               "POST /api/v1/sessions/session-1/destroy"};
    // Checks that each request was made, not in which order or how often.
    for (const auto& r : expected) EXPECT_TRUE(requested(gate, r)) << r;
    EXPECT_EQ(gate.sessionState(), "STOPPED");  // destroyed and wound down before close returned
    EXPECT_EQ(emulated->state(), ZIP_RAIL_GATE);
}

TEST(DeviceGateStartup, GateThatCannotStartGivesTheJoinedReasons) {
    quietServices();
    GateFaults faults;
    faults.createStatus = 500;
    auto emulated = gateDevice(faults);
    try {
        tavk::Device device{DeviceInfo(emulated->address())};
        FAIL() << "the session opened";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // Only the start of the message is compared, up to the status. The outer sentence comes
        // from opening the device and the part in brackets is the gate client's own last error, so
        // a change to either wording breaks this test.
        EXPECT_NE(text.find("Device '" + emulated->address() +
                            "' is reachable, but its gate could not start the Tarvik firmware session (DeviceGate "
                            "createSession not successful - status: 500"),
                  std::string::npos)
            << text;
    }
}

// The upload as sent, read by a parser we did not write (Python's email package): one form
// field "file" with the file name and content type given for it and the package's exact bytes.
TEST(DeviceGateClient, UploadIsOneFormFieldAnIndependentParserReads) {
    ShortTimeouts shortTimeouts;
    const std::string address = "127.77." + std::to_string((getpid() >> 8) & 255) + "." +
                                std::to_string((getpid() & 255) | 1);
    RecordingGate recording(address);
    ASSERT_TRUE(recording.listening()) << address;
    DeviceGate gate(gateInfo(address));
    // One call makes both recorded requests, the create and the upload, because the first answer
    // reports the package as absent.
    EXPECT_TRUE(gate.createSession()) << gate.getLastError();
    const auto& requests = recording.requests();
    // Has to be an ASSERT: going on with fewer requests would index past the end of the vector.
    ASSERT_EQ(requests.size(), 2u);
    const auto& upload = requests[1];
    EXPECT_EQ(upload.head.substr(0, upload.head.find("\r\n")), "POST /api/v1/sessions/session-1/fwp HTTP/1.1");
    const std::string type = headerValue(upload.head, "Content-Type");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The
    // boundary itself is free to vary.
    EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    EXPECT_EQ(headerValue(upload.head, "Content-Length"), std::to_string(upload.body.size()));

    const auto package = tavk::Resources::getInstance().getDeviceQRNC4Fwp();
    tavk::SHA1 sha1;
    sha1.update(std::string(package.begin(), package.end()));
    tavk::test::TempDir dir;
    const std::string bodyFile = (dir / "body.bin").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(bodyFile, std::ios::binary) << upload.body;
    const std::string parsed = tavk::test::runPythonPeer(
        std::string(TAVK_TEST_SOURCE_DIR) + "/tests/peers/multipart_form.py", {type, bodyFile});
    std::istringstream lines(parsed);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << parsed;
    // With exceptions turned off, bad JSON gives a discarded value that is not an object. The next
    // check then fails and prints the peer's whole output.
    const auto part = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(part.is_object()) << parsed;
    EXPECT_EQ(part.value("name", ""), "file");
    EXPECT_EQ(part.value("filename", ""), "tarvik-device-kb-fwp.tar.xz");
    EXPECT_EQ(part.value("type", ""), "application/octet-stream");
    EXPECT_EQ(part.value("size", std::size_t{0}), package.size());
    EXPECT_EQ(part.value("sha1", ""), sha1.final());
    // The peer prints one line per form part, so a further line means the upload had more than
    // one.
    EXPECT_FALSE(std::getline(lines, line)) << "a second part: " << line;
}

// The gate's fault switches, one row each, through the public client.
TEST(DeviceGateClient, FaultTable) {
    ShortTimeouts shortTimeouts;
    {
        SCOPED_TRACE("201 is a failure, the body without its trailing newline");
        GateFaults f;
        f.createStatus = 201;
        auto emulated = gateDevice(f);
        DeviceGate gate(gateInfo(emulated->address()));
        EXPECT_FALSE(gate.createSession());
        EXPECT_EQ(gate.getLastError(),
                  "DeviceGate createSession not successful - status: 201, error: "
                  "{\"fwp_exists\":false,\"id\":\"session-1\"}");
        // The 201 body carried a valid id, yet the client must not adopt it: after a failed create
        // there is still no session.
        EXPECT_EQ(gate.getState(), State::NONE);
    }
    {
        SCOPED_TRACE("no reply");
        auto emulated = gateDevice({}, false);
        DeviceGate gate(gateInfo(emulated->address()));
        EXPECT_FALSE(gate.isOkay());
        EXPECT_FALSE(gate.createSession());
        EXPECT_EQ(gate.getLastError(), "DeviceGate createSession not successful - got no response");
        // An unreachable gate reports version 0.0.0 and does not throw, so callers can compare
        // versions without handling an error.
        EXPECT_EQ(gate.getVersion().toString(), "0.0.0");
        EXPECT_TRUE(gate.stopSession());  // nothing created: nothing to stop
    }
    {
        SCOPED_TRACE("not JSON: a clear failure, not a parser exception");
        GateFaults f;
        f.nonJson = true;
        auto emulated = gateDevice(f);
        DeviceGate gate(gateInfo(emulated->address()));
        EXPECT_FALSE(gate.createSession());
        EXPECT_EQ(gate.getLastError(), "DeviceGate createSession not successful - reply is not a JSON object");
        EXPECT_FALSE(gate.isOkay());
    }
    {
        SCOPED_TRACE("wrong types: a clear failure");
        GateFaults f;
        f.wrongTypes = true;
        auto emulated = gateDevice(f);
        DeviceGate gate(gateInfo(emulated->address()));
        EXPECT_FALSE(gate.createSession());
        EXPECT_NE(gate.getLastError().find("lacks a string \"id\""), std::string::npos) << gate.getLastError();
    }
    {
        SCOPED_TRACE("lower-case state, package already there");
        GateFaults f;
        f.lowerCaseState = true;
        f.fwpExists = true;
        auto emulated = gateDevice(f);
        DeviceGate gate(gateInfo(emulated->address()));
        ASSERT_TRUE(gate.createSession());
        // With the package already present createSession must leave out the upload, and starting
        // still works.
        EXPECT_FALSE(requested(*emulated->gate(), "POST /api/v1/sessions/session-1/fwp"));
        ASSERT_TRUE(gate.startSession());
        // The start itself succeeded; only the spelling of the reported state differs. State names
        // are matched by exact case, and an unknown one becomes ERROR.
        EXPECT_EQ(gate.getState(), State::ERROR);
        gate.waitForSessionEnd();  // returns at once on ERROR
    }
    {
        SCOPED_TRACE("gate 0.0.13 offers no crash dumps");
        GateFaults f;
        f.gateVersion = "0.0.13";
        f.fwpExists = true;
        auto emulated = gateDevice(f);
        DeviceGate gate(gateInfo(emulated->address()));
        ASSERT_TRUE(gate.createSession());
        emulated->gate()->crash();
        EXPECT_FALSE(gate.getCrashDump().has_value());
        // The client decides by the gate's version and does not even ask, so the empty result
        // comes without a request for the dump.
        EXPECT_FALSE(requested(*emulated->gate(), "GET /api/v1/sessions/session-1/core_dump"));
    }
    {
        SCOPED_TRACE("crash dump with and without X-Filename");
        GateFaults f;
        f.fwpExists = true;
        auto emulated = gateDevice(f);
        DeviceGate gate(gateInfo(emulated->address()));
        ASSERT_TRUE(gate.createSession());
        ASSERT_TRUE(gate.startSession());
        emulated->gate()->crash(10000);
        EXPECT_EQ(gate.getState(), State::CRASHED);
        gate.waitForSessionEnd();
        auto dump = gate.getCrashDump();
        ASSERT_TRUE(dump.has_value());
        EXPECT_EQ(dump->filename, "core-session-1.tar.gz");
        ASSERT_EQ(dump->data.size(), 10000u);
        // The emulated dump follows a pattern, byte i being (i * 31 + 7) mod 256. For the last
        // byte that is 309976 mod 256 = 216, so a cut or shifted download shows here.
        EXPECT_EQ(dump->data[9999], static_cast<uint8_t>(9999 * 31 + 7));
        f.fileWithoutName = true;
        // Changes the running gate in place. The same crash is then fetched a second time, now
        // without a file name, which must give an empty name and not a failure.
        emulated->gate()->setFaults(f);
        dump = gate.getCrashDump();
        ASSERT_TRUE(dump.has_value());
        EXPECT_EQ(dump->filename, "");
    }
    {
        SCOPED_TRACE("slow gate: bounded by the exchange time-out");
        GateFaults f;
        f.delayMs = 3000;
        auto emulated = gateDevice(f);
        DeviceGate gate(gateInfo(emulated->address()));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(gate.isOkay());
        // The gate answers after 3000 ms, so finishing below 2900 ms proves the client gave up by
        // itself. Connect, write and read limits of 500 ms each add up to 1500 ms, which leaves
        // room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    }
    {
        SCOPED_TRACE("never accepting");
        auto emulated = gateDevice({}, false);
        // The device was built without its own HTTP server, so this one can take the address.
        // Declared after emulated, it is destroyed first, while the gate it refers to still
        // exists.
        GateHttpServer silent(*emulated->gate(), emulated->address(), GateHttpServer::Mode::NeverAccept);
        DeviceGate gate(gateInfo(emulated->address()));
        EXPECT_FALSE(gate.isOkay());
        EXPECT_FALSE(gate.createSession());
        EXPECT_EQ(gate.getLastError(), "DeviceGate createSession not successful - got no response");
    }
}

// Ids go into URL paths: one that could leave its path or split the request is refused.
TEST(DeviceGateClient, UnsafeSessionIdsAreRefused) {
    for (const std::string id : {"../../api/v1/status", "abc\r\nX-Injected: 1", "a/b"}) {
        SCOPED_TRACE(id);
        GateFaults f;
        f.sessionId = id;
        auto emulated = gateDevice(f);
        DeviceGate gate(gateInfo(emulated->address()));
        EXPECT_FALSE(gate.createSession());
        // The refused id must not be kept, so the start fails as well without sending anything.
        // The package is reported absent here, so an accepted id would also have shown up as an
        // upload request.
        EXPECT_FALSE(gate.startSession());
        EXPECT_EQ(gate.getState(), State::NONE);
        EXPECT_EQ(emulated->gate()->requests().size(), 1u);  // the create, nothing built from the id
    }
}

// curl, a client we did not write, drives the emulated gate: paths and the multipart upload.
TEST(EmulatedGate, CurlCreatesUploadsAndStartsASession) {
    GateFaults faults;
    faults.windDownMs = 60000;  // the destroyed session stays visible for the last request
    auto emulated = gateDevice(faults);
    const std::string base = "http://" + emulated->address() + ":11492/api/v1";
    EXPECT_NE(run("curl -s " + base + "/version").find("\"version_gate\":\"0.0.14\""), std::string::npos);
    // Whole outputs can be compared although run merges in error output, because -s keeps curl's
    // progress and error text quiet. The newline is part of the gate's reply.
    EXPECT_EQ(run("curl -s " + base + "/status"), "{\"status\":true}\n");
    const std::string created =
        run("curl -s -X POST -H 'Content-Type: application/json' -d "
            "'{\"fwp_version\":\"1\",\"library_version\":\"3.12.1\",\"name\":\"tarvik_session\","
            "\"protected\":true,\"stop_qmmf_server\":true}' " +
            base + "/sessions");
    EXPECT_EQ(created, "{\"fwp_exists\":false,\"id\":\"session-1\"}\n");
    // Bodiless POSTs go with "-d ''" (Content-Length: 0), as the host's client sends them.
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -X POST -d '' " + base + "/sessions/session-1/start"), "409");
    tavk::test::TempDir dir;
    const std::string package = (dir / "pkg.bin").string();
    // 300000 filler bytes plus "end" make the 300003 expected below, so a body cut off at its tail
    // is noticed.
    std::ofstream(package, std::ios::binary) << std::string(300000, 'x') << "end";
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -F 'file=@" + package +
                  ";filename=tarvik-device-kb-fwp.tar.xz;type=application/octet-stream' " + base +
                  "/sessions/session-1/fwp"),
              "200");
    const auto upload = emulated->gate()->lastUpload();
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->filename, "tarvik-device-kb-fwp.tar.xz");
    EXPECT_EQ(upload->content.size(), 300003u);
    EXPECT_EQ(run("curl -s -X POST -d '' " + base + "/sessions/session-1/start"), "{}\n");
    EXPECT_EQ(run("curl -s " + base + "/sessions/session-1"), "{\"state\":\"RUNNING\"}\n");
    EXPECT_EQ(emulated->state(), ZIP_RAIL_GATE_BOOTED);
    EXPECT_EQ(run("curl -s -X POST -d '' " + base + "/sessions/session-1/destroy"), "{}\n");
    // The wind-down of 60000 ms is still running, so the session reads DESTROYED.
    EXPECT_EQ(run("curl -s " + base + "/sessions/session-1"), "{\"state\":\"DESTROYED\"}\n");
}
