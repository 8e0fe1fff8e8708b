// The input side of the storage adapter: the input connection with its stream filters and
// pending streams, and the discovery reader that hands the recorded stream descriptions to the
// engine at the replay clock's pace.
#include <algorithm>
#include <cstring>

#include "Selectors.hpp"
#include "XmlDomains.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/sqlite/SQLiteStorageReader.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/rodidave/CBoundary.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vesk/types/typecode.h"
#include "vesk/xml/qos_profile.h"

namespace qel::recording::adapters {

namespace {

using qel::rodidave::ServiceException;

// Five seconds, in the nanoseconds that time_now() is compared in. A matched stream for which no
// reader is created within this time stops holding up the end of the replay.
constexpr int64_t PENDING_STREAM_LIFETIME_NS = 5000000000LL;
// Counts calls of notify_no_more_discovery() made while there is no stream reader, not time. At
// about one poll a millisecond, 10001 polls are the 10 seconds its message speaks of.
constexpr int32_t EMPTY_DISCOVERY_POLL_LIMIT = 10001;

using detail::default_selector;
using detail::to_time;

// A property list built in order, finalised when it goes away.
struct NativeProperties {
    QEL_RoutingServiceProperties list{};
    NativeProperties() { QEL_RoutingServiceProperties_initialize(&list); }
    ~NativeProperties() { QEL_RoutingServiceProperties_finalize(&list); }
    // A copy would share the same native list, and both destructors would finalise it.
    NativeProperties(const NativeProperties &) = delete;
    NativeProperties &operator=(const NativeProperties &) = delete;
    void add(const char *name, const std::string &value)
    {
        // A failed add throws with the property's name. The list is still finalised then, as the
        // object was fully constructed before.
        if (!QEL_RoutingServiceProperties_add(&list, name, value.c_str())) {
            throw ServiceException("add_properties_to_native", QEL_LOG_ANY_FAILURE_s, name);
        }
    }
};

// A missing element and an element without text both give an empty string, which
// StreamFilter::matches() reads as "no such filter".
std::string text_of(const QELXMLUTILSObject *element)
{
    const char *text = element != nullptr ? QELXMLUTILSObject_getText(element) : nullptr;
    return text != nullptr ? text : "";
}

std::string child_text(const QELXMLUTILSObject *element, const char *tag)
{
    return text_of(QELXMLUTILSObject_getFirstChildWithTag(element, tag));
}

std::string fqn_of(const QELXMLUTILSObject *element)
{
    // The returned string belongs to the caller, so it is copied before it is freed.
    char *fqn = QELXMLUTILSObject_getFullyQualifiedName(element);
    std::string result = fqn != nullptr ? fqn : "";
    DDS_String_free(fqn);
    return result;
}

bool matches_list(const std::string &patterns, const std::string &name)
{
    return REDAString_hasMatchingElement(patterns.c_str(), name.c_str()) == DDS_BOOLEAN_TRUE;
}

// The domain ids of the service's participants (the domains its routes read, its implicit
// sessions' included); empty when one has a domain id that is not an integer, a topic or topic
// group names no participant of the service (its route then reads a domain of its own), or a
// session has streams (they name connections).
std::vector<int> participant_domains(const QELXMLUTILSObject *service)
{
    if (service == nullptr) {
        return {};
    }
    std::vector<int> domains;
    try {
        for (const QELXMLUTILSObject *session = QELXMLUTILSObject_getFirstChildWithTag(service, "session");
             session != nullptr; session = QELXMLUTILSObject_getNextSiblingWithTag(session, "session")) {
            if (QELXMLUTILSObject_getFirstChildWithTag(session, "stream") != nullptr) {
                return {};
            }
            for (const char *tag : {"topic", "topic_group"}) {
                for (const QELXMLUTILSObject *t = QELXMLUTILSObject_getFirstChildWithTag(session, tag); t != nullptr;
                     t = QELXMLUTILSObject_getNextSiblingWithTag(t, tag)) {
                    // The result is dropped on purpose. The call is made for its exception, which
                    // leads to the empty list below when the topic's domain cannot be settled.
                    detail::domain_for_topic(t);
                }
            }
        }
        for (const QELXMLUTILSObject *p = QELXMLUTILSObject_getFirstChildWithTag(service, "domain_participant");
             p != nullptr; p = QELXMLUTILSObject_getNextSiblingWithTag(p, "domain_participant")) {
            domains.push_back(detail::participant_domain(p));
        }
    } catch (const std::exception &) {
        // Empty means "not known", and offered() then lets every stream through. A configuration
        // that cannot be judged switches the domain check off and hides nothing.
        return {};
    }
    return domains;
}

}  // namespace

// ---- Filters -----------------------------------------------------------------------------------

StreamFilter::StreamFilter(std::string allow_type, std::string allow_topic, std::string deny_type,
                           std::string deny_topic, std::string fqn)
    : fqn(std::move(fqn)),
      allow_type(std::move(allow_type)),
      allow_topic(std::move(allow_topic)),
      deny_type(std::move(deny_type)),
      deny_topic(std::move(deny_topic))
{
}

// Empty lists are skipped, and a deny list overrules an allow list. With allow_topic "*" and
// deny_topic "Circle", the stream "Circle" passes the second test and fails the fourth, so it is
// rejected, while "Square" is accepted.
bool StreamFilter::matches(const std::string &stream_name, const std::string &type_name) const
{
    return (allow_type.empty() || matches_list(allow_type, type_name)) &&
           (allow_topic.empty() || matches_list(allow_topic, stream_name)) &&
           (deny_type.empty() || !matches_list(deny_type, type_name)) &&
           (deny_topic.empty() || !matches_list(deny_topic, stream_name));
}

// Turns the topics and topic groups of each session into filters, each with the fully qualified
// name that a stream reader is later created under. The names must stay unchanged, since
// remove_fqn_from_pending_streams() compares them as text.
void StreamFilterCollection::add_all_filters(const QELXMLUTILSObject *service)
{
    if (service == nullptr) {
        return;
    }
    for (const QELXMLUTILSObject *session = QELXMLUTILSObject_getFirstChildWithTag(service, "session");
         session != nullptr; session = QELXMLUTILSObject_getNextSiblingWithTag(session, "session")) {
        for (const QELXMLUTILSObject *group = QELXMLUTILSObject_getFirstChildWithTag(session, "topic_group");
             group != nullptr; group = QELXMLUTILSObject_getNextSiblingWithTag(group, "topic_group")) {
            emplace_back(child_text(group, "allow_type_name_filter"), child_text(group, "allow_topic_name_filter"),
                         child_text(group, "deny_type_name_filter"), child_text(group, "deny_topic_name_filter"),
                         fqn_of(group));
        }
        for (const QELXMLUTILSObject *topic = QELXMLUTILSObject_getFirstChildWithTag(session, "topic");
             topic != nullptr; topic = QELXMLUTILSObject_getNextSiblingWithTag(topic, "topic")) {
            // The topic_name element goes before the name attribute. A topic becomes a filter on
            // the stream name only, with no condition on the type.
            const QELXMLUTILSObject *topic_name = QELXMLUTILSObject_getFirstChildWithTag(topic, "topic_name");
            const char *name = QELXMLUTILSObject_getAttribute(topic, "name");
            emplace_back("", topic_name != nullptr ? text_of(topic_name) : (name != nullptr ? name : ""), "", "",
                         fqn_of(topic));
        }
    }
    // The check covers the whole service: a single explicit topic or group in one session is
    // enough to leave out the implicit filters of all participants.
    if (!empty()) {
        return;
    }
    const char *service_name_attribute = QELXMLUTILSObject_getAttribute(service, "name");
    const std::string service_name = service_name_attribute != nullptr ? service_name_attribute : "";
    std::string message = "Configuration '" + service_name +
                          "' has no topics or topic groups defined. Adding filters for implicit topic groups: \n";
    int i = 0;
    for (const QELXMLUTILSObject *p = QELXMLUTILSObject_getFirstChildWithTag(service, "domain_participant");
         p != nullptr; p = QELXMLUTILSObject_getNextSiblingWithTag(p, "domain_participant"), ++i) {
        const char *participant_attribute = QELXMLUTILSObject_getAttribute(p, "name");
        const std::string participant = participant_attribute != nullptr ? participant_attribute : "";
        // No element is at hand to ask for this name, so it is put together here. Service "replay"
        // with participant "P1" gives "::replay::ImplicitSession_P1::ImplicitTopicGroup".
        const std::string fqn = "::" + service_name + "::ImplicitSession_" + participant + "::ImplicitTopicGroup";
        // One match-all filter for each participant, so with two participants a stream waits for
        // two readers before it leaves the pending map.
        emplace_back("", "*", "", "", fqn);
        message += "    Implicit filter " + std::to_string(i) + ":\n        Domain Participant name: " + participant +
                   "\n        Topic Group FQN: " + fqn + "\n";
    }
    QEL_RECORDING_LOG(128, "add_all_filters", QEL_LOG_ANY_s, message.c_str());
}

// ---- StorageAdapterInputConnection -------------------------------------------------------------

StorageAdapterInputConnection::StorageAdapterInputConnection(const QEL_RoutingServiceProperties *properties,
                                                             StorageAdapter &adapter,
                                                             const QEL_RoutingServiceStreamReaderListenerExt *listener)
    : StorageAdapterConnection(adapter), time_range_(&adapter.property().time_range)
{
    // Both checks come before any storage is opened. The listener is needed at the end of this
    // constructor, where it is called with its data.
    if (listener == nullptr) {
        throw ServiceException("StorageAdapterInputConnection", QEL_LOG_INIT_FAILURE_s, "discovery reader");
    }
    if (listener->listener_data == nullptr) {
        throw ServiceException("StorageAdapterInputConnection", QEL_LOG_INIT_FAILURE_s,
                               "discovery reader listener data");
    }
    // Stands in for missing properties, because the factory takes a reference and cannot be given
    // null.
    QEL_RoutingServiceProperties empty{};
    QEL_RoutingServiceProperties_initialize(&empty);
    storage_reader_ = adapter.reader_factory().create_storage_reader(properties != nullptr ? *properties : empty);

    const StorageAdapterProperty &property = adapter.property();
    const config::PlaybackProperty &playback = property.playback;
    const int64_t begin = time_range_->begin_timestamp();
    const int64_t end = time_range_->end_timestamp();
    // The position handed to stream readers as they are created. admin_reposition() moves it, so
    // that a reader created after a jump starts at the new place, and rewind() sets it back to the
    // beginning of the range.
    jump_timestamp_ = begin;

    NativeProperties info_properties;
    info_properties.add(QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP, std::to_string(begin));
    info_properties.add(QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP, std::to_string(end));
    info_properties.add(QEL_RECORDING_SERVICE_PROPERTY_SAMPLE_ORDER, config::to_string(playback.sample_order));
    info_properties.add(QEL_RECORDING_SERVICE_PROPERTY_REVERSE_MODE, playback.reverse_mode ? "1" : "0");
    QEL_RecordingServiceStorageReader *storage = storage_reader_.get();
    QEL_RecordingServiceStorageStreamInfoReader *info_reader =
        storage->create_stream_info_reader(storage->storage_reader_data, &info_properties.list);
    if (info_reader == nullptr) {
        throw ServiceException("valid_ptr_filter", QEL_LOG_ANY_FAILURE_s,
                               "received invalid StorageStreamInfoReader pointer");
    }
    // The deleter holds a reference to the storage reader, because that object must still exist to
    // delete the info reader. The members can then be released in either order.
    std::shared_ptr<QEL_RecordingServiceStorageReader> keep = storage_reader_;
    stream_info_reader_ = std::shared_ptr<QEL_RecordingServiceStorageStreamInfoReader>(
        info_reader, [keep](QEL_RecordingServiceStorageStreamInfoReader *r) { keep->delete_stream_info_reader(keep.get(), r); });
    service_start_time_ = info_reader->get_service_start_time(info_reader->stream_info_reader_data);
    service_stop_time_ = info_reader->get_service_stop_time(info_reader->stream_info_reader_data);

    // The clock runs over the part that the requested range and the recording share. A range of
    // 100 to 900 over a recording of 250 to 700 gives 250 to 700; a range of 300 to 2000 gives 300
    // to 700.
    const int64_t s0 = std::max(begin, service_start_time_);
    const int64_t e0 = std::min(end, service_stop_time_);
    timer_factory_ = std::make_unique<storage::ReplayTimerFactory>(property.role, playback.rate, playback.reverse_mode,
                                                                    s0, e0);
    timer_factory_->start();
    timer_ = timer_factory_->create_timer();
    // Filters and participant domains must be ready before the listener is called below, since the
    // first take() uses both: offered() reads the domains and notify_discovered_streams() the
    // filters.
    filters_.add_all_filters(property.service_element());
    participant_domains_ = participant_domains(property.service_element());
    // The initial breakpoints are set before the discovery reader is made, because its constructor
    // looks at whether its new timer is already at a breakpoint.
    if (playback.debug.enabled && property.role == REPLAY) {
        timer_factory_->enable_debug_mode(playback.debug.initial_breakpoints);
    }
    discovery_reader_ = std::make_unique<StorageAdapterDiscoveryReader>(*this, stream_info_reader_);
    // Kept as a copy, since the reader of the built-in stream is later given a pointer to it and
    // the caller's structure may be gone by then.
    discovery_listener_ = *listener;
    // Last step of the construction: the engine may take from the table as soon as it is told, so
    // everything take() touches has to exist by now.
    if (discovery_listener_.on_data_available != nullptr) {
        discovery_listener_.on_data_available(discovery_reader_->table(), discovery_listener_.listener_data);
    }
}

StorageAdapterInputConnection::~StorageAdapterInputConnection()
{
    // Teardown goes from the users to what they use: the factory's SQLite reader is cleared first,
    // then the discovery reader and the timer go, then the info reader, and the storage reader
    // last.
    adapter_.reader_factory().clear_sqlite_reader();
    discovery_reader_.reset();
    timer_.reset();
    stream_info_reader_.reset();
    storage_reader_.reset();
}

StorageAdapterReader *StorageAdapterInputConnection::create_stream_reader(
    const QEL_RoutingServiceStreamInfo &info, const QEL_RoutingServiceProperties *properties,
    const QEL_RoutingServiceStreamReaderListenerExt *listener)
{
    const std::string stream_name = info.stream_name != nullptr ? info.stream_name : "";
    // The built-in stream has no data in the storage, so it needs neither domain nor FQN and gets
    // no storage stream reader. It is also not entered in stream_readers_, which keeps it out of
    // the breakpoint count and of the test for the end of the replay.
    if (stream_name == BUILTIN_STREAM_NAME) {
        return new StorageAdapterReader(*this, info, nullptr, &discovery_listener_, true);
    }
    const char *domain_text =
        properties != nullptr
            ? QEL_RoutingServiceProperties_lookup_property_with_prefix(properties, "", REPLAY_TOPIC_DOMAIN_ID_PROPERTY)
            : nullptr;
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    const DDS_Long domain_id = domain_text != nullptr ? DDS_XMLHelper_str_to_int(domain_text, &context) : 0;
    // Missing properties end here too, as domain_text is null then. The lookup of the FQN below
    // can therefore use properties without a check of its own.
    if (domain_text == nullptr || context.error) {
        throw ServiceException("create_stream_reader", QEL_LOG_ANY_FAILURE_ss, "Failed to parse domain ID from string: ",
                               domain_text != nullptr ? domain_text : "(null)");
    }
    const char *fqn_text = QEL_RoutingServiceProperties_lookup_property_with_prefix(properties, "", REPLAY_TOPIC_FQN_PROPERTY);
    std::string fqn = fqn_text != nullptr ? fqn_text : "";
    const StorageAdapterProperty &property = adapter_.property();
    // The name is replaced by the element's own fully qualified name, the spelling the filters
    // were stored under. Without this, another way of writing the same name would not be found in
    // the pending list. A name that finds no element is kept as it came.
    if (property.xml_root != nullptr && !fqn.empty()) {
        if (const QELXMLUTILSObject *element = QELXMLUTILSObject_lookUp(property.xml_root, fqn.c_str())) {
            fqn = fqn_of(element);
        }
    }
    NativeProperties reader_properties;
    reader_properties.add(QEL_RECORDING_SERVICE_PROPERTY_DOMAIN_ID, std::to_string(domain_id));
    reader_properties.add(QEL_RECORDING_SERVICE_PROPERTY_REVERSE_MODE, property.playback.reverse_mode ? "1" : "0");
    reader_properties.add(QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP, std::to_string(time_range_->begin_timestamp()));
    reader_properties.add(QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP, std::to_string(time_range_->end_timestamp()));
    reader_properties.add(QEL_RECORDING_SERVICE_PROPERTY_JUMP_TIMESTAMP, std::to_string(jump_timestamp_));
    reader_properties.add(QEL_RECORDING_SERVICE_PROPERTY_SAMPLE_ORDER, config::to_string(property.playback.sample_order));
    QEL_RecordingServiceStorageReader *storage = storage_reader_.get();
    QEL_RecordingServiceStorageStreamReader *stream_reader =
        storage->create_stream_reader(storage->storage_reader_data, &info, &reader_properties.list);
    // The storage may decline a stream, which is not an exception here. Its FQN still has to leave
    // the pending list, or the end of the replay would wait for a reader that does not come.
    if (stream_reader == nullptr) {
        remove_fqn_from_pending_streams(stream_name, fqn);
        return nullptr;
    }
    std::shared_ptr<QEL_RecordingServiceStorageReader> keep = storage_reader_;
    // As with the info reader, the deleter keeps the storage reader alive until this stream reader
    // has been deleted.
    auto held = std::shared_ptr<QEL_RecordingServiceStorageStreamReader>(
        stream_reader, [keep](QEL_RecordingServiceStorageStreamReader *r) { keep->delete_stream_reader(keep.get(), r); });
    auto reader = std::make_unique<StorageAdapterReader>(*this, info, std::move(held), listener);
    reader->topic_fqn = fqn;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stream_readers_.push_back(reader.get());
    }
    // Done after the reader is listed. In the other order a discovery poll in between could see
    // neither a reader nor a pending stream and count as an empty one.
    remove_fqn_from_pending_streams(stream_name, fqn);
    // Ownership passes to the caller here, who ends it through delete_stream_reader(). The list
    // keeps a plain pointer only. Until this line an exception still frees the reader.
    return reader.release();
}

