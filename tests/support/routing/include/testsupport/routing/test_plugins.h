// Test plug-ins of the routing engine.
//
// - Loopback adapter: connections join an in-memory bus named by the connection property
//   "loopback.bus" (default "default"). With "loopback.pooled" = "true" a connection's readers keep
//   samples in a preallocated ring (1024 texts; a full ring drops samples; one take may be lent at
//   a time) and its writers only count, so the adapter allocates nothing per sample. The test plays the applications around it: streams it
//   announces as published are discovered on every connection's input side and can be fed with
//   samples (text strings) that the engine's stream readers of that stream receive; streams it
//   announces as subscribed are discovered on the output side, and what the engine's stream
//   writers write is kept per stream for the test to take.
// - Recording processor: records its creation properties and every call it receives.
// - Pass-through transformation: hands its input samples on unchanged.
// - Create functions that fail on purpose (wrong init number, older built-with version, error,
//   fatal error, null without error).
//
// Create functions are exported C symbols, so the engine can also load them from this library.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "basrel/basrel.h"

extern "C" {
void *VOZUVITestLoopbackAdapter_create(const QEL_RoutingServiceProperties *properties,
                                       QEL_RoutingServiceEnvironment *env);
void *VOZUVITestRecordingProcessor_create(const QEL_RoutingServiceProperties *properties,
                                          QEL_RoutingServiceEnvironment *env);
void *VOZUVITestPassThroughTransformation_create(const QEL_RoutingServiceProperties *properties,
                                                 QEL_RoutingServiceEnvironment *env);
// Processor tables with init number 1234.
void *VOZUVITestBadInitPlugin_create(const QEL_RoutingServiceProperties *properties,
                                     QEL_RoutingServiceEnvironment *env);
// Processor built with version 7.6.0.
void *VOZUVITestOldVersionProcessor_create(const QEL_RoutingServiceProperties *properties,
                                           QEL_RoutingServiceEnvironment *env);
// Sets an error (native code 42, "create refused") and returns null.
void *VOZUVITestFailingPlugin_create(const QEL_RoutingServiceProperties *properties,
                                     QEL_RoutingServiceEnvironment *env);
// Sets a fatal error and returns null.
void *VOZUVITestFatalPlugin_create(const QEL_RoutingServiceProperties *properties,
                                   QEL_RoutingServiceEnvironment *env);
// A recording processor whose delete slot reports an error (native code 7).
void *VOZUVITestDeleteErrorPlugin_create(const QEL_RoutingServiceProperties *properties,
                                         QEL_RoutingServiceEnvironment *env);
// Returns null without an error.
void *VOZUVITestNullPlugin_create(const QEL_RoutingServiceProperties *properties,
                                  QEL_RoutingServiceEnvironment *env);
}

namespace vozuvi_test {

using PropertyList = std::vector<std::pair<std::string, std::string>>;

// ---- Plug-in records (all create functions of this library) ----
struct CreateRecord {
    std::string function;   // e.g. "VOZUVITestRecordingProcessor_create"
    PropertyList properties; // as received (empty for a null list)
    bool properties_given = false;
};
std::vector<CreateRecord> create_records();
// Number of plug-in tables deleted through their delete slot.
int deleted_plugin_count();
// Calls received by recording processors ("create_processor", "delete_processor", "route_event",
// "update") in order.
std::vector<std::string> processor_calls();
void reset_records();

// ---- Plug-in objects for in-process attachment (owned by the caller; delete with the matching
// delete_plugin slot or the helpers below) ----
QEL_RoutingServiceAdapterPluginExt *new_loopback_adapter();
QEL_RoutingServiceProcessorPlugin *new_recording_processor();
QEL_RoutingServiceTransformationPlugin *new_pass_through_transformation();
void delete_plugin_table(void *table);

// ---- Loopback bus, the applications' side ----
void announce_publication(const std::string &bus, const std::string &stream, const std::string &type);
void announce_subscription(const std::string &bus, const std::string &stream, const std::string &type);
void dispose_publication(const std::string &bus, const std::string &stream);
// Delivers a sample to the engine's stream readers of the stream; returns how many readers got it.
int publish(const std::string &bus, const std::string &stream, const std::string &sample);
// Samples the engine's stream writers wrote on the stream since the last take.
std::vector<std::string> take_written(const std::string &bus, const std::string &stream);
// Number of samples ever written on the stream (also by pooled writers, which keep no texts).
long long written_count(const std::string &bus, const std::string &stream);
// Open connections, stream readers and stream writers on the bus.
int connection_count(const std::string &bus);
int reader_count(const std::string &bus, const std::string &stream);
int writer_count(const std::string &bus, const std::string &stream);
// Forgets every bus (call between tests once their connections are gone).
void reset_buses();

}  // namespace vozuvi_test
