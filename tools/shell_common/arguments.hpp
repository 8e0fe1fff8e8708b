// Command-line helpers of the administration shells: whole numbers in a range, names joined for a
// message, and the usage error (the message, then the usage text, on standard error; exit status 2).
#ifndef TOOLS_SHELL_COMMON_ARGUMENTS_HPP
#define TOOLS_SHELL_COMMON_ARGUMENTS_HPP

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

// A decimal number from min to max taking the whole text.
template <typename Int>
bool parse_integer(const char *text, long long min, long long max, Int *out)
{
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = static_cast<Int>(value);
    return true;
}

// The names joined for a message: "A, B or C".
inline std::string one_of(const char *const *names, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "" : i + 1 == count ? " or " : ", ";
        text += names[i];
    }
    return text;
}

inline int usage_error(const char *program, const char *usage_text, const std::string &message)
{
    if (!message.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    }
    std::fputs(usage_text, stderr);
    return 2;
}

}  // namespace shell

#endif