void StorageAdapterInputConnection::delete_stream_reader(StorageAdapterReader *reader)
{
    {
        // The reader leaves the list under the lock, so no later walk over the list meets it, and
        // it is destroyed after the lock is released.
        std::lock_guard<std::mutex> guard(lock_);
        auto it = std::find(stream_readers_.begin(), stream_readers_.end(), reader);
        // The reader of the built-in stream was never listed, so not finding one is normal and it
        // is just deleted.
        if (it != stream_readers_.end()) {
            stream_readers_.erase(it);
        }
    }
    delete reader;
}

void StorageAdapterInputConnection::notify_discovered_streams(const std::vector<QEL_RoutingServiceStreamInfo> &infos)
{
    // rewind() sets the flag. Streams described again after a rewind are then not entered as
    // pending, where they would wait for readers a second time.
    if (stop_tracking_streams_ || infos.empty()) {
        return;
    }
    for (const QEL_RoutingServiceStreamInfo &info : infos) {
        const std::string name = info.stream_name != nullptr ? info.stream_name : "";
        const std::string type = info.type_info.type_name != nullptr ? info.type_info.type_name : "";
        std::vector<std::string> fqns;
        for (const StreamFilter &filter : filters_) {
            if (filter.matches(name, type)) {
                fqns.push_back(filter.fqn);
            }
        }
        // No topic or group wants this stream, so no reader is to be expected and nothing has to
        // wait for it.
        if (fqns.empty()) {
            continue;
        }
        std::lock_guard<std::mutex> guard(lock_);
        // The first entry stands. A repeated description neither restarts the five seconds nor
        // brings back FQNs whose readers were already created.
        if (pending_streams_.count(name) != 0) {
            continue;
        }
        std::string message = "Inserted stream '" + name + "' into discovered streams map\n    Matching topic FQNs: ";
        for (const std::string &fqn : fqns) {
            message += "\n        " + fqn;
        }
        // The names are moved into the map, so the message that lists them has to be built before
        // this line.
        pending_streams_.emplace(name, PendingStream{std::move(fqns), timer_factory_->time_now()});
        QEL_RECORDING_LOG(8, "notify_discovered_streams", QEL_LOG_ANY_s, message.c_str());
    }
}

