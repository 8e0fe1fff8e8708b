/*
 * Prints component versions as text and refuses stored data whose version is newer than the one
 * the component carries.
 */
#include "qel/rodidave/util/ComponentVersion.hpp"

#include "vesk/cpp2/core.hpp"

namespace qel::rodidave::util {

std::string ComponentVersion::to_string() const
{
    // Major 1 and minor 12 give "1.12", with no padding.
    return std::to_string(static_cast<unsigned>(major_)) + "." + std::to_string(static_cast<unsigned>(minor_));
}

VersionableComponent<ComponentVersion>::~VersionableComponent() = default;

void VersionableComponent<ComponentVersion>::verify_version(const ComponentVersion &stored) const
{
    // A stored version that is not newer passes silently.
    if (stored.is_newer_than(version_)) {
        throw dds::core::IllegalOperationError(
                "VersionableComponent: " + name_ + ": detected newer version. The current version of the " +
                "component in this tool (" + version_.to_string() + ") is unable to read the newer " + name_ +
                " version (" + stored.to_string() + ") found ");
    }
}

}  // namespace qel::rodidave::util
