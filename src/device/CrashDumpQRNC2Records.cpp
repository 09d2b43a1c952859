#include "pipeline/datatype/MessageForms.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"

namespace tavk {

using Report = CrashDumpQRNC2::CrashReport;

std::string Report::ErrorSourceInfo::AssertContext::str() const {
    return detail::displayText(*this);
}
std::string Report::ErrorSourceInfo::TrapContext::str() const {
    return detail::displayText(*this);
}
std::string Report::ErrorSourceInfo::str() const {
    return detail::displayText(*this);
}
std::string Report::ThreadCallstack::CallstackContext::str() const {
    return detail::displayText(*this);
}
std::string Report::ThreadCallstack::str() const {
    return detail::displayText(*this);
}
std::string Report::str() const {
    return detail::displayText(*this);
}
std::string CrashDumpQRNC2::CrashReportCollection::str() const {
    return detail::displayText(*this);
}

}  // namespace tavk