void StorageAdapterInputConnection::remove_fqn_from_pending_streams(const std::string &stream_name,
                                                                    const std::string &fqn)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pending_streams_.find(stream_name);
    // The stream may have run out of time already, or was never entered; both are fine and end
    // here quietly.
    if (it == pending_streams_.end()) {
        return;
    }
    auto &fqns = it->second.fqns;
    auto found = std::find(fqns.begin(), fqns.end(), fqn);
    if (found == fqns.end()) {
        const std::string message = "Topic/Topic group FQN not found in pending list for stream\n    Stream name: " +
                                    stream_name + "\n    Topic FQN: " + fqn;
        QEL_RECORDING_LOG(2, "remove_fqn_from_pending_streams", QEL_LOG_ANY_s, message.c_str());
        return;
    }
    // The entry goes with its last name. A stream waiting for A and B still waits for B after A's
    // reader is made, and is dropped from the map after B's.
    fqns.erase(found);
    if (fqns.empty()) {
        pending_streams_.erase(it);
    }
}

void StorageAdapterInputConnection::validate_alive_discovered_streams()
{
    // Read from the same clock that stamped the entries in notify_discovered_streams(), and only
    // once, so that all entries are judged at the same moment.
    const int64_t now = timer_factory_->time_now();
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = pending_streams_.begin(); it != pending_streams_.end();) {
        // An age of exactly 5000000000 ns already counts as expired.
        if (now - it->second.inserted >= PENDING_STREAM_LIFETIME_NS) {
            const std::string message = "Removed stream '" + it->first +
                                        "' from discovered streams map.\nIt wasn't created after 5 seconds.";
            QEL_RECORDING_LOG(8, "validate_alive_discovered_streams", QEL_LOG_ANY_s, message.c_str());
            // Erasing returns the next entry, so the iterator is advanced by hand only in the
            // other branch.
            it = pending_streams_.erase(it);
        } else {
            ++it;
        }
    }
}

