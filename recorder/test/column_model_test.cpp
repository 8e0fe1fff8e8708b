// The column model of recorded streams: column lists, accessors, value encodings and the round
// trip of samples and discovery records through real SQLite rows.
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "column_fixtures.hpp"
#include "log_capture.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp2/core.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/dds/passthrough.h"
#include "vesk/types/typeobject.h"

using namespace qel::recording::storage;
using qel::rodidave::ServiceException;
using qel::rodidave::SQLiteConnection;
using qel::rodidave::util::ComponentVersion;
using Blob = std::vector<unsigned char>;
using Locked = qel::rodidave::util::LockedBuffer<unsigned char>;

namespace {

// Only the golden list test walks this list, and each entry needs its own columns_ file there, so
// a new format means a new entry here plus a new data file. The vector is built on the first call
// and shared after that.
const std::vector<EStorageFormat> &all_formats()
{
    static const std::vector<EStorageFormat> formats = {EStorageFormat::XCDR(), EStorageFormat::XCDR2(),
                                                        EStorageFormat::XCDR_AUTO(), EStorageFormat::JSON_SQLITE(),
                                                        EStorageFormat::DESERIALIZED()};
    return formats;
}

struct TypeCodeDeleter {
    // Type codes belong to the type code factory, so they go back through it instead of through
    // delete. The last argument is the exception out-parameter, which is left null because a
    // deleter has nobody to report to.
    void operator()(DDS_TypeCode *tc) const { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }
};
using TypeCodePtr = std::unique_ptr<DDS_TypeCode, TypeCodeDeleter>;
struct DynamicDataDeleter {
    void operator()(DDS_DynamicData *d) const { DDS_DynamicData_delete(d); }
};
using DynamicDataPtr = std::unique_ptr<DDS_DynamicData, DynamicDataDeleter>;

// Describes a recorded stream. A null tc gives an empty type name and no type, which is how the
// tests ask for the built-in discovery topics. The type is only lent: const_cast is there because
// the field takes a non-const pointer, and tc has to outlive the returned info.
qel::routing::StreamInfo stream(const std::string &name, const DDS_TypeCode *tc)
{
    qel::routing::StreamInfo info(name, tc ? "Rec::Reading" : "");
    info.type_info().type_representation = const_cast<DDS_TypeCode *>(tc);
    return info;
}

// The factory returns a raw pointer that the caller must delete, so it is wrapped at once. The
// callers declare their type code before the provider, so that the provider is destroyed first.
std::unique_ptr<FieldProvider> make_provider(const std::string &name, const DDS_TypeCode *tc, const EStorageFormat &format)
{
    return std::unique_ptr<FieldProvider>(FieldProviderFactory().create(stream(name, tc), format));
}

// Runs f and returns the text of the exception it throws, or an empty string if it returns
// normally. Comparing the result with a non-empty message therefore checks both that f throws and
// what it says. Something thrown that is not a std::exception passes through to the test
// framework.
std::string failure_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// Produces the format of the golden files: a position counted from 1, the column name and the SQL
// type word, separated by tabs, one column to a line. Any change here invalidates the stored
// lists.
std::string listing(const FieldProvider &provider)
{
    std::ostringstream out;
    int i = 1;
    for (const auto &field : provider.fields()) out << i++ << '\t' << field->name() << '\t' << field->type_string() << '\n';
    return out.str();
}

// ---- column lists -----------------------------------------------------------------------------

TEST(ColumnLists, MatchTheGoldenListsOfEveryFormat)
{
    TypeCodePtr tc(column_fixtures::make_reading_type());
    // Builds one text for each format, with a section for the user type followed by sections for
    // the three discovery topics. Comparing the whole text catches added, dropped, renamed and
    // reordered columns alike.
    for (const EStorageFormat &format : all_formats()) {
        std::string actual;
        actual += "[user data]\n" + listing(*make_provider("Readings", tc.get(), format));
        for (const char *topic : {DDS_PARTICIPANT_TOPIC_NAME, DDS_PUBLICATION_TOPIC_NAME, DDS_SUBSCRIPTION_TOPIC_NAME})
            actual += std::string("[") + topic + "]\n" + listing(*make_provider(topic, nullptr, format));
        // The file name comes from the format's own name, so renaming a format also means renaming
        // its data file.
        const std::string path = std::string(CORVANE_TEST_DATA_DIR) + "/columns_" + format.name() + ".txt";
        std::ifstream in(path);
        std::stringstream golden;
        // A file that cannot be opened leaves the golden text empty. The comparison then fails,
        // since the actual text has at least its section titles, and the path in the message tells
        // which file was wanted.
        golden << in.rdbuf();
        EXPECT_EQ(actual, golden.str()) << path;
    }
}

// Pins positions as well as counts, because rows are bound and read by position. The seventh
// column is where the formats differ: four of them put the serialized sample there, while the
// deserialized format has no such column, so it has 27 columns instead of 28 and the next sample
// info column moves up.
TEST(ColumnLists, SampleColumnCountsAndPositions)
{
    TypeCodePtr tc(column_fixtures::make_reading_type());
    struct Case {
        EStorageFormat format;
        size_t count;
        std::string seventh;
        std::string type_word;
    } cases[] = {
        {EStorageFormat::XCDR(), 28, "qel_cdr_sample", "BLOB"},
        {EStorageFormat::XCDR2(), 28, "qel_cdr_sample", "BLOB"},
        {EStorageFormat::XCDR_AUTO(), 28, "qel_cdr_sample", "BLOB"},
        {EStorageFormat::JSON_SQLITE(), 28, "qel_json_sample", "STRING"},
        {EStorageFormat::DESERIALIZED(), 27, "SampleInfo_sample_state", "INTEGER"},
    };
    for (const Case &c : cases) {
        auto provider = make_provider("Readings", tc.get(), c.format);
        // This has to be an ASSERT: the lines below index the field list directly, and a list that
        // came out too short would be read past its end.
        ASSERT_EQ(provider->fields().size(), c.count) << c.format.name();
        EXPECT_EQ(provider->fields()[6]->name(), c.seventh);
        EXPECT_EQ(provider->fields()[6]->type_string(), c.type_word);
        // The instance state stands before the sample column, so its index is 3 whether or not the
        // format has a sample column.
        EXPECT_EQ(provider->fields()[3]->name(), "SampleInfo_instance_state");
        EXPECT_TRUE(provider->keyed());
    }
    // Discovery tables put the record's own columns before the instance state. In all three, 23
    // columns follow it (48 - 25, 73 - 50 and 67 - 44), as many as follow it in a deserialized
    // user table (27 - 4).
    struct Discovery {
        const char *topic;
        size_t count;
        size_t instance_state;  // 1-based
    } tables[] = {{DDS_PARTICIPANT_TOPIC_NAME, 48, 25}, {DDS_PUBLICATION_TOPIC_NAME, 73, 50}, {DDS_SUBSCRIPTION_TOPIC_NAME, 67, 44}};
    for (const Discovery &d : tables) {
        auto provider = make_provider(d.topic, nullptr, EStorageFormat::XCDR_AUTO());
        ASSERT_EQ(provider->fields().size(), d.count) << d.topic;
        // The table counts positions from 1, as the golden lists do, while fields() counts from 0,
        // hence the subtraction.
        EXPECT_EQ(provider->fields()[d.instance_state - 1]->name(), "SampleInfo_instance_state");
        EXPECT_FALSE(provider->keyed());
    }
    // A type that cannot have a key is unkeyed and still gets its columns.
    TypeCodePtr seq(DDS_TypeCodeFactory_create_sequence_tc(DDS_TypeCodeFactory_get_instance(), 4, &DDS_g_tc_long, nullptr));
    auto unkeyed = make_provider("Numbers", seq.get(), EStorageFormat::XCDR());
    EXPECT_FALSE(unkeyed->keyed());
    EXPECT_EQ(unkeyed->fields().size(), 28u);
}

// Each column offers only the accessors of its own value kind, and the others must throw a message
// naming the call. This keeps a mismatch between a column's kind and the code that binds it from
// passing unnoticed.
TEST(ColumnLists, AccessorsOfAnotherValueTypeAreRefused)
{
    TypeCodePtr tc(column_fixtures::make_reading_type());
    auto provider = make_provider("Readings", tc.get(), EStorageFormat::XCDR_AUTO());
    DDS_SampleInfo info = column_fixtures::make_info();
    // Index 6 is the serialized sample. Its SQL type word is BLOB, but its kind is LOCKED_BLOB, so
    // the plain blob getter is refused. The null sample in these calls shows that the refusal
    // comes before the sample is looked at.
    const FieldModel &sample = *provider->fields()[6];
    EXPECT_EQ(failure_of([&] { sample.get_blob_value(info, nullptr); }),
              "get_blob_value:invalid call to get_blob_value; can't get field value as BLOB");
    EXPECT_EQ(failure_of([&] { sample.set_wstring_value(info, nullptr, u"x"); }),
              "set_wstring_value:invalid call to set_wstring_value; can't set field value as WSTRING");
    // The value 6 lies outside the known field kinds. The newline at the end belongs to the
    // expected message.
    EXPECT_EQ(failure_of([] { FieldModel::type_string(6); }), "type_string:unsupported field type: integral value = 6\n");

    auto publications = make_provider(DDS_PUBLICATION_TOPIC_NAME, nullptr, EStorageFormat::XCDR());
    DDS_PublicationBuiltinTopicData data;
    DDS_PublicationBuiltinTopicData_initialize(&data);
    // The topic name column can be read but not set through the field model, although the value
    // provider has set_publication_topic_name. Code that rebuilds a discovery record has to call
    // the value provider directly, as the publication record test at the end does.
    const FieldModel &topic = *publications->fields()[3];
    EXPECT_EQ(topic.name(), "PublicationData_topic_name");
    EXPECT_EQ(failure_of([&] { topic.set_string_value(info, &data, "T"); }),
              "set_string_value:invalid call to set_string_value; can't set field value as STRING");
    // Index 49 is the instance state, position 50 in the counts test. Sample info columns of a
    // discovery table do accept values, unlike the record column above.
    const FieldModel &state = *publications->fields()[49];
    state.set_int64_value(info, &data, DDS_ALIVE_INSTANCE_STATE);
    EXPECT_EQ(info.instance_state, DDS_ALIVE_INSTANCE_STATE);
    DDS_PublicationBuiltinTopicData_finalize(&data);
}

// The layout version stored with a recording decides whether it can be read. Older and equal
// versions are accepted, here 1.9 and 2.0, while 2.1 is refused even though only the minor number
// is higher.
TEST(ColumnLists, FactoryRefusesNewerLayouts)
{
    TypeCodePtr tc(column_fixtures::make_reading_type());
    const FieldProviderFactory factory;
    EXPECT_EQ(factory.name(), "Field Provider component");
    EXPECT_EQ(factory.version(), ComponentVersion(2, 0));
    // The overload with a version also hands over ownership, so the providers are deleted on the
    // spot. Reaching the next statement is the check, since a refusal would throw out of the test.
    for (const ComponentVersion &stored : {ComponentVersion(1, 9), ComponentVersion(2, 0)})
        delete factory.create(stored, stream("Readings", tc.get()), EStorageFormat::XCDR());
    // Nothing is deleted here when create throws, because the exception leaves the expression
    // first. The trailing space after "found" is part of the expected text.
    EXPECT_EQ(failure_of([&] { delete factory.create(ComponentVersion(2, 1), stream("Readings", tc.get()), EStorageFormat::XCDR()); }),
              "VersionableComponent: Field Provider component: detected newer version. The current version of the "
              "component in this tool (2.0) is unable to read the newer Field Provider component version (2.1) found ");
}

// ---- value encodings --------------------------------------------------------------------------

class Encodings : public ::testing::Test {
protected:
    // The provider gets no type code: the accessors tested with this fixture work on sample info
    // and discovery records, not on user samples. The records must be initialized before a test
    // writes into their nested members. The framework builds a new fixture object for each test,
    // so values set in one do not reach the next.
    Encodings() : provider_(nullptr, EStorageFormat::XCDR_AUTO()), info_(column_fixtures::make_info())
    {
        DDS_PublicationBuiltinTopicData_initialize(&pub_);
        DDS_SubscriptionBuiltinTopicData_initialize(&sub_);
        DDS_ParticipantBuiltinTopicData_initialize(&part_);
    }
    ~Encodings() override
    {
        DDS_PublicationBuiltinTopicData_finalize(&pub_);
        DDS_SubscriptionBuiltinTopicData_finalize(&sub_);
        DDS_ParticipantBuiltinTopicData_finalize(&part_);
    }
    FieldValueProvider provider_;
    DDS_SampleInfo info_;
    DDS_PublicationBuiltinTopicData pub_;
    DDS_SubscriptionBuiltinTopicData sub_;
    DDS_ParticipantBuiltinTopicData part_;
};

// Durations are stored as one signed 64-bit count of nanoseconds. This range is wider than the
// 32-bit seconds of the structure, so the setters have to clamp at both ends instead of cutting
// off high bits.
TEST_F(Encodings, DurationsReadAsNanosecondsAndSaturateWhenSet)
{
    // 1 s and 500000000 ns read as 1 * 1000000000 + 500000000 = 1500000000.
    pub_.deadline.period = {1, 500000000};
    EXPECT_EQ(provider_.get_publication_deadline_period(info_, &pub_), 1500000000);

    using Getter = int64_t (FieldValueProvider::*)(const DDS_SampleInfo &, void *);
    using Setter = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, int64_t, void *);
    // One row ties a getter and a setter to the structure member they should touch. The test
    // writes and reads the member directly, so a pair that agreed with each other but used the
    // wrong member would still fail.
    struct Accessor {
        Getter get;
        Setter set;
        DDS_Duration_t *member;
        void *record;
    } durations[] = {
        {&FieldValueProvider::get_publication_deadline_period, &FieldValueProvider::set_publication_deadline_period,
         &pub_.deadline.period, &pub_},
        {&FieldValueProvider::get_publication_lifespan_duration, &FieldValueProvider::set_publication_lifespan_duration,
         &pub_.lifespan.duration, &pub_},
        {&FieldValueProvider::get_publication_durability_service_cleanup_delay,
         &FieldValueProvider::set_publication_durability_service_cleanup_delay,
         &pub_.durability_service.service_cleanup_delay, &pub_},
        {&FieldValueProvider::get_publication_reliability_max_blocking_time,
         &FieldValueProvider::set_publication_reliability_max_blocking_time, &pub_.reliability.max_blocking_time, &pub_},
        {&FieldValueProvider::get_subscription_time_based_filter_minimum_separation,
         &FieldValueProvider::set_subscription_time_based_filter_minimum_separation,
         &sub_.time_based_filter.minimum_separation, &sub_},
        {&FieldValueProvider::get_subscription_liveliness_lease_duration,
         &FieldValueProvider::set_subscription_liveliness_lease_duration, &sub_.liveliness.lease_duration, &sub_},
        {&FieldValueProvider::get_publication_destination_order_source_timestamp_tolerance,
         &FieldValueProvider::set_publication_destination_order_source_timestamp_tolerance,
         &pub_.destination_order.source_timestamp_tolerance, &pub_},
        {&FieldValueProvider::get_publication_liveliness_lease_duration,
         &FieldValueProvider::set_publication_liveliness_lease_duration, &pub_.liveliness.lease_duration, &pub_},
        {&FieldValueProvider::get_publication_latency_budget_duration,
         &FieldValueProvider::set_publication_latency_budget_duration, &pub_.latency_budget.duration, &pub_},
        {&FieldValueProvider::get_subscription_destination_order_source_timestamp_tolerance,
         &FieldValueProvider::set_subscription_destination_order_source_timestamp_tolerance,
         &sub_.destination_order.source_timestamp_tolerance, &sub_},
        {&FieldValueProvider::get_subscription_reliability_max_blocking_time,
         &FieldValueProvider::set_subscription_reliability_max_blocking_time, &sub_.reliability.max_blocking_time, &sub_},
        {&FieldValueProvider::get_subscription_latency_budget_duration,
         &FieldValueProvider::set_subscription_latency_budget_duration, &sub_.latency_budget.duration, &sub_},
    };
    // Pins the number of rows, so that a row lost from the table does not silently shrink the
    // test. Adding a row means raising this number.
    ASSERT_EQ(std::size(durations), 12u) << "every duration setter";
    for (const Accessor &a : durations) {
        *a.member = DDS_DURATION_INFINITE;
        // The stored form of infinity is taken from the getter, and the member is then zeroed
        // before the setter runs. Without this reset, a setter that did nothing would pass the
        // next check.
        const int64_t stored = (provider_.*a.get)(info_, a.record);
        *a.member = DDS_DURATION_ZERO;
        (provider_.*a.set)(info_, a.record, stored, nullptr);
        // Infinity is 2147483647 s plus 2147483647 ns, stored as 2147483649147483647. Plain
        // division would give back 2147483649 s, which does not fit 32 signed bits, so the setter
        // must saturate to infinity instead of wrapping to a negative duration.
        EXPECT_TRUE(DDS_Duration_is_infinite(a.member)) << a.member->sec << " s " << a.member->nanosec << " ns";
        (provider_.*a.set)(info_, a.record, 2500000001, nullptr);
        // An ordinary value splits by division and remainder: 2500000001 becomes 2 s and 500000001
        // ns.
        EXPECT_EQ(a.member->sec, 2);
        EXPECT_EQ(a.member->nanosec, 500000001u);
        (provider_.*a.set)(info_, a.record, INT64_MIN, nullptr);
        // The lowest 64-bit value is about -9223372036 s, far below the 32-bit range, so the
        // seconds stop at INT32_MIN.
        EXPECT_EQ(a.member->sec, INT32_MIN);
    }
}

