/*
 * Fills, copies and releases the C records that describe a stream, and converts property maps to
 * and from their C form. StreamInfo and TypeInfo build on the C structs, whose names are allocated
 * by copy_text and released with free. StreamInfo's constructors zero the record before filling
 * it, and StreamInfoAdapter::finalize releases the names on failure and on destruction.
 * PropertyAdapter works independently of these.
 */
#include "qel/routing/StreamInfo.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vesk/cpp2/core.hpp"

namespace qel::routing {

namespace {
// Names of stream descriptions live in the C allocator, as the SDK frees them.
char *copy_text(const char *text)
{
    if (text == nullptr) {
        return nullptr;
    }
    char *copy = strdup(text);
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    return copy;
}
}  // namespace

TypeInfo &TypeInfo::type_name(const std::string &name)
{
    // Copied before the free, so a failed allocation leaves the old name in place. The field needs
    // its qualified name because this setter hides it.
    char *copy = copy_text(name.c_str());
    free(QEL_RoutingServiceTypeInfo::type_name);
    QEL_RoutingServiceTypeInfo::type_name = copy;
    return *this;
}

StreamInfo::StreamInfo(const std::string &stream_name, const std::string &type_name)
{
    // Zeroing lets finalize run after a failure at either copy. The catch is needed because a
    // constructor that throws gets no destructor call.
    memset(static_cast<QEL_RoutingServiceStreamInfo *>(this), 0, sizeof(QEL_RoutingServiceStreamInfo));
    try {
        QEL_RoutingServiceStreamInfo::stream_name = copy_text(stream_name.c_str());
        QEL_RoutingServiceStreamInfo::type_info.type_name = copy_text(type_name.c_str());
    } catch (...) {
        StreamInfoAdapter::finalize(*this);
        throw;
    }
}

StreamInfo::StreamInfo(const StreamInfo &other)
{
    memset(static_cast<QEL_RoutingServiceStreamInfo *>(this), 0, sizeof(QEL_RoutingServiceStreamInfo));
    StreamInfoAdapter::copy(*this, other);
}

StreamInfo &StreamInfo::operator=(const StreamInfo &other)
{
    if (this != &other) {
        // If copying throws, this object is still unchanged; after the swap the temporary frees
        // the old names.
        StreamInfo copy(other);
        std::swap(*static_cast<QEL_RoutingServiceStreamInfo *>(this), *static_cast<QEL_RoutingServiceStreamInfo *>(&copy));
    }
    return *this;
}

StreamInfo::~StreamInfo() { StreamInfoAdapter::finalize(*this); }

StreamInfo &StreamInfo::stream_name(const std::string &name)
{
    char *copy = copy_text(name.c_str());
    free(QEL_RoutingServiceStreamInfo::stream_name);
    QEL_RoutingServiceStreamInfo::stream_name = copy;
    return *this;
}

// Overwrites the destination's pointers without freeing them, so it must not own any names yet.
// Both names are duplicated before the first write, so a failure leaves the destination untouched.
void StreamInfoAdapter::copy(QEL_RoutingServiceStreamInfo &destination, const QEL_RoutingServiceStreamInfo &source)
{
    char *stream_name = copy_text(source.stream_name);
    char *type_name = nullptr;
    try {
        type_name = copy_text(source.type_info.type_name);
    } catch (...) {
        free(stream_name);
        throw;
    }
    destination.stream_name = stream_name;
    destination.type_info.type_name = type_name;
    destination.type_info.type_info_flag = source.type_info.type_info_flag;
    destination.type_info.type_representation_kind = source.type_info.type_representation_kind;
    // Assigned as it is, without a deep copy; finalize does not release it.
    destination.type_info.type_representation = source.type_info.type_representation;
    destination.partition = QEL_RoutingServiceStringSeq{nullptr, 0, 0};
    destination.disposed = source.disposed;
}

void StreamInfoAdapter::finalize(QEL_RoutingServiceStreamInfo &info)
{
    if (info.type_info.type_name != nullptr) {
        free(info.type_info.type_name);
        info.type_info.type_name = nullptr;
    }
    if (info.stream_name != nullptr) {
        free(info.stream_name);
        info.stream_name = nullptr;
    }
}

void PropertyAdapter::add_properties_to_native(QEL_RoutingServiceProperties &native,
                                               const std::map<std::string, std::string> &properties)
{
    // Old entries go first, so the result holds just the map's pairs, despite the method's name.
    // The record must already be in a state finalize accepts.
    QEL_RoutingServiceProperties_finalize(&native);
    native.properties = nullptr;
    native.count = 0;
    native.owns_values = DDS_BOOLEAN_TRUE;
    for (const auto &[name, value] : properties) {
        if (!QEL_RoutingServiceProperties_add(&native, name.c_str(), value.c_str())) {
            throw dds::core::Error("failed to add native property");
        }
    }
}

void PropertyAdapter::add_properties_from_native(std::map<std::string, std::string> &properties,
                                                 const QEL_RoutingServiceProperties &native)
{
    for (DDS_Long i = 0; i < native.count; ++i) {
        const QEL_RoutingServiceNameValue &entry = native.properties[i];
        if (entry.name != nullptr) {
            // A null value becomes an empty string. Names already in the map are overwritten, so
            // of two entries with one name the later wins.
            properties[entry.name] = entry.value != nullptr ? entry.value : "";
        }
    }
}

}  // namespace qel::routing