// Gives a phrase that fits into the parentheses of the empty conversion message. Failure to read
// the metadata becomes part of the phrase, so that the main message still gets out.
std::string StorageAdapterInputConnection::recorded_domains()
{
    sqlite::SQLiteStorageReader *reader = adapter_.reader_factory().sqlite_reader();
    if (reader == nullptr) {
        return "the storage library does not say which domains it holds";
    }
    std::vector<int> domains;
    try {
        domains = reader->file_set().metadata_file()->user_data_tables().domains();
    } catch (const std::exception &e) {
        return std::string("its domains cannot be read: ") + e.what();
    }
    if (domains.empty()) {
        return "the recording lists no domains";
    }
    // Domains 0 and 7 give "the recording holds domains 0, 7"; a single domain 7 gives "the
    // recording holds domain 7".
    std::string text = domains.size() == 1 ? "the recording holds domain " : "the recording holds domains ";
    for (std::size_t i = 0; i < domains.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(domains[i]);
    }
    return text;
}

// Answers no only when the recording's own table list shows that none of the service's domains has
// the stream. Whatever cannot be decided counts as offered.
bool StorageAdapterInputConnection::offered(const std::string &stream_name)
{
    sqlite::SQLiteStorageReader *reader = adapter_.reader_factory().sqlite_reader();
    // No SQLite reader means another kind of storage, and no domains means that
    // participant_domains() could not settle them.
    if (reader == nullptr || participant_domains_.empty()) {
        return true;
    }
    try {
        sqlite::metadata::UserDataTablesTable &tables = reader->file_set().metadata_file()->user_data_tables();
        if (!tables.exists()) {
            return true;  // an older recording: its tables carry the plain names and are listed nowhere
        }
        // One domain is enough: with participants in 0 and 3, a stream recorded only in 3 is
        // offered.
        for (const int domain : participant_domains_) {
            if (tables.lists(stream_name, domain)) {
                return true;
            }
        }
    } catch (const std::exception &) {
        return true;  // creating the stream reader reports what cannot be read
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The insertion succeeds only the first time, so the message below is logged once for each
        // stream, however often it is described again.
        if (!not_offered_.insert(stream_name).second) {
            return false;
        }
    }
    // The discovery of a recording describes the publications its recorder discovered, recorded
    // or not, and a participant of another domain finds no table of any of them: a stream without
    // a table is left out quietly, and an input left without streams ends with the empty
    // conversion's message, which names the recorded domains.
    std::string message = "Stream '" + stream_name + "' not offered: the recording holds no table of it in domain";
    // Completes the sentence as "in domain 5" for one participant and "in domains 0, 3" for two.
    message += participant_domains_.size() == 1 ? " " : "s ";
    for (std::size_t i = 0; i < participant_domains_.size(); ++i) {
        message += (i == 0 ? "" : ", ") + std::to_string(participant_domains_[i]);
    }
    QEL_RECORDING_LOG(8, "offered", QEL_LOG_ANY_s, message.c_str());
    return false;
}

