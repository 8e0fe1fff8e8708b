// Fixture of the stream port, stream reader/writer and transformation tests: a configuration
// loaded from XML, a service context with a plug-in manager holding the pass-through
// transformation under "L::T", and hand-built connections (loopback adapter, one bus per test)
// and a session with one session adapter per connection, as the domain route and the session
// would make them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"
#include "vesk/xml/xmlutils.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/plugin_manager.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_reader.h"
#include "vozuvi/service/stream_writer.h"
#include "vozuvi/service/transformation.h"

namespace ports_test {

// "rs::dr": connections "c1" and "c2" on the loopback adapter (each with `connectionBody`, e.g.
// registered types), session "s" with `session` as body. `top` goes before the service (types).
inline std::string config(const std::string &session, const std::string &top = "", const std::string &connectionBody = "")
{
    // The plug-in elements make the names "L::T", "L::S" and "L::P" known to the configuration.
    // The tables behind "L::T" and "L::S" come from addTransformationPlugin in PortsTest, so the
    // names here and there have to match. The arguments are inserted unescaped and must be
    // well-formed XML.
    return "<dds>\n" + top +
           "<plugin_library name=\"L\"><transformation_plugin name=\"T\"><dll>t</dll><create_function>f"
           "</create_function></transformation_plugin><transformation_plugin name=\"S\"><dll>t</dll>"
           "<create_function>f</create_function></transformation_plugin><processor_plugin name=\"P\"><dll>p</dll><create_function>f"
           "</create_function></processor_plugin></plugin_library>\n"
           "<routing_service name=\"rs\"><domain_route name=\"dr\">\n"
           "<connection name=\"c1\" plugin_name=\"loopback\">" + connectionBody + "</connection>\n"
           "<connection name=\"c2\" plugin_name=\"loopback\">" + connectionBody + "</connection>\n"
           "<session name=\"s\">\n" +
           session + "</session>\n</domain_route></routing_service>\n</dds>";
}

// Types "M::A" {x: int32} and "M::B" {x: int32, y: float64}, and connection bodies registering them.
inline const char *const kTypes = "<types><module name=\"M\"><struct name=\"A\"><member name=\"x\" type=\"int32\"/>"
                                  "</struct><struct name=\"B\"><member name=\"x\" type=\"int32\"/>"
                                  "<member name=\"y\" type=\"float64\"/></struct></module></types>\n";
// Meant as connectionBody together with kTypes as `top`, because the type_ref points at the "M::A"
// that kTypes defines.
inline const char *const kRegisterA = "<register_type name=\"A\" type_ref=\"M::A\"/>";

// Entity-listener calls as "<callback> <kind> <state> [<result>]".
struct ListenerRecord {
    // Held by add while it appends, so callbacks from different threads do not corrupt the list.
    std::mutex mutex;
    std::vector<std::string> calls;
    // "before_*" calls carry no result yet.
    void add(const char *what, const QEL_RoutingServiceEntityListenerContext *c)
    {
        std::lock_guard<std::mutex> g(mutex);
        std::string call = std::string(what) + " " + std::to_string(c->entity_kind) + " " + std::to_string(c->state);
        // The names passed in start with "before" or "after", so five characters are enough to
        // tell them apart: "after_create" gets a fourth field, "before_create" stops after the
        // state.
        if (std::strncmp(what, "after", 5) == 0) {
            call += " " + std::to_string((int)c->result);
        }
        calls.push_back(call);
    }
};

// The upper listener of the ports (the topic route's callbacks in the engine).
struct UpperListener {
    std::atomic<int> dataAvailable{0};
    std::atomic<int> streamRequests{0};
    // Makes both callbacks return false, while they still count the call.
    bool fail = false;
    // The pointer from the last request is kept, not a copy. The status belongs to the caller and
    // may be gone once onRequest has returned, so a test may compare the address but should read
    // through it only while the caller keeps it alive.
    const QEL_RoutingServiceOutputStreamRequestStatus *lastStatus = nullptr;
    VOZUVIStreamWriter *lastWriter = nullptr;

