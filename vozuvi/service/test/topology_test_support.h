// Helpers of the domain route, connection and session tests: a scripted adapter whose failures
// and discovery samples the test decides, and a service made from an XML string.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basrel/basrel.h"
#include "engine_test_support.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/session.h"

namespace topology_test {

// An adapter plug-in whose connections do what the test sets: fail to be created, have no
// discovery readers, hand out scripted discovery samples (optionally together with an error).
// Connections are told apart by the property "name" of their configuration.
class ScriptedAdapter {
public:
    // Allocated by createConnection and freed by deleteConnection. The service receives pointers
    // to the embedded table and readers, so the object must stay at one address while it is open.
    struct Connection {
        ScriptedAdapter *adapter = nullptr;
        std::string name;
        QEL_RoutingServiceConnectionExt table{};
        QEL_RoutingServiceStreamReaderExt inputReader{};
        QEL_RoutingServiceStreamReaderExt outputReader{};
        QEL_RoutingServiceStreamReaderListenerExt inputListener{};
        QEL_RoutingServiceStreamReaderListenerExt outputListener{};
        std::vector<std::string> registeredTypes;
    };
    // What one take of a discovery reader hands out.
    struct Take {
        // Raw pointers that move with the take: they are freed when the loan is returned, or by
        // the adapter's destructor if the take was never fetched.
        std::vector<QEL_RoutingServiceStreamInfo *> samples; // owned until returned
        // The samples are still delivered along with it, which lets a test check what happens to
        // data that arrives with an error.
        bool error = false;         // an error is set as well
        bool nullList = false;      // a positive count with no list
        // Wins over `error`: if both are set, only the fatal error is raised.
        bool fatal = false;         // the error set is fatal
    };

    // Settings (before the connections are made).
    std::string failConnection;          // this connection's create_connection fails
    // Read only when failConnection matches the connection being made.
    bool failWithoutError = false;       // ... by returning null without an error
    // Like the two switches below, it is read while a connection is created; changing it later has
    // no effect on connections already open.
    bool discoveryReaders = true;
    bool withSessions = true;
    // When false, the two table entries stay null.
    bool copiesRepresentations = false;  // copy/delete_type_representation (copies of C strings)
    int copiedRepresentations = 0;
    int deletedRepresentations = 0;

    // Observations.
    int openConnections = 0;
    // Never decreased, unlike openConnections, so connections that were closed and made again can
    // be counted.
    int connectionsCreated = 0;
    int openSessions = 0;
    // Counts return calls, while returnedSamples adds up their sample counts: returning one loan
    // of three samples adds 1 here and 3 there.
    int returnedLoans = 0;
    int returnedSamples = 0;
    // Keyed by the "name" property and valid only while the connection is open. Connections open
    // together need different names, because a later one replaces the entry.
    std::map<std::string, Connection *> connections;

    ScriptedAdapter()
    {
        // The init number and interface version come from the interface's own macros, so the
        // plug-in presents itself as built against the headers in use.
        plugin_.init_number = QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER;
        plugin_.built_with_version = {QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR,
                                      QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR, 0, 0};
        plugin_.plugin_version = {1, 0, 0, 0};
        // Nothing to free: the plug-in table is a member of this adapter, which the test owns.
        plugin_.delete_plugin = [](QEL_RoutingServiceAdapterPluginExt *, QEL_RoutingServiceEnvironment *) {};
        plugin_.create_connection = &ScriptedAdapter::createConnection;
        plugin_.delete_connection = &ScriptedAdapter::deleteConnection;
        // Comes back as the `user` argument of createConnection and deleteConnection, which is how
        // these static functions reach the adapter.
        plugin_.user_object = this;
    }
    // Frees the descriptions still waiting in the queues. The reader keys are not dereferenced,
    // since their connections may already be gone.
    ~ScriptedAdapter()
    {
        for (auto &[reader, takes] : queued_) {
            for (Take &t : takes) {
                for (QEL_RoutingServiceStreamInfo *info : t.samples) {
                    deleteDescription(info);
                }
            }
        }
    }
    // plugin_.user_object holds this object's address, so a copy would send its calls to the
    // original.
    ScriptedAdapter(const ScriptedAdapter &) = delete;
    ScriptedAdapter &operator=(const ScriptedAdapter &) = delete;

    // Points into this object, so the adapter must outlive the service it is attached to.
    QEL_RoutingServiceAdapterPluginExt *plugin() { return &plugin_; }

