// Durable subscriptions: the DurableSubscription types, the durable-subscription manager, the
// service participant's operations on its PRSTDataWriters, and two services with a native peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../cfgManager/test/cfg_test_support.h"
#include "ServiceSyncType.h"
#include "ServiceSyncTypeSupport.h"
#include "persistence/service/dur_sub_manager.h"
#include "persistence/service/service_dursub.h"
#include "persistence/service/service_topic_set.h"
#include "persistence_files.h"
#include "testsupport/testsupport.h"
#include "vesk/core/encoding.h"
#include "vesk/core/heap.h"
#include "vesk/dds/domain.h"
#include "vesk/types/typecode.h"

namespace {

using persistence_test::LoadedConfig;
using persistence_test::ServiceVerbosity;

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;  // (first, last), high:low packed

// A sample named `name` with one virtual writer (GUID words `words`) and `ranges`.
struct Sample {
    explicit Sample(const std::string &name, const std::string &topic = "")
    {
        QEL_PersistenceService_DurableSubscription_initialize(&s);
        // The 256-byte bound cuts a longer name to 255 characters plus the terminating null, so a
        // 256-character name can't be made through this struct; the copy test below fills a raw
        // sample instead.
        std::snprintf(s.name, 256, "%s", name.c_str());
        std::snprintf(s.topic, 256, "%s", topic.c_str());
    }
    ~Sample() { QEL_PersistenceService_DurableSubscription_finalize(&s); }
    // Appends a virtual writer instead of replacing one, and returns the sample so calls can be
    // chained or looped. The old length n is the new element's index: on a fresh sample n is 0,
    // the sequence grows to 1 and element 0 is filled. The reference is taken only after the
    // sequence has grown, since growing may move its elements.
    Sample &writer(const DDS_UnsignedLong words[4], const Ranges &ranges)
    {
        const DDS_Long n = QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_get_length(&s.virtual_writers);
        QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_ensure_length(&s.virtual_writers, n + 1, n + 1);
        auto *w = QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_get_reference(&s.virtual_writers, n);
        PERSISTENCEServiceDurSub_wordsToGuid(words, w->guid.value);
        const DDS_Long m = (DDS_Long)ranges.size();
        QEL_PersistenceService_SequenceNumberIntervalSeq_ensure_length(&w->ack_interval_list, m, m);
        for (DDS_Long i = 0; i < m; ++i) {
            auto *r = QEL_PersistenceService_SequenceNumberIntervalSeq_get_reference(&w->ack_interval_list, i);
            // The upper 32 bits become the signed high word and the lower 32 bits the unsigned low
            // word. For example 0x100000001 gives high 1 and low 1. DurSubManager::ranges() packs
            // the two words back the same way, so expected and stored ranges compare as plain
            // integers.
            r->firstSn.high = (DDS_Long)(ranges[(size_t)i].first >> 32);
            r->firstSn.low = (DDS_UnsignedLong)ranges[(size_t)i].first;
            r->lastSn.high = (DDS_Long)(ranges[(size_t)i].second >> 32);
            r->lastSn.low = (DDS_UnsignedLong)ranges[(size_t)i].second;
        }
        return *this;
    }
    QEL_PersistenceService_DurableSubscription s;
};

// Written most significant byte first, these words are the bytes 1, 2, 3 up to 16. Every byte
// differs, so a swapped byte or word shows up at a definite position.
const DDS_UnsignedLong kWords[4] = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};

// ---- types ----

TEST(DurSubTypes, GuidWordsTravelMostSignificantByteFirst)
{
    DDS_Char guid[16];
    PERSISTENCEServiceDurSub_wordsToGuid(kWords, guid);
    for (int i = 0; i < 16; ++i) EXPECT_EQ((unsigned char)guid[i], i + 1) << i;
    DDS_UnsignedLong back[4];
    PERSISTENCEServiceDurSub_guidToWords(guid, back);
    EXPECT_EQ(std::memcmp(back, kWords, sizeof(back)), 0);
}