TEST_F(Encodings, SequenceNumbersTimesAndStates)
{
    // An unknown sequence number is stored as -1, and the setter further down must turn -1 back
    // into both halves of the unknown value.
    info_.publication_sequence_number = DDS_SEQUENCE_NUMBER_UNKNOWN;
    EXPECT_EQ(provider_.get_sampleinfo_publication_sequence_number(info_, nullptr), -1);
    info_.publication_sequence_number = {1, 2};
    // The halves join as high * 2^32 + low, so {1, 2} reads as 4294967298. The setter splits the
    // same number back into 1 and 2.
    EXPECT_EQ(provider_.get_sampleinfo_publication_sequence_number(info_, nullptr), (int64_t{1} << 32) + 2);
    provider_.set_sampleinfo_reception_sequence_number(info_, nullptr, (int64_t{1} << 32) + 2, nullptr);
    EXPECT_EQ(info_.reception_sequence_number.high, 1);
    EXPECT_EQ(info_.reception_sequence_number.low, 2u);
    provider_.set_sampleinfo_reception_sequence_number(info_, nullptr, -1, nullptr);
    EXPECT_EQ(info_.reception_sequence_number.high, DDS_SEQUENCE_NUMBER_UNKNOWN.high);
    EXPECT_EQ(info_.reception_sequence_number.low, DDS_SEQUENCE_NUMBER_UNKNOWN.low);

    // Timestamps use the same nanosecond form as durations: 1700000000 s and 123456789 ns make
    // this number, and 42000000007 splits into 42 s and 7 ns.
    EXPECT_EQ(provider_.get_sampleinfo_source_timestamp(info_, nullptr), 1700000000123456789);
    provider_.set_sampleinfo_source_timestamp(info_, nullptr, 42000000007, nullptr);
    EXPECT_EQ(info_.source_timestamp.sec, 42);
    EXPECT_EQ(info_.source_timestamp.nanosec, 7u);
    // The rank in the prepared sample info is negative, which shows that the sign survives the
    // widening to 64 bits.
    EXPECT_EQ(provider_.get_sampleinfo_generation_rank(info_, nullptr), -5);
    // The endpoint mask is unsigned, so with all bits set it must read as 4294967295 and not as
    // -1. On the way back only the low 32 bits count: the 5 in the upper half is dropped and
    // 0x80000001 stays.
    part_.dds_builtin_endpoints = 0xFFFFFFFFu;
    EXPECT_EQ(provider_.get_participant_dds_builtin_endpoints(info_, &part_), 4294967295);
    provider_.set_participant_dds_builtin_endpoints(info_, &part_, (int64_t{5} << 32) + 0x80000001, nullptr);
    EXPECT_EQ(part_.dds_builtin_endpoints, 0x80000001u);
}

