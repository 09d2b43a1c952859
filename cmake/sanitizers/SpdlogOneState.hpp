// Included first in every C++ unit of a sanitizer build, where spdlog and fmt are compiled from
// their headers into each shared object. The library hides what it does not export, so each
// object would keep its own registry (default logger, logger names, level) and console lock:
// a program's sink on the default logger would not see the library's lines, as it does with the
// one shared spdlog of other builds. Declared visible, those function-local statics are one per
// process again.
#pragma GCC visibility push(default)
#include <spdlog/async.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/spdlog.h>
#pragma GCC visibility pop