TEST(DurSubTypes, SequenceNumbersOrderByHighSignedThenLowUnsigned)
{
    const struct {
        DDS_SequenceNumber_t a, b;
        int expected;
    } cases[] = {
        {{0, 1}, {0, 2}, -1},
        {{0, 0xFFFFFFFFu}, {1, 0}, -1},   // low is unsigned
        {{-1, 0xFFFFFFFFu}, {0, 0}, -1},  // high is signed
        {{2, 5}, {2, 5}, 0},
        {{1, 0}, {0, 0xFFFFFFFFu}, 1},
    };
    // The results are compared with exactly -1, 0 and 1, so a comparison that returned some other
    // positive or negative number would fail here even with the right sign.
    for (const auto &c : cases) {
        EXPECT_EQ(PERSISTENCEServiceDurSub_compareSequenceNumbers(&c.a, &c.b), c.expected)
            << c.a.high << "." << c.a.low << " vs " << c.b.high << "." << c.b.low;
    }
}

TEST(DurSubTypes, NamesUpTo255CharactersCopyAndAnEmptyIntervalListRoundTrips)
{
    for (const size_t length : {size_t(255), size_t(256)}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        QEL_PersistenceService_DurableSubscription src;
        QEL_PersistenceService_DurableSubscription_initialize_ex(&src, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE);
        // The initialised strings are replaced by the test's own.
        DDS_String_free(src.name);
        DDS_String_free(src.topic);
        src.name = const_cast<char *>(name.c_str());
        src.topic = const_cast<char *>("t");
        QEL_PersistenceService_DurableSubscription dst;
        QEL_PersistenceService_DurableSubscription_initialize(&dst);
        // The copy must succeed at 255 characters and fail at 256, which pins the bound from both
        // sides: one character more must be reported as a failure, not silently cut.
        EXPECT_EQ(QEL_PersistenceService_DurableSubscription_copy(&dst, &src) != 0, length == 255);
        QEL_PersistenceService_DurableSubscription_finalize(&dst);
        // Both pointers are borrowed, one from the std::string and one from a literal. They must
        // be cleared before src is finalized, or finalizing would try to free memory that the
        // sample doesn't own.
        src.name = nullptr;
        src.topic = nullptr;
        QEL_PersistenceService_DurableSubscription_finalize_ex(&src, DDS_BOOLEAN_FALSE);
    }
    Sample in("empty", "T");
    in.writer(kWords, {});
    char buffer[1024];
    // The variable carries the buffer's capacity into the serializer and is then handed to the
    // deserializer as the size of the data, so the two calls have to stay in this order.
    DDS_UnsignedLong length = sizeof(buffer);
    ASSERT_EQ(QEL_PersistenceService_DurableSubscriptionTypeSupport_serialize_data_to_cdr_buffer(buffer, &length, &in.s),
              DDS_RETCODE_OK);
    Sample out("");
    ASSERT_EQ(QEL_PersistenceService_DurableSubscriptionTypeSupport_deserialize_data_from_cdr_buffer(&out.s, buffer, length),
              DDS_RETCODE_OK);
    EXPECT_STREQ(out.s.name, "empty");
    // The virtual writer itself has to survive the trip although it carries no intervals: one
    // writer, zero ranges, and its GUID intact. A writer without ranges still counts as knowledge
    // to the manager.
    ASSERT_EQ(QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_get_length(&out.s.virtual_writers), 1);
    auto *w = QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_get_reference(&out.s.virtual_writers, 0);
    EXPECT_EQ(QEL_PersistenceService_SequenceNumberIntervalSeq_get_length(&w->ack_interval_list), 0);
    DDS_UnsignedLong words[4];
    PERSISTENCEServiceDurSub_guidToWords(w->guid.value, words);
    EXPECT_EQ(std::memcmp(words, kWords, sizeof(words)), 0);
}

TEST(DurSubTypes, SamplesWithTheSameNameAreOneInstance)
{
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), testsupport::next_domain_id(), nullptr, nullptr, 0);
    ASSERT_NE(p, nullptr);
    // Registration has to come before the topic, because the topic names its type. The null name
    // registers the type under its default name, which create_topic then gets from
    // get_type_name().
    ASSERT_EQ(QEL_PersistenceService_DurableSubscriptionTypeSupport_register_type(p, nullptr), DDS_RETCODE_OK);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, PERSISTENCE_DURSUB_TOPIC_NAME,
                                                      QEL_PersistenceService_DurableSubscriptionTypeSupport_get_type_name(),
                                                      nullptr, nullptr, 0);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0),
                                                        t, nullptr, nullptr, 0);
    ASSERT_NE(w, nullptr);
    Sample a("same", "topic A"), b("same", "topic B"), c("other", "topic A");
    // Only sample a is written. Sample b is merely looked up, so finding a's handle for it shows
    // that the key consists of the name and that the differing topic is ignored.
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &a.s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    DDS_InstanceHandle_t ha = DDS_DataWriter_lookup_instance_untypedI(w, &a.s);
    DDS_InstanceHandle_t hb = DDS_DataWriter_lookup_instance_untypedI(w, &b.s);
    DDS_InstanceHandle_t hc = DDS_DataWriter_lookup_instance_untypedI(w, &c.s);
    // Without this check the next comparison could pass for the wrong reason: two failed lookups
    // would both give the nil handle and look equal.
    EXPECT_NE(std::memcmp(&ha, &DDS_HANDLE_NIL, sizeof(ha)), 0);
    EXPECT_EQ(std::memcmp(&ha, &hb, sizeof(ha)), 0);  // the topic is no part of the key
    EXPECT_NE(std::memcmp(&ha, &hc, sizeof(ha)), 0);
    // A participant that still contains entities can't be deleted, so the publisher, writer and
    // topic go first.
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), p);
}

