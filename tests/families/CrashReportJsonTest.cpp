// JSON form of QRNC2 crash reports: keys, nesting, strict reading.
#include <gtest/gtest.h>

#include "families/FamilyTestUtil.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"

using namespace familytest;
using nlohmann::json;
using Collection = tavk::CrashDumpQRNC2::CrashReportCollection;
using Report = tavk::CrashDumpQRNC2::CrashReport;

namespace {
Collection sample() {
    Collection collection;
    collection.tarvikCommitHash = "abc123";
    collection.deviceId = "1844301";
    Report report;
    report.processor = tavk::ProcessorType::LEON_MSS;
    report.errorSource = "trap";
    report.errorSourceInfo.trapContext.trapName = "data abort";
    report.prints = {"line 1", "line 2"};
    // The wide counters are chosen to expose narrowing. Cut to 32 bits, uptimeNs would become 5
    // and statusFlags 0; timerRaw is the largest 64-bit value, which a signed integer or a double
    // cannot hold exactly.
    report.uptimeNs = 0x1'0000'0005ULL;
    report.timerRaw = 0xFFFF'FFFF'FFFF'FFFFULL;
    report.statusFlags = 1ULL << 40;
    Report::ThreadCallstack thread;
    thread.threadName = "main";
    thread.callStack.push_back({1, 2, 3, "ctx"});
    // The second thread is left at its defaults, to show how an empty call stack is written.
    report.threadCallstack = {thread, Report::ThreadCallstack{}};
    collection.crashReports.push_back(report);
    return collection;
}
}  // namespace

TEST(CrashReportJson, KeysAndRoundTrip) {
    // A collection without reports still writes all three keys, with an empty array rather than
    // null. The strict reader depends on that, since it refuses missing keys.
    EXPECT_EQ(json(Collection{}), json::parse(R"({"crashReports": [], "tarvikCommitHash": "", "deviceId": ""})"));

    const json j = sample();
    const auto& report = j["crashReports"][0];
    EXPECT_EQ(keysOf(report),
              (std::vector<std::string>{"crashedThreadId", "errorSource", "errorSourceInfo", "prints", "processor",
                                        "statusFlags", "threadCallstack", "timerRaw", "uptimeNs"}));
    // Enums are written as their number, so LEON_MSS must keep the value 1 for stored reports to
    // stay readable.
    EXPECT_EQ(report["processor"], 1);
    EXPECT_EQ(keysOf(report["errorSourceInfo"]), (std::vector<std::string>{"assertContext", "errorId", "trapContext"}));
    EXPECT_EQ(keysOf(report["errorSourceInfo"]["assertContext"]),
              (std::vector<std::string>{"fileName", "functionName", "line"}));
    EXPECT_EQ(keysOf(report["errorSourceInfo"]["trapContext"]),
              (std::vector<std::string>{"trapAddress", "trapName", "trapNumber"}));
    EXPECT_EQ(keysOf(report["threadCallstack"][0]),
              (std::vector<std::string>{"callStack", "instructionPointer", "stackBottom", "stackPointer", "stackTop",
                                        "threadId", "threadName", "threadStatus"}));
    EXPECT_EQ(report["threadCallstack"][1]["callStack"], json::array());
    EXPECT_EQ(keysOf(report["threadCallstack"][0]["callStack"][0]),
              (std::vector<std::string>{"callSite", "calledTarget", "context", "framePointer"}));

    // Through MessagePack, as the device answers, and back.
    const auto back = json::from_msgpack(json::to_msgpack(j)).get<Collection>();
    // This must be an ASSERT: the lines below index element 0, which would be undefined on an
    // empty vector.
    ASSERT_EQ(back.crashReports.size(), 1u);
    EXPECT_EQ(back.crashReports[0].timerRaw, 0xFFFF'FFFF'FFFF'FFFFULL);
    EXPECT_EQ(back.crashReports[0].uptimeNs, 0x1'0000'0005ULL);
    EXPECT_EQ(back.crashReports[0].processor, tavk::ProcessorType::LEON_MSS);
    EXPECT_EQ(back.crashReports[0].threadCallstack[0].callStack[0].context, "ctx");
    // Comparing the complete JSON again covers the fields not checked one by one above, such as
    // statusFlags, prints and the second thread.
    EXPECT_EQ(json(back), j);
}

TEST(CrashReportJson, StrictReader) {
    json wrongCase = sample();
    // This is a reference into wrongCase, so the edits below change the document that is then
    // read.
    auto& thread = wrongCase["crashReports"][0]["threadCallstack"][0];
    // The data stays present under a key that differs in one letter's case. The reader must report
    // the exact name as missing instead of matching loosely.
    thread["callstack"] = thread["callStack"];
    thread.erase("callStack");
    EXPECT_NE(errorOf([&] { wrongCase.get<Collection>(); }).find("key 'callStack' not found"), std::string::npos);

    json noAssert = sample();
    // The assert context is required even though this sample describes a trap; a report cannot
    // leave out the part that does not apply.
    noAssert["crashReports"][0]["errorSourceInfo"].erase("assertContext");
    EXPECT_NE(errorOf([&] { noAssert.get<Collection>(); }).find("key 'assertContext' not found"), std::string::npos);

    json notArray = sample();
    notArray["crashReports"] = json::object();
    EXPECT_NE(errorOf([&] { notArray.get<Collection>(); }).find("type must be array, but is object"),
              std::string::npos);

    const auto text = sample().str();
    // The leading newline ties each match to the start of a line, so an indented or embedded
    // occurrence of the name does not count.
    const auto reports = text.find("\ncrashReports:");
    const auto device = text.find("\ndeviceId: 1844301");
    const auto hash = text.find("\ntarvikCommitHash: abc123");
    // The three positions must be proven valid before they are ordered. npos is the largest
    // size_t, so a missing hash line would otherwise satisfy device < hash.
    ASSERT_NE(reports, std::string::npos) << text;
    ASSERT_NE(device, std::string::npos) << text;
    ASSERT_NE(hash, std::string::npos) << text;
    EXPECT_LT(reports, device);
    EXPECT_LT(device, hash);
}
