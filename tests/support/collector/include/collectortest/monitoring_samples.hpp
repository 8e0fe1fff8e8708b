// One monitored application's entities, built by hand: an application with a participant, a
// publisher and a subscriber, a data writer and a data reader, a topic and a registered type.
// The names carry what escaping must survive: a double quote, a backslash, a newline, "</x>" and
// an invalid UTF-8 byte (plain names on request, for tests that compare paths).
#ifndef COLLECTORTEST_MONITORING_SAMPLES_HPP
#define COLLECTORTEST_MONITORING_SAMPLES_HPP

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "MonitoringPlugin.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/monitoring/monitoring.h"

namespace collectortest {

// The GUID of sample resource `index`: distinct in every octet group.
inline DDS_Monitoring_GUID_t sample_guid(std::uint8_t index)
{
    DDS_Monitoring_GUID_t g;
    std::memset(&g, 0, sizeof g);
    for (int i = 0; i < 16; ++i) {
        g.value[i] = static_cast<DDS_Octet>(0x10 * (i / 4 + 1) + index);
    }
    return g;
}

struct SampleResource {
    DDS_Monitoring_GUID_t guid;
    int parent;  // index of the parent in the list, -1 for the application
    std::uint32_t class_id;
    std::string name;
};

// Parents come before their children; children in the order listed.
inline std::vector<SampleResource> sample_resources(bool plain_names = false)
{
    auto name = [plain_names](const char *plain, const char *tricky) { return std::string(plain_names ? plain : tricky); };
    return {
        {sample_guid(1), -1, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID, name("app", "app \"quoted\"")},
        {sample_guid(2), 0, QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID, name("dp", "dp\\back\\slash")},
        {sample_guid(3), 1, QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID, name("t1", "topic\nline")},
        {sample_guid(4), 1, QEL_MONITORING_TYPE_RESOURCE_CLASS_ID, name("type1", "type</x>")},
        {sample_guid(5), 1, QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID, name("p1", "pub\xff" "bad")},
        {sample_guid(6), 1, QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID, name("s1", "sub")},
        {sample_guid(7), 4, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, name("w1", "writer \"</x>\"\\\n\xfe")},
        {sample_guid(8), 5, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, name("r1", "reader")},
    };
}

// The resources as the library's registry sample (what an application sends), owned by the object.
class RegistrySample {
public:
    explicit RegistrySample(const std::vector<SampleResource> &resources = sample_resources())
    {
        DDS_Monitoring_ResourceRegistry_initialize(&sample_);
        const auto n = static_cast<DDS_Long>(resources.size());
        if (!DDS_Monitoring_ResourceSeq_ensure_length(&sample_.resources, n, n)) {
            throw std::bad_alloc();
        }
        for (DDS_Long i = 0; i < n; ++i) {
            const SampleResource &r = resources[static_cast<std::size_t>(i)];
            DDS_Monitoring_Resource &out = *DDS_Monitoring_ResourceSeq_get_reference(&sample_.resources, i);
            out.guid = r.guid;
            out.user_resource_guid = r.guid;
            out.class_id = r.class_id;
            DDS_String_replace(&out.name, r.name.c_str());
            if (r.parent >= 0) {
                out.owner_guid = resources[static_cast<std::size_t>(r.parent)].guid;
            }
            std::vector<DDS_Monitoring_GUID_t> children;
            for (const SampleResource &c : resources) {
                if (c.parent == i) {
                    children.push_back(c.guid);
                }
            }
            DDS_Monitoring_GUID_tSeq_from_array(&out.children, children.data(), static_cast<DDS_Long>(children.size()));
        }
    }
    ~RegistrySample() { DDS_Monitoring_ResourceRegistry_finalize(&sample_); }
    RegistrySample(const RegistrySample &) = delete;
    RegistrySample &operator=(const RegistrySample &) = delete;