// ---- manager ----

class DurSubManager : public ::testing::Test {
protected:
    // Puts the manager into the state a finalized one is marked with, before start() initializes
    // it. The destructor runs disable and finalize even when a test never got as far as a
    // successful start().
    DurSubManager() { std::memset(&m_, 0, sizeof(m_)); m_.mark = PERSISTENCE_DURSUB_MANAGER_FINALIZED; }
    ~DurSubManager() override
    {
        // The order matters. Disabling waits for the event thread to acknowledge, so that thread
        // must still be running; it is stopped next, then the manager is finalized, and the
        // participant goes last because the manager's reader belongs to it.
        PERSISTENCEServiceDurSubManager_disable(&m_);
        if (events_ != nullptr) {
            PERSISTENCEServiceEventThread_finalize(events_);
            QELOsapiHeap_freeStructure(events_);
        }
        PERSISTENCEServiceDurSubManager_finalize(&m_);
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
    }
    bool start(bool synchronize, DDS_Long period, PERSISTENCEServiceDurSubRefreshFunction refresh = nullptr,
               DDS_Long maxDurableSubscriptions = 0)
    {
        // Without synchronization both pointers stay null and are passed on as such, so those
        // tests run on the record keeping alone, with no DDS entities and no event thread.
        if (synchronize) {
            participant_ = DDS_DomainParticipantFactory_create_participant(
                DDS_DomainParticipantFactory_get_instance(), testsupport::next_domain_id(), nullptr, nullptr, 0);
            events_ = PERSISTENCEServiceEventThread_new("rPsTestEvt");
        }
        PERSISTENCEServiceDurSubManagerSettings settings = {synchronize ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, period,
                                                            maxDurableSubscriptions};
        return PERSISTENCEServiceDurSubManager_initialize(&m_, &settings, events_, participant_, refresh, this);
    }
    // Asserts (name, topic, quorum) and a sample's writers; whether it changed, or -1 on refusal.
    int assertSample(const char *name, const char *topic, DDS_Long quorum, const Sample *sample = nullptr)
    {
        DDS_Boolean changed = DDS_BOOLEAN_FALSE;
        // With no sample the writer list is null, so only name, topic and quorum are asserted. A
        // null result means refusal and becomes -1, which keeps it apart from an accepted
        // assertion that changed nothing.
        PERSISTENCEServiceDurSub *r = PERSISTENCEServiceDurSubManager_assertDurableSubscription(
            &m_, &changed, name, topic, quorum, sample != nullptr ? &sample->s.virtual_writers : nullptr, nullptr, 0);
        return r == nullptr ? -1 : (changed ? 1 : 0);
    }
    Ranges ranges(const char *name)
    {
        Ranges out;
        PERSISTENCEServiceDurSub *r = PERSISTENCEServiceDurSubManager_lookup(&m_, name);
        VESK_WriterHistory_DurableSubscriptionVirtualWriter *list = nullptr;
        DDS_UnsignedLong count = 0;
        // An unknown name and a failed copy both give an empty list, the same as a subscription
        // without ranges. Tests that need to tell these apart use lookup instead.
        if (r == nullptr || !PERSISTENCEServiceDurSubManager_copyVirtualWriters(&m_, r, &list, &count)) return out;
        // The intervals of all virtual writers are joined into one list without their GUIDs, so
        // the result is only clear for subscriptions with a single writer, as in the tests that
        // compare it.
        for (DDS_UnsignedLong i = 0; i < count; ++i) {
            for (DDS_UnsignedLong k = 0; k < list[i].interval_count; ++k) {
                const auto &n = list[i].intervals[k];
                out.push_back({(uint64_t)(uint32_t)n.first.high << 32 | n.first.low,
                               (uint64_t)(uint32_t)n.last.high << 32 | n.last.low});
            }
        }
        // The list is a copy owned by the caller, so it is released here with the count it came
        // with; the manager's own state is untouched.
        VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(list, count);
        return out;
    }

