// Class views of the routing plug-in SDK's stream descriptions and property lists.
#ifndef QEL_ROUTING_STREAM_INFO_HPP
#define QEL_ROUTING_STREAM_INFO_HPP

#include <map>
#include <string>
#include <type_traits>

#include "basrel/records.h"

#define QEL_ROUTING_BINDING_API __attribute__((visibility("default")))

namespace qel::routing {

// The type part of a stream description (type name and type representation).
class QEL_ROUTING_BINDING_API TypeInfo : public QEL_RoutingServiceTypeInfo {
public:
    // Replaces the type name with a copy of the text; std::bad_alloc when it cannot be made.
    TypeInfo &type_name(const std::string &name);
    const char *type_name() const { return QEL_RoutingServiceTypeInfo::type_name; }
};

// A stream description with the layout of the SDK record, so that a pointer to one is a pointer
// to the other. It owns its stream and type names; the type representation is shared with
// whoever described the stream, and descriptions made here have no partition list.
class QEL_ROUTING_BINDING_API StreamInfo : public QEL_RoutingServiceStreamInfo {
public:
    StreamInfo(const std::string &stream_name, const std::string &type_name);
    StreamInfo(const StreamInfo &other);
    StreamInfo &operator=(const StreamInfo &other);
    ~StreamInfo();

    StreamInfo &stream_name(const std::string &name);
    const char *stream_name() const { return QEL_RoutingServiceStreamInfo::stream_name; }
    TypeInfo &type_info() { return static_cast<TypeInfo &>(QEL_RoutingServiceStreamInfo::type_info); }
    const TypeInfo &type_info() const
    {
        return static_cast<const TypeInfo &>(QEL_RoutingServiceStreamInfo::type_info);
    }

    QEL_RoutingServiceStreamInfo *native() { return this; }
    const QEL_RoutingServiceStreamInfo *native() const { return this; }
};

class QEL_ROUTING_BINDING_API StreamInfoAdapter {
public:
    // New copies of the names (a null name stays null), the other members by value (the type
    // representation pointer included); the destination's partition list is left empty. The
    // destination must hold no names of its own. std::bad_alloc when a copy cannot be made.
    static void copy(QEL_RoutingServiceStreamInfo &destination, const QEL_RoutingServiceStreamInfo &source);
    // Frees the type name and the stream name and sets them to null; nothing else is touched, so
    // a second call is harmless.
    static void finalize(QEL_RoutingServiceStreamInfo &info);
};

class QEL_ROUTING_BINDING_API PropertyAdapter {
public:
    // Releases the list's content, makes it an empty value-owning list and adds every entry of
    // the map in ascending order of the names. dds::core::Error "failed to add native property"
    // when an add fails (the entries added so far stay; the caller releases the list).
    static void add_properties_to_native(QEL_RoutingServiceProperties &native,
                                         const std::map<std::string, std::string> &properties);
    // map[name] = value for every entry in list order (a repeated name keeps the later value).
    static void add_properties_from_native(std::map<std::string, std::string> &properties,
                                           const QEL_RoutingServiceProperties &native);
};

static_assert(sizeof(TypeInfo) == sizeof(QEL_RoutingServiceTypeInfo) && std::is_standard_layout_v<TypeInfo>);
static_assert(sizeof(StreamInfo) == sizeof(QEL_RoutingServiceStreamInfo) && std::is_standard_layout_v<StreamInfo>);

}  // namespace qel::routing

#endif
