// Versions of stored components and the check that refuses data written by a newer tool.
#ifndef QEL_RODIDAVE_UTIL_COMPONENT_VERSION_HPP
#define QEL_RODIDAVE_UTIL_COMPONENT_VERSION_HPP

#include <cstdint>
#include <string>

#include "qel/rodidave/export.hpp"

namespace qel::rodidave::util {

class QEL_RODIDAVE_API ComponentVersion {
public:
    constexpr ComponentVersion() = default;
    constexpr ComponentVersion(uint8_t major, uint8_t minor) : major_(major), minor_(minor) {}

    constexpr uint8_t major_version() const { return major_; }
    constexpr uint8_t minor_version() const { return minor_; }

    // "major.minor" in decimal, e.g. "1.0".
    std::string to_string() const;
    operator std::string() const { return to_string(); }

    // Newer: a greater major, or an equal major and a greater minor.
    constexpr bool is_newer_than(const ComponentVersion &other) const
    {
        return major_ > other.major_ || (major_ == other.major_ && minor_ > other.minor_);
    }
    friend constexpr bool operator==(const ComponentVersion &a, const ComponentVersion &b)
    {
        return a.major_ == b.major_ && a.minor_ == b.minor_;
    }

private:
    uint8_t major_ = 0;
    uint8_t minor_ = 0;
};

// A stored component with a name and the version this tool writes and reads.
template <typename Version>
class VersionableComponent;

template <>
class QEL_RODIDAVE_API VersionableComponent<ComponentVersion> {
public:
    VersionableComponent(std::string name, ComponentVersion version)
        : name_(std::move(name)), version_(version)
    {
    }
    virtual ~VersionableComponent();

    const std::string &name() const { return name_; }
    const ComponentVersion &version() const { return version_; }

    // Returns for a stored version equal to or older than this component's; throws
    // dds::core::IllegalOperationError for a newer one, which this tool cannot read.
    void verify_version(const ComponentVersion &stored) const;

private:
    std::string name_;
    ComponentVersion version_;
};

}  // namespace qel::rodidave::util

#endif