// Enumeration columns come from files: a value outside the member's enumeration is logged and
// leaves the member as it was, since an enumeration cannot hold it.
TEST_F(Encodings, EnumerationColumnsTakeOnlyTheirEnumerationsValues)
{
    using Getter = int64_t (FieldValueProvider::*)(const DDS_SampleInfo &, void *);
    using Setter = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, int64_t, void *);
    // The last field must hold the greatest value of the enumeration, because the loop below uses
    // last + 1 as a value that does not fit. If an enumeration grows, its row here has to follow.
    struct Case {
        const char *what;
        Getter get;
        Setter set;
        void *record;
        int64_t last;
    } cases[] = {
        {"publication reliability", &FieldValueProvider::get_publication_reliability_kind,
         &FieldValueProvider::set_publication_reliability_kind, &pub_, DDS_RELIABLE_RELIABILITY_QOS},
        {"subscription reliability acknowledgment", &FieldValueProvider::get_subscription_reliability_acknowledgment_kind,
         &FieldValueProvider::set_subscription_reliability_acknowledgment_kind, &sub_,
         DDS_APPLICATION_EXPLICIT_ACKNOWLEDGMENT_MODE},
        {"subscription durability", &FieldValueProvider::get_subscription_durability_kind,
         &FieldValueProvider::set_subscription_durability_kind, &sub_, DDS_PERSISTENT_DURABILITY_QOS},
        {"publication durability service history", &FieldValueProvider::get_publication_durability_service_history_kind,
         &FieldValueProvider::set_publication_durability_service_history_kind, &pub_, DDS_KEEP_ALL_HISTORY_QOS},
        {"publication liveliness", &FieldValueProvider::get_publication_liveliness_kind,
         &FieldValueProvider::set_publication_liveliness_kind, &pub_, DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS},
        {"subscription ownership", &FieldValueProvider::get_subscription_ownership_kind,
         &FieldValueProvider::set_subscription_ownership_kind, &sub_, DDS_EXCLUSIVE_OWNERSHIP_QOS},
        {"publication destination order", &FieldValueProvider::get_publication_destination_order_kind,
         &FieldValueProvider::set_publication_destination_order_kind, &pub_, DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS},
        {"subscription destination order scope", &FieldValueProvider::get_subscription_destination_order_scope,
         &FieldValueProvider::set_subscription_destination_order_scope, &sub_, DDS_TOPIC_SCOPE_DESTINATIONORDER_QOS},
        {"publication presentation scope", &FieldValueProvider::get_publication_presentation_access_scope,
         &FieldValueProvider::set_publication_presentation_access_scope, &pub_, DDS_HIGHEST_OFFERED_PRESENTATION_QOS},
        {"subscription service", &FieldValueProvider::get_subscription_service, &FieldValueProvider::set_subscription_service,
         &sub_, DDS_ADMIN_CONSOLE_SERVICE_QOS},
    };
    // The refusals are counted from the log, so the verbosity has to be raised and the capture
    // started before the first setter runs.
    RecordingVerbosity warnings(7);
    LogCapture capture;
    std::size_t misfits = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        (provider_.*c.set)(info_, c.record, c.last, nullptr);
        // The greatest valid value must be accepted. This also leaves the member different from
        // zero, so the next step has something to change.
        EXPECT_EQ((provider_.*c.get)(info_, c.record), c.last);
        // only the low 32 bits are stored
        (provider_.*c.set)(info_, c.record, (int64_t{1} << 32) + 0, nullptr);
        // 2^32 has zeros in its low 32 bits, so the member becomes 0. The loop below relies on
        // this as its known starting value.
        EXPECT_EQ((provider_.*c.get)(info_, c.record), 0);
        // The misfits are the first value past the end, both spellings of 32 set bits, and the
        // greatest positive 32-bit number. After each one the member must still hold the 0 set
        // above, so nothing was clamped or partly stored.
        for (int64_t misfit : {c.last + 1, int64_t{4294967295}, int64_t{-1}, int64_t{0x7FFFFFFF}}) {
            (provider_.*c.set)(info_, c.record, misfit, nullptr);
            EXPECT_EQ((provider_.*c.get)(info_, c.record), 0) << misfit;
            ++misfits;
        }
    }
    // Ten cases with four misfits each make 40 messages, one for each refused value. The accepted
    // values must add none.
    EXPECT_EQ(capture.count_containing("invalid enumeration value"), misfits);
    // 4294967295 and -1 have the same low 32 bits
    EXPECT_EQ(capture.count_containing("invalid enumeration value 4294967295"), 2 * std::size(cases));
}

