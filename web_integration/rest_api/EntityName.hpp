// The hierarchical name of a DDS entity or resource of the web integration service: at most five
// levels (configuration, application, participant, publisher or subscriber, writer or reader in
// the DDS system; library, profile or type in the library families) joined with "::". The full
// name writes each level as the participant factory's full names do (vesk/dds/full_name.hpp): a
// level's ':' and '\' carry a backslash, so that a name holding "::" (the registered type
// "bar::Tick") stays one level when the full name is split again.
#ifndef QEL_TAMSEL_ENTITY_NAME_HPP
#define QEL_TAMSEL_ENTITY_NAME_HPP

#include <cstddef>
#include <string>

#include "utils/Export.hpp"

namespace qel::tamsel {

enum EntityNameLevel : std::size_t {
    ENTITY_LEVEL_0 = 0,
    ENTITY_LEVEL_1 = 1,
    ENTITY_LEVEL_2 = 2,
    ENTITY_LEVEL_3 = 3,
    ENTITY_LEVEL_4 = 4
};

class TAMSEL_API EntityName {
public:
    static constexpr std::size_t MAX_LEVELS = 5;

    EntityName() = default;
    // Splits a full name at every "::" that is not escaped; the piece after the last separator is
    // added too (an empty text gives one empty name); pieces beyond the fifth are dropped.
    explicit EntityName(const std::string &full_name);

    // False, changing nothing, when five names are already set.
    bool add_name(const std::string &name);

    // The name at a level (empty when not set). Throws INVALID_INPUT " invalid entity level"
    // for a level above 4.
    const std::string &get_name(std::size_t level) const;
    // The names 0 to level joined with "::". Throws INVALID_INPUT " invalid entity level" when
    // fewer than level + 1 names are set.
    std::string to_entity_full_name(std::size_t level) const;
    // The full name behind the name at `level` and its "::", or null when no name follows it.
    const char *to_entity_relative_full_name(std::size_t level) const;

    const std::string &full_name() const { return full_name_; }
    std::size_t count() const { return count_; }

    bool operator==(const EntityName &other) const
    {
        return count_ == other.count_ && full_name_ == other.full_name_;
    }

private:
    std::string names_[MAX_LEVELS];
    std::size_t count_ = 0;
    std::string full_name_;
};

} // namespace qel::tamsel

#endif