    // Queues a take on a connection's discovery reader and calls its listener.
    void queue(const std::string &connection, bool input, Take take)
    {
        // at() throws for a name that is not open, so the connection must exist before a take is
        // queued on it.
        Connection *c = connections.at(connection);
        QEL_RoutingServiceStreamReaderExt *reader = input ? &c->inputReader : &c->outputReader;
        {
            // The lock covers only the push and is released before the listener runs. The listener
            // may call take() on this same thread, and take() locks the same non-recursive mutex.
            std::lock_guard<std::mutex> g(mutex_);
            queued_[reader].push_back(std::move(take));
        }
        const QEL_RoutingServiceStreamReaderListenerExt &l = input ? c->inputListener : c->outputListener;
        // Without a listener the take simply stays queued until the reader is next read.
        if (l.on_data_available != nullptr) {
            l.on_data_available(reader, l.listener_data);
        }
    }

private:
    static QEL_RoutingServiceConnectionExt *createConnection(void *user, const char *, const char *,
                                                             const QEL_RoutingServiceStreamReaderListenerExt *output,
                                                             const QEL_RoutingServiceStreamReaderListenerExt *input,
                                                             QEL_RoutingServiceTypeInfo **types, int typeCount,
                                                             const QEL_RoutingServiceProperties *properties,
                                                             QEL_RoutingServiceEnvironment *env)
    {
        auto *self = static_cast<ScriptedAdapter *>(user);
        const char *name = properties != nullptr ? QEL_RoutingServiceProperties_lookup_property(properties, "name") : nullptr;
        std::string connectionName = name != nullptr ? name : "";
        // An empty failConnection makes nothing fail, not even a connection without a "name"
        // property. The failure returns before anything is allocated or counted.
        if (!self->failConnection.empty() && connectionName == self->failConnection) {
            if (!self->failWithoutError) {
                QEL_RoutingServiceEnvironment_set_error(env, "connection refused");
            }
            return nullptr;
        }
        auto *c = new Connection();
        c->adapter = self;
        c->name = connectionName;
        // Names are copied into strings, so they can be checked after the caller's array is gone;
        // a null name is stored as "".
        for (int i = 0; i < typeCount; ++i) {
            c->registeredTypes.push_back(types[i]->type_name != nullptr ? types[i]->type_name : "");
        }
        // The listener structures are copied by value because queue() needs them long after this
        // call. In the parameter list the output listener comes before the input one.
        c->inputListener = *input;
        c->outputListener = *output;
        for (QEL_RoutingServiceStreamReaderExt *r : {&c->inputReader, &c->outputReader}) {
            r->take = &ScriptedAdapter::take;
            r->return_loan = &ScriptedAdapter::returnLoan;
            // Each reader gets itself as user object, so take() and returnLoan() learn which
            // reader was called and find the adapter through readerOwner().
            r->user_object = r;
        }
        readerOwner()[&c->inputReader] = self;
        readerOwner()[&c->outputReader] = self;
        // With the switch off, both getters stay null in the zeroed table, which is how a
        // connection without discovery readers looks to the service.
        if (self->discoveryReaders) {
            c->table.get_input_stream_discovery_reader = [](void *u, QEL_RoutingServiceEnvironment *) {
                return &static_cast<Connection *>(u)->inputReader;
            };
            c->table.get_output_stream_discovery_reader = [](void *u, QEL_RoutingServiceEnvironment *) {
                return &static_cast<Connection *>(u)->outputReader;
            };
        }
        if (self->withSessions) {
            c->table.create_session = [](void *u, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *) {
                ++static_cast<Connection *>(u)->adapter->openSessions;
                // The session is only a zeroed block, enough to be counted and passed around;
                // delete_session releases it with free() to match calloc.
                return static_cast<QEL_RoutingServiceSessionExt *>(calloc(1, sizeof(QEL_RoutingServiceSessionExt)));
            };
            c->table.delete_session = [](void *u, QEL_RoutingServiceSessionExt *s, QEL_RoutingServiceEnvironment *) {
                --static_cast<Connection *>(u)->adapter->openSessions;
                free(s);
            };
        }
        if (self->copiesRepresentations) {
            c->table.copy_type_representation = [](void *u, QEL_RoutingServiceTypeRepresentationKind,
                                                   QEL_RoutingServiceTypeRepresentation r,
                                                   QEL_RoutingServiceEnvironment *) -> QEL_RoutingServiceTypeRepresentation {
                ++static_cast<Connection *>(u)->adapter->copiedRepresentations;
                // Treats the representation as a C string and returns a heap copy, which
                // delete_type_representation frees. Equal copy and delete counts show that no copy
                // was left behind.
                return strdup(static_cast<const char *>(r));
            };
            c->table.delete_type_representation = [](void *u, QEL_RoutingServiceTypeRepresentationKind,
                                                     QEL_RoutingServiceTypeRepresentation r,
                                                     QEL_RoutingServiceEnvironment *) {
                ++static_cast<Connection *>(u)->adapter->deletedRepresentations;
                free(r);
            };
        }
        // The table's functions and deleteConnection get back to the connection through this
        // pointer.
        c->table.user_object = c;
        self->connections[connectionName] = c;
        ++self->openConnections;
        ++self->connectionsCreated;
        return &c->table;
    }

