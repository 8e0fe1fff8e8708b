// Adapter plug-ins written as classes, and the function tables that present them to the routing
// engine. A plug-in derives from AdapterPlugin and its objects from Connection, Session,
// StreamReader and StreamWriter; make_adapter_plugin_table wraps it in the engine's adapter
// table. Every table entry catches what the class code throws and reports it in the engine's
// environment record, so no exception crosses into the engine.
#ifndef QEL_ROUTING_ADAPTER_ADAPTER_PLUGIN_HPP
#define QEL_ROUTING_ADAPTER_ADAPTER_PLUGIN_HPP

#include <map>
#include <string>
#include <vector>

#include "basrel/plugin.h"
#include "qel/routing/StreamInfo.hpp"
#include "vesk/cpp2/config.hpp"
#include "vesk/cpp2/topic.hpp"

namespace qel::routing {

using PropertySet = std::map<std::string, std::string>;

// Root of every object the engine can update with new properties.
class QEL_ROUTING_BINDING_API UpdatableEntity {
public:
    virtual void update(const PropertySet &properties);
    virtual ~UpdatableEntity();
};

namespace adapter {

class Connection;
class Session;
class StreamReader;
class StreamWriter;
class DiscoveryStreamReader;

using StreamReaderListener = QEL_RoutingServiceStreamReaderListenerExt;
using SelectorState = QEL_RoutingServiceSelectorState;

class QEL_ROUTING_BINDING_API AdapterPlugin {
public:
    virtual Connection *create_connection(StreamReaderListener *input_stream_discovery_listener,
                                          StreamReaderListener *output_stream_discovery_listener,
                                          const PropertySet &properties) = 0;
    virtual void delete_connection(Connection *connection) = 0;
    // The plug-in's own version; the default is 0.0.0.
    virtual qel::config::LibraryVersion get_version();
    virtual ~AdapterPlugin();
};

class QEL_ROUTING_BINDING_API Connection : public UpdatableEntity {
public:
    // Default: no session (streams are then created without one).
    virtual Session *create_session(const PropertySet &properties);
    virtual void delete_session(Session *session);
    virtual StreamWriter *create_stream_writer(Session *session, const StreamInfo &stream_info,
                                               const PropertySet &properties) = 0;
    virtual void delete_stream_writer(StreamWriter *writer) = 0;
    // Default: no reader.
    virtual StreamReader *create_stream_reader(Session *session, const StreamInfo &stream_info,
                                               const PropertySet &properties,
                                               StreamReaderListener *listener);
    virtual void delete_stream_reader(StreamReader *reader);
    // Default: nothing discovered in that direction.
    virtual DiscoveryStreamReader *input_stream_discovery_reader();
    virtual DiscoveryStreamReader *output_stream_discovery_reader();
};

class QEL_ROUTING_BINDING_API Session : public UpdatableEntity {};

// A reader appends one sample pointer per sample to `samples` and, when it has them, one
// sample-info pointer per sample to `infos`; what it hands out stays valid until return_loan.
class QEL_ROUTING_BINDING_API StreamReader : public UpdatableEntity {
public:
    virtual void take(std::vector<void *> &samples, std::vector<void *> &infos) = 0;
    virtual void read(std::vector<void *> &samples, std::vector<void *> &infos) = 0;
    virtual void take(std::vector<void *> &samples, std::vector<void *> &infos, const SelectorState &selector) = 0;
    virtual void read(std::vector<void *> &samples, std::vector<void *> &infos, const SelectorState &selector) = 0;
    virtual void return_loan(std::vector<void *> &samples, std::vector<void *> &infos) = 0;
    virtual void *create_content_query(void *previous_query, const dds::topic::TFilter &filter) = 0;
    virtual void delete_content_query(void *query) = 0;
};

// Reader of discovered streams: the samples are stream descriptions.
class QEL_ROUTING_BINDING_API DiscoveryStreamReader : public StreamReader {
public:
    virtual void take(std::vector<StreamInfo *> &stream_infos) = 0;
    virtual void return_loan(std::vector<StreamInfo *> &stream_infos) = 0;
    using StreamReader::return_loan;
    using StreamReader::take;
};

class QEL_ROUTING_BINDING_API StreamWriter : public UpdatableEntity {
public:
    // Returns the number of samples written; `infos` is empty when the engine gave none.
    virtual int write(const std::vector<const void *> &samples, const std::vector<const void *> &infos) = 0;
};

namespace detail {

// The engine's adapter table wrapping `plugin`, with the init number, the interface version and
// the plug-in's version filled in. The table owns the plug-in: its delete_plugin entry destroys
// the plug-in and frees the table. Throws qel::core::EntityCreationError when the table cannot
// be allocated (the plug-in is then still the caller's).
QEL_ROUTING_BINDING_API QEL_RoutingServiceAdapterPluginExt *make_adapter_plugin_table(AdapterPlugin *plugin);

// Frees a table made by make_adapter_plugin_table without destroying its plug-in.
QEL_ROUTING_BINDING_API void free_adapter_plugin_table(QEL_RoutingServiceAdapterPluginExt *table) noexcept;

}  // namespace detail
}  // namespace adapter

// Converts an engine property list into a property set (the last of repeated names wins) and
// reports the exception being handled in the environment: a fatal error for a
// FatalServiceException, an error (kind 1) with the text for any other standard exception, and
// "unexpected exception" otherwise. Call only from inside a catch block.
QEL_ROUTING_BINDING_API PropertySet property_set_from_native(const QEL_RoutingServiceProperties *properties);
QEL_ROUTING_BINDING_API void report_current_exception(QEL_RoutingServiceEnvironment *env) noexcept;
// Converts the properties and calls the entity's update (nothing for a null entity); what it
// throws is reported in the environment.
QEL_ROUTING_BINDING_API void forward_update(UpdatableEntity *entity, const QEL_RoutingServiceProperties *properties,
                                            QEL_RoutingServiceEnvironment *env) noexcept;

}  // namespace qel::routing

#endif