    static DDS_Boolean onData(VOZUVITopicRoute *route)
    {
        auto *self = reinterpret_cast<UpperListener *>(route);
        ++self->dataAvailable;
        return self->fail ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
    }
    static DDS_Boolean onRequest(VOZUVITopicRoute *route, VOZUVIStreamWriter *writer,
                                 const QEL_RoutingServiceOutputStreamRequestStatus *status)
    {
        auto *self = reinterpret_cast<UpperListener *>(route);
        ++self->streamRequests;
        self->lastWriter = writer;
        self->lastStatus = status;
        return self->fail ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
    }
    // Gives the ports an opaque route pointer. Nothing may read VOZUVITopicRoute fields through
    // it, since the memory behind it is an UpperListener; the static callbacks above turn it back
    // into one.
    VOZUVITopicRoute *asRoute() { return reinterpret_cast<VOZUVITopicRoute *>(this); }
    VOZUVIStreamReaderUpperListener reader() { return {asRoute(), &UpperListener::onData}; }
    VOZUVIStreamWriterUpperListener writer() { return {asRoute(), &UpperListener::onRequest}; }
};

// A transformation plug-in whose behaviour the test sets: it records its calls, and by default
// hands out copies of the input samples (C strings) in arrays of its own: its loan outlives the
// adapter's, which an input returns right after the transform.
struct ScriptedTransformation {
    // Has to stay the first member: callers pass back the address of the table, and of() casts
    // that address straight to the whole object.
    QEL_RoutingServiceTransformationPlugin table{};
    // Decides what create_transformation does: return the object, return null silently, or return
    // null after reporting an ordinary or a fatal error.
    enum class Create { Object, NullWithoutError, Error, Fatal } create = Create::Object;
    bool transformError = false;
    // Set this flag and the next before transform and leave them alone until return_loan:
    // returnLoan reads them again to decide what to free. Switching one in between would free the
    // caller's array or leak the copy.
    bool returnInputInfos = false;   // hands the caller's info array back as its own
    bool returnInputSamples = false; // hands the caller's sample array back as its own
    bool updateError = false;
    bool fatalUpdate = false;
    std::vector<std::string> calls;
    QEL_RoutingServiceProperties lastUpdate{};
    // Plain struct copies of what create received; the type name and type representation in them
    // still belong to the caller.
    QEL_RoutingServiceTypeInfo createdInput{};
    QEL_RoutingServiceTypeInfo createdOutput{};

    ScriptedTransformation()
    {
        table.init_number = QEL_ROUTING_SERVICE_TRANSFORMATION_PLUGIN_INIT_NUMBER;
        table.create_transformation = &ScriptedTransformation::createTransformation;
        table.delete_transformation = &ScriptedTransformation::deleteTransformation;
        table.transform = &ScriptedTransformation::transform;
        table.return_loan = &ScriptedTransformation::returnLoan;
        table.update = &ScriptedTransformation::update;
        QEL_RoutingServiceProperties_initialize(&lastUpdate);
    }
    ~ScriptedTransformation() { QEL_RoutingServiceProperties_finalize(&lastUpdate); }
    // Copying is off because the plug-in manager is given the address of table, and lastUpdate
    // owns storage that the destructor finalizes.
    ScriptedTransformation(const ScriptedTransformation &) = delete;
    ScriptedTransformation &operator=(const ScriptedTransformation &) = delete;

    static ScriptedTransformation *of(void *p) { return static_cast<ScriptedTransformation *>(p); }

