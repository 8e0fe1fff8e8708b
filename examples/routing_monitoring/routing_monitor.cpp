// The routing service monitor: prints every sample of the three routing monitoring topics of one
// domain as one JSON line.
//
//   routing_monitor <domain> [seconds]
//
// Runs for the given number of seconds (default: until interrupted). Each line has "topic"
// ("config", "event" or "periodic"), "instance" ("alive", "disposed" or "unregistered"), the
// "object_guid" and "owner_guid" in hex and "kind" (10000 service, 10001 domain route, 10002
// session, 10003 auto route, 10004 route, 10005 input, 10006 output), then what the sample
// carries for that kind.
//
// The recording tools (recorder, replay service, converter) publish their own classes on the same
// topics under the same type names (kinds 20000 service, 20001 session, 20002 topic group, 20003
// topic): a second participant registers those and prints their samples too. Each participant
// prints only the kinds it knows, and a disposal only for an instance it has seen.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <set>
#include <thread>

#include "RecordingServiceMonitoringPlugin.hpp"
#include "../example_usage.h"
#include "RoutingServiceMonitoringSupport.h"
#include "vesk/dds/domain.h"
#include "vesk/types/cdr.h"

namespace {

// Written by the signal handler and read by the polling loop in main. volatile sig_atomic_t is the
// kind of object the language lets a handler store to while other code is running.
volatile std::sig_atomic_t g_stop = 0;

// Sets the flag and does nothing else, because printing or deleting DDS entities is not allowed
// inside a signal handler. The loop in main sees the flag and the normal teardown follows.
void onSignal(int) { g_stop = 1; }

// Turns a C string into a JSON string literal, including the surrounding quotes. A null pointer
// gives the empty literal "", so optional strings can be passed without a check.
std::string quoted(const char *text)
{
    std::string out = "\"";
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        // The conversion to unsigned matters for the range test below: where char is signed, bytes
        // from 0x80 up would be negative, count as less than 0x20 and be escaped as control
        // characters. As it is, UTF-8 sequences pass through unchanged.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Formats a 16-byte GUID as 32 lower-case hex digits in quotes, ready to be used as a JSON value.
std::string hex(const DDS_Octet value[16])
{
    // 32 digits and one terminator. Each snprintf writes two digits and a terminator that the next
    // round overwrites; the last one, at i = 15, fills positions 30 to 32.
    char buf[33];
    for (int i = 0; i < 16; ++i) {
        snprintf(buf + 2 * i, 3, "%02x", value[i]);
    }
    return std::string("\"") + buf + "\"";
}

// Gives a builtin topic key as a JSON array of four numbers, or the JSON literal null when the
// optional key is absent. Four ten-digit numbers with brackets, commas and terminator need 46
// bytes of the buffer.
std::string key(const QEL_Service_BuiltinTopicKey *k)
{
    if (k == nullptr) {
        return "null";
    }
    char buf[64];
    snprintf(buf, sizeof buf, "[%u,%u,%u,%u]", k->value[0], k->value[1], k->value[2], k->value[3]);
    return buf;
}

// Maps a numeric entity state to its name, for both the routing and the recording events. 3 gives
// STARTED, while 7 or -1 gives UNKNOWN. The bounds check has to change together with the table.
const char *stateName(int state)
{
    static const char *const kNames[] = {"INVALID", "ENABLED", "DISABLED", "STARTED", "STOPPED", "RUNNING", "PAUSED"};
    return state >= 0 && state <= 6 ? kNames[state] : "UNKNOWN";
}

// Formats one optional statistic as a JSON object, or as null when it was not sent, so the field
// name written by the caller always has a value after it.
std::string metrics(const QEL_Service_Monitoring_StatisticVariable *v)
{
    if (v == nullptr) {
        return "null";
    }
    const auto &m = v->publication_period_metrics;
    // The fixed text takes 64 characters, the two integers at most 20 each and the four %g values
    // at most 13 each, so the longest result is 156 characters plus the terminator.
    char buf[256];
    snprintf(buf, sizeof buf, "{\"period_ms\":%llu,\"count\":%lld,\"mean\":%g,\"minimum\":%g,\"maximum\":%g,\"std_dev\":%g}",
             static_cast<unsigned long long>(m.period_ms), static_cast<long long>(m.count), m.mean, m.minimum, m.maximum,
             m.std_dev);
    return buf;
}

// A template because each entity kind has its own generated type, while the five members read here
// have the same names. The text has no leading comma, unlike the other fragments in this program,
// so callers put one in front.
template <typename P>
std::string rates(const P &p)
{
    return "\"in_samples_per_sec\":" + metrics(p.in_samples_per_sec) + ",\"in_bytes_per_sec\":" + metrics(p.in_bytes_per_sec) +
           ",\"out_samples_per_sec\":" + metrics(p.out_samples_per_sec) + ",\"out_bytes_per_sec\":" +
           metrics(p.out_bytes_per_sec) + ",\"latency_millisec\":" + metrics(p.latency_millisec);
}

// Starts the JSON line and leaves the object open: the caller appends fragments that begin with a
// comma and then the closing brace. A disposal therefore prints as
// {"topic":"event","instance":"disposed","object_guid":"..."}.
std::string header(const char *topic, const DDS_SampleInfo &info, const QEL_Service_Monitoring_ResourceGuid &object,
                   const QEL_Service_Monitoring_ResourceGuid *owner, int kind)
{
    // Two states are tested and everything else counts as unregistered, which in DDS is the
    // remaining state, an instance with no writers left.
    const char *instance = info.instance_state == DDS_ALIVE_INSTANCE_STATE ? "alive"
                           : info.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE ? "disposed"
                                                                                          : "unregistered";
    std::string line = std::string("{\"topic\":\"") + topic + "\",\"instance\":\"" + instance + "\",\"object_guid\":" +
                       hex(object.value);
    // The owner is null when only the instance key is known. The kind is then unknown too, so both
    // fields are left out and the kind argument is ignored.
    if (owner != nullptr) {
        line += ",\"owner_guid\":" + hex(owner->value) + ",\"kind\":" + std::to_string(kind);
    }
    return line;
}

// Builds the part of a config line that follows the header. Every fragment starts with a comma, so
// the result can be appended directly; for a kind without a case it is empty and the line carries
// the header alone.
std::string configLine(const QEL_RoutingService_Monitoring_Config &c)
{
    const auto &u = c.value._u;
    std::string line;
    // Appends the two fields that all the entity kinds share. It captures line by reference, so it
    // has to be called before the kind-specific fields are added to keep them first in the output.
    auto entity = [&](const char *resource, const char *configuration) {
        line += ",\"resource_id\":" + quoted(resource) + ",\"configuration\":" + quoted(configuration);
    };
    // The discriminator says which union member holds data. Each case must read only its own
    // member, since the others overlay the same storage.
    switch (c.value._d) {
    case QEL_Service_Monitoring_ROUTING_SERVICE: {
        const auto &s = u.routing_service;
        entity(s.resource_id, s.configuration);
        line += ",\"application_name\":" + quoted(s.application_name) + ",\"application_guid\":" + hex(s.application_guid.value);
        // Host and process are optional. When one is absent its whole object is missing from the
        // line rather than printed as null.
        if (s.host != nullptr) {
            line += ",\"host\":{\"name\":" + quoted(s.host->name) + ",\"id\":" + std::to_string(s.host->id) +
                    ",\"total_memory_kb\":" + std::to_string(s.host->total_memory_kb) + ",\"target\":" + quoted(s.host->target) + "}";
        }
        if (s.process != nullptr) {
            line += ",\"process\":{\"id\":" + std::to_string(s.process->id) + "}";
        }
        break;
    }
    case QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE: {
        const auto &d = u.routing_domain_route;
        entity(d.resource_id, d.configuration);
        line += ",\"connections\":[";
        // The null test comes first in the condition, so a missing sequence is never dereferenced
        // and the array prints as []. The comma goes before each element except the first, which
        // avoids a trailing one.
        for (DDS_UnsignedLong i = 0; d.connections != nullptr && i < d.connections->_length; ++i) {
            const auto &conn = d.connections->_contiguous_buffer[i];
            line += std::string(i > 0 ? "," : "") + "{\"name\":" + quoted(conn.name) + ",\"class\":\"" +
                    (conn.class_ == QEL_RoutingService_Monitoring_DDS ? "DDS" : "GENERIC") + "\",\"plugin_name\":" +
                    quoted(conn.plugin_name) + ",\"configuration\":" + quoted(conn.configuration) + "}";
        }
        line += "]";
        break;
    }
    case QEL_Service_Monitoring_ROUTING_SESSION:
        entity(u.routing_session.resource_id, u.routing_session.configuration);
        break;
    case QEL_Service_Monitoring_ROUTING_AUTO_ROUTE:
        entity(u.routing_auto_route.resource_id, u.routing_auto_route.configuration);
        break;
    case QEL_Service_Monitoring_ROUTING_ROUTE: {
        const auto &r = u.routing_route;
        entity(r.resource_id, r.configuration);
        // Present only when the route carries the GUID of an auto route; otherwise the field is
        // omitted.
        if (r.auto_route_guid != nullptr) {
            line += ",\"auto_route_guid\":" + hex(r.auto_route_guid->value);
        }
        break;
    }
    case QEL_Service_Monitoring_ROUTING_INPUT:
    case QEL_Service_Monitoring_ROUTING_OUTPUT: {
        // Inputs and outputs share the stream-port members under their own generated names.
        auto port = [&](const auto &p) {
            entity(p.resource_id, p.configuration);
            line += ",\"stream_name\":" + quoted(p.stream_name) + ",\"registered_type_name\":" +
                    quoted(p.registered_type_name) + ",\"connection_name\":" + quoted(p.connection_name);
        };
        // The generic lambda is instantiated once for each of the two types. The discriminator is
        // tested again here because both cases share this block and must still pick the matching
        // union member.
        if (c.value._d == QEL_Service_Monitoring_ROUTING_INPUT) {
            port(u.routing_input);
        } else {
            port(u.routing_output);
        }
        break;
    }
    default:
        break;
    }
    return line;
}

// Builds the event fragment in two parts: the switch picks out the state and collects any
// kind-specific fields in extra, and the return puts the state in front of them.
std::string eventLine(const QEL_RoutingService_Monitoring_Event &e)
{
    const auto &u = e.value._u;
    // Stays 0 for a kind without a case, which stateName prints as INVALID.
    int state = 0;
    std::string extra;
    switch (e.value._d) {
    case QEL_Service_Monitoring_ROUTING_SERVICE: state = u.routing_service.state; break;
    case QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE: {
        const auto &d = u.routing_domain_route;
        state = d.state;
        extra = ",\"connections\":[";
        // Same guarded walk as in configLine: a null sequence leaves an empty array. A connection
        // without a participant key still gets an entry, with null as its key.
        for (DDS_UnsignedLong i = 0; d.connections != nullptr && i < d.connections->_length; ++i) {
            const auto &conn = d.connections->_contiguous_buffer[i];
            extra += std::string(i > 0 ? "," : "") + "{\"name\":" + quoted(conn.name) + ",\"participant_key\":" +
                     key(conn.participant_key) + "}";
        }
        extra += "]";
        break;
    }
    case QEL_Service_Monitoring_ROUTING_SESSION: state = u.routing_session.state; break;
    case QEL_Service_Monitoring_ROUTING_AUTO_ROUTE: state = u.routing_auto_route.state; break;
    case QEL_Service_Monitoring_ROUTING_ROUTE: state = u.routing_route.state; break;
    case QEL_Service_Monitoring_ROUTING_INPUT:
        state = u.routing_input.state;
        // The endpoint key may be absent, in which case key() prints null, so the field itself is
        // present on every input event.
        extra = ",\"endpoint_key\":" + key(u.routing_input.endpoint_key);
        break;
    case QEL_Service_Monitoring_ROUTING_OUTPUT:
        state = u.routing_output.state;
        extra = ",\"endpoint_key\":" + key(u.routing_output.endpoint_key);
        break;
    default:
        break;
    }
    return ",\"state\":\"" + std::string(stateName(state)) + "\"" + extra;
}

// Builds the periodic fragment. Statistics missing from a present structure print as null, while a
// missing process or host structure drops its whole object. If the service has neither, the result
// is empty.
std::string periodicLine(const QEL_RoutingService_Monitoring_Periodic &p)
{
    const auto &u = p.value._u;
    switch (p.value._d) {
    case QEL_Service_Monitoring_ROUTING_SERVICE: {
        std::string line;
        if (u.routing_service.process != nullptr) {
            const auto *pr = u.routing_service.process;
            line += ",\"process\":{\"cpu_usage_percentage\":" + metrics(pr->cpu_usage_percentage) + ",\"physical_memory_kb\":" +
                    metrics(pr->physical_memory_kb) + ",\"total_memory_kb\":" + metrics(pr->total_memory_kb) +
                    ",\"uptime_sec\":" + std::to_string(pr->uptime_sec) + "}";
        }
        if (u.routing_service.host != nullptr) {
            const auto *h = u.routing_service.host;
            line += ",\"host\":{\"cpu_usage_percentage\":" + metrics(h->cpu_usage_percentage) + ",\"free_memory_kb\":" +
                    metrics(h->free_memory_kb) + ",\"free_swap_memory_kb\":" + metrics(h->free_swap_memory_kb) +
                    ",\"uptime_sec\":" + std::to_string(h->uptime_sec) + "}";
        }
        return line;
    }
    // The comma is added here because rates() starts directly with its first field name.
    case QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE: return "," + rates(u.routing_domain_route);
    case QEL_Service_Monitoring_ROUTING_SESSION: {
        std::string line = "," + rates(u.routing_session) + ",\"threads\":[";
        const auto *pool = u.routing_session.thread_pool;
        // Both the pool and its thread sequence are optional and are tested in that order before
        // the length is read. Without them the session prints "threads":[].
        for (DDS_UnsignedLong i = 0; pool != nullptr && pool->threads != nullptr && i < pool->threads->_length; ++i) {
            const auto &t = pool->threads->_contiguous_buffer[i];
            line += std::string(i > 0 ? "," : "") + "{\"id\":" + std::to_string(t.id) + ",\"cpu_usage_percentage\":" +
                    metrics(t.cpu_usage_percentage) + "}";
        }
        return line + "]";
    }
    case QEL_Service_Monitoring_ROUTING_AUTO_ROUTE:
        return "," + rates(u.routing_auto_route) + ",\"route_count\":" + std::to_string(u.routing_auto_route.route_count);
    case QEL_Service_Monitoring_ROUTING_ROUTE: return "," + rates(u.routing_route);
    case QEL_Service_Monitoring_ROUTING_INPUT:
        return ",\"samples_per_sec\":" + metrics(u.routing_input.samples_per_sec) + ",\"bytes_per_sec\":" +
               metrics(u.routing_input.bytes_per_sec);
    case QEL_Service_Monitoring_ROUTING_OUTPUT:
        return ",\"samples_per_sec\":" + metrics(u.routing_output.samples_per_sec) + ",\"bytes_per_sec\":" +
               metrics(u.routing_output.bytes_per_sec);
    default:
        return "";
    }
}

// Creates a topic and a reader for it on the participant's implicit subscriber, and returns null
// if either fails. The type name must already be registered with this participant. No listener is
// set, because the main loop polls.
DDS_DataReader *createReader(DDS_DomainParticipant *participant, const char *topicName, const char *typeName)
{
    DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
    DDS_DomainParticipant_get_default_topic_qos(participant, &tq);
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(participant, topicName, typeName, &tq, nullptr, 0);
    // Finalized before the null check, so the QoS memory is released on the failure path as well.
    DDS_TopicQos_finalize(&tq);
    if (topic == nullptr) {
        return nullptr;
    }
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(participant, &q);
    // Late joiners get the last configuration and event of every entity.
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    // A reader that asks for transient local durability matches only writers that offer at least
    // that much; a volatile writer would not be matched.
    q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    // The readers are polled, so several updates of one instance can arrive between two passes.
    // Keeping only the last would drop the earlier ones, and the monitor is meant to print each
    // sample.
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
    // A list with one entry: the reader accepts XCDR2 data and no other representation.
    DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr2, 1);
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                              DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    return reader;
}

// The range of kinds the routing types can describe, both ends included. drainSamples uses it to
// skip samples that belong to the recording tools on the same topic.
bool isRoutingKind(int kind) { return kind >= 10000 && kind <= 10006; }

// Packs the raw GUID bytes into a string so they can be ordered in a std::set. The explicit length
// is needed because a GUID may contain zero bytes, at which a plain C string would end.
std::string guidKey(const DDS_Octet value[16]) { return std::string(reinterpret_cast<const char *>(value), 16); }

// Prints the samples of the kinds `mine` accepts and the disposals of instances seen alive here.
template <typename T, typename Guid, typename Kind, typename Body>
void drainSamples(DDS_DataReader *reader, const char *topic, std::set<std::string> &seen, Guid guidOf, Kind kindOf,
                  bool (*mine)(int), Body body)
{
    void **data = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    // Take removes the samples from the reader, so each is handled once and the next pass sees
    // only new ones. Any result other than OK, including the usual no data, ends the pass with
    // nothing printed.
    if (DDS_DataReader_take_untypedI(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
        return;
    }
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
        const DDS_SampleInfo &info = *DDS_SampleInfoSeq_get_reference(&infos, i);
        const T *sample = static_cast<const T *>(data[i]);
        // Only a sample with valid data has fields to read. For a change of instance state alone,
        // just the sample info is meaningful.
        if (info.valid_data && sample != nullptr) {
            const int kind = kindOf(*sample);
            // Tested before the GUID is recorded. A foreign entity therefore never enters seen,
            // and its later disposal is not printed through this reader as well as through the one
            // that knows its kind.
            if (!mine(kind)) {
                continue;
            }
            QEL_Service_Monitoring_ResourceGuid object;
            QEL_Service_Monitoring_ResourceGuid owner;
            guidOf(*sample, object, owner);
            // Entries stay in the set after a disposal, so an instance that is disposed and later
            // unregistered is still recognised the second time.
            seen.insert(guidKey(object.value));
            // The body is empty or starts with a comma, so it joins the open object from header,
            // and the format string supplies the closing brace.
            printf("%s%s}\n", header(topic, info, object, &owner, kind).c_str(), body(*sample).c_str());
        } else {
            // A disposal or unregistration without data: the instance handle is the key, the
            // 16 bytes of the object GUID.
            QEL_Service_Monitoring_ResourceGuid guid;
            memcpy(guid.value, info.instance_handle.keyHash.value, sizeof guid.value);
            if (seen.count(guidKey(guid.value)) != 0) {
                // No owner and no kind can be given here, since the key holds only the object
                // GUID.
                printf("%s}\n", header(topic, info, guid, nullptr, 0).c_str());
            }
        }
    }
    // The samples and infos are on loan from the reader, so they are given back after their last
    // use. The loop skips samples with continue rather than returning, so this line is always
    // reached after a successful take.
    DDS_DataReader_return_loan_untypedI(reader, data, &infos);
    // Output to a pipe or a file is normally block buffered. Flushing after each batch lets a
    // consumer see the lines as they arrive.
    fflush(stdout);
}

// Adapts drainSamples to the routing service's C structs, whose GUIDs are plain members and whose
// kind is the union discriminator _d.
template <typename T>
void drain(DDS_DataReader *reader, const char *topic, std::set<std::string> &seen, std::string (*body)(const T &))
{
    drainSamples<T>(
        reader, topic, seen,
        [](const T &s, QEL_Service_Monitoring_ResourceGuid &object, QEL_Service_Monitoring_ResourceGuid &owner) {
            object = s.object_guid;
            owner = s.owner_guid;
        },
        [](const T &s) { return static_cast<int>(s.value._d); }, isRoutingKind, body);
}

// ---- the recording tools' samples ----

namespace rm = QEL::RecordingService::Monitoring;
namespace sm = QEL::Service::Monitoring;

// The counterpart of isRoutingKind for the recording tools. The two ranges do not overlap, so no
// sample is accepted by both participants.
bool isRecordingKind(int kind) { return kind >= 20000 && kind <= 20003; }

// Does for the C++ classes what metrics does for the C structs, with the same fields and the same
// null for an absent value, so consumers can parse both families alike.
std::string classMetrics(const qel::core::optional<sm::StatisticVariable> &v)
{
    if (!v) {
        return "null";
    }
    const sm::StatisticMetrics &m = v->publication_period_metrics();
    char buf[256];
    snprintf(buf, sizeof buf, "{\"period_ms\":%llu,\"count\":%lld,\"mean\":%g,\"minimum\":%g,\"maximum\":%g,\"std_dev\":%g}",
             static_cast<unsigned long long>(m.period_ms()), static_cast<long long>(m.count()), m.mean(), m.minimum(),
             m.maximum(), m.std_dev());
    return buf;
}

// An absent optional gives an empty string, so both fields are left out. When it is present the
// text starts with a comma, unlike the result of rates().
std::string performance(const qel::core::optional<sm::NetworkPerformance> &p)
{
    if (!p) {
        return "";
    }
    return ",\"samples_per_sec\":" + classMetrics(p->samples_per_sec()) + ",\"bytes_per_sec\":" +
           classMetrics(p->bytes_per_sec());
}

// Copies the class GUIDs into the C struct that drainSamples works with, so header and the seen
// set need only one GUID type. Both sides must hold 16 bytes.
template <typename S>
void classGuids(const S &s, QEL_Service_Monitoring_ResourceGuid &object, QEL_Service_Monitoring_ResourceGuid &owner)
{
    memcpy(object.value, s.object_guid().value().data(), 16);
    memcpy(owner.value, s.owner_guid().value().data(), 16);
}

// Same contract as configLine: the fragment starts with a comma, or is empty for an unlisted kind.
// Strings go through c_str() because quoted takes a C string.
std::string recordingConfigLine(const rm::Config &c)
{
    const auto &v = c.value();
    switch (v._d()) {
    case sm::ResourceKind::RECORDING_SERVICE:
        return ",\"resource_id\":" + quoted(v.recording_service().resource_id().c_str()) + ",\"application_name\":" +
               quoted(v.recording_service().application_name().c_str());
    case sm::ResourceKind::RECORDING_SESSION: return ",\"resource_id\":" + quoted(v.recording_session().resource_id().c_str());
    case sm::ResourceKind::RECORDING_TOPIC_GROUP:
        return ",\"resource_id\":" + quoted(v.recording_topic_group().resource_id().c_str());
    case sm::ResourceKind::RECORDING_TOPIC:
        return ",\"resource_id\":" + quoted(v.recording_topic().resource_id().c_str()) + ",\"topic_name\":" +
               quoted(v.recording_topic().topic_name().c_str());
    default: return "";
    }
}

// Works like eventLine. The enum state is cast to int to index the same name table, so its
// numbering has to agree with the one stateName uses.
std::string recordingEventLine(const rm::Event &e)
{
    const auto &v = e.value();
    int state = 0;
    std::string extra;
    switch (v._d()) {
    case sm::ResourceKind::RECORDING_SERVICE: {
        state = static_cast<int>(v.recording_service().state());
        const auto &sqlite = v.recording_service().builtin_sqlite();
        // The outer optional is tested before it is dereferenced. Without a current file neither
        // field is printed; with one, a missing rollover count is shown as 0.
        if (sqlite && sqlite->current_file()) {
            extra = ",\"current_file\":" + quoted(sqlite->current_file()->c_str()) + ",\"rollover_count\":" +
                    std::to_string(sqlite->rollover_count() ? *sqlite->rollover_count() : 0);
        }
        break;
    }
    case sm::ResourceKind::RECORDING_SESSION: state = static_cast<int>(v.recording_session().state()); break;
    case sm::ResourceKind::RECORDING_TOPIC_GROUP: state = static_cast<int>(v.recording_topic_group().state()); break;
    case sm::ResourceKind::RECORDING_TOPIC: state = static_cast<int>(v.recording_topic().state()); break;
    default: break;
    }
    return std::string(",\"state\":\"") + stateName(state) + "\"" + extra;
}

// The recording counterpart of periodicLine. For a service the timestamp is always printed, while
// the process and file fields depend on their optionals being set.
std::string recordingPeriodicLine(const rm::Periodic &p)
{
    const auto &v = p.value();
    switch (v._d()) {
    case sm::ResourceKind::RECORDING_SERVICE: {
        const auto &s = v.recording_service();
        std::string line = ",\"current_timestamp_nanos\":" + std::to_string(s.current_timestamp_nanos());
        if (s.process()) {
            line += ",\"process_cpu_usage_percentage\":" + classMetrics(s.process()->cpu_usage_percentage());
        }
        // The file size is printed only together with the file name, and as 0 when the size itself
        // is not set.
        if (s.builtin_sqlite() && s.builtin_sqlite()->current_file()) {
            line += ",\"current_file\":" + quoted(s.builtin_sqlite()->current_file()->c_str()) + ",\"current_file_size\":" +
                    std::to_string(s.builtin_sqlite()->current_file_size() ? *s.builtin_sqlite()->current_file_size() : 0);
        }
        return line;
    }
    case sm::ResourceKind::RECORDING_SESSION: return performance(v.recording_session().network_performance());
    case sm::ResourceKind::RECORDING_TOPIC_GROUP: return performance(v.recording_topic_group().network_performance());
    case sm::ResourceKind::RECORDING_TOPIC: {
        const auto &t = v.recording_topic();
        std::string line = performance(t.network_performance());
        // Added only when the topic reports a matched status, so a missing field means not
        // reported, which differs from a count of 0.
        if (t.matched_status()) {
            line += ",\"matched_current_count\":" + std::to_string(t.matched_status()->current_count());
        }
        return line;
    }
    default: return "";
    }
}

// Adapts drainSamples to the recording classes, whose fields are reached through accessor
// functions instead of plain members.
template <typename T>
void drainRecording(DDS_DataReader *reader, const char *topic, std::set<std::string> &seen, std::string (*body)(const T &))
{
    drainSamples<T>(
        reader, topic, seen, classGuids<T>, [](const T &s) { return static_cast<int>(s.value()._d()); }, isRecordingKind,
        body);
}

}  // namespace