    PERSISTENCEServiceDurSubManager m_;
    PERSISTENCEServiceEventThread *events_ = nullptr;
    DDS_DomainParticipant *participant_ = nullptr;
    ServiceVerbosity verbosity_{31};
    LogCapture log_;
};

TEST_F(DurSubManager, WithoutSynchronisationThereIsNoTopicAndDisableReturnsAtOnce)
{
    ASSERT_TRUE(start(false, 1000));
    EXPECT_EQ(m_.topic, nullptr);
    EXPECT_EQ(m_.reader, nullptr);
    // Nothing was posted, so nothing is waited for: a wait for an acknowledgement that never
    // comes would end with its warning after the event thread's stop time.
    PERSISTENCEServiceDurSubManager_disable(&m_);
    EXPECT_FALSE(log_.contains("did not acknowledge DISABLE"));
    EXPECT_FALSE(log_.contains("post flush event"));
    // The fixture's destructor disables and finalizes this manager once more afterwards, so both
    // calls must cope with one that is already finalized.
    EXPECT_TRUE(PERSISTENCEServiceDurSubManager_finalize(&m_));
    EXPECT_EQ(m_.mark, PERSISTENCE_DURSUB_MANAGER_FINALIZED);
}

TEST_F(DurSubManager, NewNamesPastTheLimitAreRefusedWithARateLimitedWarning)
{
    ASSERT_TRUE(start(false, 1000, nullptr, 3));
    EXPECT_EQ(m_.maxDurableSubscriptions, 3);
    for (const char *name : {"a", "b", "c"}) EXPECT_EQ(assertSample(name, "T", 1), 1) << name;
    const auto warnings = [&] {
        int n = 0;
        for (const auto &l : log_.lines()) n += l.find("max_durable_subscriptions") != std::string::npos;
        return n;
    };
    // Full: a new name is refused and not kept; the names kept still change.
    EXPECT_EQ(assertSample("d", "T", 1), -1);
    EXPECT_EQ(PERSISTENCEServiceDurSubManager_lookup(&m_, "d"), nullptr);
    EXPECT_FALSE(PERSISTENCEServiceDurSubManager_canAccept(&m_, "e"));
    EXPECT_TRUE(PERSISTENCEServiceDurSubManager_canAccept(&m_, "a"));
    EXPECT_EQ(assertSample("a", "T2", 4), 1);
    EXPECT_TRUE(PERSISTENCEServiceDurSubManager_activateDurableSubscription(&m_, "d"));  // unknown: nothing
    EXPECT_EQ(PERSISTENCEServiceDurSubManager_count(&m_), 3);
    // The two refusals are the assertion of "d" and the canAccept query for "e", so a query that
    // answers no counts as well. Looking up or activating the unknown "d" adds nothing.
    EXPECT_EQ(m_.refusedNames, 2);
    EXPECT_EQ(warnings(), 1);
    EXPECT_TRUE(log_.contains("durable subscription 'd' refused: 3 durable subscriptions are kept at most"));
    // A peer sending many names: one more warning per thousand refusals, nothing more kept.
    for (int i = 0; i < 2000; ++i) assertSample(("n" + std::to_string(i)).c_str(), "T", 1);
    EXPECT_EQ(PERSISTENCEServiceDurSubManager_count(&m_), 3);
    // The 2 earlier refusals plus 2000 in the loop make 2002. The warnings go from 1 to 3: the
    // first refusal gave one, and each further thousand adds one.
    EXPECT_EQ(m_.refusedNames, 2002);
    EXPECT_EQ(warnings(), 3);

    // The default bound.
    PERSISTENCEServiceDurSubManager other;
    // Only the mark is set before initializing; the other fields are left indeterminate, so
    // initialize has to fill in all it uses. The limit of 0 in the settings selects the default
    // bound.
    other.mark = PERSISTENCE_DURSUB_MANAGER_FINALIZED;
    PERSISTENCEServiceDurSubManagerSettings settings = {DDS_BOOLEAN_FALSE, 1000, 0};
    ASSERT_TRUE(PERSISTENCEServiceDurSubManager_initialize(&other, &settings, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(other.maxDurableSubscriptions, PERSISTENCE_DURSUB_DEFAULT_MAX);
    EXPECT_TRUE(PERSISTENCEServiceDurSubManager_finalize(&other));
}

TEST_F(DurSubManager, OnlyNewKnowledgeIsAChange)
{
    ASSERT_TRUE(start(false, 1000));
    EXPECT_EQ(assertSample("s", "T", 2), 1);
    EXPECT_EQ(assertSample("s", "T", 2), 0);   // the same name, topic and quorum
    // A null topic and a quorum of -1 both mean "leave as it is", so this assertion carries
    // nothing new for a known name. The loop below relies on that to isolate changes in the
    // ranges.
    EXPECT_EQ(assertSample("s", nullptr, -1), 0);
    EXPECT_EQ(assertSample("s", nullptr, -1), 0);
    EXPECT_EQ(PERSISTENCEServiceDurSub_getQuorum(PERSISTENCEServiceDurSubManager_lookup(&m_, "s")), 2);  // -1 keeps it
    EXPECT_EQ(assertSample("s", "T2", -1), 1);
    EXPECT_EQ(assertSample("s", nullptr, 3), 1);

    // Each step merges one sample's ranges into what is stored.
    const struct {
        // The rows build on each other, so their order can't be changed. With {1,6} and {10,12}
        // stored, {7,9} touches both neighbours (6+1 is 7, 9+1 is 10) and all three become {1,12}.
        // The range from 0xFFFFFFFF to 0x100000001 crosses the low word: its three numbers are (0,
        // 0xFFFFFFFF), (1, 0) and (1, 1).
        Ranges sample;
        int changed;
        Ranges stored;
    } steps[] = {
        {{{1, 5}}, 1, {{1, 5}}},
        {{{1, 5}}, 0, {{1, 5}}},                       // repeated
        {{{2, 3}}, 0, {{1, 5}}},                       // inside
        {{{6, 6}}, 1, {{1, 6}}},                       // one more number, adjacent: merged
        {{{10, 12}}, 1, {{1, 6}, {10, 12}}},
        {{{7, 9}}, 1, {{1, 12}}},                      // fills the gap
        {{{0xFFFFFFFFull, 0x100000001ull}}, 1, {{1, 12}, {0xFFFFFFFFull, 0x100000001ull}}},
        // the largest sequence number (high 0x7FFFFFFF, low 0xFFFFFFFF) merges without overflow
        {{{0x7FFFFFFFFFFFFFFEull, 0x7FFFFFFFFFFFFFFFull}},
         1,
         {{1, 12}, {0xFFFFFFFFull, 0x100000001ull}, {0x7FFFFFFFFFFFFFFEull, 0x7FFFFFFFFFFFFFFFull}}},
        {{{0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull}},
         0,
         {{1, 12}, {0xFFFFFFFFull, 0x100000001ull}, {0x7FFFFFFFFFFFFFFEull, 0x7FFFFFFFFFFFFFFFull}}},
    };
    for (const auto &step : steps) {
        Sample s("s");
        s.writer(kWords, step.sample);
        EXPECT_EQ(assertSample("s", nullptr, -1, &s), step.changed);
        EXPECT_EQ(ranges("s"), step.stored);
    }
    // A new virtual writer without ranges is new knowledge too.
    const DDS_UnsignedLong other[4] = {9, 9, 9, 9};
    Sample s("s");
    s.writer(other, {});
    EXPECT_EQ(assertSample("s", nullptr, -1, &s), 1);
    // The second time the GUID is already known, so even a writer with no ranges is remembered and
    // repeating it is no change.
    EXPECT_EQ(assertSample("s", nullptr, -1, &s), 0);
}

TEST_F(DurSubManager, NamesAreWholeAndBounded)
{
    ASSERT_TRUE(start(false, 1000));
    const std::string base(240, 'a');
    EXPECT_EQ(assertSample((base + "x").c_str(), "T", 1), 1);
    EXPECT_EQ(assertSample((base + "y").c_str(), "T", 1), 1);  // differ after 230 characters: two records
    EXPECT_EQ(assertSample(std::string(255, 'b').c_str(), "T", 1), 1);
    EXPECT_EQ(assertSample(std::string(256, 'b').c_str(), "T", 1), -1);
    EXPECT_EQ(assertSample("t", std::string(256, 'T').c_str(), 1), -1);
    EXPECT_FALSE(PERSISTENCEServiceDurSubManager_activateDurableSubscription(&m_, std::string(256, 'b').c_str()));
    // Activating an unknown name succeeds and changes nothing.
    EXPECT_TRUE(PERSISTENCEServiceDurSubManager_activateDurableSubscription(&m_, "unknown"));
    EXPECT_EQ(PERSISTENCEServiceDurSubManager_lookup(&m_, "unknown"), nullptr);
    // Activates just one of the two names that share 240 characters. The other must stay inactive,
    // which would fail if names were matched by a shortened prefix.
    EXPECT_TRUE(PERSISTENCEServiceDurSubManager_activateDurableSubscription(&m_, (base + "x").c_str()));
    EXPECT_TRUE(PERSISTENCEServiceDurSub_isActivated(PERSISTENCEServiceDurSubManager_lookup(&m_, (base + "x").c_str())));
    EXPECT_FALSE(PERSISTENCEServiceDurSub_isActivated(PERSISTENCEServiceDurSubManager_lookup(&m_, (base + "y").c_str())));
    // The identity is the MD5 digest of the name.
    DDS_Octet digest[16];
    // The digest covers the two characters of "t1" without the terminating null, so a length that
    // included it would give another identity.
    QELOsapiUtility_md5("t1", 2, digest);
    ASSERT_EQ(assertSample("t1", "T", 1), 1);
    EXPECT_EQ(std::memcmp(PERSISTENCEServiceDurSub_getIdentity(PERSISTENCEServiceDurSubManager_lookup(&m_, "t1")), digest, 16),
              0);
}

TEST_F(DurSubManager, StateBeyondTheLimitsIsRefusedAndTheStoredStateStays)
{
    ASSERT_TRUE(start(false, 1000));
    Sample first("s");
    first.writer(kWords, {{1, 2}});
    // This is the state every refusal below must leave alone: the range 1 to 2 for one writer, and
    // quorum 2.
    ASSERT_EQ(assertSample("s", "T", 2, &first), 1);

    Sample tooManyWriters("s");
    for (DDS_UnsignedLong i = 0; i < PERSISTENCE_DURSUB_MAX_VIRTUAL_WRITERS; ++i) {
        // Each GUID differs from the others and from kWords. The sample alone holds exactly the
        // permitted number of writers; only together with the stored writer does it go one over,
        // so the limit has to be checked on the merged result.
        const DDS_UnsignedLong words[4] = {i + 100, 0, 0, 1};
        tooManyWriters.writer(words, {{1, 1}});
    }
    // 4096 separate ranges merged with the stored one (which they do not touch) make 4097.
    Ranges separate;
    // Single numbers 10, 13, 16 and so on leave two numbers missing between neighbours, so none of
    // them merge, and 10 is not adjacent to the stored 2 either.
    for (uint64_t i = 0; i < PERSISTENCE_DURSUB_MAX_INTERVALS; ++i) separate.push_back({10 + 3 * i, 10 + 3 * i});
    Sample tooManyRanges("s");
    tooManyRanges.writer(kWords, separate);
    Sample inverted("s");
    // The first number is greater than the last, so this range is refused for its form and not for
    // its size.
    inverted.writer(kWords, {{9, 8}});
    for (const Sample *s : {&tooManyWriters, &tooManyRanges, &inverted}) {
        log_.clear();
        // The quorum of 5 comes along with each bad writer list. It must not be taken either: a
        // refusal is all or nothing, which the check for quorum 2 below confirms.
        EXPECT_EQ(assertSample("s", "T", 5, s), -1);
        EXPECT_TRUE(log_.contains("the stored state is unchanged"));
        EXPECT_EQ(ranges("s"), (Ranges{{1, 2}}));
        EXPECT_EQ(PERSISTENCEServiceDurSub_getQuorum(PERSISTENCEServiceDurSubManager_lookup(&m_, "s")), 2);
    }
    // Up to the limits it is taken.
    separate.pop_back();
    Sample atLimit("s");
    atLimit.writer(kWords, separate);
    EXPECT_EQ(assertSample("s", nullptr, -1, &atLimit), 1);
}

std::chrono::steady_clock::time_point g_firstRefresh;
std::atomic<int> g_refreshes{0};
DDS_Boolean recordRefresh(PERSISTENCEServiceDurSubManager *, PERSISTENCEServiceDurSub *, void *)
{
    // The counter rises before the time is stored, so a reader that sees a count of 1 may still
    // find g_firstRefresh unset. The test therefore waits for a count of 2 before reading it.
    if (g_refreshes++ == 0) g_firstRefresh = std::chrono::steady_clock::now();
    return DDS_BOOLEAN_TRUE;
}

TEST_F(DurSubManager, TheFirstRefreshComesOnePeriodAfterEnableAndDisableEndsThem)
{
    // The counter is global and outlives a test, so it has to start from zero here for the first
    // call to record its time.
    g_refreshes = 0;
    // Taken before start(), so setup time can only lengthen the measured interval. The lower bound
    // of 1400 ms leaves 100 ms of slack under the 1500 ms period.
    const auto enabled = std::chrono::steady_clock::now();
    ASSERT_TRUE(start(true, 1500, recordRefresh));
    ASSERT_NE(m_.reader, nullptr);
    ASSERT_EQ(assertSample("s", "T", 1), 1);
    ASSERT_TRUE(PERSISTENCEServiceDurSubManager_activateDurableSubscription(&m_, "s"));
    ASSERT_TRUE(testsupport::wait_until([] { return g_refreshes.load() >= 2; }));
    EXPECT_GE(g_firstRefresh - enabled, std::chrono::milliseconds(1400));
    PERSISTENCEServiceDurSubManager_disable(&m_);
    EXPECT_EQ(m_.disableAcknowledged, 1);
    // Read only after disable has returned with the acknowledgement, so no refresh should still be
    // under way and the count can be compared as final.
    const int after = g_refreshes.load();
    // Disable twice returns at once; nothing refreshes any more.
    PERSISTENCEServiceDurSubManager_disable(&m_);
    EXPECT_EQ(g_refreshes.load(), after);
}

TEST_F(DurSubManager, AnUnlimitedPeriodMergesButNeverPublishes)
{
    // An unlimited period still creates the reader and accepts assertions, but no refresh event is
    // scheduled. The manager therefore counts as disabled from the start, and the destructor's
    // disable has nothing to wait for.
    ASSERT_TRUE(start(true, DDS_LENGTH_UNLIMITED, recordRefresh));
    EXPECT_TRUE(log_.contains("never published"));
    EXPECT_EQ(m_.disabled, 1);  // no event was posted
    EXPECT_NE(m_.reader, nullptr);
    EXPECT_EQ(assertSample("s", "T", 1), 1);
}

TEST_F(DurSubManager, DisableIsBoundedWhenTheEventThreadIsGone)
{
    // The period of 60 seconds is far longer than the test should take, so no refresh is due while
    // it runs.
    ASSERT_TRUE(start(true, 60000));
    // The event thread ends first: nobody acknowledges the DISABLE event.
    ASSERT_TRUE(PERSISTENCEServiceEventThread_finalize(events_));
    const auto before = std::chrono::steady_clock::now();
    PERSISTENCEServiceDurSubManager_disable(&m_);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));
    // Either message will do: posting the event to the ended thread may fail outright, or it may
    // be posted and the wait for its acknowledgement then run out.
    EXPECT_TRUE(log_.contains("did not acknowledge DISABLE") || log_.contains("post flush event"));
}