// Lists and structures are flattened into one text. The byte 0x1F separates parts and 0x1E closes
// an entry. Existing recordings hold these forms, so changing a separator changes the stored data
// format.
TEST_F(Encodings, TextForms)
{
    DDS_StringSeq_initialize(&pub_.partition.name);
    DDS_StringSeq_ensure_length(&pub_.partition.name, 2, 2);
    DDS_String_replace(&pub_.partition.name._contiguous_buffer[0], "A");
    DDS_String_replace(&pub_.partition.name._contiguous_buffer[1], "B");
    // The literal is split because a hex escape takes in all the hex digits that follow it:
    // written as one piece, the B would become part of the escape. The other expected texts are
    // split for the same reason wherever the next character is a digit or a letter from a to f.
    EXPECT_EQ(provider_.get_publication_partition(info_, &pub_), "A\x1F" "B");

    DDS_PropertyQosPolicyHelper_add_property(&pub_.property, "name", "value", DDS_BOOLEAN_FALSE);
    // A property is written as its name, its value and its propagation flag. The flag given as
    // false above shows up as 0.
    EXPECT_EQ(provider_.get_publication_property(info_, &pub_), "name\x1Fvalue\x1F" "0\x1E");

    DDS_LocatorSeq_initialize(&pub_.unicast_locators);
    DDS_LocatorSeq_ensure_length(&pub_.unicast_locators, 1, 1);
    DDS_Locator_t &l = pub_.unicast_locators._contiguous_buffer[0];
    l = DDS_Locator_t{1, 7400, {0}};
    l.address[12] = 127;
    l.address[15] = 1;
    EXPECT_EQ(provider_.get_publication_unicast_locators(info_, &pub_),
              "kind=1\x1Fport=7400\x1F" "encapsulations=\x1F" "address=0.0.0.0.0.0.0.0.0.0.0.0.127.0.0.1\x1E");

    // A filter that was not set gives an empty text, not the field names with empty values.
    EXPECT_EQ(provider_.get_publication_locator_filter(info_, &pub_), "");
    EXPECT_EQ(provider_.get_subscription_content_filter_property(info_, &sub_), "");

    pub_.product_version = {7, 1, 0, 0};
    EXPECT_EQ(provider_.get_publication_product_version(info_, &pub_), "7.1.0.0");
    // The text is parsed into a different record from the one it was formatted from, so the getter
    // cannot simply return what was already there.
    provider_.set_subscription_product_version(info_, &sub_, "7.1.0.0", nullptr);
    EXPECT_EQ(provider_.get_subscription_product_version(info_, &sub_), "7.1.0.0");
    pub_.rtps_protocol_version = {2, 5};
    EXPECT_EQ(provider_.get_publication_rtps_protocol_version(info_, &pub_), "2.5");
    provider_.set_participant_rtps_protocol_version(info_, &part_, "2.5", nullptr);
    EXPECT_EQ(part_.rtps_protocol_version.major, 2);
    EXPECT_EQ(part_.rtps_protocol_version.minor, 5);
}

