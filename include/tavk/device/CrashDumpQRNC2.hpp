#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/ProcessorType.hpp"
#include "tavk/device/CrashDump.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// The crash dump of a QRNC2 device: the crash reports its firmware keeps and returns over
/// device calls ("getCrashDump"), stored as "crash_reports.json" in the dump's file.
class TAVK_API CrashDumpQRNC2 : public CrashDump {
public:
    struct CrashReport {
        struct ErrorSourceInfo {
            struct AssertContext {
                std::string fileName;
                std::string functionName;
                std::uint32_t line = 0;

                /// The JSON form, indented, for logs and messages.
                std::string str() const;
                TAVK_MEMBER_LIST(AssertContext, fileName, functionName, line)
            };
            struct TrapContext {
                std::uint32_t trapNumber = 0;
                std::uint32_t trapAddress = 0;
                std::string trapName;

                /// The JSON form, indented, for logs and messages.
                std::string str() const;
                TAVK_MEMBER_LIST(TrapContext, trapNumber, trapAddress, trapName)
            };

            /// Both contexts are always written, whichever describes the crash.
            AssertContext assertContext;
            TrapContext trapContext;
            std::uint32_t errorId = 0;

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(ErrorSourceInfo, assertContext, trapContext, errorId)
        };

        struct ThreadCallstack {
            struct CallstackContext {
                std::uint32_t callSite = 0;
                std::uint32_t calledTarget = 0;
                std::uint32_t framePointer = 0;
                std::string context;

                /// The JSON form, indented, for logs and messages.
                std::string str() const;
                TAVK_MEMBER_LIST(CallstackContext, callSite, calledTarget, framePointer, context)
            };

            std::uint32_t threadId = 0;
            std::string threadName;
            std::string threadStatus;
            std::uint32_t stackBottom = 0;
            std::uint32_t stackTop = 0;
            std::uint32_t stackPointer = 0;
            std::uint32_t instructionPointer = 0;
            std::vector<CallstackContext> callStack;

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(ThreadCallstack, threadId, threadName, threadStatus, stackBottom, stackTop, stackPointer,
                             instructionPointer, callStack)
        };

        ProcessorType processor = ProcessorType::LEON_CSS;
        std::string errorSource;
        std::uint32_t crashedThreadId = 0;
        ErrorSourceInfo errorSourceInfo;
        /// Every thread's call stack (the key is singular).
        std::vector<ThreadCallstack> threadCallstack;
        std::vector<std::string> prints;
        std::uint64_t uptimeNs = 0;
        std::uint64_t timerRaw = 0;
        std::uint64_t statusFlags = 0;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CrashReport, processor, errorSource, crashedThreadId, errorSourceInfo, threadCallstack, prints,
                         uptimeNs, timerRaw, statusFlags)
    };

    struct CrashReportCollection {
        std::vector<CrashReport> crashReports;
        std::string tarvikCommitHash;
        std::string deviceId;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CrashReportCollection, crashReports, tarvikCommitHash, deviceId)
    };

    CrashDumpQRNC2() = default;
    /// Loads the file at `path` (see fromTar).
    explicit CrashDumpQRNC2(const std::filesystem::path& path);

    Platform getPlatform() const override { return Platform::QRNC2; }
    std::string getCrashDumpVersion() const override { return "1.0.0"; }
    void toTar(const std::filesystem::path& path) const override;
    void fromTar(const std::filesystem::path& path) override;

    CrashReportCollection crashReportCollection;
};

}  // namespace tavk
