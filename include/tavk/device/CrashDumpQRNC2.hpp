#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <map>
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
    /// One crash report of one processor of the device.
    struct CrashReport {
        /// What raised the error: a failed assertion or a processor trap.
        struct ErrorSourceInfo {
            /// Where a failed assertion sits in the firmware's source.
            struct AssertContext {
                std::string fileName;      ///< source file
                std::string functionName;  ///< function
                std::uint32_t line = 0;    ///< line in the file

                /// The JSON form, indented, for logs and messages.
                std::string str() const;
                TAVK_MEMBER_LIST(AssertContext, fileName, functionName, line)
            };
            /// The processor trap that stopped the firmware.
            struct TrapContext {
                std::uint32_t trapNumber = 0;   ///< trap number
                std::uint32_t trapAddress = 0;  ///< address the trap occurred at
                std::string trapName;           ///< the trap's name

                /// The JSON form, indented, for logs and messages.
                std::string str() const;
                TAVK_MEMBER_LIST(TrapContext, trapNumber, trapAddress, trapName)
            };

            /// Both contexts are always written, whichever describes the crash.
            AssertContext assertContext;
            TrapContext trapContext;    ///< the trap, when a trap stopped the firmware
            std::uint32_t errorId = 0;  ///< the firmware's error id

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(ErrorSourceInfo, assertContext, trapContext, errorId)
        };

        /// The state and call stack of one firmware thread.
        struct ThreadCallstack {
            /// One frame of a call stack.
            struct CallstackContext {
                std::uint32_t callSite = 0;      ///< address of the call
                std::uint32_t calledTarget = 0;  ///< address of the called function
                std::uint32_t framePointer = 0;  ///< frame pointer of the frame
                std::string context;             ///< the firmware's description of the frame

                /// The JSON form, indented, for logs and messages.
                std::string str() const;
                TAVK_MEMBER_LIST(CallstackContext, callSite, calledTarget, framePointer, context)
            };

            std::uint32_t threadId = 0;               ///< thread id
            std::string threadName;                   ///< thread name
            std::string threadStatus;                 ///< thread state as the firmware names it
            std::uint32_t stackBottom = 0;            ///< lowest address of its stack
            std::uint32_t stackTop = 0;               ///< highest address of its stack
            std::uint32_t stackPointer = 0;           ///< its stack pointer at the crash
            std::uint32_t instructionPointer = 0;     ///< its instruction pointer at the crash
            std::vector<CallstackContext> callStack;  ///< its call stack

            /// The JSON form, indented, for logs and messages.
            std::string str() const;
            TAVK_MEMBER_LIST(ThreadCallstack, threadId, threadName, threadStatus, stackBottom, stackTop, stackPointer,
                             instructionPointer, callStack)
        };

        ProcessorType processor = ProcessorType::LEON_CSS;  ///< the processor the report is from
        std::string errorSource;                            ///< what raised the error, as the firmware names it
        std::uint32_t crashedThreadId = 0;                  ///< id of the thread that crashed
        ErrorSourceInfo errorSourceInfo;                    ///< the assertion or trap
        /// Every thread's call stack (the key is singular).
        std::vector<ThreadCallstack> threadCallstack;
        std::vector<std::string> prints;  ///< log lines the firmware kept with the report
        std::uint64_t uptimeNs = 0;       ///< device uptime at the crash, in nanoseconds
        std::uint64_t timerRaw = 0;       ///< the raw device timer at the crash
        std::uint64_t statusFlags = 0;    ///< the firmware's status flags

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CrashReport, processor, errorSource, crashedThreadId, errorSourceInfo, threadCallstack, prints,
                         uptimeNs, timerRaw, statusFlags)
    };

    /// Everything the device returns for one crash.
    struct CrashReportCollection {
        std::vector<CrashReport> crashReports;  ///< the reports; each names its processor
        std::string tarvikCommitHash;           ///< the commit hash the firmware reports
        std::string deviceId;                   ///< id of the device, as the firmware gives it

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(CrashReportCollection, crashReports, tarvikCommitHash, deviceId)
    };

    CrashDumpQRNC2() = default;
    /// Loads the file at `path` (see fromTar).
    explicit CrashDumpQRNC2(const std::filesystem::path& path);

    /// Always Platform::QRNC2.
    Platform getPlatform() const override { return Platform::QRNC2; }
    /// The layout version of this dump kind: "1.0.0".
    std::string getCrashDumpVersion() const override { return "1.0.0"; }
    void toTar(const std::filesystem::path& path) const override;
    void fromTar(const std::filesystem::path& path) override;

    /// The device's reports (empty collection: the device held none).
    CrashReportCollection crashReportCollection;

private:
    friend class CrashDump;
    // fromTar's steps on entries already read: CrashDump::load reads the file once for both.
    void fromEntries(std::map<std::string, std::vector<std::uint8_t>>&& entries);
};

}  // namespace tavk