// An empty or wrongly sized column must leave the member as it was, not clear it or copy part of
// it. The record is first given recognizable values, then receives the unsuitable ones, and is
// compared at the end.
TEST_F(Encodings, EmptyAndMisfitValuesChangeNothing)
{
    pub_.topic_name = DDS_String_dup("Topic");
    pub_.publication_name.name = DDS_String_dup("writer");
    pub_.rtps_vendor_id = {{1, 2}};
    pub_.virtual_guid.value[0] = 9;
    DDS_OctetSeq_initialize(&pub_.user_data.value);
    DDS_OctetSeq_from_array(&pub_.user_data.value, reinterpret_cast<const DDS_Octet *>("ud"), 2);
    pub_.product_version = {7, 1, 0, 0};
    // The whole sample info is kept for comparison, so a write to an unrelated member would be
    // noticed as well.
    const DDS_SampleInfo before = info_;
    const Blob empty;
    provider_.set_publication_topic_name(info_, &pub_, "", nullptr);
    provider_.set_publication_publication_name(info_, &pub_, "", nullptr);
    provider_.set_publication_rtps_vendor_id(info_, &pub_, empty, nullptr);
    // A vendor id has two bytes, so a single byte is a misfit. The same goes for the GUIDs of 17
    // and 3 bytes below, where 16 are needed.
    provider_.set_publication_rtps_vendor_id(info_, &pub_, Blob{5}, nullptr);
    provider_.set_publication_virtual_guid(info_, &pub_, empty, nullptr);
    provider_.set_publication_virtual_guid(info_, &pub_, Blob(17, 1), nullptr);
    provider_.set_publication_user_data(info_, &pub_, empty, nullptr);
    provider_.set_publication_product_version(info_, &pub_, "", nullptr);
    // Sample info setters work on info_ alone, so there is no record to pass.
    provider_.set_sampleinfo_source_guid(info_, nullptr, empty, nullptr);
    provider_.set_sampleinfo_source_guid(info_, nullptr, Blob(3, 0xEE), nullptr);
    provider_.set_sampleinfo_instance_handle(info_, nullptr, Blob(20, 0xEE), nullptr);
    EXPECT_STREQ(pub_.topic_name, "Topic");
    EXPECT_STREQ(pub_.publication_name.name, "writer");
    EXPECT_EQ(pub_.rtps_vendor_id.vendorId[1], 2);
    EXPECT_EQ(pub_.virtual_guid.value[0], 9);
    // The refused 17-byte GUID consisted of ones. A zero in the second octet shows that its first
    // 16 bytes were not copied before the length was rejected.
    EXPECT_EQ(pub_.virtual_guid.value[1], 0);
    EXPECT_EQ(pub_.user_data.value._length, 2u);
    EXPECT_EQ(pub_.product_version.major, 7);
    EXPECT_STREQ(column_fixtures::info_difference(before, info_), "");
    // Names longer than 255 bytes are kept whole.
    const std::string long_name(300, 't');
    provider_.set_publication_topic_name(info_, &pub_, long_name, nullptr);
    EXPECT_EQ(std::string(pub_.topic_name), long_name);
}

TEST_F(Encodings, TypeColumnIsEmptyWithoutATypeAndIgnoresGarbage)
{
    // With no type in the record the getter returns an empty blob, which is the stored form of "no
    // type".
    EXPECT_TRUE(provider_.get_publication_type(info_, &pub_).empty());
    TypeCodePtr tc(column_fixtures::make_reading_type());
    // The getter builds the column from type_code, while the setters below fill the separate type
    // member. Reading and writing therefore do not use the same field.
    pub_.type_code = tc.get();
    const Blob stored = provider_.get_publication_type(info_, &pub_);
    ASSERT_FALSE(stored.empty());
    // The bad inputs are a few stray bytes, the first half of a real column value, and a run of
    // 0xFF. The truncated one matters most, because it starts out as valid data. Both setters for
    // the type must leave the member null for each of them.
    for (const Blob &bad : {Blob{1, 2, 3}, Blob(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2)),
                            Blob(64, 0xFF)}) {
        provider_.set_publication_type(info_, &pub_, bad, nullptr);
        EXPECT_EQ(pub_.type, nullptr);
        provider_.set_publication_typecode(info_, &pub_, bad, nullptr);
        EXPECT_EQ(pub_.type, nullptr);
    }
    provider_.set_publication_type(info_, &pub_, stored, nullptr);
    ASSERT_NE(pub_.type, nullptr);
    provider_.set_publication_type(info_, &pub_, stored, nullptr);  // the previous one is freed
    // An empty blob does clear the type, unlike the empty names and GUIDs in the test before,
    // which keep the old value.
    provider_.set_publication_type(info_, &pub_, Blob(), nullptr);
    EXPECT_EQ(pub_.type, nullptr);
}

// ---- round trips through SQLite ---------------------------------------------------------------

// Binds a (sample info, sample) pair into a row of a table declared from the column list and
// reads it back into another pair.
class RowRoundTrip : public testsupport::TempDirTest {
protected:
    // Each test gets a database in its own temporary directory. A test that creates several tables
    // in it must give table_ a new value each time.
    void SetUp() override
    {
        connection_.connect(tmp_.file("rows.db").string(), true, false);
    }

    // Declares the table and prepares the matching INSERT in one pass over the fields, so that
    // column i, parameter i + 1 and fields()[i] always mean the same thing. For three fields the
    // insert ends in VALUES (?, ?, ?). It must run before store, which uses the statement text
    // left in insert_sql_.
    void create_table(const FieldProvider &provider)
    {
        std::string sql = "CREATE TABLE " + qel::rodidave::sql_identifier(table_) + " (";
        std::string insert = "INSERT INTO " + qel::rodidave::sql_identifier(table_) + " VALUES (";
        for (size_t i = 0; i < provider.fields().size(); ++i) {
            const auto &f = provider.fields()[i];
            sql += (i ? ", " : "") + qel::rodidave::sql_identifier(f->name()) + " " + f->type_string();
            insert += i ? ", ?" : "?";
        }
        connection_.exec(sql + ")");
        insert_sql_ = insert + ")";
    }

    void store(const FieldProvider &provider, const DDS_SampleInfo &info, void *sample)
    {
        SQLiteConnection::RowIterator insert(insert_sql_, connection_);
        for (size_t i = 0; i < provider.fields().size(); ++i) {
            const FieldModel &f = *provider.fields()[i];
            // SQLite numbers statement parameters from 1 but result columns from 0, so store adds
            // one here and load does not.
            const int index = static_cast<int>(i) + 1;
            // A parameter that is never bound is NULL in SQLite, so skipping the bind is what
            // stores NULL for a sample without valid data.
            if (f.valid_data_only() && !info.valid_data) continue;
            switch (f.kind()) {
            case INT64: insert.bind(index, f.get_int64_value(info, sample)); break;
            case BLOB: insert.bind(index, f.get_blob_value(info, sample)); break;
            case LOCKED_BLOB: {
                // The buffer is lent by the provider, so it is bound right away and not kept. A
                // null data pointer means there is nothing to store, and the column stays NULL.
                const Locked &locked = f.get_locked_blob_value(info, sample);
                if (locked.data()) insert.bind(index, locked);
                break;
            }
            case STRING: insert.bind(index, f.get_string_value(info, sample)); break;
            // A fatal failure leaves only this helper, not the test that called it. The test runs
            // on with an incomplete row, so later failures may just be a consequence of this one.
            default: FAIL() << "no column of this kind";
            }
        }
        // Advancing the iterator is what executes the insert, so it has to come after all the
        // binds. An INSERT returns no rows, hence SQLITE_DONE.
        ++insert;
        ASSERT_EQ(insert.status(), SQLITE_DONE);
    }

