/*
 * Gives the native resource identifier C++ value semantics and splits entity names at "::". An
 * identifier is an ordered list of kind and name pairs, grown by add and read back through at.
 * Native failures while building it become ServiceException, whereas a missing element is answered
 * with the shared nil resource, whose kind and name are empty strings.
 */
#include "qel/rodidave/ResourceIdentifier.hpp"

#include <cstring>

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log.h"

namespace qel::rodidave {

const RelativeResource &RelativeResource::nil()
{
    static const RelativeResource nil_resource;
    return nil_resource;
}

std::string RelativeResource::kind() const
{
    // No native info and a null text both end as "", so callers need no null check.
    const char *k = info_ != nullptr ? RODIDAVERelativeResourceInfo_get_kind(info_) : nullptr;
    return k != nullptr ? k : "";
}

std::string RelativeResource::name() const
{
    const char *n = info_ != nullptr ? RODIDAVERelativeResourceInfo_get_name(info_) : nullptr;
    return n != nullptr ? n : "";
}

ResourceIdentifier::ResourceIdentifier()
{
    if (!RODIDAVEResourceIdentifier_initialize(&native_, nullptr)) {
        throw ServiceException("ResourceIdentifier", QEL_LOG_INIT_FAILURE_s, "native resource identifier");
    }
}

ResourceIdentifier::ResourceIdentifier(const std::string &text) : ResourceIdentifier()
{
    if (!RODIDAVEResourceIdentifier_parse_formatted_identifier(&native_, text.c_str(), nullptr)) {
        RODIDAVEResourceIdentifier_finalize(&native_);
        throw ServiceException("ResourceIdentifier", QEL_LOG_PARSER_FAILURE_ss, "resource identifier", text);
    }
}

ResourceIdentifier::ResourceIdentifier(const ResourceIdentifier &other) : ResourceIdentifier()
{
    try {
        for (int32_t i = 0; i < other.size(); ++i) {
            // The pairs are added one by one to a native identifier of its own, so the two objects
            // share no native storage.
            const RelativeResource r = other.at(i);
            add(r.kind(), r.name());
        }
    } catch (...) {
        RODIDAVEResourceIdentifier_finalize(&native_);
        throw;
    }
}

ResourceIdentifier &ResourceIdentifier::operator=(const ResourceIdentifier &other)
{
    if (this != &other) {
        // The copy is made before anything changes, so a throw leaves this object as it was. After
        // the swap, the temporary's destructor releases the old native data.
        ResourceIdentifier copy(other);
        std::swap(native_, copy.native_);
    }
    return *this;
}

ResourceIdentifier::~ResourceIdentifier() { RODIDAVEResourceIdentifier_finalize(&native_); }

ResourceIdentifier &ResourceIdentifier::add(const std::string &kind, const std::string &name)
{
    if (!RODIDAVEResourceIdentifier_add_relative_resource(&native_, kind.c_str(), name.c_str())) {
        throw ServiceException("add", QEL_LOG_ADD_FAILURE_s, "relative resource");
    }
    return *this;
}

int32_t ResourceIdentifier::size() const { return RODIDAVEResourceIdentifier_get_relative_resource_count(&native_); }

RelativeResource ResourceIdentifier::at(int32_t index) const
{
    const RODIDAVERelativeResourceInfo *info = RODIDAVEResourceIdentifier_get_relative_resource(&native_, index);
    return info != nullptr ? RelativeResource(info) : RelativeResource::nil();
}

// Element 0 is not asked for when the list is empty.
RelativeResource ResourceIdentifier::begin() const { return size() > 0 ? at(0) : RelativeResource::nil(); }

std::string ResourceIdentifier::to_string() const
{
    const char *text = RODIDAVEResourceIdentifier_to_string(&native_);
    return text != nullptr ? text : "";
}

namespace {
// The middleware's DDS log module.
constexpr DDS_UnsignedLong DDS_MODULE_ID = 0x1B0000;
}

// Moves to the next segment, which runs from start_ up to position_. For "A::B" the calls yield
// "A", then "B", then false. An empty name still yields one empty segment, because the end test
// waits for started_.
bool EntityFullNameIterator::next()
{
    const std::string &name = *name_;
    if (started_ && position_ >= name.size()) {
        return false;
    }
    if (name.compare(position_, 2, "::") == 0) {
        position_ += 2;
    }
    started_ = true;
    start_ = position_;
    while (position_ < name.size() && name.compare(position_, 2, "::") != 0) {
        if (name[position_] == '"') {
            const std::size_t closing = name.find('"', position_ + 1);
            if (closing != std::string::npos) {
                // Jumps past a quoted stretch, so that "::" inside it does not split: the name
                // "a::b"::c, quotes included, has two segments, and the first keeps its quotes.
                position_ = closing + 1;
                continue;
            }
            if ((VESK_Config_Logger_get_verbosity(VESK_Config_Logger_get_instance()) & QEL_LOG_BIT_WARN) != 0) {
                QELLogMessage_printWithParams(-1, QEL_LOG_BIT_WARN, DDS_MODULE_ID, __FILE__, __LINE__, "next",
                                              &QEL_LOG_ANY_s,
                                              "detected unbalanced escaped name. Missing closing '\"'?");
            }
        }
        // A quote without a partner ends up here too and counts as an ordinary character, so a
        // later "::" still splits.
        ++position_;
    }
    return true;
}

}  // namespace qel::rodidave
