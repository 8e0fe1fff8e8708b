/*
 * Reads or takes samples from one of a participant's three built-in discovery readers and renders
 * them as an XML or JSON document. The entity name selects the participant and reader, and a read
 * condition built from the request's properties selects the samples. These stay on loan in a
 * BuiltinDataSampleSeq while a SampleDocument writes them, with a fresh DiscoveryPrinter walking
 * the fields of each record. The printer keeps a stack of open containers to decide on separators
 * and item names, so begin and end calls must pair up and nest.
 */
#include "dds_wrapper/BuiltinDataReader.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>
#include <type_traits>

#include "dds_wrapper/Dumrak.hpp"
#include "rest_api/Resources.hpp"
#include "utils/Escape.hpp"
#include "utils/Log.hpp"
#include "vesk/dds/sample_print.h"

namespace qel::tamsel::wrapper {

namespace utils {

namespace {

// The locator kind of UDP over IPv4.
constexpr DDS_Long LOCATOR_KIND_UDPV4 = 1;

// Calls f on each element of a platform sequence.
template <typename Seq, typename F>
void for_each(const Seq &seq, F f)
{
    // The buffer is tested along with the length, so a sequence that reports elements but has no
    // contiguous buffer is treated as empty instead of being dereferenced.
    for (DDS_UnsignedLong i = 0; i < seq._length && seq._contiguous_buffer != nullptr; ++i) {
        f(seq._contiguous_buffer[i]);
    }
}

} // namespace

// ---- BuiltinDataSampleSeq ----

BuiltinDataSampleSeq::~BuiltinDataSampleSeq()
{
    // Set only by a successful read or take. After an error or an empty result there is no loan to
    // give back.
    if (loaned_from_ == nullptr) {
        return;
    }
    // Only the sequence matching kind_ was filled, and it goes back together with infos_, as they
    // were lent together. The narrow calls repeat one that already succeeded for this reader in
    // read_or_take.
    switch (kind_) {
    case PARTICIPANT:
        DDSParticipantBuiltinTopicDataDataReader::narrow(loaned_from_)->return_loan(participants, infos_);
        break;
    case PUBLICATION:
        DDSPublicationBuiltinTopicDataDataReader::narrow(loaned_from_)->return_loan(publications, infos_);
        break;
    case SUBSCRIPTION:
        DDSSubscriptionBuiltinTopicDataDataReader::narrow(loaned_from_)->return_loan(subscriptions, infos_);
        break;
    }
}

// Counts the sequence selected by kind_; the other two stay unused for the life of the object.
// After a read without data this is 0.
DDS_Long BuiltinDataSampleSeq::length() const
{
    switch (kind_) {
    case PARTICIPANT: return DDS_ParticipantBuiltinTopicDataSeq_get_length(&participants);
    case PUBLICATION: return DDS_PublicationBuiltinTopicDataSeq_get_length(&publications);
    case SUBSCRIPTION: return DDS_SubscriptionBuiltinTopicDataSeq_get_length(&subscriptions);
    }
    return 0;
}

// Fills the sequence for kind_ with samples lent by the middleware and remembers the reader, so
// that the destructor can return the loan. The reader must therefore outlive this object.
DDS_ReturnCode_t BuiltinDataSampleSeq::read_or_take(DDSDataReader *reader, bool take, DDS_Long max_samples,
                                                    DDSReadCondition *condition)
{
    // Generic because each built-in topic has its own reader and sequence type, while the call and
    // the loan bookkeeping are the same.
    const auto run = [&](auto *typed, auto &samples) -> DDS_ReturnCode_t {
        // A reader of another type narrows to null. The caller turns this return code into its own
        // error message.
        if (typed == nullptr) {
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        const DDS_ReturnCode_t result = take ? typed->take_w_condition(samples, infos_, max_samples, condition)
                                             : typed->read_w_condition(samples, infos_, max_samples, condition);
        // NO_DATA and errors lend nothing, so loaned_from_ stays as it was and the destructor does
        // not return a loan that was not made.
        if (result == DDS_RETCODE_OK) {
            loaned_from_ = reader;
        }
        return result;
    };
    switch (kind_) {
    case PARTICIPANT: return run(DDSParticipantBuiltinTopicDataDataReader::narrow(reader), participants);
    case PUBLICATION: return run(DDSPublicationBuiltinTopicDataDataReader::narrow(reader), publications);
    case SUBSCRIPTION: return run(DDSSubscriptionBuiltinTopicDataDataReader::narrow(reader), subscriptions);
    }
    // Reached only if kind_ holds a value outside the three enumerators.
    return DDS_RETCODE_BAD_PARAMETER;
}

// ---- DiscoveryPrinter ----

DiscoveryPrinter::DiscoveryPrinter(const DDS_PrintFormat &format, QELXMLSaveContext *context)
    : format_(format), context_(context), json_(format.kind == DDS_JSON_PRINT_FORMAT)
{
    // The root frame is an empty non-sequence. It gives begin() a frame to look at for the
    // outermost members and keeps the first of them from getting a separator.
    frames_.push_back(Frame{false, true});
}

void DiscoveryPrinter::text(const std::string &s) { QELXMLSaveContext_write(context_, s.data(), s.size()); }

// Returns a line break followed by one indent unit per level, counting the format's initial
// indent: level 2 with an initial indent of 1 gives three units. Without pretty printing the
// result is empty, so callers need not check the format.
std::string DiscoveryPrinter::indent(std::size_t at) const
{
    std::string s;
    if (format_.pretty_print) {
        s += format_.line_break;
        for (DDS_Long i = 0; i < static_cast<DDS_Long>(at) + format_.initial_indent; ++i) {
            s += format_.indent_unit;
        }
    }
    return s;
}

// Starts one member or element in the container on top of the stack. JSON array elements have no
// name and get just the indentation; in XML they are wrapped in an element called "item", whatever
// name the caller passed.
void DiscoveryPrinter::begin(const char *name)
{
    Frame &frame = frames_.back();
    // The separator goes in front of every element but the first, so none is left dangling before
    // the closing bracket.
    if (!frame.empty) {
        text(format_.member_separator);
    }
    frame.empty = false;
    if (frame.sequence && json_) {
        text(indent(level()));
    } else {
        format_.begin_element(&format_, QELXMLSaveContext_printWrite, context_, frame.sequence ? "item" : name,
                              static_cast<DDS_Long>(level()));
    }
}

// Closes what begin() started, and skips JSON array elements because nothing was opened for them.
// The frame on top must be the same as at the matching begin(), or the two disagree on the name.
void DiscoveryPrinter::end(const char *name)
{
    const bool item = frames_.back().sequence;
    if (!(item && json_)) {
        format_.end_element(&format_, QELXMLSaveContext_printWrite, context_, item ? "item" : name,
                            static_cast<DDS_Long>(level()));
    }
}

// Writes the container's own name in its parent, then pushes a frame for its members. Pushing
// first would make begin() judge the container by its own frame instead of its parent's.
void DiscoveryPrinter::open(const char *name, bool sequence)
{
    begin(name);
    if (json_) {
        text(sequence ? "[" : "{");
    }
    frames_.push_back(Frame{sequence, true});
}

void DiscoveryPrinter::close(const char *name, bool sequence)
{
    // Read before the pop, which discards the frame. An empty container skips the line break, so
    // in JSON it closes directly as [] or {}.
    const bool empty = frames_.back().empty;
    // With the frame gone, level() and end() see the same stack as begin() did, which lines the
    // closing bracket up with the opening and picks the parent's naming rule.
    frames_.pop_back();
    if (!empty) {
        text(indent(level()));
    }
    if (json_) {
        text(sequence ? "]" : "}");
    }
    end(name);
}

// Writes the value as it is. Quoting and escaping are up to the caller, so text from discovery
// data has to come through print_string().
void DiscoveryPrinter::scalar(const char *name, const std::string &value)
{
    begin(name);
    text(value);
    end(name);
}

void DiscoveryPrinter::print_boolean(bool value, const char *name) { scalar(name, value ? "true" : "false"); }

void DiscoveryPrinter::print_long(long long value, const char *name) { scalar(name, std::to_string(value)); }

void DiscoveryPrinter::print_unsigned(unsigned long long value, const char *name)
{
    scalar(name, std::to_string(value));
}

void DiscoveryPrinter::print_string(const char *value, const char *name)
{
    // A null string is printed as an empty one, which lets callers pass optional or unset members
    // without a check.
    const std::string_view raw = value != nullptr ? value : "";
    if (json_) {
        scalar(name, std::string("\"") + json_escape(raw) + "\"");
    } else {
        scalar(name, xml_escape_text(raw));
    }
}

void DiscoveryPrinter::print_enum(long value, Labels labels, const char *name)
{
    // With this option the number is printed and the label table is not consulted.
    if (format_.enum_as_int) {
        print_long(value, name);
        return;
    }
    // A value without an entry in the table keeps this empty label, so an unknown kind still gives
    // a well-formed member: "" in JSON, or just the prefix and suffix in XML.
    const char *label = "";
    for (const auto &[v, l] : labels) {
        if (v == value) {
            label = l;
        }
    }
    // JSON needs the quotes whatever the format's prefix says.
    scalar(name, json_ ? std::string("\"") + label + "\"" : std::string(format_.enum_prefix) + label +
                                                                 format_.enum_suffix);
}

void DiscoveryPrinter::print_string_seq(const DDS_StringSeq &value, const char *name)
{
    begin_sequence(name);
    // Null elements come out as empty strings, so the printed list keeps the length and positions
    // of the sequence.
    for_each(value, [&](const DDS_String &s) { print_string(s, "item"); });
    end_sequence(name);
}

// Prints the bytes as a list of decimal numbers, so 0xA0 appears as 160. With a count of 0 the
// pointer is not touched and may be null.
void DiscoveryPrinter::print_octets(const DDS_Octet *values, std::size_t count, const char *name)
{
    begin_sequence(name);
    for (std::size_t i = 0; i < count; ++i) {
        print_unsigned(values[i], "item");
    }
    end_sequence(name);
}

// Seconds and nanoseconds are printed as raw numbers, with no special text for durations such as
// infinity.
void DiscoveryPrinter::print_duration(const DDS_Duration_t &value, const char *name)
{
    begin_struct(name);
    print_long(value.sec, "sec");
    print_unsigned(value.nanosec, "nanosec");
    end_struct(name);
}

// Wraps a duration in a structure with one member called "duration". Latency budget has the same
// shape, so the endpoint records use this for it too.
void DiscoveryPrinter::print_lifespan_qos_policy(const DDS_Duration_t &duration, const char *name)
{
    begin_struct(name);
    print_duration(duration, "duration");
    end_struct(name);
}

void DiscoveryPrinter::print_group_data_qos_policy(const DDS_OctetSeq &value, const char *name)
{
    begin_struct(name);
    // A null buffer counts as zero bytes whatever the length says. User data and topic data are
    // printed through here as well, since they too hold a single byte sequence.
    print_octets(value._contiguous_buffer, value._contiguous_buffer != nullptr ? value._length : 0, "value");
    end_struct(name);
}

void DiscoveryPrinter::print_builtin_topic_key(const DDS_BuiltinTopicKey_t &value, const char *name)
{
    begin_struct(name);
    begin_sequence("value");
    // The key's words are printed as unsigned decimals in array order, without byte swapping or
    // hexadecimal.
    for (DDS_UnsignedLong word : value.value) {
        print_unsigned(word, "item");
    }
    end_sequence("value");
    end_struct(name);
}

void DiscoveryPrinter::print_entity_name_qos_policy(const DDS_EntityNameQosPolicy &value, const char *name)
{
    begin_struct(name);
    print_string(value.name, "name");
    print_string(value.role_name, "role_name");
    end_struct(name);
}

// Turns a locator's 16-byte address into text. An IPv4 address occupies the last four bytes, hence
// the offset of 12; for other kinds all 16 bytes are formatted as IPv6.
std::string locator_address(const DDS_Locator_t &locator)
{
    // Larger than the 46 characters inet_ntop may need for IPv6 including the terminator, so a
    // valid address does not fail for lack of room.
    char text[72] = "";
    const bool v4 = locator.kind == LOCATOR_KIND_UDPV4;
    if (inet_ntop(v4 ? AF_INET : AF_INET6, v4 ? locator.address + 12 : locator.address, text, sizeof text) ==
        nullptr) {
        return "";
    }
    return text;
}

void DiscoveryPrinter::print_locator_seq(const DDS_LocatorSeq &value, const char *name)
{
    begin_sequence(name);
    for_each(value, [&](const DDS_Locator_t &locator) {
        begin_struct("item");
        print_string(locator.kind == LOCATOR_KIND_UDPV4 ? "IPv4" : "IPv6", "kind");
        print_unsigned(locator.port, "port");
        // The temporary string lives until the end of this statement, which is long enough because
        // print_string() copies the text into its output.
        print_string(locator_address(locator).c_str(), "address");
        end_struct("item");
    });
    end_sequence(name);
}

void DiscoveryPrinter::print_durability_qos_policy(const DDS_DurabilityQosPolicy &value)
{
    begin_struct("durability");
    // Labels are matched by number, not by position, so the tables must follow the numeric values
    // of the middleware's enumerations. The same holds for the other policies below.
    print_enum(value.kind, {{0, "VOLATILE"}, {1, "TRANSIENT_LOCAL"}, {2, "TRANSIENT"}, {3, "PERSISTENT"}}, "kind");
    print_boolean(value.direct_communication, "direct_communication");
    end_struct("durability");
}

void DiscoveryPrinter::print_ownership_qos_policy(const DDS_OwnershipQosPolicy &value)
{
    begin_struct("ownership");
    print_enum(value.kind, {{0, "SHARED"}, {1, "EXCLUSIVE"}}, "kind");
    end_struct("ownership");
}

void DiscoveryPrinter::print_presentation_qos_policy(const DDS_PresentationQosPolicy &value)
{
    begin_struct("presentation");
    print_enum(value.access_scope, {{0, "INSTANCE"}, {1, "TOPIC"}, {2, "GROUP"}, {3, "HIGHEST_OFFERED"}},
               "access_scope");
    print_boolean(value.coherent_access, "coherent_access");
    print_boolean(value.ordered_access, "ordered_access");
    end_struct("presentation");
}

// The element name is fixed, so this suits the virtual GUID of an endpoint record; another GUID
// member would need the name as a parameter.
void DiscoveryPrinter::print_guid(const DDS_GUID_t &value)
{
    begin_struct("virtual_guid");
    print_octets(value.value, sizeof value.value, "value");
    end_struct("virtual_guid");
}

void DiscoveryPrinter::print_service_qos_policy(const DDS_ServiceQosPolicy &value)
{
    begin_struct("service");
    print_enum(value.kind,
               {{0, "NO_SERVICE"},
                {1, "PERSISTENCE_SERVICE"},
                {2, "QUEUING_SERVICE"},
                {3, "ROUTING_SERVICE"},
                {4, "RECORDING_SERVICE"},
                {5, "REPLAY_SERVICE"},
                {6, "DATABASE_INTEGRATION_SERVICE"},
                {7, "WEB_INTEGRATION_SERVICE"}},
               "kind");
    end_struct("service");
}

void DiscoveryPrinter::print_protocol_version(const DDS_ProtocolVersion_t &value)
{
    begin_struct("rtps_protocol_version");
    // Both parts are converted to unsigned integers on the way in and therefore appear as numbers,
    // not as characters.
    print_unsigned(value.major, "major");
    print_unsigned(value.minor, "minor");
    end_struct("rtps_protocol_version");
}

void DiscoveryPrinter::print_vendor_id(const DDS_VendorId_t &value)
{
    begin_struct("rtps_vendor_id");
    print_octets(value.vendorId, sizeof value.vendorId, "vendorId");
    end_struct("rtps_vendor_id");
}

void DiscoveryPrinter::print_product_version(DDS_Char major, DDS_Char minor, DDS_Char release, DDS_Char revision)
{
    // Version parts are stored as characters. Going through signed char gives the same number on
    // platforms where plain char is unsigned: a byte of 0xFF prints as -1 on either.
    const auto number = [](DDS_Char c) { return static_cast<long long>(static_cast<signed char>(c)); };
    begin_struct("product_version");
    print_long(number(major), "major");
    print_long(number(minor), "minor");
    print_long(number(release), "release");
    print_long(number(revision), "revision");
    end_struct("product_version");
}

void DiscoveryPrinter::print_liveliness_qos_policy(const DDS_LivelinessQosPolicy &value)
{
    begin_struct("liveliness");
    print_enum(value.kind, {{0, "AUTOMATIC"}, {1, "MANUAL_BY_PARTICIPANT"}, {2, "MANUAL_BY_TOPIC"}}, "kind");
    print_duration(value.lease_duration, "lease_duration");
    print_long(value.assertions_per_lease_duration, "assertions_per_lease_duration");
    end_struct("liveliness");
}

void DiscoveryPrinter::print_reliability_qos_policy(const DDS_ReliabilityQosPolicy &value)
{
    begin_struct("reliability");
    print_enum(value.kind, {{0, "BEST_EFFORT"}, {1, "RELIABLE"}}, "kind");
    print_duration(value.max_blocking_time, "max_blocking_time");
    // The numbering jumps from 1 to 3, so the entries cannot be renumbered by position. A value of
    // 2 would get the empty label.
    print_enum(value.acknowledgment_kind, {{0, "PROTOCOL"}, {1, "APPLICATION_AUTO"}, {3, "APPLICATION_EXPLICIT"}},
               "acknowledgment_kind");
    end_struct("reliability");
}

void DiscoveryPrinter::print_destination_order_qos_policy(const DDS_DestinationOrderQosPolicy &value)
{
    begin_struct("destination_order");
    print_enum(value.kind, {{0, "BY_RECEPTION_TIMESTAMP"}, {1, "BY_SOURCE_TIMESTAMP"}}, "kind");
    print_enum(value.scope, {{0, "INSTANCE_SCOPE"}, {1, "TOPIC_SCOPE"}}, "scope");
    print_duration(value.source_timestamp_tolerance, "source_timestamp_tolerance");
    end_struct("destination_order");
}

void DiscoveryPrinter::print_data_representation_qos_policy(const DDS_DataRepresentationQosPolicy &value)
{
    begin_struct("representation");
    begin_sequence("value");
    // Representations are printed by numeric id, in the order of the sequence.
    for_each(value.value, [&](const DDS_DataRepresentationId_t &id) { print_long(id, "item"); });
    end_sequence("value");
    end_struct("representation");
}

// Takes no data and writes an empty list, so the member is present in every endpoint record. In
// JSON that gives "tags" with the brackets closed directly.
void DiscoveryPrinter::print_data_tag_qos_policy()
{
    begin_struct("data_tags");
    begin_sequence("tags");
    end_sequence("tags");
    end_struct("data_tags");
}

void DiscoveryPrinter::print_property_qos_policy(const DDS_PropertyQosPolicy &value)
{
    begin_struct("property");
    begin_sequence("value");
    for_each(value.value, [&](const DDS_Property_t &property) {
        // Checked before the item is begun: leaving later would strand an open frame, and no
        // separator has been written yet for the skipped entry. A null value, by contrast, is
        // printed as an empty string.
        if (property.name == nullptr) {
            TAMSEL_LOG_WARN(&log::ANY_s, "failed to get property from property sequence (null object)\n");
            return;
        }
        begin_struct("item");
        print_string(property.name, "name");
        print_string(property.value, "value");
        print_boolean(property.propagate, "propagate");
        end_struct("item");
    });
    end_sequence("value");
    end_struct("property");
}

// Writes the members straight into the printer's root frame, without an enclosing structure of
// their own. The order of the calls is the order in the document, here and in the two endpoint
// overloads.
void DiscoveryPrinter::print(const DDS_ParticipantBuiltinTopicData &data)
{
    print_builtin_topic_key(data.key, "key");
    print_group_data_qos_policy(data.user_data.value, "user_data");
    print_property_qos_policy(data.property);
    print_protocol_version(data.rtps_protocol_version);
    print_vendor_id(data.rtps_vendor_id);
    print_unsigned(data.dds_builtin_endpoints, "dds_builtin_endpoints");
    print_unsigned(data.available_builtin_endpoints_ext, "available_builtin_endpoints_ext");
    print_locator_seq(data.default_unicast_locators, "default_unicast_locators");
    print_product_version(data.product_version.major, data.product_version.minor, data.product_version.release,
                          data.product_version.revision);
    print_entity_name_qos_policy(data.participant_name, "participant_name");
    print_long(data.domain_id, "domain_id");
    begin_sequence("transport_info");
    // The elements are structures, so each one is opened as an "item": XML shows that name, while
    // in JSON begin() leaves it out and the array holds bare objects.
    for_each(data.transport_info, [&](const DDS_TransportInfo_t &info) {
        begin_struct("item");
        print_long(info.class_id, "class_id");
        print_long(info.message_size_max, "message_size_max");
        end_struct("item");
    });
    end_sequence("transport_info");
    print_duration(data.reachability_lease_duration, "reachability_lease_duration");
}

namespace {

void print_partition(DiscoveryPrinter &p, const DDS_PartitionQosPolicy &partition)
{
    p.begin_struct("partition");
    p.print_string_seq(partition.name, "name");
    p.end_struct("partition");
}

// For policies made of a single duration whose member is not called "duration". For example, a
// deadline of two seconds becomes deadline, holding period, holding sec 2 and nanosec 0.
void print_period(DiscoveryPrinter &p, const char *name, const char *member, const DDS_Duration_t &value)
{
    p.begin_struct(name);
    p.print_duration(value, member);
    p.end_struct(name);
}

} // namespace

// Prints a discovered writer. It differs from the reader's record in having the durability
// service, lifespan, ownership strength and locator filter; the shared policies go through the
// same helpers, so a change there alters both documents.
void DiscoveryPrinter::print(const DDS_PublicationBuiltinTopicData &data)
{
    print_builtin_topic_key(data.key, "key");
    print_builtin_topic_key(data.participant_key, "participant_key");
    print_string(data.topic_name, "topic_name");
    print_string(data.type_name, "type_name");
    print_durability_qos_policy(data.durability);
    begin_struct("durability_service");
    print_duration(data.durability_service.service_cleanup_delay, "service_cleanup_delay");
    print_enum(data.durability_service.history_kind, {{0, "KEEP_LAST"}, {1, "KEEP_ALL"}}, "history_kind");
    print_long(data.durability_service.history_depth, "history_depth");
    print_long(data.durability_service.max_samples, "max_samples");
    print_long(data.durability_service.max_instances, "max_instances");
    print_long(data.durability_service.max_samples_per_instance, "max_samples_per_instance");
    end_struct("durability_service");
    print_period(*this, "deadline", "period", data.deadline.period);
    // Reuses the lifespan helper, because both policies consist of one member named "duration".
    print_lifespan_qos_policy(data.latency_budget.duration, "latency_budget");
    print_liveliness_qos_policy(data.liveliness);
    print_reliability_qos_policy(data.reliability);
    print_lifespan_qos_policy(data.lifespan.duration, "lifespan");
    print_group_data_qos_policy(data.user_data.value, "user_data");
    print_ownership_qos_policy(data.ownership);
    begin_struct("ownership_strength");
    print_long(data.ownership_strength.value, "value");
    end_struct("ownership_strength");
    print_destination_order_qos_policy(data.destination_order);
    print_presentation_qos_policy(data.presentation);
    print_partition(*this, data.partition);
    print_group_data_qos_policy(data.topic_data.value, "topic_data");
    print_group_data_qos_policy(data.group_data.value, "group_data");
    print_data_representation_qos_policy(data.representation);
    print_data_tag_qos_policy();
    print_builtin_topic_key(data.publisher_key, "publisher_key");
    print_property_qos_policy(data.property);
    print_locator_seq(data.unicast_locators, "unicast_locators");
    print_guid(data.virtual_guid);
    print_service_qos_policy(data.service);
    print_protocol_version(data.rtps_protocol_version);
    print_vendor_id(data.rtps_vendor_id);
    print_product_version(data.product_version.major, data.product_version.minor, data.product_version.release,
                          data.product_version.revision);
    begin_struct("locator_filter");
    begin_sequence("locator_filters");
    // Filters nest a locator list inside each item. Every level has its own frame, so the
    // separators of the inner list do not disturb those of the outer one.
    for_each(data.locator_filter.locator_filters, [&](const DDS_LocatorFilter_t &filter) {
        begin_struct("item");
        print_locator_seq(filter.locators, "locators");
        print_string(filter.filter_expression, "filter_expression");
        end_struct("item");
    });
    end_sequence("locator_filters");
    print_string(data.locator_filter.filter_name, "filter_name");
    end_struct("locator_filter");
    print_boolean(data.disable_positive_acks, "disable_positive_acks");
    print_entity_name_qos_policy(data.publication_name, "publication_name");
}

// Prints a discovered reader. Compared with the writer's record it adds the time-based filter,
// type consistency, multicast locators and content filter.
void DiscoveryPrinter::print(const DDS_SubscriptionBuiltinTopicData &data)
{
    print_builtin_topic_key(data.key, "key");
    print_builtin_topic_key(data.participant_key, "participant_key");
    print_string(data.topic_name, "topic_name");
    print_string(data.type_name, "type_name");
    print_durability_qos_policy(data.durability);
    print_period(*this, "deadline", "period", data.deadline.period);
    print_lifespan_qos_policy(data.latency_budget.duration, "latency_budget");
    print_liveliness_qos_policy(data.liveliness);
    print_reliability_qos_policy(data.reliability);
    print_ownership_qos_policy(data.ownership);
    print_destination_order_qos_policy(data.destination_order);
    print_group_data_qos_policy(data.user_data.value, "user_data");
    print_period(*this, "time_based_filter", "minimum_separation", data.time_based_filter.minimum_separation);
    print_presentation_qos_policy(data.presentation);
    print_partition(*this, data.partition);
    print_group_data_qos_policy(data.topic_data.value, "topic_data");
    print_group_data_qos_policy(data.group_data.value, "group_data");
    begin_struct("type_consistency");
    print_enum(data.type_consistency.kind,
               {{0, "DISALLOW_TYPE_COERCION"}, {1, "ALLOW_TYPE_COERCION"}, {2, "AUTO_TYPE_COERCION"}}, "kind");
    print_boolean(data.type_consistency.ignore_sequence_bounds, "ignore_sequence_bounds");
    print_boolean(data.type_consistency.ignore_string_bounds, "ignore_string_bounds");
    print_boolean(data.type_consistency.ignore_member_names, "ignore_member_names");
    print_boolean(data.type_consistency.prevent_type_widening, "prevent_type_widening");
    print_boolean(data.type_consistency.force_type_validation, "force_type_validation");
    print_boolean(data.type_consistency.ignore_enum_literal_names, "ignore_enum_literal_names");
    end_struct("type_consistency");
    print_data_representation_qos_policy(data.representation);
    print_data_tag_qos_policy();
    print_builtin_topic_key(data.subscriber_key, "subscriber_key");
    print_property_qos_policy(data.property);
    print_locator_seq(data.unicast_locators, "unicast_locators");
    print_locator_seq(data.multicast_locators, "multicast_locators");
    // A reader without a content filter still gets this structure: null names and expressions
    // print as empty strings and the parameter list is empty.
    const DDS_ContentFilterProperty_t &filter = data.content_filter_property;
    begin_struct("content_filter_property");
    print_string(filter.content_filtered_topic_name, "content_filter_topic_name");
    print_string(filter.related_topic_name, "related_topic_name");
    print_string(filter.filter_class_name, "filter_class_name");
    print_string(filter.filter_expression, "filter_expression");
    print_string_seq(filter.expression_parameters, "expression_parameters");
    end_struct("content_filter_property");
    print_guid(data.virtual_guid);
    print_service_qos_policy(data.service);
    print_protocol_version(data.rtps_protocol_version);
    print_vendor_id(data.rtps_vendor_id);
    print_product_version(data.product_version.major, data.product_version.minor, data.product_version.release,
                          data.product_version.revision);
    print_boolean(data.disable_positive_acks, "disable_positive_acks");
    print_entity_name_qos_policy(data.subscription_name, "subscription_name");
}

} // namespace utils

namespace {

constexpr const char *FUNCTION = "read";
constexpr const char *NO_INFO = "Error getting XML representation of sample info";

// Supplies the word for the error message when reading fails. The default branch stands for
// SUBSCRIPTION and also gives the function a result on every path.
const char *kind_text(utils::BuiltinDataSampleSeq::Kind kind)
{
    switch (kind) {
    case utils::BuiltinDataSampleSeq::PARTICIPANT: return "participant";
    case utils::BuiltinDataSampleSeq::PUBLICATION: return "publication";
    default: return "subscription";
    }
}

// Prints the sample's record. A disposed or unregistered entity comes without one: its "data"
// then holds the defaults with the key (and virtual GUID) of the instance.
template <typename Record>
void print_sample(utils::DiscoveryPrinter &printer, const Record *record, const DDS_SampleInfo &info,
                  DDS_ReturnCode_t (*initialize)(Record *), DDS_ReturnCode_t (*finalize)(Record *))
{
    // A sample that carries its record needs nothing from the sample info.
    if (record != nullptr) {
        printer.print(*record);
        return;
    }
    Record defaults{};
    // Gives the members their default values before the identity is filled in. Done later, it
    // could overwrite the key and GUID set below.
    initialize(&defaults);
    DDS_GUID_t guid{};
    // The instance handle is the one piece of identity that remains without a record. It is
    // converted to a GUID and from there to the topic key, so clients can match the entry with the
    // one they saw while the entity was alive.
    DDS_GUID_from_instance_handle(&guid, &info.instance_handle);
    DDS_BuiltinTopicKey_from_guid(&defaults.key, &guid);
    // Participant records have no virtual_guid member. The compile-time test removes the
    // assignment for them; an ordinary if would not compile.
    if constexpr (!std::is_same_v<Record, DDS_ParticipantBuiltinTopicData>) {
        defaults.virtual_guid = guid;
    }
    printer.print(defaults);
    // Releases what initialize allocated for the default record. The key and GUID are plain values
    // and need no cleanup.
    finalize(&defaults);
}

} // namespace

// Formats samples that have already been read. It does not access the reader and leaves the loan
// in place, so the caller's sample sequence must stay alive for the whole call.
void BuiltinDataReader::read(QELXMLSaveContext *context, utils::BuiltinDataSampleSeq &samples,
                             const DDS_PrintFormat &format, DDS_Long indentation)
{
    // Other print formats are refused before anything is written, since DiscoveryPrinter tells
    // apart just JSON and XML.
    if (format.kind != DDS_XML_PRINT_FORMAT && format.kind != DDS_JSON_PRINT_FORMAT) {
        throw Exception(DDS_ERROR, NO_INFO, FUNCTION);
    }
    DDS_SampleInfoSeq &infos = samples.infos();
    const DDS_Long count = samples.length();
    // Sample and info sequences are indexed in parallel below, so unequal lengths would pair a
    // record with the wrong info or run past an end. Two empty sequences pass and give a document
    // without samples.
    if (DDS_SampleInfoSeq_get_length(&infos) != count) {
        throw Exception(DDS_ERROR, NO_INFO, FUNCTION);
    }
    // The document gets the format, the indentation, the count and callbacks that print the info
    // and the data for an index. They hold samples and infos by reference, which is sound because
    // the document is written before this function returns.
    const SampleDocument document{
        format, indentation, count,
        [&infos](DDS_Long i, const DDS_PrintFormat &f, QELXMLSaveContext *c) {
            return DDS_SampleInfoFormatter_print(DDS_SampleInfoSeq_get_reference(&infos, i), &f, c) == DDS_RETCODE_OK;
        },
        [&samples, &infos](DDS_Long i, const DDS_PrintFormat &f, QELXMLSaveContext *c) {
            // A new printer for each sample starts with a fresh root frame, so the first member
            // gets no separator left over from the previous sample.
            utils::DiscoveryPrinter printer(f, c);
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            switch (samples.kind()) {
            case utils::BuiltinDataSampleSeq::PARTICIPANT:
                // The discontiguous buffer is an array of pointers, one per sample. It is used
                // because an entry can be null when the sample carries no data, a case
                // print_sample() handles and a plain element reference could not express.
                print_sample<DDS_ParticipantBuiltinTopicData>(
                    printer, DDS_ParticipantBuiltinTopicDataSeq_get_discontiguous_buffer(&samples.participants)[i],
                    *info, DDS_ParticipantBuiltinTopicData_initialize, DDS_ParticipantBuiltinTopicData_finalize);
                break;
            case utils::BuiltinDataSampleSeq::PUBLICATION:
                print_sample<DDS_PublicationBuiltinTopicData>(
                    printer, DDS_PublicationBuiltinTopicDataSeq_get_discontiguous_buffer(&samples.publications)[i],
                    *info, DDS_PublicationBuiltinTopicData_initialize, DDS_PublicationBuiltinTopicData_finalize);
                break;
            case utils::BuiltinDataSampleSeq::SUBSCRIPTION:
                print_sample<DDS_SubscriptionBuiltinTopicData>(
                    printer, DDS_SubscriptionBuiltinTopicDataSeq_get_discontiguous_buffer(&samples.subscriptions)[i],
                    *info, DDS_SubscriptionBuiltinTopicData_initialize, DDS_SubscriptionBuiltinTopicData_finalize);
                break;
            }
            // Reports the printer's state after the whole record, so the individual print calls
            // need no checks of their own.
            return printer.ok();
        },
        [](DDS_Long) { return true; }};
    document.write(context);
}

// Handles a read request from entity name to finished text: find the reader, choose a buffer,
// create the condition, wait if asked, read or take, then format. Every failure leaves by
// exception, and the guard and the sample sequence clean up on the way out.
std::shared_ptr<StringBuffer> BuiltinDataReader::read(const EntityName &name, const ReadProperties &properties)
{
    const char *relative = nullptr;
    DDSDomainParticipant *participant = Dumrak::endpoint_participant(name, relative, FUNCTION);
    // A participant has a single built-in subscriber, which is addressed by this fixed name; any
    // other name is an input error.
    if (name.get_name(ENTITY_LEVEL_3) != "Default") {
        throw Exception(INVALID_INPUT, "Could not find the built-in subscriber", FUNCTION);
    }
    DDSSubscriber *subscriber = participant->get_builtin_subscriber();
    if (subscriber == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve the built-in subscriber", FUNCTION);
    }
    const std::string &reader_name = name.get_name(ENTITY_LEVEL_4);
    // The kind and the topic name are set together in each branch, and the last branch throws, so
    // neither is used uninitialised. They must agree: the kind decides which reader type the
    // looked-up reader is narrowed to.
    utils::BuiltinDataSampleSeq::Kind kind;
    const char *topic;
    if (reader_name == "ParticipantReader") {
        kind = utils::BuiltinDataSampleSeq::PARTICIPANT;
        topic = DDS_PARTICIPANT_TOPIC_NAME;
    } else if (reader_name == "PublicationReader") {
        kind = utils::BuiltinDataSampleSeq::PUBLICATION;
        topic = DDS_PUBLICATION_TOPIC_NAME;
    } else if (reader_name == "SubscriptionReader") {
        kind = utils::BuiltinDataSampleSeq::SUBSCRIPTION;
        topic = DDS_SUBSCRIPTION_TOPIC_NAME;
    } else {
        throw Exception(INVALID_INPUT, "Could not find the built-in data reader", FUNCTION);
    }
    DDSDataReader *reader = subscriber->lookup_datareader(topic);
    if (reader == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve the built-in data reader", FUNCTION);
    }

    std::shared_ptr<StringBuffer> buffer;
    if (DataReaderStatePerWorker *state = Dumrak::get_datareader_state_per_worker()) {
        // Indexing creates an empty entry the first time this worker uses the reader, and the
        // buffer is then allocated once and kept for later reads.
        std::unique_ptr<StringBuffer> &cached = state->buffers[reader];
        if (cached == nullptr) {
            cached = std::make_unique<StringBuffer>();
        }
        // The deleter does nothing because the worker's state still owns the buffer. The returned
        // pointer is valid only as long as that entry exists, and the next read of the same reader
        // on this worker hands out the same buffer.
        buffer.reset(cached.get(), null_deleter());
    } else {
        // Without per-worker state the caller receives a buffer of its own, freed with the last
        // shared pointer.
        buffer = std::make_shared<StringBuffer>();
    }

    DDSReadCondition *condition = DataReader::create_read_condition(reader, properties);
    // Checked before the guard is set up, so the guard does not get a null condition to delete.
    if (condition == nullptr) {
        throw Exception(INVALID_INPUT, "Invalid read condition",
                        " Invalid read condition. Check your read contions or filter expressions.", FUNCTION);
    }
    // Declared after the condition: the loan goes back before the condition is deleted.
    struct ConditionGuard {
        DDSDataReader *reader;
        DDSReadCondition *condition;
        // Also runs when waiting, reading or formatting throws, so a failed request does not leave
        // its condition behind on the reader.
        ~ConditionGuard() { reader->delete_readcondition(condition); }
    } guard{reader, condition};
    // A zero wait reads at once whatever is there. After a wait the read goes ahead in any case,
    // and if nothing has arrived it ends in NO_DATA.
    if (properties.max_wait.sec > 0 || properties.max_wait.nanosec > 0) {
        DataReader::wait_for_data(condition, properties);
    }

    utils::BuiltinDataSampleSeq samples(kind);
    const DDS_ReturnCode_t result =
        samples.read_or_take(reader, properties.remove_from_reader_cache, properties.max_samples, condition);
    // This is what read_or_take() returns when the reader cannot be narrowed to the type for this
    // kind. It is tested first because the general check below would report it as bad input.
    if (result == DDS_RETCODE_PRECONDITION_NOT_MET) {
        throw Exception(DDS_ERROR, "Could not narrow the built-in data reader", FUNCTION);
    }
    // NO_DATA is a normal result: the sequences are empty and the client gets a document with no
    // samples.
    if (result != DDS_RETCODE_OK && result != DDS_RETCODE_NO_DATA) {
        throw Exception(INVALID_INPUT, std::string("Error reading ") + kind_text(kind) + " data sample", FUNCTION);
    }
    const char *relative_name = name.to_entity_relative_full_name(ENTITY_LEVEL_0);
    const std::string entity = relative_name != nullptr ? relative_name : "";
    // Builds a status such as "name: Taken 1 discovery sample" or "name: Read 0 discovery
    // samples"; the plural ending is dropped for exactly one.
    rest::log_wrapper_status(entity + ": " + (properties.remove_from_reader_cache ? "Taken " : "Read ") +
                             std::to_string(samples.length()) + " discovery sample" +
                             (samples.length() == 1 ? "" : "s"));
    // The samples have already been read or taken, so the callback only formats the loaned data
    // into the buffer and does not go back to the reader.
    Dumrak::save_growing(*buffer, FUNCTION, [&](QELXMLSaveContext *context) {
        read(context, samples, properties.print_format, 0);
    });
    // The buffer holds finished text, so it does not depend on the loan, which is returned as the
    // locals are destroyed.
    return buffer;
}

} // namespace qel::tamsel::wrapper