// Sets up one participant per type family, polls all six readers until the time is up or a signal
// arrives, then tears both down. Returns 0 after a normal run or a help request, 1 when DDS setup
// fails and 2 for wrong arguments.
int main(int argc, char **argv)
{
    static const char usage[] = "usage: routing_monitor <domain> [seconds]\n";
    if (example_help_requested(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc < 2 || argc > 3 || !example_ints_at(argc, argv, 1, 2, -1)) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int domain = atoi(argv[1]);
    // 0 stands for no time limit, so an explicit 0 behaves like leaving the argument out.
    const int seconds = argc > 2 ? atoi(argv[2]) : 0;
    // Installed before any DDS entity is created. A signal that arrives during setup is remembered
    // in the flag, and the loop is then not entered.
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);

    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &pq);
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(factory, domain, &pq, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&pq);
    if (participant == nullptr) {
        fprintf(stderr, "routing_monitor: cannot join domain %d\n", domain);
        return 1;
    }
    // The routing service's types under the shared monitoring type names.
    if (QEL_RoutingService_Monitoring_ConfigTypeSupport_register_type(participant, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME) !=
            DDS_RETCODE_OK ||
        QEL_RoutingService_Monitoring_EventTypeSupport_register_type(participant, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME) !=
            DDS_RETCODE_OK ||
        QEL_RoutingService_Monitoring_PeriodicTypeSupport_register_type(participant,
                                                                       QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME) !=
            DDS_RETCODE_OK) {
        fprintf(stderr, "routing_monitor: cannot register the monitoring types\n");
        return 1;
    }
    // Created after the registration above, because a topic can only be created with a type name
    // its participant already knows.
    DDS_DataReader *config = createReader(participant, QEL_Service_Monitoring_CONFIG_TOPIC_NAME, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME);
    DDS_DataReader *event = createReader(participant, QEL_Service_Monitoring_EVENT_TOPIC_NAME, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME);
    DDS_DataReader *periodic =
        createReader(participant, QEL_Service_Monitoring_PERIODIC_TOPIC_NAME, QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME);
    if (config == nullptr || event == nullptr || periodic == nullptr) {
        fprintf(stderr, "routing_monitor: cannot create the readers\n");
        return 1;
    }
    // The recording tools' classes under the same names: a participant of their own, since one
    // participant registers one type per name.
    DDS_DomainParticipantQos rq = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &rq);
    DDS_DomainParticipant *recording = DDS_DomainParticipantFactory_create_participant(factory, domain, &rq, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&rq);
    // The tests run left to right and stop at the first failure, so nothing is registered on a
    // null participant. Each plugin is passed along with its matching delete function.
    if (recording == nullptr ||
        DDS_DomainParticipant_register_type_pluginI(recording, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME,
                                                    rm::ConfigPlugin_new(), nullptr, rm::ConfigPlugin_delete) != DDS_RETCODE_OK ||
        DDS_DomainParticipant_register_type_pluginI(recording, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME,
                                                    rm::EventPlugin_new(), nullptr, rm::EventPlugin_delete) != DDS_RETCODE_OK ||
        DDS_DomainParticipant_register_type_pluginI(recording, QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME,
                                                    rm::PeriodicPlugin_new(), nullptr, rm::PeriodicPlugin_delete) != DDS_RETCODE_OK) {
        fprintf(stderr, "routing_monitor: cannot register the recording monitoring types\n");
        return 1;
    }
    DDS_DataReader *rconfig = createReader(recording, QEL_Service_Monitoring_CONFIG_TOPIC_NAME, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME);
    DDS_DataReader *revent = createReader(recording, QEL_Service_Monitoring_EVENT_TOPIC_NAME, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME);
    DDS_DataReader *rperiodic =
        createReader(recording, QEL_Service_Monitoring_PERIODIC_TOPIC_NAME, QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME);
    if (rconfig == nullptr || revent == nullptr || rperiodic == nullptr) {
        fprintf(stderr, "routing_monitor: cannot create the recording readers\n");
        return 1;
    }
    // Status and error messages go to stderr, so stdout carries only JSON lines while the monitor
    // runs.
    fprintf(stderr, "routing_monitor: watching domain %d\n", domain);
    // One set for each topic and family, in the order config, event, periodic. A disposal is thus
    // reported on a topic only if the instance had a sample on that same topic.
    std::set<std::string> routingSeen[3];
    std::set<std::string> recordingSeen[3];
    // Taken after the setup, so the time limit covers the watching only. The steady clock is not
    // affected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // With seconds at 0 the middle test is already true and the deadline is not consulted. With 5
    // the loop ends at the first check made 5 seconds or more after the start, so a pass in
    // progress is completed.
    while (!g_stop && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
        drain<QEL_RoutingService_Monitoring_Config>(config, "config", routingSeen[0], configLine);
        drain<QEL_RoutingService_Monitoring_Event>(event, "event", routingSeen[1], eventLine);
        drain<QEL_RoutingService_Monitoring_Periodic>(periodic, "periodic", routingSeen[2], periodicLine);
        drainRecording<rm::Config>(rconfig, "config", recordingSeen[0], recordingConfigLine);
        drainRecording<rm::Event>(revent, "event", recordingSeen[1], recordingEventLine);
        drainRecording<rm::Periodic>(rperiodic, "periodic", recordingSeen[2], recordingPeriodicLine);
        // Keeps the polling from using a whole core, at the cost of printing a sample up to about
        // 20 ms late.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // DDS refuses to delete a participant that still has topics or readers, so the contained
    // entities go first, for each participant in turn.
    DDS_DomainParticipant_delete_contained_entities(recording);
    DDS_DomainParticipantFactory_delete_participant(factory, recording);
    DDS_DomainParticipant_delete_contained_entities(participant);
    DDS_DomainParticipantFactory_delete_participant(factory, participant);
    return 0;
}
