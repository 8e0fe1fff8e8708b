// The sample-info and builtin-record views: records taken through the C API read through the
// class API with the same values, at the same addresses.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace cpp2test;

// Compares two ways of reading the same memory. The first test writes one sample and takes it,
// together with the writer's discovery record, through the C API, then lays the C++ views over the
// loaned records and checks address and values. take_all keeps the loan open while its visitor
// runs, so views must not be kept beyond it. The second test needs no DDS entities and only
// compares filters built in two ways.
static_assert(offsetof(DDS_SampleInfo, valid_data) < sizeof(dds::sub::TSampleInfo));

// One loaned take, handed to `visit` with the sample pointers and infos, then returned.
template <typename Visit>
int take_all(DDS_DataReader *r, Visit &&visit)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
        // Any failure counts as nothing taken, including the ordinary case of no data yet, so
        // callers can poll.
        return 0;
    }
    const int n = DDS_SampleInfoSeq_get_length(&infos);
    for (int i = 0; i < n; i++) visit(samples[i], DDS_SampleInfoSeq_get_reference(&infos, i));
    // Returned only after the last visit, since the sample pointers and infos belong to the
    // reader. EXPECT is used because ASSERT cannot leave a function that returns int.
    EXPECT_EQ(DDS_DataReader_return_loan_untypedI(r, samples, &infos), DDS_RETCODE_OK);
    return n;
}

TEST(Cpp2Layout, SampleInfoAndPublicationRecordReadThroughTheViews)
{
    ReadingType type;
    dds::domain::DomainParticipant p(testsupport::next_domain_id());
    DDS_DomainParticipant *c = p.native_participant();
    ASSERT_EQ(DDS_DomainParticipant_register_typecodeI(c, kReadingType, type.tc()), DDS_RETCODE_OK);
    const std::string topic = testsupport::unique_topic_name("Cpp2Layout");
    DDS_Topic *t = DDS_DomainParticipant_create_topic(c, topic.c_str(), kReadingType, nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    // Looked up before the writer is created, so the reader is in place when the publication is
    // announced.
    DDS_DataReader *pubs = DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(c), DDS_PUBLICATION_TOPIC_NAME);
    ASSERT_NE(pubs, nullptr);
    DDS_DataReader *r = testsupport::reliable_reader(c, t);
    ASSERT_NE(r, nullptr);
    dds::pub::qos::DataWriterQos wq;
    ASSERT_EQ(DDS_DomainParticipant_get_default_datawriter_qos(c, &wq.native()), DDS_RETCODE_OK);
    // A best-effort writer would not match the reliable reader, so the kind is set here and not
    // left to the default.
    wq.native().reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    wq << qel::core::policy::Service(qel::core::policy::ServiceKind::RECORDING_SERVICE);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(c), t, &wq.native(), nullptr, 0);
    ASSERT_NE(w, nullptr);

    char text[] = "layout";
    ReadingC s{text, 5};
    // A fixed stamp of 1234 s and 5678 ns gives the source timestamp a known value to compare
    // with.
    const DDS_Time_t stamp{1234, 5678};
    ASSERT_EQ(DDS_DataWriter_write_w_timestamp_untypedI(w, &s, nullptr, &stamp), DDS_RETCODE_OK);

    // Kept outside the polling lambda because a take removes samples: one seen in an earlier round
    // does not come back.
    int seen = 0;
    ASSERT_TRUE(wait_until([&] {
        take_all(r, [&](void *sample, DDS_SampleInfo *info) {
            const dds::sub::TSampleInfo &view = dds::sub::TSampleInfo::from_native(*info);
            EXPECT_EQ(&view.native(), info);
            EXPECT_EQ(static_cast<const void *>(&view), static_cast<const void *>(info));
            EXPECT_EQ(view.valid(), info->valid_data != 0);
            EXPECT_EQ(view.sample_state(), info->sample_state);
            EXPECT_EQ(view.view_state(), info->view_state);
            EXPECT_EQ(view.instance_state(), info->instance_state);
            EXPECT_EQ(view.source_timestamp(), dds::core::Time(1234, 5678));
            EXPECT_EQ(view.reception_timestamp().to_nanosecs(), DDS_Time_to_nanosecs(&info->reception_timestamp));
            EXPECT_TRUE(DDS_InstanceHandle_equals(&view.instance_handle(), &info->instance_handle));
            EXPECT_TRUE(DDS_InstanceHandle_equals(&view.publication_handle(), &info->publication_handle));
            EXPECT_EQ(view.flag(), info->flag);
            EXPECT_EQ(view.absolute_generation_rank(), info->absolute_generation_rank);
            // An info without valid data reports only a change of state, so its sample must not be
            // read as a ReadingC.
            if (view.valid()) {
                EXPECT_EQ(static_cast<ReadingC *>(sample)->value, 5);
                seen++;
            }
        });
        return seen > 0;
    }));

    bool found = false;
    ASSERT_TRUE(wait_until([&] {
        take_all(pubs, [&](void *sample, DDS_SampleInfo *info) {
            // Leaves the visitor for this record only; take_all goes on with the next one and
            // still returns the loan.
            if (sample == nullptr || !info->valid_data) return;
            auto *rec = static_cast<DDS_PublicationBuiltinTopicData *>(sample);
            const auto *view = dds::topic::TPublicationBuiltinTopicData::from_native(rec);
            EXPECT_EQ(static_cast<const void *>(view), static_cast<const void *>(rec));
            // The builtin reader can also report other writers, so the unique topic name picks out
            // the one made here.
            if (view->topic_name() != topic) return;
            found = true;
            EXPECT_EQ(view->type_name(), std::string(rec->type_name));
            EXPECT_EQ(view->type_name(), kReadingType);
            EXPECT_EQ(view->type_code(), rec->type_code);
            EXPECT_EQ(view->reliability().kind, DDS_RELIABLE_RELIABILITY_QOS);
            EXPECT_EQ(view->service_kind(), qel::core::policy::ServiceKind::RECORDING_SERVICE);
            // The keys are plain C structures without an equality operator, hence the comparison
            // byte by byte.
            EXPECT_EQ(memcmp(&view->key(), &rec->key, sizeof rec->key), 0);
            EXPECT_EQ(memcmp(&view->participant_key(), &rec->participant_key, sizeof rec->participant_key), 0);
        });
        return found;
    }));
}

TEST(Cpp2Layout, FilterCarriesExpressionAndParameters)
{
    const std::vector<std::string> params = {"1", "'x'"};
    // Parameters are numbered from 0: %0 stands for 1 and %1 for 'x', whose quotes are part of the
    // parameter.
    dds::topic::TFilter f("a > %0 AND b = %1", params.begin(), params.end());
    EXPECT_EQ(f.expression(), "a > %0 AND b = %1");
    EXPECT_EQ(f.parameters_length(), 2u);
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.end()), params);
    dds::topic::Filter g("a > %0");
    g.add_parameter("1").add_parameter("'x'");
    // Replaces the expression after the parameters were added; they must survive this for g to
    // equal f.
    g.expression("a > %0 AND b = %1");
    EXPECT_EQ(f, g);
}

} // namespace
