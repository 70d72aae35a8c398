#pragma once

#include <string_view>

namespace tambrel::base {

enum class LogLevel { Debug, Info, Warning, Error };

// The native side's one line sink. The host installs a callback; until then lines are dropped
// (never written to stderr). Lines read "[tag] message". Callers never pass secret material.
//
// Thread-safety: log() may be called from any thread; set_log_callback() swaps atomically.
using LogCallback = void (*)(int level, const char* line, void* context);

void set_log_callback(LogCallback callback, void* context);
void log(LogLevel level, std::string_view tag, std::string_view message);

}  // namespace tambrel::base