    static void deleteConnection(void *user, QEL_RoutingServiceConnectionExt *table, QEL_RoutingServiceEnvironment *)
    {
        auto *self = static_cast<ScriptedAdapter *>(user);
        auto *c = static_cast<Connection *>(table->user_object);
        self->connections.erase(c->name);
        // The keys are addresses inside the connection, so they are removed before it is deleted;
        // a later connection could be given the same addresses.
        readerOwner().erase(&c->inputReader);
        readerOwner().erase(&c->outputReader);
        --self->openConnections;
        delete c;
    }

    // Hands out one queued take per call, oldest first. Ownership of the descriptions passes to
    // the caller until returnLoan().
    static void take(void *user, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **, int *count,
                     QEL_RoutingServiceEnvironment *env)
    {
        auto *reader = static_cast<QEL_RoutingServiceStreamReaderExt *>(user);
        ScriptedAdapter *self = readerOwner()[reader];
        std::lock_guard<std::mutex> g(self->mutex_);
        std::deque<Take> &takes = self->queued_[reader];
        // Leaves the list and the count as the caller set them, so an empty queue reports nothing
        // new.
        if (takes.empty()) {
            return;
        }
        Take t = std::move(takes.front());
        takes.pop_front();
        // The error is set before the samples are filled in and does not end the call, so a single
        // take can give both.
        if (t.fatal) {
            QEL_RoutingServiceEnvironment_fatal_error(env, "take failed for good");
        } else if (t.error) {
            QEL_RoutingServiceEnvironment_set_error(env, "take failed part-way");
        }
        // Claims three samples but never writes the list pointer, so the caller meets a positive
        // count without data.
        if (t.nullList) {
            *count = 3;
            return;
        }
        // One slot more than needed, because calloc may return null for zero elements. An empty
        // take thus still gives a real list with count 0, and two samples get three slots.
        auto *array = static_cast<QEL_RoutingServiceSample *>(calloc(t.samples.size() + 1, sizeof(void *)));
        for (size_t i = 0; i < t.samples.size(); ++i) {
            array[i] = t.samples[i];
        }
        *samples = array;
        *count = (int)t.samples.size();
    }

    static void returnLoan(void *user, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *, int count,
                           QEL_RoutingServiceEnvironment *)
    {
        auto *reader = static_cast<QEL_RoutingServiceStreamReaderExt *>(user);
        ScriptedAdapter *self = readerOwner()[reader];
        // Counted once per call, even for a loan of zero samples.
        ++self->returnedLoans;
        self->returnedSamples += count;
        // The count must be the one take() reported, since it decides which descriptions are
        // freed; the array itself came from calloc and is released last.
        for (int i = 0; i < count; ++i) {
            deleteDescription(static_cast<QEL_RoutingServiceStreamInfo *>(samples[i]));
        }
        free(samples);
    }

    // Descriptions own their kind-1 representations (C strings).
    static void deleteDescription(QEL_RoutingServiceStreamInfo *info)
    {
        // For a non-zero kind the representation is freed here, ahead of the description that
        // points to it. Kind 0 leaves the pointer alone, which suits stream() below, where it is
        // null.
        if (info != nullptr && info->type_info.type_representation_kind != 0) {
            free(info->type_info.type_representation);
        }
        QEL_RoutingServiceStreamInfo_delete(info);
    }

    // Reader callbacks carry only the reader's address, so one map shared by all adapters in the
    // process leads back to the owner. The function-local static needs no definition outside this
    // header.
    static std::map<QEL_RoutingServiceStreamReaderExt *, ScriptedAdapter *> &readerOwner()
    {
        static std::map<QEL_RoutingServiceStreamReaderExt *, ScriptedAdapter *> owners;
        return owners;
    }

