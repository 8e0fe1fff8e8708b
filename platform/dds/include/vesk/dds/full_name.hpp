// Full names of the participant factory's XML tree: the names of nested elements joined with "::"
// ("app::p::pub::w"). A name may itself hold "::" (a type declared in an IDL module is registered
// as "bar::Tick"): in a full name a backslash takes the character after it as part of the name,
// and a level's name is written with a backslash before each ':' and '\'. The full name of the
// register_type "bar::Tick" of participant "app::p" is thus "app::p::bar\:\:Tick", which splits
// back into the three levels app, p and bar::Tick. A name without ':' or '\' is written as it is.
#ifndef VESK_DDS_FULL_NAME_HPP
#define VESK_DDS_FULL_NAME_HPP

#include <cstring>
#include <string>
#include <vector>

namespace vesk::dds {

// Appends one level to a full name: "::" when the full name is not empty, then the name written
// as above.
inline void append_full_name_level(std::string &full_name, const char *name)
{
    if (!full_name.empty()) {
        full_name += "::";
    }
    for (const char *p = name != nullptr ? name : ""; *p != '\0'; ++p) {
        if (*p == ':' || *p == '\\') {
            full_name += '\\';
        }
        full_name += *p;
    }
}

inline std::string full_name_level(const char *name)
{
    std::string text;
    append_full_name_level(text, name);
    return text;
}

// The levels of a full name, their names as given (an empty text gives one empty level). A
// leading "::" (the root) is skipped; a backslash at the very end stands for itself.
inline std::vector<std::string> split_full_name(const char *full_name)
{
    std::vector<std::string> levels(1);
    const char *p = full_name != nullptr ? full_name : "";
    if (std::strncmp(p, "::", 2) == 0) {
        p += 2;
    }
    for (; *p != '\0'; ++p) {
        if (*p == '\\' && p[1] != '\0') {
            levels.back() += *++p;
        } else if (p[0] == ':' && p[1] == ':') {
            levels.emplace_back();
            ++p;
        } else {
            levels.back() += *p;
        }
    }
    return levels;
}

// Where the first level of a full name ends: the position of its "::", or npos for a single level.
inline std::size_t find_full_name_separator(const char *full_name)
{
    for (const char *p = full_name; *p != '\0'; ++p) {
        if (*p == '\\' && p[1] != '\0') {
            ++p;
        } else if (p[0] == ':' && p[1] == ':') {
            return static_cast<std::size_t>(p - full_name);
        }
    }
    return std::string::npos;
}

} // namespace vesk::dds

#endif
