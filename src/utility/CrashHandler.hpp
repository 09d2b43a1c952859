#pragma once

namespace tavk::detail {

/// Installs the stack-trace printer for fatal signals, replacing a previous one.
void installCrashHandler();
bool crashHandlerInstalled();

}  // namespace tavk::detail
