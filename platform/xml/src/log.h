// Log lines of libqelxml2: every failure writes one line with file, line and function.
#pragma once

#include <cstdarg>

namespace qelxml {

enum class LogLevel { error = 3, warning = 7, info = 15, debug = 63 };

void log_message(LogLevel level, const char *file, int line, const char *function, const char *format,
                 ...) __attribute__((format(printf, 5, 6)));

} // namespace qelxml

#define QELXML_LOG_ERROR(...) ::qelxml::log_message(::qelxml::LogLevel::error, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define QELXML_LOG_WARN(...) ::qelxml::log_message(::qelxml::LogLevel::warning, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define QELXML_LOG_DEBUG(...) ::qelxml::log_message(::qelxml::LogLevel::debug, __FILE__, __LINE__, __func__, __VA_ARGS__)