    // The counterpart of store: it reads the first row and hands each column to the setter of its
    // kind. Columns are matched by position, so the provider must have the same field list as the
    // one the table was created from.
    void load(const FieldProvider &provider, DDS_SampleInfo &info, void *sample)
    {
        SQLiteConnection::RowIterator select("SELECT * FROM " + qel::rodidave::sql_identifier(table_), connection_);
        ASSERT_EQ(select.status(), SQLITE_ROW);
        sqlite3_stmt *st = select.statement();
        for (size_t i = 0; i < provider.fields().size(); ++i) {
            const FieldModel &f = *provider.fields()[i];
            const int column = static_cast<int>(i);
            // This looks at the info that is being filled, so the flag is whatever the caller put
            // there or an earlier column of the row has already stored in it. Column order
            // therefore matters.
            if (f.valid_data_only() && !info.valid_data) continue;
            // The pointer is fetched before the length, because asking for the blob may convert
            // the value and the length must describe the result. A NULL column gives a null
            // pointer and length 0, which becomes an empty blob.
            const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(st, column));
            const auto length = static_cast<size_t>(sqlite3_column_bytes(st, column));
            switch (f.kind()) {
            case INT64: f.set_int64_value(info, sample, sqlite3_column_int64(st, column)); break;
            case BLOB: f.set_blob_value(info, sample, Blob(bytes, bytes + length)); break;
            // This wraps SQLite's own memory without copying. It is valid only until the statement
            // moves on or is destroyed, so the setter has to finish with it during the call.
            case LOCKED_BLOB: f.set_locked_blob_value(info, sample, Locked(const_cast<unsigned char *>(bytes), length)); break;
            case STRING: {
                std::string text;
                select.get(column, text);
                f.set_string_value(info, sample, text);
                break;
            }
            default: FAIL() << "no column of this kind";
            }
        }
    }

    // Lets SQLite evaluate IS NULL for the first row, which tells a NULL column apart from an
    // empty blob or text.
    bool column_is_null(const std::string &column)
    {
        SQLiteConnection::RowIterator select("SELECT " + qel::rodidave::sql_identifier(column) + " IS NULL FROM " +
                                                 qel::rodidave::sql_identifier(table_),
                                             connection_);
        return sqlite3_column_int(select.statement(), 0) == 1;
    }

    SQLiteConnection connection_;
    // The slash and the closing bracket would break a statement that used the name unquoted, so
    // the round trips also test the quoting of identifiers.
    std::string table_ = "Rec/Readings]";
    std::string insert_sql_;
};

// Stores a sample with its info, reads the row through a second provider and compares both. Two
// kinds of extensibility and four formats, less the one pair skipped below, give seven
// combinations.
TEST_F(RowRoundTrip, SamplesAndInfosComeBackEqualInEveryFormat)
{
    for (DDS_ExtensibilityKind ext : {DDS_FINAL_EXTENSIBILITY, DDS_EXTENSIBLE_EXTENSIBILITY}) {
        TypeCodePtr tc(column_fixtures::make_reading_type(ext));
        for (const EStorageFormat &format : {EStorageFormat::XCDR(), EStorageFormat::XCDR2(), EStorageFormat::XCDR_AUTO(),
                                             EStorageFormat::JSON_SQLITE()}) {
            SCOPED_TRACE(format.name() + (ext == DDS_FINAL_EXTENSIBILITY ? " final" : " appendable"));
            if (format == EStorageFormat::XCDR() && ext != DDS_FINAL_EXTENSIBILITY) continue;
            // All combinations share one database, so the table name includes the format and the
            // extensibility. The format alone would repeat in the second round.
            table_ = "Rec/Readings]" + format.name() + std::to_string(ext);
            auto provider = make_provider("Readings", tc.get(), format);
            create_table(*provider);
            DynamicDataPtr sample(column_fixtures::make_reading(tc.get(), 42));
            const DDS_SampleInfo info = column_fixtures::make_info();
            store(*provider, info, sample.get());
            // A value that merely decodes again would not show which encoding was written, so the
            // stored bytes are inspected. The second byte belongs to the encapsulation identifier,
            // where the XCDR2 kinds start at 6 and the older ones lie below.
            if (format.data_representation() == DDS_XCDR2_DATA_REPRESENTATION) {
                SQLiteConnection::RowIterator blob("SELECT qel_cdr_sample FROM " + qel::rodidave::sql_identifier(table_),
                                                   connection_);
                const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(blob.statement(), 0));
                ASSERT_NE(bytes, nullptr);
                EXPECT_GE(bytes[1], 6) << "an XCDR2 encapsulation";
            }

            // A fresh provider reads the row, so nothing the writing provider may still hold from
            // the original sample can help it.
            auto reader = make_provider("Readings", tc.get(), format);
            DynamicDataPtr back(DDS_DynamicData_new(tc.get(), nullptr));
            DDS_SampleInfo read;
            DDS_SampleInfo_initialize(&read);
            read.valid_data = DDS_BOOLEAN_TRUE;  // the valid-data column comes before the sample's
            load(*reader, read, back.get());
            EXPECT_TRUE(DDS_DynamicData_equal(sample.get(), back.get()));
            EXPECT_STREQ(column_fixtures::info_difference(info, read), "");
        }
    }
}

// Without valid data there is no sample to record, even if a sample pointer is passed. The test
// checks this on the stored row, on loading, on the setters and on the getters.
TEST_F(RowRoundTrip, WithoutValidDataTheSampleColumnIsNullAndTheTargetUntouched)
{
    TypeCodePtr tc(column_fixtures::make_reading_type());
    for (const EStorageFormat &format : {EStorageFormat::XCDR_AUTO(), EStorageFormat::JSON_SQLITE()}) {
        table_ = "nodata" + format.name();
        auto provider = make_provider("Readings", tc.get(), format);
        create_table(*provider);
        DynamicDataPtr sample(column_fixtures::make_reading(tc.get(), 1));
        DDS_SampleInfo info = column_fixtures::make_info(false);
        store(*provider, info, sample.get());
        EXPECT_TRUE(column_is_null(provider->fields()[6]->name()));

        // The target and its copy start with the same content, built from 99, while the stored
        // sample was built from 1. If loading touched the target at all, the two would no longer
        // be equal.
        DynamicDataPtr target(column_fixtures::make_reading(tc.get(), 99));
        DynamicDataPtr copy(column_fixtures::make_reading(tc.get(), 99));
        DDS_SampleInfo read;
        DDS_SampleInfo_initialize(&read);
        load(*provider, read, target.get());
        EXPECT_TRUE(DDS_DynamicData_equal(target.get(), copy.get()));
        // Also through the setters directly, with valid data said absent.
        provider->fields()[6]->kind() == LOCKED_BLOB
            ? provider->fields()[6]->set_locked_blob_value(read, target.get(), Locked())
            : provider->fields()[6]->set_string_value(read, target.get(), "{}");
        EXPECT_TRUE(DDS_DynamicData_equal(target.get(), copy.get()));
        // Both getters are asked whatever the format of the provider. Without valid data, the blob
        // must have a null pointer and the JSON text must be empty.
        EXPECT_EQ(provider->value_provider()->get_cdr_sample(info, sample.get()).data(), nullptr);
        EXPECT_EQ(provider->value_provider()->get_json_sample(info, sample.get()), "");
    }
}