    DDS_Monitoring_ResourceRegistry &get() { return sample_; }

private:
    DDS_Monitoring_ResourceRegistry sample_;
};

// A heap copy of a plain value, for an optional member (the sample's finalize frees it).
template <typename T>
T *optional_value(const T &value)
{
    T *out = static_cast<T *>(DDS_Heap_malloc(sizeof(T)));
    if (out == nullptr) {
        throw std::bad_alloc();
    }
    *out = value;
    return out;
}

// An octet sequence of `length` octets counting up from `first`, for an optional member.
inline DDS_OctetSeq *optional_octets(DDS_Long length, DDS_Octet first = 1)
{
    DDS_OctetSeq *out = DDS_Monitoring_TypeIdentifierSerializedPluginSupport_create_data();
    if (out == nullptr || !DDS_OctetSeq_ensure_length(out, length, length)) {
        throw std::bad_alloc();
    }
    for (DDS_Long i = 0; i < length; ++i) {
        *DDS_OctetSeq_get_reference(out, i) = static_cast<DDS_Octet>(first + i);
    }
    return out;
}

// One event sample about one resource, owned by the object. `snapshot_of` fills what a snapshot
// of the resource's class carries for its labels.
class EventSample {
public:
    EventSample(const DDS_Monitoring_GUID_t &guid, std::uint32_t class_id, bool snapshot = false)
    {
        DDS_Monitoring_Event_initialize(&sample_);
        sample_.resource_guid = guid;
        sample_.value._d = class_id;
        sample_.snapshot = snapshot ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    ~EventSample() { DDS_Monitoring_Event_finalize(&sample_); }
    EventSample(const EventSample &) = delete;
    EventSample &operator=(const EventSample &) = delete;

    DDS_Monitoring_Event &get() { return sample_; }
    DDS_Monitoring_ApplicationEvent &application() { return sample_.value._u.application; }
    DDS_Monitoring_ParticipantEvent &participant() { return sample_.value._u.domain_participant; }
    DDS_Monitoring_TopicEvent &topic() { return sample_.value._u.topic; }
    DDS_Monitoring_DataWriterEvent &writer() { return sample_.value._u.data_writer; }
    DDS_Monitoring_DataReaderEvent &reader() { return sample_.value._u.data_reader; }
    DDS_Monitoring_PublisherEvent &publisher() { return sample_.value._u.publisher; }
    DDS_Monitoring_SubscriberEvent &subscriber() { return sample_.value._u.subscriber; }
    DDS_Monitoring_RegisteredTypeEvent &type() { return sample_.value._u.type; }

private:
    DDS_Monitoring_Event sample_;
};

// The snapshot of a sample resource: its dds_guid (the resource GUID with the last octet
// inverted) and the members its labels are made of.
inline void snapshot_of(EventSample &e, const SampleResource &r)
{
    DDS_Monitoring_GUID_t dds_guid = r.guid;
    dds_guid.value[15] = static_cast<DDS_Octet>(~dds_guid.value[15]);
    switch (r.class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
        e.application().hostname = DDS_String_dup("host1");
        e.application().process_id = optional_value<DDS_UnsignedLongLong>(42);
        break;
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        e.participant().dds_guid = optional_value(dds_guid);
        e.participant().domain_id = optional_value<DDS_Long>(7);
        e.participant().product_version = optional_value(DDS_Monitoring_ProductVersion_t{7, 7, 0, 1});
        e.participant().platform = DDS_String_dup("x64Linux");
        break;
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        e.topic().dds_guid = optional_value(dds_guid);
        e.topic().topic_name = DDS_String_dup("Square");
        e.topic().registered_type_name = DDS_String_dup("ShapeType");
        break;
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
        e.writer().dds_guid = optional_value(dds_guid);
        e.writer().topic_name = DDS_String_dup("Square");
        e.writer().registered_type_name = DDS_String_dup("ShapeType");
        break;
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        e.reader().dds_guid = optional_value(dds_guid);
        e.reader().topic_name = DDS_String_dup("Square");
        e.reader().registered_type_name = DDS_String_dup("ShapeType");
        break;
    default:
        break;
    }
}

}  // namespace collectortest

#endif
