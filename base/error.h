#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace gravik {

// The operating system's message for an error number, as strerror gives it.
std::string systemErrorText(int errnum);
std::string systemErrorText(const std::error_code& ec);

// Failure branches are one line: assign the complete message, return false.
inline bool fail(std::string& error, std::string message)
{
    error = std::move(message);
    return false;
}

// "prefix: system text", the shape of every message that carries a system failure.
inline bool fail(std::string& error, std::string_view prefix, const std::error_code& ec)
{
    error.assign(prefix);
    error += ": ";
    error += systemErrorText(ec);
    return false;
}

} // namespace gravik