// A stored sample that cannot be decoded must be refused as a whole and logged once. Decoding
// straight into the target would leave it half overwritten when the data breaks off, and the
// comparison with the copy would show that.
TEST_F(RowRoundTrip, MalformedStoredSamplesLeaveTheTargetAlone)
{
    TypeCodePtr tc(column_fixtures::make_reading_type());
    FieldValueProvider cdr(tc.get(), EStorageFormat::XCDR_AUTO());
    DynamicDataPtr sample(column_fixtures::make_reading(tc.get(), 5));
    DDS_SampleInfo info = column_fixtures::make_info();
    // The provider lends this buffer, so its bytes are copied before the provider is used again.
    const Locked &good = cdr.get_cdr_sample(info, sample.get());
    const Blob bytes(good.data(), good.data() + good.length());
    DynamicDataPtr target(column_fixtures::make_reading(tc.get(), 77));
    DynamicDataPtr copy(column_fixtures::make_reading(tc.get(), 77));
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 7);
    LogCapture capture;
    // In order: nothing at all, two bytes that are less than the four-byte header, a header with
    // only five bytes of payload, and a buffer of the right length filled with a meaningless
    // pattern.
    std::vector<Blob> bad = {Blob(), Blob{0, 1}, Blob(bytes.begin(), bytes.begin() + 9), Blob(bytes.size(), 0xA5)};
    Blob header_only = bytes;
    header_only[2] = 0xFF;  // garbage in the options, then a truncated payload
    // Twelve bytes leave the four-byte header and eight bytes of payload, so the encapsulation
    // kind is still genuine and decoding fails only later.
    header_only.resize(12);
    bad.push_back(header_only);
    for (Blob &b : bad) {
        cdr.set_cdr_sample(info, target.get(), Locked(b.data(), b.size()), nullptr);
        EXPECT_TRUE(DDS_DynamicData_equal(target.get(), copy.get())) << b.size();
    }
    FieldValueProvider json(tc.get(), EStorageFormat::JSON_SQLITE());
    // The texts are empty, cut off, of the wrong type for a member, an array in place of an
    // object, an object with an unknown member, and one with a name of 40 characters. The last
    // three are well-formed JSON, so parsing alone does not catch them.
    for (const char *text : {"", "{", "{\"id\": \"x\"}", "[1,2]", "{\"nope\": 1}", "{\"name\": \"0123456789012345678901234567890123456789\"}"}) {
        json.set_json_sample(info, target.get(), text, nullptr);
        EXPECT_TRUE(DDS_DynamicData_equal(target.get(), copy.get())) << text;
    }
    // The logger is a single instance for the whole process, so a raised verbosity would carry
    // over into later tests.
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 3);
    // Each of the five buffers must produce exactly one message, including the empty one. The six
    // JSON texts are counted in the same way.
    EXPECT_EQ(capture.count_containing("set DynamicData sample from CDR buffer"), bad.size());
    EXPECT_EQ(capture.count_containing("set DynamicData sample from JSON string"), 6u);
}

// A sample a pass-through DDS input hands over: the serialized bytes as received.
struct PassThroughSample {
    // Samples travel as void pointers, so the provider has to tell this wrapper from a DynamicData
    // object by its content. The mark therefore comes first, and the order and types of the
    // members must not change.
    unsigned long long mark = 0x5653455244415441ull;
    VESK_SerializedSample *sample;
};