// Called by the discovery reader's take() each time the info reader says it is finished, so it is
// a poll, not a single event. It either counts towards an empty conversion, waits for pending
// streams, or ends the service once all readers are done.
void StorageAdapterInputConnection::notify_no_more_discovery()
{
    bool has_readers = false;
    bool has_pending = false;
    bool all_finished = true;
    bool report_empty = false;
    {
        // The state is gathered under one lock and acted on after its release, since
        // validate_alive_discovered_streams() takes the same mutex.
        std::lock_guard<std::mutex> guard(lock_);
        has_readers = !stream_readers_.empty();
        has_pending = !pending_streams_.empty();
        if (!has_readers) {
            // The count is the rule: the engine polls discovery about once a millisecond.
            if (empty_discovery_polls_ < EMPTY_DISCOVERY_POLL_LIMIT) {
                ++empty_discovery_polls_;
                // True in one call only, the one that takes the count from 10000 to 10001. The
                // count then stays there, so the message and the request to terminate are not
                // repeated.
                report_empty = empty_discovery_polls_ == EMPTY_DISCOVERY_POLL_LIMIT;
            }
        }
        // With no readers all_finished stays true, but that case returns below before the value is
        // used.
        for (const StorageAdapterReader *reader : stream_readers_) {
            all_finished = all_finished && reader->finished();
        }
    }
    if (!has_readers) {
        if (report_empty) {
            const std::string message =
                "[Empty conversion] Stream Info Reader finished but no Stream Readers have been created after 10 "
                "seconds.\nThis can be caused by Razadur Evuruza not matching any streams with the given topic names "
                "or topic group filters, by a domain_id that the recording does not hold (" +
                recorded_domains() +
                "), or that no type information was found for the matching streams in the "
                "discovery tables. In that case, you should provide the TypeObject for the topics via XML types in "
                "the configuration. \n\nApplication will now exit.\n";
            QEL_RECORDING_LOG(2, "notify_no_more_discovery", QEL_LOG_ANY_s, message.c_str());
            // Noted before termination is asked for, so the mark is already there when the
            // shutdown begins. It is set even if the adapter is terminating for another reason.
            adapter_.note_empty_conversion();
            if (!adapter_.terminating()) {
                adapter_.notify_termination();
            }
        }
        return;
    }
    // Pending streams put off the end even when all present readers are finished, as new readers
    // may still be created. Entries that have expired are removed here, and a later poll can then
    // finish.
    if (has_pending) {
        validate_alive_discovered_streams();
        return;
    }
    if (all_finished && !adapter_.terminating()) {
        adapter_.notify_termination();
    }
}