    QEL_RoutingServiceAdapterPluginExt plugin_{};
    // Guards queued_, which a test fills through queue() while a service thread may be in take().
    std::mutex mutex_;
    std::map<QEL_RoutingServiceStreamReaderExt *, std::deque<Take>> queued_;
};

// A discovered (or, with disposed, disposed) stream description with partitions.
inline QEL_RoutingServiceStreamInfo *stream(const char *name, const char *type, std::vector<std::string> partitions = {},
                                            bool disposed = false)
{
    // A new description is made with kind 0 and no representation; a test that wants one sets a
    // non-zero kind and a malloc'ed string, which deleteDescription() later frees.
    QEL_RoutingServiceStreamInfo *info = disposed ? QEL_RoutingServiceStreamInfo_new_disposed(name)
                                                  : QEL_RoutingServiceStreamInfo_new_discovered(name, type, 0, nullptr);
    // The disposed constructor takes only the stream name, so a type name is added by hand as a
    // heap copy.
    if (disposed && type != nullptr) {
        info->type_info.type_name = strdup(type);
    }
    if (!partitions.empty()) {
        // The sequence is filled in directly: partitions {"a", "b"} give two heap strings with
        // length and maximum both 2. An empty list leaves the sequence as the constructor made it.
        info->partition.buffer = static_cast<char **>(calloc(partitions.size(), sizeof(char *)));
        info->partition.maximum = info->partition.length = (DDS_Long)partitions.size();
        for (size_t i = 0; i < partitions.size(); ++i) {
            info->partition.buffer[i] = strdup(partitions[i].c_str());
        }
    }
    return info;
}

// A connection element of the scripted adapter (plug-in "scripted") named `name`.
inline std::string scriptedConnection(const std::string &name, const std::string &plugin = "scripted",
                                      const std::string &extra = "")
{
    // The name is written twice: as the element's attribute, by which the service finds the
    // connection, and as the property "name", by which createConnection() tells connections apart.
    return "<connection name=\"" + name + "\" plugin_name=\"" + plugin +
           "\"><property><value><element><name>name</name><value>" + name + "</value></element></value></property>" +
           extra + "</connection>";
}

// "<dds>[head]<routing_service name=svc><domain_route name=dr [enabled]>body</domain_route></routing_service></dds>"
inline std::string serviceXml(const std::string &domainRouteBody, const std::string &head = "",
                              const std::string &domainRouteAttributes = "")
{
    // The name "svc" must match the one ServiceFromXml asks for. Attributes go inside the opening
    // tag as given, so they must be complete, for example enabled="false".
    return "<dds>" + head + "<routing_service name=\"svc\"><domain_route name=\"dr\" " + domainRouteAttributes + ">" +
           domainRouteBody + "</domain_route></routing_service></dds>";
}

// A service loaded from XML with plug-ins attached before its start.
class ServiceFromXml {
public:
    explicit ServiceFromXml(const std::string &xml) : property_("svc")
    {
        property_.set_configuration(xml);
        // A configuration that cannot be loaded leaves both pointers null and ok() false. Tests
        // check ok() first, because most of the other methods use the pointers unchecked.
        service_ = QEL_RoutingService_new(&property_.value);
        object_ = service_ != nullptr ? VOZUVIService_fromHandle(service_) : nullptr;
    }
    ~ServiceFromXml()
    {
        if (service_ != nullptr) {
            QEL_RoutingService_delete(service_);
        }
    }
    // A copy would delete the same service handle a second time.
    ServiceFromXml(const ServiceFromXml &) = delete;
    ServiceFromXml &operator=(const ServiceFromXml &) = delete;

    bool ok() const { return object_ != nullptr; }
    VOZUVIService *object() const { return object_; }
    QEL_RoutingService *handle() const { return service_; }
    bool attach(QEL_RoutingServiceAdapterPluginExt *adapter, const char *name)
    {
        return VOZUVIService_attachAdapterPlugin(object_, adapter, name) != 0;
    }
    bool start() { return QEL_RoutingService_start(service_) != 0; }
    // Made from its configuration, `adapter` attached as "scripted", and started: which step failed.
    testing::AssertionResult attachAndStart(QEL_RoutingServiceAdapterPluginExt *adapter)
    {
        // Attaching comes before starting, because the start needs the plug-in that the
        // connections name. The first failing step ends the sequence, so its message tells which
        // one it was.
        if (!ok()) return testing::AssertionFailure() << "service not created";
        if (!attach(adapter, "scripted")) return testing::AssertionFailure() << "adapter not attached";
        if (!start()) return testing::AssertionFailure() << "service not started";
        return testing::AssertionSuccess();
    }
    bool stop() { return QEL_RoutingService_stop(service_) != 0; }
    // The first domain route in the list; serviceXml() writes exactly one.
    VOZUVIDomainRoute *domainRoute() const { return object_->domainRouteHead; }
    VOZUVIConnection *connection(const char *name) const
    {
        return domainRoute() != nullptr ? VOZUVIDomainRoute_findConnection(domainRoute(), name) : nullptr;
    }
    // The first session of that route, or null when there is no domain route.
    VOZUVISession *session() const { return domainRoute() != nullptr ? domainRoute()->sessionHead : nullptr; }

private:
    // Declared first, so it is built before the service that reads it and destroyed after the
    // destructor body has deleted that service.
    engine_test::Property property_;
    QEL_RoutingService *service_ = nullptr;
    VOZUVIService *object_ = nullptr;
};

}  // namespace topology_test
