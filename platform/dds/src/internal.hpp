// Internals of libveskc: the platform's DDS entities over Cyclone DDS. Cyclone headers are
// included here and nowhere outside platform/dds.
#pragma once

#include "cyclone.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <array>
#include <vector>

struct ddsi_tkmap_instance;

#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/durable_history.h"
#include "vesk/dds/observer.h"

namespace veskc {

// ---- Logging -------------------------------------------------------------------------------
void log_failure(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// A failure the process cannot go on correctly after (stored data lost): fatal level, which
// reaches the logger's fatal-error listener.
void log_fatal(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void log_debug(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Something the user should know that is not a failure (nothing lost, nothing refused): warning
// level.
void log_warning(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define VESKC_FAIL(...) ::veskc::log_failure(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define VESKC_WARN(...) ::veskc::log_warning(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define VESKC_FATAL(...) ::veskc::log_fatal(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define VESKC_DEBUG(...) ::veskc::log_debug(__FILE__, __LINE__, __func__, __VA_ARGS__)

// A property's decimal count in [min, max] into *out; true and *out unchanged for no text (the
// property is not set), false for anything else.
bool parse_count(const char *text, int64_t min, int64_t max, int64_t *out);

// ---- Translations --------------------------------------------------------------------------
DDS_ReturnCode_t rc_from_cyclone(dds_return_t rc);
uint32_t status_to_cyclone(DDS_StatusMask mask);
DDS_StatusMask status_from_cyclone(uint32_t mask);
uint32_t states_to_cyclone(DDS_SampleStateMask s, DDS_ViewStateMask v, DDS_InstanceStateMask i);
dds_duration_t duration_to_cyclone(const DDS_Duration_t &d);
DDS_Duration_t duration_from_cyclone(dds_duration_t d);
dds_time_t time_to_cyclone(const DDS_Time_t &t); // invalid time -> dds_time()
DDS_Time_t time_from_cyclone(dds_time_t t);
DDS_Time_t time_now();
void guid_from_cyclone(DDS_GUID_t *out, const dds_guid_t &g);
bool guid_is_zero(const DDS_GUID_t &g);
// A GUID of write parameters that names something: neither zero nor DDS_GUID_AUTO (the default
// of DDS_WRITEPARAMS_DEFAULT, meaning "the writer's own").
inline bool guid_is_given(const DDS_GUID_t &g)
{
    return !guid_is_zero(g) && memcmp(g.value, DDS_GUID_AUTO.value, 16) != 0;
}

// ---- Types ----------------------------------------------------------------------------------
// A registered type: a copy of its codec and, once computed, its XTypes information.
struct TypeEntry {
    std::string name;
    VESK_TypeCodec codec{};
    // Samples of the type can only be written in XCDR2 (see DDS_TypeCode_requires_xcdr2).
    bool xcdr2_only = false;
    std::once_flag info_once;
    std::vector<uint8_t> type_information;
    std::vector<uint8_t> type_mapping;
    // Largest serialized size of a sample received from another process (0: no limit): larger
    // ones are dropped on arrival, before they are copied.
    std::atomic<uint32_t> max_received_size{0};
    // Whether it was logged that samples of the type (keyed, keys unknown to its codec) came
    // without key hashes.
    mutable std::atomic<bool> told_payload_keys{false};
    ~TypeEntry();
    void load_type_info();
};
using TypeRef = std::shared_ptr<TypeEntry>;
// A type plug-in registered more than once under one name gives back one registration; false
// when the codec is not a plug-in's or this is its last registration.
bool plugin_codec_unregister_one(VESK_TypeCodec &codec);

// The keys of the instances that a domain's instance map holds for the keyed types of this
// layer, in key-hash order per domain. The map makes a key copy of an instance when the instance
// comes (op_to_untyped, from the first sample of it, whichever of the domain's topic types it
// has) and frees it when the instance goes (every reader, writer history and writer has let go of
// it): each copy counts its key here while it lives, so that the index holds what the map holds
// and no more. Next-instance reads walk it; a writer that holds nothing of an instance finds the
// instance's key in it when asked to dispose the instance by handle (the key is there as long as
// anything refers to the instance, a reader's loan of the instance's dispose among them).
// The first `max` keys of the domain of `st` after `after` (from the first when null), in key-hash
// order (a reader's instance may have been made from the samples of a local writer whose type has
// another name).
std::vector<std::array<uint8_t, 16>> instance_keys_after(const ddsi_sertype *st, const uint8_t *after, size_t max);
// The serialized key of the instance of key hash kh in the domain of `st`, from the instance
// map's copy of it; false when the map holds no such instance (or its key is unknown, a type
// known only by name).
bool instance_key_bytes(const ddsi_sertype *st, const uint8_t kh[16], std::vector<uint8_t> *out);

// Our sertype: one per topic; the serdata hold our XCDR bytes and key hash.
struct Sertype {
    ddsi_sertype c;
    TypeRef type;
    void *typeinfo = nullptr; // ddsi_typeinfo_t *
    void *typemap = nullptr;  // ddsi_typemap_t *
};

struct Serdata {
    ddsi_serdata c;
    uint32_t size = 0;     // bytes including the encapsulation header
    uint8_t *bytes = nullptr;
    bool keyed = false;
    uint8_t keyhash[16] = {0};
    dds_time_t reception = 0; // when the wire handed it to us (0 for local writes)
    // Samples a remote-writer queue put into a wire reader: the sample info's identity fields
    // from the queue's write parameters (null for everything else).
    std::unique_ptr<DDS_SampleInfo> queued;
    // An instance-map key copy (op_to_untyped): its entry in the instance index (null otherwise).
    const void *indexed = nullptr;
};

ddsi_sertype *sertype_new(const TypeRef &type, bool keyless_xtypes);
// Takes ownership of bytes (malloc'ed). kind SDK_DATA or SDK_KEY.
Serdata *serdata_new(const ddsi_sertype *st, ddsi_serdata_kind kind, uint8_t *bytes, uint32_t size,
                     const uint8_t *keyhash);
// The same with a copy of bytes the caller keeps (one pooled copy, nothing else allocated).
Serdata *serdata_copy(const ddsi_sertype *st, ddsi_serdata_kind kind, const uint8_t *bytes, uint32_t size,
                      const uint8_t *keyhash);
// A key-only serdata built from a key hash alone (for instance lookups).
Serdata *serdata_from_keyhash(const ddsi_sertype *st, const uint8_t keyhash[16]);
bool is_our_serdata(const ddsi_serdata *d);
// The key hash of a sample of a keyed type whose codec cannot find keys in bytes, when no key
// hash came with it: an MD5 digest of the whole payload after its encapsulation header.
void payload_key_hash(const uint8_t *bytes, uint32_t size, uint8_t keyhash[16]);

// ---- Entities -----------------------------------------------------------------------------
enum class Kind { Participant, Topic, Publisher, Subscriber, Writer, Reader };

extern thread_local int t_in_listener; // depth of listener callbacks on this thread

} // namespace veskc

struct DDS_ConditionImpl;
struct DDS_WaitSetImpl;

namespace veskc {
// An entity's listener, which its callbacks read on Cyclone's threads (and the platform's
// listener threads) while set_listener may replace it: a callback reads the current copy through
// an atomic pointer, so it never sees one listener's function with another's data. Replaced
// copies stay until the entity goes, as a callback may still be using one (set_listener is
// rare). Set under tree_mutex().
template <typename L>
class ListenerSlot {
public:
    ListenerSlot() : current_(&initial_) {}
    ListenerSlot(const ListenerSlot &) = delete;
    ListenerSlot &operator=(const ListenerSlot &) = delete;
    const L &get() const { return *current_.load(std::memory_order_acquire); }
    void set(const L &l)
    {
        kept_.push_back(std::make_unique<L>(l));
        current_.store(kept_.back().get(), std::memory_order_release);
    }

private:
    L initial_{};
    std::atomic<const L *> current_;
    std::vector<std::unique_ptr<L>> kept_;
};

// The class object of an entity or condition (class_support.cpp): destroyed with it.
struct ClassObjectSlot {
    void *object = nullptr;
    void (*destroy)(void *object) = nullptr;
    ~ClassObjectSlot();
};
} // namespace veskc

struct DDS_EntityImpl {
    explicit DDS_EntityImpl(veskc::Kind k) : kind(k) {}
    virtual ~DDS_EntityImpl() = default;
    veskc::ClassObjectSlot class_object;   // declared first: released after the rest of the entity
    veskc::Kind kind;
    std::recursive_mutex user_lock;        // DDS_Entity_lock
    DDS_EntityImpl *parent = nullptr;
    DDS_DomainParticipantImpl *participant = nullptr;
    // Cyclone entity; 0 while disabled. Written under tree_mutex(); atomic as the listener
    // installation reads it without the lock (see install_listener).
    std::atomic<dds_entity_t> handle{0};
    bool enabled = false;
    // Created disabled in a monitored participant: the observer hears of it once it is enabled.
    bool observe_pending = false;
    std::atomic<bool> deleted{false};
    std::atomic<DDS_StatusMask> mask{0};   // listener mask
    // Noted data listeners waiting to run after a delivery (endpoints.cpp, DataListenersAfter):
    // the entity is not freed before they have.
    std::atomic<int> listener_pins{0};
    // Held while the entity's Cyclone listener is set (endpoints.cpp, install_listener): a leaf,
    // taken without the tree lock.
    std::mutex install_mutex;
    // A writer or reader whose Cyclone listener has not been set since it was enabled: the GUIDs
    // of the endpoints it matched meanwhile are kept once it is (endpoints.cpp,
    // report_pending_statuses).
    std::atomic<bool> keep_matched_guids{false};
    DDS_ConditionImpl *status_condition = nullptr;
    DDS_InstanceHandle_t ihandle = DDS_HANDLE_NIL_INITIALIZER;
};

namespace veskc {
struct SampleRef;
struct LocalHistory;   // local_history.cpp
struct QueryState;     // local_history.cpp
struct DurableHistory; // durable_history.cpp
struct ReaderState;    // reader_state.cpp
struct WireQueues;     // wire_queues.cpp
struct VirtualWriters; // virtual_writers.cpp
struct SyncWriters;    // sync_writers.cpp
struct OdbcFile;       // odbc_file.hpp
}
using TopicFilterHook = bool (*)(void *arg, const veskc::SampleRef *sample, const dds_sample_info_t *info);

struct DDS_TopicDescriptionImpl {
    DDS_TopicImpl *topic = nullptr;
    struct DDS_ContentFilteredTopicImpl *cft = nullptr; // set for a content-filtered topic's description
};

// What a reader knows of a matched writer: its GUID and the virtual GUID a durable-history
// writer carries in its user_data trailer (the GUID itself for every other writer). A
// synchronisation writer (sync_writers.cpp) also carries the identity of the samples it relays:
// their original writer, source GUID and related source GUID.
struct PublicationIdentity {
    DDS_GUID_t guid{};
    DDS_GUID_t virtual_guid{};
    bool relays = false;
    DDS_GUID_t relayed_original{};
    DDS_GUID_t relayed_source{};
    DDS_GUID_t relayed_related{};
    const DDS_GUID_t &original_virtual_guid() const { return relays ? relayed_original : virtual_guid; }
    const DDS_GUID_t &source_guid() const { return relays ? relayed_source : virtual_guid; }
    DDS_GUID_t related_source_guid() const { return relays ? relayed_related : DDS_GUID_t{}; }
};

struct DDS_TopicImpl : DDS_EntityImpl {
    DDS_TopicImpl() : DDS_EntityImpl(veskc::Kind::Topic) {}
    DDS_TopicDescriptionImpl description;
    std::string name;
    std::string type_name;
    veskc::TypeRef type;
    ddsi_sertype *sertype = nullptr; // the wire type (a reference is held by the Cyclone topics)
    // The key its type is registered under for the endpoints of this process that are being
    // created (local_topic_register): the participant's GUID and the type name Cyclone announces
    // its endpoints with; an empty name before.
    DDS_InstanceHandle_t announced_participant{};
    std::string announced_type_name;
    // Readers use a second Cyclone topic entity that carries the platform's filter (ignore and
    // the reader-side filter hook): Cyclone refuses serialized writes on filtered topics. Made
    // with the first reader that needs it (topic_reader_entity); 0 before.
    dds_entity_t reader_handle = 0;
    DDS_TopicQos qos{};
    veskc::ListenerSlot<DDS_TopicListener> listener;
    int users = 0; // readers and writers
    // Its readers, from their creation to their deletion (under the tree lock).
    std::vector<DDS_DataReaderImpl *> readers;
    // A Cyclone reader of this topic (for writer lookups by the ignore filter), 0 when none.
    std::atomic<dds_entity_t> any_reader{0};
    // Reader-side filter hook, called for every sample arriving at this topic's readers after
    // the ignore check (content filters build on it); null: accept everything.
    std::atomic<TopicFilterHook> filter_hook{nullptr};
    void *filter_hook_arg = nullptr;
};

struct DDS_PublisherImpl : DDS_EntityImpl {
    DDS_PublisherImpl() : DDS_EntityImpl(veskc::Kind::Publisher) {}
    DDS_PublisherQos qos{};
    DDS_DataWriterQos default_writer_qos{};
    veskc::ListenerSlot<DDS_PublisherListener> listener;
    std::vector<DDS_DataWriterImpl *> writers;
    // Its Cyclone writers and publisher are being deleted for a partition change without the tree
    // lock: writers are neither created in it nor enabled until it is made anew (under
    // tree_mutex()).
    bool recreating = false;
};

struct DDS_SubscriberImpl : DDS_EntityImpl {
    DDS_SubscriberImpl() : DDS_EntityImpl(veskc::Kind::Subscriber) {}
    DDS_SubscriberQos qos{};
    DDS_DataReaderQos default_reader_qos{};
    veskc::ListenerSlot<DDS_SubscriberListener> listener;
    std::vector<DDS_DataReaderImpl *> readers;
    bool builtin = false;
    // Readers whose Cyclone reader is being made without the tree lock (a reader being created
    // is not in `readers` yet): the subscriber is neither deleted nor made anew meanwhile
    // (under tree_mutex()).
    int readers_creating = 0;
    // Its Cyclone subscriber and readers are being made anew (a partition change) without the
    // tree lock: readers are neither created in it nor enabled until that is done; its readers
    // being made anew are counted in readers_creating meanwhile (under tree_mutex()).
    bool recreating = false;
};

// Key holders kept by a writer for dispose / unregister by handle without a sample.
struct KeyHolder {
    std::vector<uint8_t> key_bytes; // serialized key-only payload, with header
    // The writer's last action on the instance was a dispose (no write since); for a durable
    // history restored from its file, what the last stored row says.
    bool disposed = false;
    // The middleware's instance, referenced from the instance's first write to its unregister
    // (or the writer's deletion): without it the middleware would make the instance anew for
    // every write and hand the old one to its garbage collector thread, waking that thread
    // while it holds the writer's lock (endpoints.cpp, keep_instance).
    ::ddsi_tkmap_instance *instance = nullptr;
};

// Writes in progress on a writer, and whether the re-creation of its Cyclone entities (a
// partition change of its publisher) holds new writes back (endpoints.cpp, writer_hold_writes).
namespace veskc {
// A write counts itself in `active` and then looks at `held`; a re-creation sets `held` and then
// waits for `active` to reach zero. Both sides are sequentially consistent, so one of them always
// sees the other: a write that is not held back costs two atomic operations and no lock.
// A re-creation waits for the writes without the entity tree lock (their listeners may take it),
// so a writer deleted meanwhile is freed by the last re-creation to let it go.
struct WriteGate {
    std::mutex mutex; // for the condition variable: waits of held-back writes and of the holders
    std::condition_variable cv;
    std::atomic<int> active{0};
    std::atomic<bool> held{false};
    int holders = 0;       // re-creations holding the writer back (under mutex)
    bool orphaned = false; // deleted while held: freed at the last release (under mutex)
};
} // namespace veskc

struct DDS_DataWriterImpl : DDS_EntityImpl {
    DDS_DataWriterImpl() : DDS_EntityImpl(veskc::Kind::Writer) {}
    DDS_TopicImpl *topic = nullptr;
    DDS_DataWriterQos qos{};
    veskc::ListenerSlot<DDS_DataWriterListener> listener;
    DDS_Long representation = 0;
    // Writes wait in the writer's packet until DDS_DataWriter_flushI (or until it is full).
    bool write_batching = false;
    // The domain batches writes but this writer does not: every write is flushed at once.
    bool flush_each_write = false;
    // The Cyclone writer's instance handle (the publication handle its readers see), once enabled.
    dds_instance_handle_t cyclone_iid = 0;
    std::mutex keys_mutex;
    std::map<std::array<uint8_t, 16>, KeyHolder> keys;
    // The instances of `keys` were released as the writer was deleted: no write takes one again.
    bool instances_released = false;
    std::mutex status_mutex;
    DDS_Long matched_peak = 0;
    std::mutex subguid_mutex;
    std::map<dds_instance_handle_t, DDS_GUID_t> sub_guids; // Cyclone subscription handle -> GUID
    // Monitored participants only (observer.cpp): what the monitoring agent reads.
    VESK_EndpointCounters *counters = nullptr;
    // Durable-history writers with the ODBC plug-in: the WH file (durable_history.cpp).
    veskc::DurableHistory *durable = nullptr;
    // Durable-history writers: durable-subscription state and virtual-writer tracking.
    veskc::VirtualWriters *virtual_writers = nullptr;
    // Durable-history writers in synchronisation partitions (sync_writers.cpp); null otherwise.
    veskc::SyncWriters *sync = nullptr;
    // A write reads the Cyclone writer, the WH file and the synchronisation writers while the
    // gate counts it; a re-creation changes them only with the gate held and no write left.
    veskc::WriteGate gate;
};

enum class BuiltinKind { None, Participant, Publication, Subscription };

struct BuiltinCache; // builtin.cpp

struct DDS_DataReaderImpl : DDS_EntityImpl {
    DDS_DataReaderImpl() : DDS_EntityImpl(veskc::Kind::Reader) {}
    ~DDS_DataReaderImpl() override;
    DDS_TopicImpl *topic = nullptr;
    DDS_DataReaderQos qos{};
    veskc::ListenerSlot<DDS_DataReaderListener> listener;
    BuiltinKind builtin = BuiltinKind::None;
    BuiltinCache *cache = nullptr; // builtin readers only
    // A builtin reader the application has looked up: only then is its Cyclone reader made
    // (see builtin_reader_wanted; under tree_mutex()).
    bool builtin_wanted = false;
    std::vector<DDS_ConditionImpl *> read_conditions;
    // Its Cyclone reader is being made (or deleted and made anew for its subscriber's partition
    // change) by a thread that let the tree lock go for it (see reader_enable, subscriber_recreate):
    // it is not deleted, enabled again or given a QoS meanwhile (under tree_mutex()).
    bool creating = false;
    std::mutex status_mutex;
    DDS_Long matched_peak = 0;
    std::mutex pubguid_mutex;
    std::map<dds_instance_handle_t, struct PublicationIdentity> pub_guids; // Cyclone publication handle -> identity
    std::atomic<int> outstanding_loans{0};
    // Samples given back with returned loans, reused by the next reads (their memory too).
    std::mutex sample_pool_mutex;
    std::vector<void *> sample_pool;
    // Loan blocks and serialized-sample records given back with returned loans, reused by the
    // next reads (under sample_pool_mutex; freed with the reader).
    std::vector<void *> loan_pool;
    uint32_t loan_capacity_peak = 0; // samples the largest loan block made so far has room for
    std::vector<void *> serialized_pool;
    // Serialized-sample records are cut from slabs (each as large as the ones before together),
    // kept until the reader goes: start and record count of each slab.
    std::vector<std::pair<void *, size_t>> serialized_slabs;
    size_t serialized_slab_records = 0;
    // Isolated readers: the platform-kept history (local_history.cpp); null otherwise.
    veskc::LocalHistory *local = nullptr;
    // Wire readers: the remote-writer queues that feed the Cyclone reader's history
    // (wire_queues.cpp); null for isolated and builtin readers.
    veskc::WireQueues *queues = nullptr;
    // Readers that filter redundant samples (reader_state.cpp); null otherwise. Published whole
    // (made before it is stored) to threads that ask for the state meanwhile (its position, a
    // writer's history covering it) without the tree lock.
    std::atomic<veskc::ReaderState *> state{nullptr};
    // Reader of a content-filtered topic (content_filter.cpp); null otherwise.
    struct DDS_ContentFilteredTopicImpl *cft = nullptr;
    // Monitored participants only (observer.cpp): what the monitoring agent reads.
    VESK_EndpointCounters *counters = nullptr;
};

struct DDS_DomainParticipantImpl : DDS_EntityImpl {
    DDS_DomainParticipantImpl() : DDS_EntityImpl(veskc::Kind::Participant) {}
    DDS_DomainId_t domain_id = 0;
    uint64_t serial = 0; // see live_participant()
    dds_entity_t domain = 0;
    DDS_DomainParticipantQos qos{};
    DDS_TopicQos default_topic_qos{};
    DDS_PublisherQos default_publisher_qos{};
    DDS_SubscriberQos default_subscriber_qos{};
    DDS_DataWriterQos default_writer_qos{};
    DDS_DataReaderQos default_reader_qos{};
    veskc::ListenerSlot<DDS_DomainParticipantListener> listener;
    std::map<std::string, veskc::TypeRef> types;
    std::vector<DDS_TopicImpl *> topics;
    std::unordered_map<std::string, DDS_TopicImpl *> topics_by_name; // the same topics, by name
    std::vector<DDS_PublisherImpl *> publishers;
    std::vector<DDS_SubscriberImpl *> subscribers;
    DDS_PublisherImpl *implicit_publisher = nullptr;
    DDS_SubscriberImpl *implicit_subscriber = nullptr;
    DDS_SubscriberImpl *builtin_subscriber = nullptr;
    // Ignored participants (GUID prefixes) and endpoints (GUIDs).
    std::mutex ignore_mutex;
    std::set<std::array<uint8_t, 12>> ignored_prefixes;
    std::set<std::array<uint8_t, 16>> ignored_guids;
    std::atomic<bool> has_ignores{false};
    // Changes with every ignore call (a process-wide count, so never reused by another
    // participant): answers remembered per thread stay good while it has not changed.
    std::atomic<uint64_t> ignore_generation{0};
    std::map<dds_instance_handle_t, bool> writer_ignored; // Cyclone writer handle -> ignored
    // Rule deciding from a remote writer's discovery data whether it is ignored (under
    // ignore_mutex; called without it).
    DDS_PublicationIgnoreRule publication_ignore_rule = nullptr;
    void *publication_ignore_rule_arg = nullptr;
    // Cyclone reader of the discovered publications, for the rule while a new reader cannot look
    // its matches up yet (made once the participant is enabled and has a rule).
    std::atomic<dds_entity_t> rule_publications{0};
    // Type codes of discovered types, kept for the participant's lifetime.
    std::mutex typecode_mutex;
    // Ordered by size, then bytes: std::less on byte vectors makes GCC 12 in Release warn falsely
    // (-Wstringop-overread) inside the library's three-way comparison.
    struct BytesLess {
        bool operator()(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) const
        {
            if (a.size() != b.size()) return a.size() < b.size();
            return !a.empty() && memcmp(a.data(), b.data(), a.size()) < 0;
        }
    };
    std::map<std::vector<uint8_t>, const void *, BytesLess> discovered_typecodes;
    // A participant without transports (transport_builtin.mask NONE): enabled without a Cyclone
    // participant; it holds topics, subscribers and isolated readers only, nothing on the wire.
    bool local_only = false;
    // Created while the factory's monitoring policy was enabled: its entities are observed.
    bool monitored = false;
    // The monitoring agent's own participant: the agent deletes it when it stops.
    bool monitoring_agent = false;
    // The participant's "DDSServiceRequest" endpoints, when made (observer.cpp).
    DDS_TopicImpl *service_request_topic = nullptr;
    DDS_DataReaderImpl *service_request_reader = nullptr;
    DDS_DataWriterImpl *service_request_writer = nullptr;
};

enum class ConditionKind { Guard, Counting, Status, Read };

struct DDS_ConditionImpl {
    veskc::ClassObjectSlot class_object;   // released once the condition is detached everywhere
    ConditionKind kind;
    std::mutex mutex;
    dds_entity_t handle = 0;                // Cyclone guard condition / read condition
    DDS_EntityImpl *entity = nullptr;       // status condition: its entity
    DDS_DataReaderImpl *reader = nullptr;   // read condition: its reader
    DDS_StatusMask enabled_statuses = DDS_STATUS_MASK_ALL;
    DDS_SampleStateMask sample_states = 0;
    DDS_ViewStateMask view_states = 0;
    DDS_InstanceStateMask instance_states = 0;
    std::atomic<DDS_Long> count{0};
    void *user_object = nullptr;
    // Guard trigger: written under `mutex`, read without it by the asynchronous wait-sets.
    std::atomic<bool> guard_value{false};
    std::vector<DDS_WaitSetImpl *> waitsets;
    // Condition handler, the asynchronous wait-sets it is attached to and the guard
    // condition's exclusive area (async_waitset.cpp; the destructor detaches and frees them).
    void *handler_data = nullptr;
    void (*handler_fn)(void *, DDS_ConditionImpl *) = nullptr;
    std::vector<struct DDS_AsyncWaitSetImpl *> async_waitsets;
    struct REDAExclusiveArea *exclusive_area = nullptr;
    veskc::QueryState *query = nullptr; // query conditions: expression, parameters, filter
    DDS_ConditionImpl() = default;
    ~DDS_ConditionImpl();
};

struct DDS_WaitSetImpl {
    std::mutex mutex;
    dds_entity_t handle = 0;
    // A guard condition never triggered, attached to `handle` for the wait-set's life (with a
    // null attach argument): Cyclone's wait returns at once when no entity is attached, while a
    // wait on a wait-set with nothing attached lasts its timeout.
    dds_entity_t idle_guard = 0;
    std::vector<DDS_ConditionImpl *> conditions;
};

namespace veskc {

// The tree of entities is changed under this one lock (never held across dds_delete).
std::recursive_mutex &tree_mutex();
// Signalled under tree_mutex() when a reader's Cyclone reader has been made without the lock
// (its `creating` is cleared and its subscriber's readers_creating lowered).
std::condition_variable_any &readers_created_cv();
// Waits, letting `tree` go, until no thread is making r's Cyclone reader.
void wait_reader_created(DDS_DataReaderImpl *r, std::unique_lock<std::recursive_mutex> &tree);

// Cyclone handle of a condition for waiting (0 when its entity is not enabled yet).
dds_entity_t condition_attachable(DDS_ConditionImpl *c);
// Attaches conditions of an entity that has just been enabled to their wait-sets.
void conditions_entity_enabled(DDS_EntityImpl *e);
void condition_detach_all(DDS_ConditionImpl *c);
// The condition's Cyclone entity changed: its asynchronous wait-sets wait on the new one.
void async_waitsets_condition_changed(DDS_ConditionImpl *c);
// A guard or counting condition's trigger went up: the asynchronous wait-sets it is attached to
// queue it for their threads (those conditions are not on the pools' Cyclone wait-sets: their
// triggers are only ever set through this layer). With the condition's mutex held the pools are
// pinned (kept from being deleted); the notice is given after the mutex is released, so that a
// woken pool thread does not block on it at once.
struct TriggerNotice {
    static constexpr size_t kMaxPools = 4; // more are notified under the mutex
    struct DDS_AsyncWaitSetImpl *pools[kMaxPools] = {};
    size_t count = 0;
};
void async_waitsets_pin(DDS_ConditionImpl *c, TriggerNotice &notice);
void async_waitsets_notify(DDS_ConditionImpl *c, TriggerNotice &notice);
// Reader read conditions: created on the wire at reader enable.
void read_condition_enable(DDS_ConditionImpl *c);

// Listener installation on a Cyclone endpoint/topic/subscriber from the masks of it and its
// ancestors.
void install_listener(DDS_EntityImpl *e);
// The listener a monitored topic or endpoint is created with: statuses raised while Cyclone
// creates the entity (matches with local peers) come before install_listener runs, so the
// observer would miss them. It only reports counts (the application's listeners are not ready
// yet) and resets nothing. Null for entities of unmonitored participants.
dds_listener_t *creation_listener(DDS_EntityImpl *e);
void reinstall_listeners_below(DDS_EntityImpl *e);

// Deferred work run on the platform's helper thread (deletions from inside listeners).
void defer(std::function<void()> fn);
void defer_type_resolution(std::function<void()> fn);
// The participant with that serial number if it still exists (call under tree_mutex()).
DDS_DomainParticipantImpl *live_participant(uint64_t serial);

// Ignore support.
bool participant_ignores_guid(DDS_DomainParticipantImpl *p, const DDS_GUID_t &g);
// Local writers by Cyclone instance handle, for the ignore filter of readers being created.
void local_writer_register(dds_instance_handle_t iid, const DDS_GUID_t &g);
// The same with the identity readers see (virtual GUID, relayed identity); the lookup serves
// filters that run before the new reader can look its matched publications up.
void local_writer_register_identity(dds_instance_handle_t iid, const PublicationIdentity &id);
bool local_writer_identity(dds_instance_handle_t iid, PublicationIdentity *out);
void local_writer_unregister(dds_instance_handle_t iid);
DDS_GUID_t reader_publication_guid(DDS_DataReaderImpl *r, dds_instance_handle_t ih);
PublicationIdentity reader_publication_identity(DDS_DataReaderImpl *r, dds_instance_handle_t ih);
// The identity of a matched writer from its discovery data.
PublicationIdentity publication_identity_of(const dds_builtintopic_endpoint_t *ep);
// Fills the sample info's publication handle and identity fields from the writer's identity:
// source and original virtual GUID = the virtual GUID, related source GUID zero.
void fill_identity(DDS_DataReaderImpl *r, dds_instance_handle_t ih, DDS_SampleInfo *info);

// Topic names on the wire. Cyclone refuses topic names beginning with "DCPS" (its builtin
// topics'); such a topic of ours is carried as "vesk/" + name, and discovered names are mapped
// back.
bool topic_name_is_valid(const char *name);
std::string wire_topic_name(const std::string &name);
std::string topic_name_from_wire(const char *wire_name);

// Type information and type mapping of a type code, in malloc'd byte buffers (typecode_codec.cpp);
// false when either cannot be made.
DDS_Boolean type_info_of_typecode(const DDS_TypeCode *tc, VESK_Bytes *info, VESK_Bytes *map);

// Entity observer and monitoring (observer.cpp). Whether the entity belongs to a monitored
// participant (everything below is a no-op for others).
bool is_monitored(const DDS_EntityImpl *e);
// Called under tree_mutex().
void observe_created(DDS_EntityImpl *e);
void observe_deleted(DDS_EntityImpl *e);
// After an enable: reports the participant's entities created disabled and enabled now, parents first.
void observe_enabled(DDS_DomainParticipantImpl *p);
// Status counts of monitored topics and endpoints (called from listener callbacks, no lock held).
void observe_status(DDS_EntityImpl *e, VESK_ObservedStatus status, DDS_Long count, DDS_Long second_count);
// Counters of a new endpoint of a monitored participant (null otherwise).
VESK_EndpointCounters *endpoint_counters_new(DDS_EntityImpl *endpoint);
void endpoint_counters_add(VESK_EndpointCounters *c, uint64_t samples, uint64_t bytes);
// Loads the monitoring library once (outside every lock) for a new monitored participant.
void monitoring_participant_created(const DDS_MonitoringQosPolicy &policy);
// Stops the monitoring agent, when one was started (it deletes its participant).
void monitoring_agent_stop();
// Set while the service-request reader is created in the builtin subscriber.
extern thread_local bool t_creating_service_request_reader;
// Deletes the participant's service-request endpoints (none: nothing happens).
void service_request_release(DDS_DomainParticipantImpl *p);

// QoS mapping (qos_map.cpp).
dds_qos_t *participant_qos_to_cyclone(const DDS_DomainParticipantQos &q);
dds_qos_t *topic_qos_to_cyclone(const DDS_TopicQos &q);
dds_qos_t *publisher_qos_to_cyclone(const DDS_PublisherQos &q);
dds_qos_t *subscriber_qos_to_cyclone(const DDS_SubscriberQos &q);
dds_qos_t *writer_qos_to_cyclone(const DDS_DataWriterQos &q, const DDS_TopicImpl *topic, DDS_Long representation);
dds_qos_t *reader_qos_to_cyclone(const DDS_DataReaderQos &q, const DDS_TopicImpl *topic);
DDS_Long writer_representation(const DDS_DataWriterQos &q, const TypeEntry &type);
// A writer of the persistence service with TRANSIENT or PERSISTENT durability: its history is
// served through a TRANSIENT_LOCAL Cyclone writer and, with the ODBC plug-in, kept in a file.
bool durable_history_writer(const DDS_DataWriterQos &q);
// Whether the configuration of a domain of this process may allow write batching.
bool domain_batches_writes(DDS_DomainId_t id);
// On a thread of an asynchronous wait-set, in a handler: leaves the flush of a batching writer
// to the thread (sent when it runs out of work, see async_waitset.cpp) and returns true.
// Elsewhere returns false: the caller flushes.
bool defer_flush(dds_entity_t writer);
void qos_from_cyclone_endpoint(const dds_qos_t *cq, DDS_PublicationBuiltinTopicData *pub,
                               DDS_SubscriptionBuiltinTopicData *sub);
void set_default_writer_qos(DDS_DataWriterQos &q);
void set_default_reader_qos(DDS_DataReaderQos &q);

// Project user_data encoding of propagated properties, service kind and role name; `identity`
// adds the durability kind the endpoint asked for (when the wire carries another) and, for
// durable-history writers, their virtual GUID.
struct TrailerIdentity {
    bool has_durability = false;
    DDS_Long durability_kind = 0;
    bool has_virtual_guid = false;
    DDS_GUID_t virtual_guid{};
    // Synchronisation writers: the original writer, source GUID and related source GUID of
    // every sample they write (tag 8, three GUIDs).
    bool has_relayed = false;
    DDS_GUID_t relayed_original{};
    DDS_GUID_t relayed_source{};
    DDS_GUID_t relayed_related{};
};
std::vector<uint8_t> user_data_encode(const DDS_OctetSeq &user_data, const DDS_PropertyQosPolicy *props,
                                      DDS_ServiceQosPolicyKind service, const char *name, const char *role,
                                      const TrailerIdentity *identity = nullptr);
// Password properties are never propagated, whatever their propagate flag says.
bool is_secret_property(const char *name);
struct DecodedUserData {
    TrailerIdentity identity;
    std::vector<uint8_t> user_data;
    std::vector<std::pair<std::string, std::string>> properties;
    DDS_Long service_kind = 0;
    bool has_name = false;
    std::string name;
    std::string role_name;
};
DecodedUserData user_data_decode(const uint8_t *bytes, size_t length);

// Builtin readers (builtin.cpp).
DDS_ReturnCode_t builtin_reader_enable(DDS_DataReaderImpl *r);
// The application has the builtin reader `r` (a look-up gave it): its Cyclone reader is made now
// if the reader is enabled. Called under tree_mutex(); nothing for other readers.
void builtin_reader_wanted(DDS_DataReaderImpl *r);
DDS_ReturnCode_t builtin_read_or_take(DDS_DataReaderImpl *r, bool take, void ***samples, DDS_SampleInfoSeq *infos,
                                      DDS_Long max, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                      DDS_InstanceStateMask is);
DDS_ReturnCode_t builtin_return_loan(DDS_DataReaderImpl *r, void **samples, DDS_SampleInfoSeq *infos);
void builtin_cache_free(BuiltinCache *c);
const VESK_TypeCodec *builtin_codec(BuiltinKind k);
// Deep copy and release of a builtin record (DDS_*BuiltinTopicData on the heap).
void *builtin_record_copy(BuiltinKind k, const void *rec);
void builtin_record_free(BuiltinKind k, void *rec);
// The discovery data of a publication as its builtin-topic record (no type code); free it with
// builtin_record_free(BuiltinKind::Publication, ...). Null when out of memory.
DDS_PublicationBuiltinTopicData *publication_record_of(const dds_builtintopic_endpoint_t *ep);

// Hooks the type module fills in: TypeObject/TypeInformation to type code.
using TypeInfoToTypeCode = const void *(*)(DDS_DomainParticipantImpl *p, const uint8_t *type_info, size_t size);
extern TypeInfoToTypeCode g_typeinfo_to_typecode;

// Isolated readers and query conditions (local_history.cpp).
bool local_history_wanted(const DDS_DataReaderImpl *r);
DDS_ReturnCode_t local_history_reader_enable(DDS_DataReaderImpl *r);
void local_history_free(DDS_DataReaderImpl *r);
void local_history_condition_enable(DDS_ConditionImpl *c);
DDS_ReturnCode_t local_history_read_or_take(DDS_DataReaderImpl *r, bool take, void ***samples,
                                            DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                            DDS_SampleStateMask ss, DDS_ViewStateMask vs, DDS_InstanceStateMask is,
                                            VESK_InstanceSelection sel, const DDS_InstanceHandle_t *handle,
                                            DDS_ConditionImpl *cond);
void query_state_free(QueryState *q);
// The identity fields of a sample from a remote-writer queue: the queue's GUID and next sequence
// number, overridden by the write parameters (local_history.cpp).
void queued_sample_identity(DDS_SampleInfo *info, const DDS_GUID_t &writer, const DDS_SequenceNumber_t &sn,
                            const DDS_WriteParams_t *params);
// Remote-writer queues of wire readers (wire_queues.cpp). The history the Cyclone reader is made
// with (null: out of memory, or, with *bad_qos, a bound in the QoS that cannot hold, logged), kept
// by the reader; a history Cyclone never took is freed with wire_queues_abandon.
struct dds_rhc *wire_queues_history(DDS_DataReaderImpl *r, bool *bad_qos);
void wire_queues_abandon(DDS_DataReaderImpl *r);
// The stores the reader's history rejected for its bound in bytes: in all, and since the last call.
void wire_queues_rejected(DDS_DataReaderImpl *r, uint64_t *total, uint64_t *change);
void wire_queues_free(DDS_DataReaderImpl *r);
DDS_ReturnCode_t wire_queue_assert(DDS_DataReaderImpl *r, const DDS_GUID_t &guid, const DDS_DataWriterQos *qos);
DDS_ReturnCode_t wire_queue_delete(DDS_DataReaderImpl *r, const DDS_GUID_t &guid);
// op: 0 sample, 1 dispose, 2 unregister.
DDS_ReturnCode_t wire_queue_add(DDS_DataReaderImpl *r, const DDS_GUID_t &guid, const void *sample,
                                const DDS_WriteParams_t *params, int op);
// The queue's GUID as the identity of a queue's instance id (false: not a queue's).
bool wire_queue_identity(DDS_DataReaderImpl *r, dds_instance_handle_t ih, PublicationIdentity *out);
// Copies a queued sample's identity fields into the info the wire read made.
void queued_info_apply(const Serdata *d, DDS_SampleInfo *info);
void query_condition_rebuild(DDS_ConditionImpl *c); // wire readers' query conditions
// Content-filtered topics (content_filter.cpp): the Cyclone topic a reader is created on, and
// the reader bookkeeping; the related topic's own reader filter (entities.cpp).
dds_entity_t reader_topic_entity(DDS_DataReaderImpl *r);
dds_entity_t topic_reader_entity(DDS_TopicImpl *t); // the topic's own reader-side entity (entities.cpp)
// A Cyclone topic entity of the topic carrying a filter of its own (content-filtered topics,
// readers that filter redundant samples); `owner` names it in the failure message.
dds_entity_t filtered_topic_entity(DDS_TopicImpl *t, bool (*filter)(const void *, const dds_sample_info_t *, void *),
                                   void *arg, const char *owner);
void cft_reader_attach(DDS_DataReaderImpl *r, DDS_TopicDescriptionImpl *d);
void cft_reader_enabled(DDS_DataReaderImpl *r);
void cft_reader_detach(DDS_DataReaderImpl *r);
void cft_delete_all(DDS_DomainParticipantImpl *p);         // those without readers
void cft_forget_participant(DDS_DomainParticipantImpl *p); // the participant is going
// A reader's content filter in the user_data trailer (tag 5): read back from discovery data.
void content_filter_property_from_qos(const dds_qos_t *cq, DDS_ContentFilterProperty_t *out);
bool topic_reader_filter(DDS_TopicImpl *t, const void *sample, const dds_sample_info_t *si);
// Pass-through (passthrough.cpp; the write in endpoints.cpp).
bool reader_deserializes(DDS_DataReaderImpl *r);
void fill_wire_info(DDS_DataReaderImpl *r, const dds_sample_info_t &si, const Serdata *d, DDS_SampleInfo *info);
DDS_ReturnCode_t query_read_or_take(DDS_DataReaderImpl *r, bool take, void ***samples, DDS_SampleInfoSeq *info_seq,
                                    DDS_Long max_samples, DDS_ConditionImpl *cond);
// The re-creation of a writer's Cyclone entities: holds new writes back and waits for those in
// progress to end; the release lets the writes held back go on.
void writer_hold_writes(DDS_DataWriterImpl *w);
void writer_wait_writes(DDS_DataWriterImpl *w);
void writer_release_writes(DDS_DataWriterImpl *w);
void writer_free_unless_held(DDS_DataWriterImpl *w);
// Waits until no noted data listener is about to run for `e` (before it is freed).
void wait_listener_pins(DDS_EntityImpl *e);
// Has the data listener of builtin reader `r` run on the discovery listener thread, out of every
// lock (endpoints.cpp): Cyclone calls it while it holds its builtin topic's delivery lock.
void discovery_listener_note(DDS_DataReaderImpl *r);
// The data listeners Cyclone calls on this thread while the outermost of these scopes lasts run
// at its end, out of Cyclone's delivery (endpoints.cpp).
// An API call that makes or changes entities under the tree lock (a participant, a writer, a
// QoS, user data) holds one from before it takes the lock: a data listener Cyclone calls on the
// calling thread meanwhile may wait for a lock (an entity lock) whose holder waits for the tree
// lock. The listeners then run once the call has let the tree lock go. (Discovery readers'
// listeners never run on the calling thread: see discovery_listener_note.)
// The Cyclone listeners install_listener noted on this thread while the outermost of these scopes
// lasts are set at its end (endpoints.cpp): an API call that may create, enable or set listeners
// of entities holds one from before it takes the tree lock, as dds_set_listener waits for the
// entity's listener calls in progress and those may wait for the tree lock.
class ListenersInstalledAfter {
public:
    ListenersInstalledAfter();
    ~ListenersInstalledAfter();
    ListenersInstalledAfter(const ListenersInstalledAfter &) = delete;
    ListenersInstalledAfter &operator=(const ListenersInstalledAfter &) = delete;

private:
    size_t mark_;
};
class DataListenersAfter {
public:
    DataListenersAfter();
    ~DataListenersAfter();
    DataListenersAfter(const DataListenersAfter &) = delete;
    DataListenersAfter &operator=(const DataListenersAfter &) = delete;

private:
    size_t mark_;
};
DDS_ReturnCode_t writer_write_serialized(DDS_DataWriterImpl *w, const uint8_t *bytes, uint32_t length,
                                         const uint8_t *key_hash, const DDS_WriteParams_t *params);
void **loan_new(DDS_DataReaderImpl *r, uint32_t n, void (*release)(DDS_DataReaderImpl *, void *),
                DDS_SampleInfo **infos_out, DDS_SampleInfo ***infoptrs_out);
DDS_ReturnCode_t loan_return(DDS_DataReaderImpl *r, void **samples, DDS_SampleInfoSeq *infos);
// Durable writer history (durable_history.cpp): open the WH file before the Cyclone writer is
// made, write its rows back once it exists, store every write, close with the writer.
DDS_ReturnCode_t durable_history_open(DDS_DataWriterImpl *w);
DDS_ReturnCode_t durable_history_restore(DDS_DataWriterImpl *w);
bool durable_history_fits(DDS_DataWriterImpl *w, const Serdata *d);
// Stores the row of a written sample; DDS_RETCODE_ERROR when it, or the volume this write
// completes, could not be stored or committed (a fatal error, already logged).
DDS_ReturnCode_t durable_history_store(DDS_DataWriterImpl *w, const Serdata *d, const DDS_WriteParams_t *params);
void durable_history_close(DDS_DataWriterImpl *w);
// A write of the writer failed: its sample has no row, so no position is released any more.
void durable_history_lose(DDS_DataWriterImpl *w);
// One virtual writer of a durable subscription: GUID words and merged, ascending intervals.
struct VirtualWriterRecord {
    DDS_UnsignedLong guid[4];
    std::vector<VESK_SequenceNumberInterval> intervals;
};
// Replaces the stored state of the durable subscription `name` in the WH file (committed at
// once; no records removes the name), then calls apply, all under the history's lock. Without a
// WH file it only calls apply. On a storage failure nothing is stored and apply is not called.
DDS_ReturnCode_t durable_history_save_subscription(DDS_DataWriterImpl *w, const std::string &name,
                                                   const std::vector<VirtualWriterRecord> &records,
                                                   const std::function<void()> &apply);
// With restore "1", runs `read` on the writer's WH file under the history's lock with the
// configured read batch (true without a restored file); its answer is the result.
bool durable_history_read_rows(DDS_DataWriterImpl *w, const std::function<bool(OdbcFile &, int64_t)> &read);
// A sample as a writer history row stores it: its 4-byte encapsulation header (big-endian) and
// `n` payload bytes, written to out (n + 4 bytes).
inline void put_stored_sample(uint8_t *out, int32_t encapsulation, const uint8_t *payload, size_t n)
{
    const uint32_t e = (uint32_t)encapsulation;
    out[0] = (uint8_t)(e >> 24);
    out[1] = (uint8_t)(e >> 16);
    out[2] = (uint8_t)(e >> 8);
    out[3] = (uint8_t)e;
    memcpy(out + 4, payload, n);
}
// Synchronisation writers (sync_writers.cpp). Open: at enable, before the Cyclone writer is made;
// answers the Cyclone publisher to make it in (the writer's publisher unless the writer writes in
// synchronisation partitions; 0 when a publisher cannot be made). Write: after each stored write,
// dispose or unregister. Restore: after the history was restored.
dds_entity_t sync_writers_open(DDS_DataWriterImpl *w);
void sync_writers_write(DDS_DataWriterImpl *w, const Serdata *d, const DDS_WriteParams_t *params);
DDS_ReturnCode_t sync_writers_restore(DDS_DataWriterImpl *w);
void sync_writers_close(DDS_DataWriterImpl *w);
// Virtual writers of durable-history writers (virtual_writers.cpp). The writer's virtual GUID is
// its protocol.virtual_guid, else its GUID.
DDS_GUID_t writer_virtual_guid(DDS_DataWriterImpl *w);
void virtual_writers_open(DDS_DataWriterImpl *w);
void virtual_writers_close(DDS_DataWriterImpl *w);
void virtual_writers_on_write(DDS_DataWriterImpl *w, const Serdata *d, const DDS_WriteParams_t *params);
void virtual_writers_record(DDS_DataWriterImpl *w, const uint8_t key_hash[16], const DDS_GUID_t &source, uint64_t stamp,
                            uint32_t statusinfo);
bool virtual_writers_empty_flag(DDS_DataWriterImpl *w);
// Durable-subscription state read back from the WH file at enable.
void virtual_writers_restore_subscription(DDS_DataWriterImpl *w, const std::string &name,
                                          std::vector<VirtualWriterRecord> records);
// Reader state (reader_state.cpp): made at enable when the reader filters redundant samples;
// wire readers then get a Cyclone topic entity of their own carrying the filter.
DDS_ReturnCode_t reader_state_open(DDS_DataReaderImpl *r);
dds_entity_t reader_state_topic_entity(DDS_DataReaderImpl *r);
void reader_state_wire_reader(DDS_DataReaderImpl *r, dds_entity_t h);
// A queued sample's redundancy check: false when it is to be dropped. A sample to deliver raises
// its mark (`mark`, filled by the check) only once it is in the reader's history, so that a store
// refused for want of room leaves no mark that would drop a later copy.
struct QueuedMark {
    bool set = false;
    uint8_t source[16]{}, instance[16]{}, digest[16]{};
    uint64_t stamp = 0;
};
bool reader_state_check_queued(DDS_DataReaderImpl *r, const DDS_GUID_t &queue, const uint8_t key_hash[16],
                               const DDS_WriteParams_t *params, const std::vector<uint8_t> &bytes, QueuedMark *mark);
void reader_state_mark_queued(DDS_DataReaderImpl *r, const QueuedMark &mark);
// The writer `writer_iid` unregistered the instance of key_hash at the reader: the mark of its
// source's instance ends (the receive thread, as the reader's history stores the unregister).
void reader_state_unregistered(DDS_DataReaderImpl *r, uint64_t writer_iid, const uint8_t key_hash[16]);
void reader_state_close(DDS_DataReaderImpl *r);
// The link through which a durable-history writer releases positions of a reader state that
// holds its marks until their samples are stored; `state` is cleared when the reader goes.
struct ReaderStateGate {
    std::mutex mutex;
    ReaderState *state = nullptr;
};
// The reader's gate when it holds its marks until stored and keeps them in an RS file, else null.
std::shared_ptr<ReaderStateGate> reader_state_gate(DDS_DataReaderImpl *r);
// Marks up to `position` may be written to the RS file.
void reader_state_release(ReaderStateGate &gate, uint64_t position);
// No position will be released any more (a sample was not stored): the held marks are dropped.
void reader_state_abandon(ReaderStateGate &gate);
// Held while a queued sample passes the redundancy check and enters the reader's history.
std::unique_lock<std::mutex> reader_state_hold_queued(DDS_DataReaderImpl *r);
// Releases `position` of the gate's reader state with the history's next commit: at once when no
// row waits for one, or when the writer has no WH file; never once a row failed to be stored.
void durable_history_cover(DDS_DataWriterImpl *w, const std::shared_ptr<ReaderStateGate> &gate, uint64_t position);
// Frees the reader's pooled serialized-sample records (passthrough.cpp).
void serialized_pool_free(DDS_DataReaderImpl *r);

} // namespace veskc