// Stops the common clock only when everyone has arrived: each stream reader plus the discovery
// reader. With 3 stream readers the fourth hit does it. The lock order is breakpoint_lock_ and
// then lock_, taken in stream_reader_count(), so do not call this with lock_ held.
void StorageAdapterInputConnection::hit_breakpoint()
{
    std::lock_guard<std::mutex> guard(breakpoint_lock_);
    ++breakpoint_hits_;
    if (static_cast<std::size_t>(breakpoint_hits_) == stream_reader_count() + 1 &&
        timer_factory_->state() != storage::ReplayTimerState::BREAKPOINT) {
        timer_factory_->hit_breakpoint();
    }
}

// The first one to leave releases the clock: with 3 readers the count falls from 4 to 3, which no
// longer equals 4. For the others the clock is not at a breakpoint any more, so they only lower
// the count, which stops at zero.
void StorageAdapterInputConnection::release_breakpoint()
{
    std::lock_guard<std::mutex> guard(breakpoint_lock_);
    if (breakpoint_hits_ > 0) {
        --breakpoint_hits_;
    }
    if (static_cast<std::size_t>(breakpoint_hits_) != stream_reader_count() + 1 &&
        timer_factory_->state() == storage::ReplayTimerState::BREAKPOINT) {
        timer_factory_->release_breakpoint();
    }
}

void StorageAdapterInputConnection::rewind()
{
    {
        // The flag is raised for the whole rewind and lowered as its last step. It has a mutex of
        // its own, so reading it does not contend for the stream lists.
        std::lock_guard<std::mutex> guard(rewinding_lock_);
        rewinding_ = true;
    }
    std::vector<StorageAdapterReader *> readers;
    {
        // A copy of the list is used from here on, because the calls into the readers are made
        // without holding lock_.
        std::lock_guard<std::mutex> guard(lock_);
        readers = stream_readers_;
    }
    std::vector<std::shared_ptr<storage::ReplayTimer>> timers;
    for (StorageAdapterReader *reader : readers) {
        timers.push_back(reader->timer());
    }
    timers.push_back(timer_);
    timers.push_back(discovery_reader_->timer_);
    // Timers back to the start (the breakpoints too in debug mode), then the readers.
    timer_factory_->rewind(timers);
    // The starting point is asked of the factory after its own rewind, and the readers follow the
    // clock they are paced by.
    for (StorageAdapterReader *reader : readers) {
        reader->rewind(timer_factory_->initial_timestamp());
    }
    // In reverse mode take() reads descriptions only in its first call, so there is no reading
    // position to set back.
    if (!adapter_.property().playback.reverse_mode) {
        stream_info_reader_->reset(stream_info_reader_->stream_info_reader_data);
    }
    jump_timestamp_ = time_range_->begin_timestamp();
    // The streams already have their readers, so from now on discovery does not enter them as
    // pending.
    stop_tracking_streams_ = true;
    {
        std::lock_guard<std::mutex> guard(rewinding_lock_);
        rewinding_ = false;
    }
}

// Moves all clocks to t in one step. With a reader state given, the stream readers and the
// discovery reader are told to move their reading position as well; without one only the clocks
// are anchored anew.
void StorageAdapterInputConnection::admin_reposition(int64_t t, std::optional<StorageReaderState> reposition)
{
    std::vector<StorageAdapterReader *> readers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        readers = stream_readers_;
    }
    std::vector<std::shared_ptr<storage::ReplayTimer>> timers;
    for (StorageAdapterReader *reader : readers) {
        if (reposition) {
            reader->reader_state = *reposition;
        }
        timers.push_back(reader->timer());
    }
    if (discovery_reader_) {
        if (reposition) {
            // Taken back by the next forward take() in the replay role, which may then ask for the
            // instance history of the stretch that was skipped.
            discovery_reader_->jump_pending = 1;
        }
        timers.push_back(discovery_reader_->timer_);
    }
    timers.push_back(timer_);
    // Empty timer pointers are dropped first, so the factory gets real timers only.
    timers.erase(std::remove(timers.begin(), timers.end(), nullptr), timers.end());
    // Readers created after this point are given t as their jump timestamp; those that exist were
    // told through their state above.
    jump_timestamp_ = t;
    timer_factory_->reanchor(t, timers);
}

// Gathers the same timers as a reposition, but leaves jump_timestamp_ and the states of the
// readers alone: the speed changes, the position does not.
void StorageAdapterInputConnection::admin_change_rate(double rate)
{
    std::vector<StorageAdapterReader *> readers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        readers = stream_readers_;
    }
    std::vector<std::shared_ptr<storage::ReplayTimer>> timers;
    for (StorageAdapterReader *reader : readers) {
        timers.push_back(reader->timer());
    }
    if (discovery_reader_) {
        timers.push_back(discovery_reader_->timer_);
    }
    timers.push_back(timer_);
    timers.erase(std::remove(timers.begin(), timers.end(), nullptr), timers.end());
    timer_factory_->change_rate(rate, timers);
}

// The end depends on the direction. With bounds 100 and 500, a forward replay is over once the
// recorded time reaches 500, a reverse one once it falls to 100. Both bounds are read in one
// callback, so they belong together.
bool StorageAdapterInputConnection::window_played()
{
    const int64_t recorded = timer_factory_->current_recorded_timestamp();
    const auto bounds = timer_factory_->with_breakpoints([](storage::AbstractBreakpointManager &manager) {
        return std::make_pair(manager.lower_bound(), manager.upper_bound());
    });
    return timer_factory_->reverse_mode() ? recorded <= bounds.first : recorded >= bounds.second;
}