TEST_F(RowRoundTrip, PassThroughSamplesAreStoredAsReceivedOrReencoded)
{
    TypeCodePtr tc(column_fixtures::make_reading_type());
    DynamicDataPtr sample(column_fixtures::make_reading(tc.get(), 8));
    // The last field says whether the provider may lend the received bytes unchanged. A fixed
    // format does so only when the sample arrived in its own representation and re-encodes it
    // otherwise, while the automatic format keeps either one.
    struct Case {
        DDS_DataRepresentationId_t received;
        EStorageFormat format;
        bool as_received;
    } cases[] = {
        {DDS_XCDR_DATA_REPRESENTATION, EStorageFormat::XCDR(), true},
        {DDS_XCDR2_DATA_REPRESENTATION, EStorageFormat::XCDR_AUTO(), true},
        {DDS_XCDR_DATA_REPRESENTATION, EStorageFormat::XCDR_AUTO(), true},
        {DDS_XCDR_DATA_REPRESENTATION, EStorageFormat::XCDR2(), false},
        {DDS_XCDR2_DATA_REPRESENTATION, EStorageFormat::XCDR(), false},
    };
    for (const Case &c : cases) {
        DDS_UnsignedLong length = 0;
        // The first call has no buffer and only reports the size needed. The second call fills a
        // buffer of that size.
        ASSERT_EQ(DDS_DynamicData_to_cdr_buffer_ex(sample.get(), nullptr, &length, c.received, DDS_BOOLEAN_FALSE), DDS_RETCODE_OK);
        std::vector<DDS_Octet> wire(length);
        ASSERT_EQ(DDS_DynamicData_to_cdr_buffer_ex(sample.get(), reinterpret_cast<char *>(wire.data()), &length, c.received,
                                                   DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        // The wrapper and the serialized sample only point at the wire buffer, so it has to stay
        // alive and unresized until the row is stored.
        VESK_SerializedSample serialized{};
        serialized.bytes = wire.data();
        serialized.length = length;
        PassThroughSample ref{0x5653455244415441ull, &serialized};

        // The index of the case, 0 to 4, makes the table name unique. The format would not do,
        // since the automatic one appears twice.
        table_ = "pass" + std::to_string(&c - cases);
        auto provider = make_provider("Readings", tc.get(), c.format);
        const DDS_SampleInfo info = column_fixtures::make_info();
        const Locked &lent = provider->value_provider()->get_cdr_sample(info, &ref);
        // Comparing addresses, not contents, shows that received bytes are passed on without a
        // copy. Re-encoded samples must come from another buffer.
        EXPECT_EQ(lent.data() == wire.data(), c.as_received) << c.format.name();
        if (!c.as_received) {
            EXPECT_EQ(lent.data()[1] >= 6, c.format == EStorageFormat::XCDR2()) << "the recording's representation";
        }
        create_table(*provider);
        store(*provider, info, &ref);
        DynamicDataPtr back(DDS_DynamicData_new(tc.get(), nullptr));
        DDS_SampleInfo read;
        DDS_SampleInfo_initialize(&read);
        read.valid_data = DDS_BOOLEAN_TRUE;
        load(*provider, read, back.get());
        // Whether the bytes were kept or re-encoded, the row must decode to the sample that was
        // originally serialized.
        EXPECT_TRUE(DDS_DynamicData_equal(sample.get(), back.get())) << c.format.name();
    }
}

// Fills a publication record, stores it as a row and checks the text of selected columns. It then
// rebuilds a second record from the type and type name columns, as a replay would.
TEST_F(RowRoundTrip, PublicationRecordsKeepTheirTextsAndType)
{
    TypeCodePtr tc(column_fixtures::make_reading_type(DDS_EXTENSIBLE_EXTENSIBILITY));
    DDS_PublicationBuiltinTopicData pub;
    DDS_PublicationBuiltinTopicData_initialize(&pub);
    DDS_GUID_t guid;
    for (int i = 0; i < 16; ++i) guid.value[i] = static_cast<DDS_Octet>(0xA0 + i);
    DDS_BuiltinTopicKey_from_guid(&pub.key, &guid);
    DDS_BuiltinTopicKey_from_guid(&pub.participant_key, &guid);
    DDS_BuiltinTopicKey_from_guid(&pub.publisher_key, &guid);
    pub.topic_name = DDS_String_dup("Readings");
    pub.type_name = DDS_String_dup("Rec::Reading");
    // The type code is only borrowed from tc here, which is why the pointer is cleared again at
    // the end before the record is finalized.
    pub.type_code = tc.get();
    pub.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    pub.durability.direct_communication = DDS_BOOLEAN_TRUE;
    pub.durability_service.service_cleanup_delay = {3, 4};
    pub.durability_service.history_depth = -1;
    pub.deadline.period = DDS_DURATION_INFINITE;
    pub.liveliness.assertions_per_lease_duration = 3;
    pub.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    pub.ownership_strength.value = 12;
    DDS_OctetSeq_initialize(&pub.user_data.value);
    DDS_OctetSeq_from_array(&pub.user_data.value, reinterpret_cast<const DDS_Octet *>("user"), 4);
    DDS_OctetSeq_initialize(&pub.topic_data.value);
    DDS_OctetSeq_from_array(&pub.topic_data.value, reinterpret_cast<const DDS_Octet *>("topic"), 5);
    DDS_OctetSeq_initialize(&pub.group_data.value);
    DDS_OctetSeq_from_array(&pub.group_data.value, reinterpret_cast<const DDS_Octet *>("group"), 5);
    DDS_StringSeq_initialize(&pub.partition.name);
    DDS_StringSeq_ensure_length(&pub.partition.name, 2, 2);
    DDS_String_replace(&pub.partition.name._contiguous_buffer[0], "A");
    DDS_String_replace(&pub.partition.name._contiguous_buffer[1], "B");
    DDS_PropertyQosPolicyHelper_add_property(&pub.property, "p", "v", DDS_BOOLEAN_TRUE);
    DDS_LocatorSeq_initialize(&pub.unicast_locators);
    DDS_LocatorSeq_ensure_length(&pub.unicast_locators, 1, 1);
    // A kind of -1 checks the sign handling: the column text prints the kind as unsigned, so
    // 4294967295 is expected below.
    pub.unicast_locators._contiguous_buffer[0] = DDS_Locator_t{-1, 0, {0}};
    pub.virtual_guid = guid;
    pub.rtps_protocol_version = {2, 5};
    pub.rtps_vendor_id = {{1, 17}};
    pub.product_version = {7, 1, 0, 0};
    pub.disable_positive_acks = DDS_BOOLEAN_TRUE;
    pub.publication_name.name = DDS_String_dup("writer");
    pub.publication_name.role_name = DDS_String_dup("role");
    pub.locator_filter.filter_name = DDS_String_dup("F");
    DDS_LocatorFilterSeq_initialize(&pub.locator_filter.locator_filters);
    DDS_LocatorFilterSeq_ensure_length(&pub.locator_filter.locator_filters, 1, 1);
    // The filter has an expression but no locators, so the expected text shows the nested form
    // with an empty list between the inner brackets.
    pub.locator_filter.locator_filters._contiguous_buffer[0].filter_expression = DDS_String_dup("x > 1");

    auto provider = make_provider(DDS_PUBLICATION_TOPIC_NAME, nullptr, EStorageFormat::XCDR_AUTO());
    table_ = DDS_PUBLICATION_TOPIC_NAME;
    create_table(*provider);
    DDS_SampleInfo info = column_fixtures::make_info();
    store(*provider, info, &pub);

    // Reads one column of the only row as text. Integer columns are converted by SQLite, so
    // numbers are compared as decimal strings.
    auto text = [&](const std::string &column) {
        SQLiteConnection::RowIterator row("SELECT " + qel::rodidave::sql_identifier(column) + " FROM " +
                                              qel::rodidave::sql_identifier(table_),
                                          connection_);
        std::string value;
        row.get(0, value);
        return value;
    };
    EXPECT_EQ(text("PublicationData_topic_name"), "Readings");
    EXPECT_EQ(text("PublicationData_partition"), "A\x1F" "B");
    EXPECT_EQ(text("PublicationData_property"), "p\x1Fv\x1F" "1\x1E");
    EXPECT_EQ(text("PublicationData_unicast_locators"),
              "kind=4294967295\x1Fport=0\x1F" "encapsulations=\x1F" "address=0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0\x1E");
    EXPECT_EQ(text("PublicationData_locator_filter"),
              "filter_name=F\x1Flocator_filters=[[filter_expression=x > 1\x1Flocators=[[]]\x1E]]");
    EXPECT_EQ(text("PublicationData_product_version"), "7.1.0.0");
    EXPECT_EQ(text("PublicationData_rtps_protocol_version"), "2.5");
    EXPECT_EQ(text("PublicationData_publication_role_name"), "role");
    EXPECT_EQ(text("PublicationData_durability_service_history_depth"), "-1");
    // An infinite period is stored as 2147483647 s times 1000000000 plus 2147483647 ns, which is
    // 2147483649147483647. It still fits 64 signed bits, and the LL suffix keeps the
    // multiplication from overflowing a 32-bit int.
    EXPECT_EQ(text("PublicationData_deadline_period"), std::to_string(2147483647LL * 1000000000 + 2147483647));

    // The replay side rebuilds the record from a few columns; the type comes back equal.
    DDS_PublicationBuiltinTopicData back;
    DDS_PublicationBuiltinTopicData_initialize(&back);
    DDS_SampleInfo read;
    DDS_SampleInfo_initialize(&read);
    SQLiteConnection::RowIterator row("SELECT PublicationData_type, PublicationData_type_name FROM " +
                                          qel::rodidave::sql_identifier(table_),
                                      connection_);
    const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(row.statement(), 0));
    const Blob type(bytes, bytes + sqlite3_column_bytes(row.statement(), 0));
    // The value provider is called directly because the record columns of the field model refuse
    // to be set.
    provider->value_provider()->set_publication_type(read, &back, type, nullptr);
    provider->value_provider()->set_publication_type_name(read, &back, text("PublicationData_type_name"), nullptr);
    ASSERT_NE(back.type, nullptr);
    // The setter yields a type object while the original is a type code, so it is converted before
    // comparing. The result belongs to the test and is returned to the factory below.
    DDS_TypeCode *rebuilt = DDS_TypeObject_convert_to_typecode(back.type);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(DDS_TypeCode_equal(rebuilt, tc.get(), nullptr));
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), rebuilt, nullptr);
    EXPECT_STREQ(back.type_name, "Rec::Reading");
    // A deep copy of the record carries its own type object.
    DDS_PublicationBuiltinTopicData copy;
    DDS_PublicationBuiltinTopicData_initialize(&copy);
    ASSERT_EQ(DDS_PublicationBuiltinTopicData_copy(&copy, &back), DDS_RETCODE_OK);
    // The pointers must differ because both records are finalized separately. With a shared type
    // object, the second finalize would release it again.
    EXPECT_NE(copy.type, back.type);
    EXPECT_TRUE(DDS_TypeObject_equal(copy.type, back.type));
    DDS_PublicationBuiltinTopicData_finalize(&copy);
    DDS_PublicationBuiltinTopicData_finalize(&back);
    // The type code is owned by tc, so the record lets go of it first and finalize does not get
    // hold of it.
    pub.type_code = nullptr;
    DDS_PublicationBuiltinTopicData_finalize(&pub);
}

}  // namespace
