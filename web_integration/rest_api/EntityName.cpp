#include "rest_api/EntityName.hpp"

#include "utils/Exception.hpp"

namespace qel::tamsel {

namespace {
constexpr const char *INVALID_LEVEL = " invalid entity level";
constexpr const char *SEPARATOR = "::";
} // namespace

EntityName::EntityName(const std::string &full_name)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t end = full_name.find(SEPARATOR, start);
        if (end == std::string::npos) {
            add_name(full_name.substr(start));
            return;
        }
        add_name(full_name.substr(start, end - start));
        start = end + 2;
    }
}

bool EntityName::add_name(const std::string &name)
{
    if (count_ >= MAX_LEVELS) {
        return false;
    }
    names_[count_++] = name;
    if (!full_name_.empty()) {
        full_name_ += SEPARATOR;
    }
    full_name_ += name;
    return true;
}

const std::string &EntityName::get_name(std::size_t level) const
{
    if (level >= MAX_LEVELS) {
        throw Exception(INVALID_INPUT, INVALID_LEVEL, "get_name");
    }
    return names_[level];
}

std::string EntityName::to_entity_full_name(std::size_t level) const
{
    if (count_ <= level) {
        throw Exception(INVALID_INPUT, INVALID_LEVEL, "to_entity_full_name");
    }
    std::string result;
    for (std::size_t i = 0; i <= level; ++i) {
        if (!result.empty()) {
            result += SEPARATOR;
        }
        result += names_[i];
    }
    return result;
}

const char *EntityName::to_entity_relative_full_name(std::size_t level) const
{
    if (level + 1 >= count_) {
        return nullptr;
    }
    // The prefix up to `level` is written the same way as the full name itself, so its length
    // is where the rest begins (plus the separator, which follows a non-empty prefix only).
    std::size_t offset = to_entity_full_name(level).size();
    if (offset > 0) {
        offset += 2;
    }
    if (offset > full_name_.size()) {
        return nullptr;
    }
    return full_name_.c_str() + offset;
}

} // namespace qel::tamsel