bool StorageAdapterInputConnection::window_has_length()
{
    const auto bounds = timer_factory_->with_breakpoints([](storage::AbstractBreakpointManager &manager) {
        return std::make_pair(manager.lower_bound(), manager.upper_bound());
    });
    // Equal bounds make an empty window, as do reversed ones, hence the strict comparison.
    return bounds.first < bounds.second;
}

std::map<std::string, std::vector<std::string>> StorageAdapterInputConnection::pending_streams() const
{
    // The map is copied under the lock, without the insertion times, so the caller can walk the
    // result while discovery goes on.
    std::lock_guard<std::mutex> guard(lock_);
    std::map<std::string, std::vector<std::string>> copy;
    for (const auto &entry : pending_streams_) {
        copy.emplace(entry.first, entry.second.fqns);
    }
    return copy;
}

std::size_t StorageAdapterInputConnection::stream_reader_count() const
{
    // Takes lock_, so it must not be called by code that already holds it. The breakpoint methods
    // call it under breakpoint_lock_.
    std::lock_guard<std::mutex> guard(lock_);
    return stream_readers_.size();
}

int32_t StorageAdapterInputConnection::empty_discovery_polls() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return empty_discovery_polls_;
}

// ---- StorageAdapterDiscoveryReader -------------------------------------------------------------

StorageAdapterDiscoveryReader::StorageAdapterDiscoveryReader(
    StorageAdapterInputConnection &connection,
    std::shared_ptr<QEL_RecordingServiceStorageStreamInfoReader> stream_info_reader)
    : connection_(connection),
      stream_info_reader_(std::move(stream_info_reader)),
      role_(connection.adapter().property().role),
      time_range_(connection.adapter().property().time_range),
      reverse_mode_(connection.adapter().property().playback.reverse_mode),
      instance_history_replay_(connection.adapter().property().playback.instance_history_replay),
      last_position_(connection.service_start_time())
{
    table_.take = &StorageAdapterDiscoveryReader::take;
    table_.return_loan = &StorageAdapterDiscoveryReader::return_loan;
    // The table points back to this object, so the object must stay at its address for as long as
    // the engine holds the table. The connection keeps it behind a unique_ptr.
    table_.user_object = this;
    timer_ = connection.timer_factory().create_timer();
    // A timer that is born at a breakpoint keeps that state, so the first report_breakpoint() can
    // count it.
    if (timer_->state() != storage::ReplayTimerState::BREAKPOINT) {
        timer_->state(storage::ReplayTimerState::WORKING);
    }
}

StorageAdapterDiscoveryReader::~StorageAdapterDiscoveryReader() = default;

void StorageAdapterDiscoveryReader::take(void *reader, QEL_RoutingServiceSample **infos,
                                         QEL_RoutingServiceSampleInfo **, int *count, QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "take", [&] {
        // Cleared before the work starts, so the engine sees no samples if the call below throws.
        if (count != nullptr) {
            *count = 0;
        }
        static_cast<StorageAdapterDiscoveryReader *>(reader)->take(reinterpret_cast<void ***>(infos), count);
    });
}

void StorageAdapterDiscoveryReader::return_loan(void *reader, QEL_RoutingServiceSample *, QEL_RoutingServiceSampleInfo *,
                                                int, QEL_RoutingServiceEnvironment *env)
{
    // The arguments with the samples are ignored: the reader remembers the loan of its last
    // take(), so there is one loan at a time.
    qel::rodidave::call_from_c_void(env, "return_loan",
                                    [&] { static_cast<StorageAdapterDiscoveryReader *>(reader)->return_loan(); });
}

// Reports changes, not states. take() comes here at each poll, and breakpoint_hit_ makes a stop of
// many polls count as one hit and one release in the connection's count.
void StorageAdapterDiscoveryReader::report_breakpoint()
{
    const bool at_breakpoint = timer_->state() == storage::ReplayTimerState::BREAKPOINT;
    if (at_breakpoint && !breakpoint_hit_) {
        connection_.hit_breakpoint();
        breakpoint_hit_ = true;
    } else if (!at_breakpoint && breakpoint_hit_) {
        connection_.release_breakpoint();
        breakpoint_hit_ = false;
    }
}

// Builds the list for the engine from the current loan. infos_ may already hold the bootstrap
// stream, which stays first.
void StorageAdapterDiscoveryReader::hand_out(void ***infos, int *count)
{
    std::vector<QEL_RoutingServiceStreamInfo> discovered;
    for (int i = 0; i < loan_count_; ++i) {
        const QEL_RoutingServiceStreamInfo *info = loan_infos_[i];
        // Disposed streams and those without a table in the service's domains are passed over, but
        // they remain part of the loan and go back with it.
        if (info != nullptr && !info->disposed &&
            connection_.offered(info->stream_name != nullptr ? info->stream_name : "")) {
            // Copies the structure only: its strings still lie in the loan, so the entries are
            // valid until return_loan().
            infos_.push_back(*info);
            discovered.push_back(*info);
        }
    }
    // Pointers are collected only after infos_ has stopped growing, because a reallocation would
    // move the elements they point to.
    for (QEL_RoutingServiceStreamInfo &info : infos_) {
        info_pointers_.push_back(&info);
    }
    // The streams are entered as pending before the engine gets them, so that the readers it
    // creates find their names there. The bootstrap stream is not in this list and never waits.
    connection_.notify_discovered_streams(discovered);
    if (infos != nullptr) {
        *infos = info_pointers_.empty() ? nullptr : reinterpret_cast<void **>(info_pointers_.data());
    }
    if (count != nullptr) {
        *count = static_cast<int>(info_pointers_.size());
    }
}