    static QEL_RoutingServiceTransformation createTransformation(QEL_RoutingServiceTransformationPlugin *plugin,
                                                                 const QEL_RoutingServiceTypeInfo *in,
                                                                 const QEL_RoutingServiceTypeInfo *out,
                                                                 const QEL_RoutingServiceProperties *,
                                                                 QEL_RoutingServiceEnvironment *env)
    {
        ScriptedTransformation *self = of(plugin);
        self->calls.push_back("create");
        self->createdInput = *in;
        self->createdOutput = *out;
        switch (self->create) {
        case Create::Object:
            // The object serves as its own transformation handle. That is why of() also works on
            // the handle in transform, returnLoan and update, and why deleteTransformation has
            // nothing to free.
            return self;
        case Create::NullWithoutError:
            return nullptr;
        case Create::Error:
            QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, 1, 5, "cannot create");
            return nullptr;
        case Create::Fatal:
            QEL_RoutingServiceEnvironment_fatal_error(env, "broken");
            return nullptr;
        }
        return nullptr;
    }
    static void deleteTransformation(QEL_RoutingServiceTransformationPlugin *plugin, QEL_RoutingServiceTransformation,
                                     QEL_RoutingServiceEnvironment *)
    {
        of(plugin)->calls.push_back("delete");
    }
    static void transform(QEL_RoutingServiceTransformation t, QEL_RoutingServiceSample **outSamples,
                          QEL_RoutingServiceSampleInfo **outInfos, int *outCount,
                          const QEL_RoutingServiceSample *inSamples, const QEL_RoutingServiceSampleInfo *inInfos,
                          int inCount, QEL_RoutingServiceEnvironment *env)
    {
        ScriptedTransformation *self = of(t);
        // Recorded before the error check, so a refused transform still shows up, for example as
        // "transform 2" for two samples. On that path the output arguments are left as the caller
        // set them.
        self->calls.push_back("transform " + std::to_string(inCount));
        if (self->transformError) {
            QEL_RoutingServiceEnvironment_set_error(env, "transform refused");
            return;
        }
        *outCount = inCount;
        *outSamples = self->returnInputSamples ? const_cast<QEL_RoutingServiceSample *>(inSamples)
                                               : copyStrings(inSamples, inCount);
        *outInfos = self->returnInputInfos ? const_cast<QEL_RoutingServiceSampleInfo *>(inInfos)
                                           : copy(inInfos, inCount);
    }
    static void returnLoan(QEL_RoutingServiceTransformation t, QEL_RoutingServiceSample *samples,
                           QEL_RoutingServiceSampleInfo *infos, int count, QEL_RoutingServiceEnvironment *)
    {
        ScriptedTransformation *self = of(t);
        self->calls.push_back("return_loan " + std::to_string(count));
        // Samples and infos are released separately, each only if transform made its own array.
        // Copied samples need two steps, first the strings and then the array; free accepts the
        // null entries that copyStrings keeps.
        if (!self->returnInputSamples && samples != nullptr) {
            for (int i = 0; i < count; ++i) {
                free(samples[i]);
            }
            free(samples);
        }
        if (!self->returnInputInfos) {
            free(infos);
        }
    }
    static void update(QEL_RoutingServiceTransformation t, const QEL_RoutingServiceProperties *properties,
                       QEL_RoutingServiceEnvironment *env)
    {
        ScriptedTransformation *self = of(t);
        self->calls.push_back("update");
        // Stored before the error flags are looked at, so lastUpdate holds the new properties even
        // when the update is reported as failed. fatalUpdate wins if both flags are set.
        QEL_RoutingServiceProperties_copy(&self->lastUpdate, properties);
        if (self->fatalUpdate) {
            QEL_RoutingServiceEnvironment_fatal_error(env, "update broke");
        } else if (self->updateError) {
            QEL_RoutingServiceEnvironment_set_error(env, "update refused");
        }
    }
    static void **copyStrings(const void *const *array, int count)
    {
        // The array is duplicated first, then each pointer in it is replaced by a strdup of its
        // string: {"a", null} becomes {new "a", null}. A null array or a count of zero gives a
        // null result, which the loop condition skips.
        void **out = copy(array, count);
        for (int i = 0; out != nullptr && i < count; ++i) {
            out[i] = out[i] != nullptr ? strdup(static_cast<const char *>(out[i])) : nullptr;
        }
        return out;
    }
    static void **copy(const void *const *array, int count)
    {
        if (array == nullptr || count <= 0) {
            return nullptr;
        }
        auto **out = static_cast<void **>(calloc((size_t)count, sizeof(void *)));
        for (int i = 0; i < count; ++i) {
            // Only the array is new; the elements still point at the caller's objects. copyStrings
            // goes on to replace them, whereas for infos they stay shared.
            out[i] = const_cast<void *>(array[i]);
        }
        return out;
    }
};

