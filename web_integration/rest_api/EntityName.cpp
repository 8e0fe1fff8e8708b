#include "rest_api/EntityName.hpp"

#include "utils/Exception.hpp"
#include "vesk/dds/full_name.hpp"

namespace qel::tamsel {

namespace {
constexpr const char *INVALID_LEVEL = " invalid entity level";
} // namespace

EntityName::EntityName(const std::string &full_name)
{
    for (const std::string &level : vesk::dds::split_full_name(full_name.c_str())) {
        add_name(level);
    }
}

bool EntityName::add_name(const std::string &name)
{
    if (count_ >= MAX_LEVELS) {
        return false;
    }
    names_[count_++] = name;
    // No separator behind an empty first name.
    vesk::dds::append_full_name_level(full_name_, name.c_str());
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
        vesk::dds::append_full_name_level(result, names_[i].c_str());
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