// Works in three ways: the first round delivers the bootstrap stream with everything described
// before the window, reverse mode delivers nothing after that, and forward mode delivers what the
// clock has reached.
void StorageAdapterDiscoveryReader::take(void ***infos, int *count)
{
    QEL_RecordingServiceStorageStreamInfoReader *reader = stream_info_reader_.get();
    infos_.clear();
    info_pointers_.clear();
    loan_infos_ = nullptr;
    loan_count_ = 0;
    // The flag is set by return_loan(), not here, so the first round counts as done only once the
    // engine has given the loan back.
    if (!bootstrapped_) {
        // Reads up to one nanosecond before the window. With a window from 1000 and a recording
        // from 400, the streams of 400 to 999 come at once; a recording that starts inside the
        // window has nothing to catch up on and is not read here.
        const int64_t limit = (reverse_mode_ ? time_range_.end_timestamp() : time_range_.begin_timestamp()) - 1;
        const int64_t start = connection_.service_start_time();
        if (start < limit) {
            QEL_RecordingServiceSelectorState selector = default_selector();
            // A reverse replay begins at the end, so it needs the descriptions from the start of
            // time up to its end before it plays anything.
            selector.begin_time = reverse_mode_ ? DDS_Time_t{0, 0} : to_time(start);
            selector.end_time = to_time(limit);
            selector.max_samples = -1;
            reader->read(reader->stream_info_reader_data, &loan_infos_, &loan_count_, &selector);
        }
        // The bootstrap stream comes first: its route keeps discovery running during the replay.
        QEL_RoutingServiceStreamInfo bootstrap{};
        bootstrap.stream_name = const_cast<char *>(BUILTIN_STREAM_NAME);
        bootstrap.type_info.type_name = const_cast<char *>(BUILTIN_STREAM_NAME);
        bootstrap.type_info.type_info_flag = 1;
        bootstrap.type_info.type_representation_kind = 0;
        // The bootstrap stream carries no data type, so it is described with the null type code.
        bootstrap.type_info.type_representation = &DDS_g_tc_null;
        // One place more than the loan, for the bootstrap stream.
        infos_.reserve(static_cast<std::size_t>(loan_count_) + 1);
        infos_.push_back(bootstrap);
        hand_out(infos, count);
        // Asked only after hand_out(), so that the streams just found are already pending and the
        // poll does not take them for missing.
        if (reader->finished(reader->stream_info_reader_data)) {
            connection_.notify_no_more_discovery();
        }
        return;
    }
    // All streams were delivered in the first round. The polls still matter, as they drive the end
    // of the replay and the breakpoint count.
    if (reverse_mode_) {
        if (reader->finished(reader->stream_info_reader_data)) {
            connection_.notify_no_more_discovery();
        }
        if (role_ == REPLAY) {
            // The returned time is not needed here; what counts is the timer's state, which
            // report_breakpoint() reads next.
            timer_->current_recorded_timestamp();
            report_breakpoint();
        }
        if (count != nullptr) {
            *count = 0;
        }
        return;
    }
    QEL_RecordingServiceSelectorState selector = default_selector();
    selector.sample_state = 2;
    if (role_ == REPLAY) {
        // Only streams described up to the current replay time are read, so a stream turns up when
        // the replay reaches the moment it was discovered.
        const int64_t limit = timer_->current_recorded_timestamp();
        report_breakpoint();
        selector.max_samples = -1;
        selector.end_time = to_time(limit);
        // The exchange stands first, so the request is used up even if the other conditions fail.
        // Only a jump forward asks for history: from 2000 to 9000 the read begins at 2000, while a
        // jump back to 500 reads without it.
        if (jump_pending.exchange(0) == 1 && instance_history_replay_ && last_position_ < limit) {
            selector.instance_history = 1;
            selector.begin_time = to_time(last_position_);
        }
        // Kept at each poll, so that after a jump it still holds the position from before it.
        last_position_ = limit;
    } else {
        // Outside replay there is no clock to wait for, so the amount taken at once is limited by
        // the batch size from the settings instead.
        selector.max_samples = connection_.adapter().reader_factory().settings().max_samples_per_read;
    }
    reader->read(reader->stream_info_reader_data, &loan_infos_, &loan_count_, &selector);
    // A negative count would turn into a huge size in the cast, so it is raised to zero first.
    infos_.reserve(static_cast<std::size_t>(std::max(loan_count_, 0)));
    hand_out(infos, count);
    if (reader->finished(reader->stream_info_reader_data)) {
        connection_.notify_no_more_discovery();
    }
}

// Ends the round that take() began. It must run before the next take(), which clears the record of
// the loan without giving it back.
void StorageAdapterDiscoveryReader::return_loan()
{
    // Either sign of a loan is enough; a round in which nothing was read has neither, and the
    // storage is not called.
    if (loan_count_ > 0 || loan_infos_ != nullptr) {
        stream_info_reader_->return_loan(stream_info_reader_->stream_info_reader_data, loan_infos_, loan_count_);
    }
    loan_infos_ = nullptr;
    loan_count_ = 0;
    // The copies go together with the loan, since their strings belonged to it.
    infos_.clear();
    info_pointers_.clear();
    // From here on take() leaves the first round behind. rewind() does not clear the flag, so the
    // bootstrap stream is not delivered again.
    bootstrapped_ = true;
}

}  // namespace qel::recording::adapters