class PortsTest : public ::testing::Test {
protected:
    // The parser's globals are set up once for all tests of the suite, ahead of the parsers that
    // load makes in the single tests.
    static void SetUpTestSuite() { ASSERT_TRUE(VOZUVICfgFileParser_initializeGlobals()); }
    static void TearDownTestSuite() { VOZUVICfgFileParser_finalizeGlobals(); }

    void SetUp() override
    {
        bus_ = testsupport::unique_topic_name("bus");
        context_.concurrency = VOZUVIConcurrency_new();
        ASSERT_NE(context_.concurrency, nullptr);
        context_.pluginManager = VOZUVIPluginManager_new(nullptr, nullptr, nullptr);
        ASSERT_NE(context_.pluginManager, nullptr);
        transformationPlugin_ = vozuvi_test::new_pass_through_transformation();
        addTransformationPlugin("L::T", transformationPlugin_);
        context_.entityListener.listener_data = &listener_;
        context_.entityListener.on_before_create = &PortsTest::call<0>;
        context_.entityListener.on_after_create = &PortsTest::call<1>;
        context_.entityListener.on_before_state_change = &PortsTest::call<2>;
        context_.entityListener.on_after_state_change = &PortsTest::call<3>;
        context_.entityListener.on_before_delete = &PortsTest::call<4>;
        context_.entityListener.on_after_delete = &PortsTest::call<5>;
        // The hook counts into shutdowns_, so a test can check that a fatal error asked for a
        // shutdown without anything being shut down.
        context_.remoteShutdownHook.hook_data = &shutdowns_;
        context_.remoteShutdownHook.shutdown = [](void *data) { ++*static_cast<int *>(data); };
        adapter_ = vozuvi_test::new_loopback_adapter();
        ASSERT_TRUE(RODIDAVEResourceIdentifier_initialize(&routeId_, nullptr));
        ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&routeId_, "routes", "r"));
    }

    void TearDown() override
    {
        // The order follows who points at whom. Ports use the session and the connections,
        // connections use the adapter table and an exclusive area of the concurrency object,
        // plug-ins refer to their tables, and both ports and connections refer to configuration
        // objects held by the parser. Each goes before what it depends on.
        deletePorts();
        closeTopology();
        VOZUVIPluginManager_delete(context_.pluginManager);
        for (void *table : ownedTables_) {
            vozuvi_test::delete_plugin_table(table);
        }
        vozuvi_test::delete_plugin_table(adapter_);
        VOZUVIConcurrency_delete(context_.concurrency);
        VOZUVICfgFileParser_delete(parser_);
        RODIDAVEResourceIdentifier_finalize(&routeId_);
    }

    // One function per callback slot, because the context passed in is not what tells the events
    // apart here. N picks the name, so the numbers in SetUp must follow the order of the array:
    // call<1> records "after_create", call<4> "before_delete".
    template <int N>
    static void call(void *data, const QEL_RoutingServiceEntityListenerContext *c)
    {
        static const char *const names[] = {"before_create", "after_create", "before_state", "after_state",
                                            "before_delete", "after_delete"};
        static_cast<ListenerRecord *>(data)->add(names[N], c);
    }

    // Registers a transformation plug-in table under `name`; owned tables are deleted through
    // their delete slot at the end of the test.
    void addTransformationPlugin(const char *name, QEL_RoutingServiceTransformationPlugin *table, bool owned = true)
    {
        // The plug-in is made around a ready table, with no create function. Unowned tables stay
        // with their holder: the one inside scripted_ is part of a larger object and sets no slot
        // for deleting itself, so it must not be put into ownedTables_.
        VOZUVIPlugin *plugin = VOZUVIPlugin_newStatic(nullptr, table, name, &context_);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(VOZUVIPluginManager_addPlugin(context_.pluginManager, plugin));
        if (owned) {
            ownedTables_.push_back(table);
        }
    }
    // A scripted transformation registered under "L::S" (lives as long as the fixture).
    ScriptedTransformation &scripted()
    {
        // Made on the first call and registered once; later calls give the same object. It is
        // destroyed with the fixture, after TearDown has deleted the ports and the plug-in manager
        // that use its table.
        if (scripted_ == nullptr) {
            scripted_ = std::make_unique<ScriptedTransformation>();
            addTransformationPlugin("L::S", &scripted_->table, false);
        }
        return *scripted_;
    }

    // Loads the configuration and builds connections and the session; false on failure.
    bool load(const std::string &session, const std::string &top = "", const std::string &connectionBody = "")
    {
        // A second load replaces everything the first one made.
        deletePorts();
        closeTopology();
        // The parser goes after the connections because their configuration pointers lead into its
        // objects. On a first load there is nothing to drop: the lists are empty and parser_ is
        // null.
        VOZUVICfgFileParser_delete(parser_);
        parser_ = nullptr;
        VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
        property.enforce_xsd_validation = DDS_BOOLEAN_TRUE;
        property.skip_default_files = DDS_BOOLEAN_TRUE;
        property.service_property = &serviceProperty_;
        parser_ = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
        if (parser_ == nullptr) {
            return false;
        }
        const std::string xml = config(session, top, connectionBody);
        const char *strings[] = {xml.c_str()};
        // Parsing the text and loading the service "rs" must both succeed before connections are
        // built. On failure the fixture keeps the parser but has no connections, and TearDown
        // deletes the parser as usual.
        if (!VOZUVICfgFileParser_loadString(parser_, strings, 1) ||
            VOZUVICfgFileParser_loadService(parser_, "rs") == nullptr) {
            return false;
        }
        openTopology();
        return true;
    }

    QELXMLUTILSObject *find(const std::string &name) const
    {
        return QELXMLUTILSObject_lookUp(QELXMLUTILSObject_getRootElement(parser_->root), name.c_str());
    }
    template <typename T>
    T *object(const std::string &name) const
    {
        // Returns null when no element has that name. The cast is unchecked, so T has to be the
        // type that the parser attached to that kind of element.
        QELXMLUTILSObject *e = find(name);
        return e != nullptr ? static_cast<T *>(QELXMLUTILSObject_getUserData(e)) : nullptr;
    }
    VOZUVICfgFileRouteStreamPort *portConfig(const std::string &route, const std::string &port) const
    {
        // Builds the full path: route "r" and port "in" give "rs::dr::s::r::in".
        return object<VOZUVICfgFileRouteStreamPort>("rs::dr::s::" + route + "::" + port);
    }

    VOZUVIStreamReader *newReader(const std::string &route, const std::string &port)
    {
        // The reader gets addresses of fixture members, which stay put until the ports are
        // deleted. The result is tracked for deletePorts only if creation succeeded; a null goes
        // back to the test, which may expect the failure.
        VOZUVIStreamReader *r = VOZUVIStreamReader_new(portConfig(route, port), &routeId_, &session_, upper_.asRoute(),
                                                       &readerListener_, &context_);
        if (r != nullptr) {
            readers_.push_back(r);
        }
        return r;
    }
    VOZUVIStreamWriter *newWriter(const std::string &route, const std::string &port)
    {
        VOZUVIStreamWriter *w = VOZUVIStreamWriter_new(portConfig(route, port), &routeId_, &session_, upper_.asRoute(),
                                                       &writerListener_, &context_);
        if (w != nullptr) {
            writers_.push_back(w);
        }
        return w;
    }
    void deleteReader(VOZUVIStreamReader *r)
    {
        // Dropped from the list first, so that deletePorts does not delete the same reader again.
        std::erase(readers_, r);
        VOZUVIStreamReader_delete(r);
    }
    void deleteWriter(VOZUVIStreamWriter *w)
    {
        std::erase(writers_, w);
        VOZUVIStreamWriter_delete(w);
    }

    // A struct type code "name" with one member per (member name, kind) pair.
    DDS_TypeCode *structType(const char *name, std::vector<std::pair<const char *, DDS_TCKind>> members)
    {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, name, DDS_EXTENSIBLE_EXTENSIBILITY, &ex);
        for (const auto &[member, kind] : members) {
            // String type codes are created here and so have to be deleted after add_member;
            // primitive ones belong to the factory and must not be.
            DDS_TypeCode *memberType = kind == DDS_TK_STRING ? DDS_TypeCodeFactory_create_string_tc(f, 0, &ex)
                                                             : DDS_TypeCodeFactory_get_primitive_tc(f, kind);
            DDS_TypeCode_add_member(tc, member, DDS_TYPECODE_MEMBER_ID_INVALID, memberType, 0, &ex);
            if (kind == DDS_TK_STRING) {
                DDS_TypeCodeFactory_delete_tc(f, memberType, &ex);
            }
        }
        // The list takes ownership and deletes the type code with the fixture, so a test can use
        // the returned pointer but must not delete it.
        types_.emplace_back(tc, [](DDS_TypeCode *t) {
            DDS_ExceptionCode_t e = DDS_NO_EXCEPTION_CODE;
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), t, &e);
        });
        return tc;
    }
    static QEL_RoutingServiceTypeInfo typeInfo(const char *name, DDS_TypeCode *tc)
    {
        // The info borrows the name and the type code, so both have to outlive it. The const_cast
        // is there because the field is a non-const char pointer.
        QEL_RoutingServiceTypeInfo info{};
        info.type_name = const_cast<char *>(name);
        info.type_info_flag = 1;
        info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
        info.type_representation = tc;
        return info;
    }

    // The adapter connection made for a connection name.
    VOZUVIConnection *connection(const std::string &name)
    {
        // The pointer holds until the next load or TearDown; a name that is not in the
        // configuration gives null.
        for (auto &c : connections_) {
            if (name == c->configuration->name) {
                return c.get();
            }
        }
        return nullptr;
    }

    std::string bus_;
    bool pooled_ = false; // loopback connections in their pooled mode (set before load)
    VOZUVIServiceContext context_{};
    ListenerRecord listener_;
    int shutdowns_ = 0;
    UpperListener upper_;
    // Built from upper_, which has to be declared before both listener records, as members are
    // initialized in declaration order.
    VOZUVIStreamReaderUpperListener readerListener_ = upper_.reader();
    VOZUVIStreamWriterUpperListener writerListener_ = upper_.writer();
    QEL_RoutingServiceProperty serviceProperty_{};
    VOZUVICfgFileParser *parser_ = nullptr;
    RODIDAVEResourceIdentifier routeId_ = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
    QEL_RoutingServiceAdapterPluginExt *adapter_ = nullptr;
    QEL_RoutingServiceTransformationPlugin *transformationPlugin_ = nullptr;
    std::vector<void *> ownedTables_;
    std::unique_ptr<ScriptedTransformation> scripted_;
    // Held through unique_ptr so that addresses stay fixed while the vector grows: the linked list
    // and the adapter infos keep raw pointers to these objects. adapterInfos_ runs parallel to
    // this vector, entry i belonging to connection i.
    std::vector<std::unique_ptr<VOZUVIConnection>> connections_;
    std::vector<std::unique_ptr<VOZUVISessionAdapterInfo>> adapterInfos_;
    VOZUVIDomainRoute domainRoute_{};
    VOZUVISession session_{};
    std::vector<VOZUVIStreamReader *> readers_;
    std::vector<VOZUVIStreamWriter *> writers_;
    std::vector<std::unique_ptr<DDS_TypeCode, void (*)(DDS_TypeCode *)>> types_;