// ---- the virtual-subscription writer's QoS ----

TEST(DurSubWriterQos, HistoryFollowsTheStorageAndTheNamedPlugin)
{
    LoadedConfig cfg(persistence_test::service_document("<participant name=\"p\"/>"));
    ASSERT_NE(cfg.participant(), nullptr);
    const std::string fullName = DDS_XMLObject_get_fully_qualified_name(&cfg.participant()->base);
    DDS_Octet guid[16];
    // The GUID is the MD5 digest of the configured participant's full name with this suffix, so it
    // depends on the configuration and not on the running participant. The same configuration
    // gives the same GUID, and with it the same database file name.
    const std::string identity = fullName + "DurSubWriter";
    QELOsapiUtility_md5(identity.data(), identity.size(), guid);
    char b32[64] = {0};
    ASSERT_TRUE(MIGRtpsGuid_toBase32(guid, b32, sizeof(b32)));
    // The expected file name uses no more than the first 28 characters of the base-32 text.
    b32[28] = '\0';

    PERSISTENCECfgFileDatabaseCx storage;
    // Both structures are zeroed and then filled with literals; nothing here finalizes them, so
    // the literals are never freed.
    std::memset(&storage, 0, sizeof(storage));
    storage.connection_string = const_cast<char *>("DRIVER=x");
    storage.file_prefix = const_cast<char *>("pre_");
    storage.password = const_cast<char *>("secret");
    storage.restore = DDS_BOOLEAN_TRUE;
    PERSISTENCEDatabaseManager manager;
    std::memset(&manager, 0, sizeof(manager));
    manager.storage = &storage;
    std::snprintf(manager.driverText, sizeof(manager.driverText), "0x1234");

    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), testsupport::next_domain_id(), nullptr, nullptr, 0);
    ASSERT_NE(participant, nullptr);
    const struct {
        const char *what;
        const char *directory;  // null: no storage at all
        const char *writerPlugin;
        DDS_DurabilityQosPolicyKind kind;
        // Holds only the beginning of the expected text; the base-32 GUID and ".db" are appended
        // when comparing. The directory "/data" gives "DRIVER=x;Database=/data/pre_WH" and so on,
        // while an empty one adds no slash, leaving the path relative.
        const char *dsn;  // null: no ODBC properties of the service
    } cases[] = {
        {"empty directory", "", nullptr, DDS_PERSISTENT_DURABILITY_QOS, "DRIVER=x;Database=pre_WH"},
        {"directory", "/data", nullptr, DDS_PERSISTENT_DURABILITY_QOS, "DRIVER=x;Database=/data/pre_WH"},
        {"memory plug-in", "/data", "dds.data_writer.history.memory_plugin.builtin", DDS_TRANSIENT_DURABILITY_QOS,
         nullptr},
        {"the user's ODBC plug-in", "/data", "dds.data_writer.history.odbc_plugin.builtin",
         DDS_PERSISTENT_DURABILITY_QOS, nullptr},
        {"no storage", nullptr, nullptr, DDS_TRANSIENT_DURABILITY_QOS, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        storage.directory = const_cast<char *>(c.directory);
        DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
        DDS_DataWriterQos_initialize(&qos);
        // Stands for a plug-in chosen in the user's configuration, so it must be in the QoS before
        // the call. The memory plug-in makes the writer transient; a user's ODBC plug-in keeps it
        // persistent, but the service then adds no connection properties of its own.
        if (c.writerPlugin != nullptr) {
            DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.data_writer.history.plugin_name",
                                                     c.writerPlugin, DDS_BOOLEAN_FALSE);
        }
        PERSISTENCEServiceParticipant_configureDurableSubscriptionWriterQos(cfg.participant(), participant,
                                                                           c.directory != nullptr ? &manager : nullptr,
                                                                           &qos);
        EXPECT_EQ(qos.durability.kind, c.kind);
        // This, the reliability and the virtual GUID are the same in every case, with or without
        // storage. One sample per instance is enough because the name is the key and each instance
        // stands for one subscription.
        EXPECT_EQ(qos.resource_limits.max_samples_per_instance, 1);
        EXPECT_EQ(qos.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
        EXPECT_EQ(std::memcmp(qos.protocol.virtual_guid.value, guid, 16), 0);
        const DDS_Property_t *dsn =
            DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, "dds.data_writer.history.odbc_plugin.builtin.dsn");
        if (c.dsn == nullptr) {
            EXPECT_EQ(dsn, nullptr);
        } else {
            ASSERT_NE(dsn, nullptr);
            EXPECT_EQ(std::string(dsn->value), std::string(c.dsn) + b32 + ".db");
            const DDS_Property_t *password = DDS_PropertyQosPolicyHelper_lookup_property(
                &qos.property, "dds.data_writer.history.odbc_plugin.builtin.password");
            ASSERT_NE(password, nullptr);
            // A property that propagates is sent to other participants during discovery, so the
            // database password has to be marked as local.
            EXPECT_FALSE(password->propagate);
            const DDS_Property_t *restore = DDS_PropertyQosPolicyHelper_lookup_property(
                &qos.property, "dds.data_writer.history.odbc_plugin.builtin.restore");
            ASSERT_NE(restore, nullptr);
            EXPECT_STREQ(restore->value, "1");
        }
        // Each pass builds its own QoS, so properties added for one case can't carry over into the
        // next.
        DDS_DataWriterQos_finalize(&qos);
    }
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant);
}

}  // namespace
