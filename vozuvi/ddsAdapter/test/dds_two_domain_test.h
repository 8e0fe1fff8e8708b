// A fixture for the DDS adapter's data-path tests: an adapter with two fresh domains A and B, a
// unique topic, and a configuration whose participants A and B both register VeskTest::Keyed.
// The tests add their own session content, stream readers and writers; whatever they record in
// readers_, writers_, sessions_ and connections_ is deleted in that order on tear-down.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cfg_test_support.h"
#include "dds_adapter_internal.h"
#include "native_keyed.h"
#include "testsupport/testsupport.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/serviceLib/routing_service.h"

class DdsTwoDomainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(VOZUVICfgFileParser_initializeGlobals()); }
    static void TearDownTestSuite() { VOZUVICfgFileParser_finalizeGlobals(); }

    explicit DdsTwoDomainTest(const char *topicPrefix) : topicPrefix_(topicPrefix) {}

    void SetUp() override
    {
        domainA_ = testsupport::next_domain_id();
        domainB_ = testsupport::next_domain_id();
        topic_ = testsupport::unique_topic_name(topicPrefix_);
        // The domains exist with the platform's loopback configuration before any native
        // participant joins them.
        domainHandles_.push_back(native_keyed_create_domain(domainA_, DDS_DomainParticipantFactory_get_default_dds_configI()));
        domainHandles_.push_back(native_keyed_create_domain(domainB_, DDS_DomainParticipantFactory_get_default_dds_configI()));
        concurrency_.workerFactory = REDAWorkerFactory_new(0);
        concurrency_.workerRegistry = REDAWorkerPerThread_new(concurrency_.workerFactory);
        adapter_ = VOZUVIDdsAdapter_new(DDS_ROUTING_SERVICE_QOS, &concurrency_);
        ASSERT_NE(adapter_, nullptr);
        plugin_ = VOZUVIDdsAdapter_getPlugin(adapter_);
    }

    // Releases what SetUp and the test made, only what was made, and forgets it: a SetUp that
    // failed part way (no free test domain id, no adapter) or ran twice through restart() leaves
    // nothing for this to free twice.
    void TearDown() override
    {
        for (auto &r : readers_) {
            r.first->delete_stream_reader(r.first->user_object, r.second, &env_);
        }
        readers_.clear();
        for (auto &w : writers_) {
            w.first->delete_stream_writer(w.first->user_object, w.second, &env_);
        }
        writers_.clear();
        for (auto &s : sessions_) {
            s.first->delete_session(s.first->user_object, s.second, &env_);
        }
        sessions_.clear();
        if (plugin_ != nullptr) {
            for (auto *c : connections_) {
                plugin_->delete_connection(plugin_->user_object, c, &env_);
            }
            plugin_->delete_plugin(plugin_, &env_); // the adapter with it
        }
        connections_.clear();
        plugin_ = nullptr;
        adapter_ = nullptr;
        VOZUVICfgFileParser_delete(parser_);
        parser_ = nullptr;
        REDAWorkerPerThread_delete(concurrency_.workerRegistry);
        concurrency_.workerRegistry = nullptr;
        if (concurrency_.workerFactory != nullptr) {
            REDAWorkerFactory_delete(concurrency_.workerFactory);
            concurrency_.workerFactory = nullptr;
        }
        for (int d : domainHandles_) {
            if (d > 0) {
                native_keyed_delete(d);
            }
        }
        domainHandles_.clear();
    }

    // A fresh adapter, domains and topic, for the next case of a table. A set-up that fails ends
    // the test there (gtest reports the exception) instead of letting it go on with no adapter.
    virtual void restart()
    {
        TearDown();
        SetUp();
        if (HasFatalFailure()) {
            throw std::runtime_error("the fixture could not be set up again");
        }
    }

    // Loads participants A and B and a session "s" holding `sessionBody`, then connects both
    // (their discovery readers tell `listener`) and makes their sessions.
    bool load(const std::string &sessionBody, QEL_RoutingServiceStreamReaderListenerExt *listener)
    {
        const std::string xml =
            "<dds><types><module name=\"VeskTest\"><struct name=\"Keyed\" extensibility=\"final\">"
            "<member name=\"id\" type=\"int32\" key=\"true\"/><member name=\"text\" type=\"string\"/>"
            "<member name=\"value\" type=\"int32\"/></struct></module></types>"
            "<routing_service name=\"rs\"><domain_route name=\"dr\">" +
            participant("A", domainA_) + participant("B", domainB_) + "<session name=\"s\">" + sessionBody +
            "</session></domain_route></routing_service></dds>";
        VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
        property.enforce_xsd_validation = DDS_BOOLEAN_FALSE;
        property.skip_default_files = DDS_BOOLEAN_TRUE;
        property.service_property = &service_;
        parser_ = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
        const char *strings[] = {xml.c_str()};
        if (parser_ == nullptr || !VOZUVICfgFileParser_loadString(parser_, strings, 1) ||
            VOZUVICfgFileParser_loadService(parser_, "rs") == nullptr) {
            return false;
        }
        for (const char *name : {"A", "B"}) {
            auto *config = object<VOZUVICfgFileAbstractConnection>((std::string("rs::dr::") + name).c_str());
            QEL_RoutingServiceConnectionExt *c = plugin_->create_connection(
                plugin_->user_object, "app", "G", listener, listener, nullptr, 0, &config->properties, &env_);
            if (c == nullptr) {
                return false;
            }
            connections_.push_back(c);
            auto *session = object<VOZUVICfgFileSession>("rs::dr::s");
            QEL_RoutingServiceSessionExt *s = c->create_session(c->user_object, &session->ddsProperties, &env_);
            if (s == nullptr) {
                return false;
            }
            sessions_.emplace_back(c, s);
        }
        return true;
    }

    std::string participant(const char *name, int domain) const
    {
        return std::string("<participant name=\"") + name + "\"><domain_id>" + std::to_string(domain) +
               "</domain_id><register_type name=\"VeskTest::Keyed\" type_ref=\"VeskTest::Keyed\"/>" + participantExtra_ +
               "</participant>";
    }

    template <typename T>
    T *object(const char *name) const
    {
        QELXMLUTILSObject *e = QELXMLUTILSObject_lookUp(QELXMLUTILSObject_getRootElement(parser_->root), name);
        return e != nullptr ? static_cast<T *>(QELXMLUTILSObject_getUserData(e)) : nullptr;
    }

    const char *topicPrefix_;
    std::string participantExtra_; // further elements of both participants
    int domainA_ = 0;
    int domainB_ = 0;
    std::string topic_;
    std::vector<int> domainHandles_;
    VOZUVIConcurrency concurrency_{};
    VOZUVIDdsAdapter *adapter_ = nullptr;
    QEL_RoutingServiceAdapterPluginExt *plugin_ = nullptr;
    QEL_RoutingServiceEnvironment env_{};
    QEL_RoutingServiceProperty service_{};
    VOZUVICfgFileParser *parser_ = nullptr;
    std::vector<QEL_RoutingServiceConnectionExt *> connections_;
    std::vector<std::pair<QEL_RoutingServiceConnectionExt *, QEL_RoutingServiceSessionExt *>> sessions_;
    std::vector<std::pair<QEL_RoutingServiceConnectionExt *, QEL_RoutingServiceStreamReaderExt *>> readers_;
    std::vector<std::pair<QEL_RoutingServiceConnectionExt *, QEL_RoutingServiceStreamWriterExt *>> writers_;
};