private:
    void deletePorts()
    {
        for (VOZUVIStreamReader *r : readers_) {
            VOZUVIStreamReader_delete(r);
        }
        readers_.clear();
        for (VOZUVIStreamWriter *w : writers_) {
            VOZUVIStreamWriter_delete(w);
        }
        writers_.clear();
    }

    void openTopology()
    {
        auto *domainRoute = object<VOZUVICfgFileDomainRoute>("rs::dr");
        QEL_RoutingServiceProperties properties;
        QEL_RoutingServiceProperties_initialize(&properties);
        QEL_RoutingServiceProperties_add(&properties, "loopback.bus", bus_.c_str());
        if (pooled_) {
            QEL_RoutingServiceProperties_add(&properties, "loopback.pooled", "true");
        }
        for (VOZUVICfgFileAbstractConnection *cfg = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(domainRoute);
             cfg != nullptr; cfg = VOZUVICfgFileDomainRoute_getNextAbstractConnection(cfg)) {
            auto c = std::make_unique<VOZUVIConnection>();
            *c = VOZUVIConnection{};
            c->configuration = cfg;
            c->adapterPlugin = adapter_;
            c->adapterName = cfg->pluginName;
            c->context = &context_;
            c->ea = VOZUVIConcurrency_createExclusiveArea(context_.concurrency, VOZUVI_CONNECTION_EA_LEVEL,
                                                          "RS_CONNECTION_EA");
            c->adapterConnection = adapter_->create_connection(adapter_->user_object, "app", "group", nullptr, nullptr,
                                                               nullptr, 0, &properties, &c->env);
            c->userObject = c->adapterConnection->user_object;
            auto info = std::make_unique<VOZUVISessionAdapterInfo>();
            *info = VOZUVISessionAdapterInfo{};
            info->connectionName = cfg->name;
            info->connection = c.get();
            info->adapterSession = c->adapterConnection->create_session(c->userObject, nullptr, &c->env);
            // Links the previous connection and adapter info to the new ones, so it has to run
            // before push_back, while back() is still the previous entry. For "c1" and "c2" the
            // list becomes c1, c2, null. Moving the unique_ptr afterwards leaves the addresses
            // unchanged.
            if (!connections_.empty()) {
                connections_.back()->next = c.get();
                adapterInfos_.back()->next = info.get();
            }
            connections_.push_back(std::move(c));
            adapterInfos_.push_back(std::move(info));
        }
        QEL_RoutingServiceProperties_finalize(&properties);
        domainRoute_.connectionHead = connections_.empty() ? nullptr : connections_.front().get();
        session_.domainRoute = &domainRoute_;
        session_.adapterHead = adapterInfos_.empty() ? nullptr : adapterInfos_.front().get();
    }

    void closeTopology()
    {
        for (size_t i = 0; i < connections_.size(); ++i) {
            VOZUVIConnection *c = connections_[i].get();
            c->adapterConnection->delete_session(c->userObject, adapterInfos_[i]->adapterSession, &c->env);
            adapter_->delete_connection(adapter_->user_object, c->adapterConnection, &c->env);
            // Cleared before releaseOrphans runs, so that call finds no pointer to the adapter
            // connection just deleted. The exclusive area goes last, when the other steps on this
            // connection are done.
            c->adapterConnection = nullptr;
            VOZUVIConnection_releaseOrphans(c);
            VOZUVIConcurrency_destroyExclusiveArea(context_.concurrency, c->ea);
        }
        connections_.clear();
        adapterInfos_.clear();
        // domainRoute_ and session_ outlive the topology and are reused by the next load, so their
        // heads must not keep pointing at freed objects.
        domainRoute_.connectionHead = nullptr;
        session_.adapterHead = nullptr;
    }
};

}  // namespace ports_test
