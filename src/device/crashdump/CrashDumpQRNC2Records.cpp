/*
 * Expands TAVK_DEFINE_STR once for each QRNC2 crash-report record type listed; nested types come
 * before the type that encloses them, and the collection comes last.
 */
#include "serialization/MessageForms.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"

namespace tavk {

using Report = CrashDumpQRNC2::CrashReport;

TAVK_DEFINE_STR(Report::ErrorSourceInfo::AssertContext)
TAVK_DEFINE_STR(Report::ErrorSourceInfo::TrapContext)
TAVK_DEFINE_STR(Report::ErrorSourceInfo)
TAVK_DEFINE_STR(Report::ThreadCallstack::CallstackContext)
TAVK_DEFINE_STR(Report::ThreadCallstack)
TAVK_DEFINE_STR(Report)
TAVK_DEFINE_STR(CrashDumpQRNC2::CrashReportCollection)

}  // namespace tavk
