// spdlog's implementation, compiled into the library in sanitizer builds only (release builds
// link Debian's libspdlog). Compiled here, spdlog is instrumented like our own code, and its
// functions keep default visibility: one registry, one default logger, for the library, the
// programs linked to it and an application that also links libspdlog, whichever copy of a
// function the dynamic linker picks. The template instantiations are the ones libspdlog holds.
#ifndef SPDLOG_COMPILED_LIB
#error "spdlog implementation unit without SPDLOG_COMPILED_LIB"
#endif

#include <spdlog/async.h>
#include <spdlog/async_logger-inl.h>
#include <spdlog/cfg/helpers-inl.h>
#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/file_helper-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/details/thread_pool-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/basic_file_sink-inl.h>
#include <spdlog/sinks/rotating_file_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/sinks/stdout_color_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/spdlog-inl.h>

#include <mutex>

namespace spdlog {

template SPDLOG_API logger::logger(std::string name, sinks_init_list::iterator begin, sinks_init_list::iterator end);

namespace sinks {
template class SPDLOG_API base_sink<std::mutex>;
template class SPDLOG_API base_sink<details::null_mutex>;
template class SPDLOG_API basic_file_sink<std::mutex>;
template class SPDLOG_API basic_file_sink<details::null_mutex>;
template class SPDLOG_API rotating_file_sink<std::mutex>;
template class SPDLOG_API rotating_file_sink<details::null_mutex>;
template class SPDLOG_API stdout_sink_base<details::console_mutex>;
template class SPDLOG_API stdout_sink_base<details::console_nullmutex>;
template class SPDLOG_API stdout_sink<details::console_mutex>;
template class SPDLOG_API stdout_sink<details::console_nullmutex>;
template class SPDLOG_API stderr_sink<details::console_mutex>;
template class SPDLOG_API stderr_sink<details::console_nullmutex>;
template class SPDLOG_API ansicolor_sink<details::console_mutex>;
template class SPDLOG_API ansicolor_sink<details::console_nullmutex>;
template class SPDLOG_API ansicolor_stdout_sink<details::console_mutex>;
template class SPDLOG_API ansicolor_stdout_sink<details::console_nullmutex>;
template class SPDLOG_API ansicolor_stderr_sink<details::console_mutex>;
template class SPDLOG_API ansicolor_stderr_sink<details::console_nullmutex>;
}  // namespace sinks

// The console loggers' factories, synchronous and asynchronous.
#define TARVIK_SPDLOG_CONSOLE_FACTORIES(Factory)                                                          \
    template SPDLOG_API std::shared_ptr<logger> stdout_logger_mt<Factory>(const std::string&);            \
    template SPDLOG_API std::shared_ptr<logger> stdout_logger_st<Factory>(const std::string&);            \
    template SPDLOG_API std::shared_ptr<logger> stderr_logger_mt<Factory>(const std::string&);            \
    template SPDLOG_API std::shared_ptr<logger> stderr_logger_st<Factory>(const std::string&);            \
    template SPDLOG_API std::shared_ptr<logger> stdout_color_mt<Factory>(const std::string&, color_mode); \
    template SPDLOG_API std::shared_ptr<logger> stdout_color_st<Factory>(const std::string&, color_mode); \
    template SPDLOG_API std::shared_ptr<logger> stderr_color_mt<Factory>(const std::string&, color_mode); \
    template SPDLOG_API std::shared_ptr<logger> stderr_color_st<Factory>(const std::string&, color_mode);
TARVIK_SPDLOG_CONSOLE_FACTORIES(synchronous_factory)
TARVIK_SPDLOG_CONSOLE_FACTORIES(async_factory)
#undef TARVIK_SPDLOG_CONSOLE_FACTORIES

}  // namespace spdlog
