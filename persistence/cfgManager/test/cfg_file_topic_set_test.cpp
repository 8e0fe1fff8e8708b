// The persistence_group class: defaults, limits, QoS getters and synchronisation partitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cfg_test_support.h"

namespace {

using persistence_test::LoadedConfig;
using persistence_test::service_document;

// The attributes are pasted directly after the name, so a non-empty string must begin with a
// space, as in the filter cases below.
std::string group_document(const std::string &attributes, const std::string &body)
{
    return service_document("<participant name=\"p\"><persistence_group name=\"g\"" + attributes + ">" + body +
                            "</persistence_group></participant>");
}

// An empty group element has to yield every value below. A value of -1 has two uses here: for
// writer_in_memory_state it means not set, as true is stored as 1, and for
// persistent_sample_buffer_max_size it is what LENGTH_UNLIMITED is stored as.
TEST(GroupConfig, Defaults)
{
    LoadedConfig c(group_document("", ""));
    PERSISTENCECfgFileTopicSet *g = c.group();
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->filter, "*");
    EXPECT_EQ(g->deny_filter, nullptr);
    EXPECT_TRUE(g->propagate_dispose);
    EXPECT_FALSE(g->propagate_unregister);
    EXPECT_TRUE(g->use_wait_set);
    EXPECT_TRUE(g->allow_durable_subscriptions);
    EXPECT_EQ(g->reader_checkpoint_frequency, 1);
    EXPECT_EQ(g->writer_in_memory_state, -1);
    EXPECT_EQ(g->writer_checkpoint_volume, 1);
    EXPECT_EQ(g->pool_sample_buffer_max_size, 4096);
    EXPECT_EQ(g->persistent_sample_buffer_max_size, -1);
    EXPECT_FALSE(g->sample_logging.enable);
    EXPECT_EQ(g->sample_logging.log_file_size, 60);
    EXPECT_EQ(g->sample_logging.log_read_batch, 100);
    EXPECT_EQ(g->sample_logging.log_flush_period, 10000);
    EXPECT_EQ(g->sample_logging.log_bookmark_period, 1000);
    EXPECT_EQ(g->late_joiner_read_batch, 20000);
    // The group points back to its manager. By-name lookup must return the same object as the
    // lookup by tag, and null for a name that is not there.
    EXPECT_EQ(g->manager, c.manager());
    EXPECT_EQ(PERSISTENCECfgFileParticipant_getTopicSetByName(c.participant(), "g"), g);
    EXPECT_EQ(PERSISTENCECfgFileParticipant_getTopicSetByName(c.participant(), "h"), nullptr);
}

// The filter is given both as an attribute and as an element, and the element wins: B is kept, not
// A*. The content filter's escaped character is decoded by the parser before it is stored.
TEST(GroupConfig, Settings)
{
    LoadedConfig c(group_document(
        " filter=\"A*\"",
        "<filter>B</filter><deny_filter>X*</deny_filter><content_filter>x &gt; 1</content_filter>"
        "<propagate_dispose>false</propagate_dispose><single_publisher>true</single_publisher>"
        "<datareader_checkpoint_frequency>1000000</datareader_checkpoint_frequency>"
        "<datawriter_in_memory_state>true</datawriter_in_memory_state>"
        "<sample_logging><enable>true</enable><log_read_batch>5</log_read_batch></sample_logging>"
        "<memory_management><pool_sample_buffer_max_size>0</pool_sample_buffer_max_size>"
        "<persistent_sample_buffer_max_size>LENGTH_UNLIMITED</persistent_sample_buffer_max_size>"
        "</memory_management><late_joiner_read_batch>7</late_joiner_read_batch>"));
    PERSISTENCECfgFileTopicSet *g = c.group();
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->filter, "B");
    EXPECT_STREQ(g->deny_filter, "X*");
    EXPECT_STREQ(g->content_filter, "x > 1");
    EXPECT_FALSE(g->propagate_dispose);
    EXPECT_TRUE(g->single_publisher);
    EXPECT_EQ(g->reader_checkpoint_frequency, 1000000);
    EXPECT_EQ(g->writer_in_memory_state, 1);
    EXPECT_TRUE(g->sample_logging.enable);
    EXPECT_EQ(g->sample_logging.log_read_batch, 5);
    // Zero is a valid size for the pool buffer, while the persistent buffer refuses it; see
    // RefusedValuesRejectTheFile.
    EXPECT_EQ(g->pool_sample_buffer_max_size, 0);
    EXPECT_EQ(g->persistent_sample_buffer_max_size, -1);
    EXPECT_EQ(g->late_joiner_read_batch, 7);
}

// With no filter element the attribute takes effect in place of the default.
TEST(GroupConfig, FilterAttributeWithoutElement)
{
    LoadedConfig c(group_document(" filter=\"A*\"", ""));
    ASSERT_NE(c.group(), nullptr);
    EXPECT_STREQ(c.group()->filter, "A*");
}

// The copy function is a global pointer, replaced here by one that returns null to imitate a
// failed allocation. The failure must reach the caller as a null manager, with the filter and its
// size in the log.
TEST(GroupConfig, AFilterThatCannotBeCopiedIsNamedInTheFailureAndRejectsTheFile)
{
    // Puts the real copy function back when the test ends, however it ends; a pointer left
    // replaced would make later group loads in this process fail.
    struct Restore {
        ~Restore() { PERSISTENCECfgFileTopicSet_g_copyFilter = DDS_String_dup; }
    } restore;
    PERSISTENCECfgFileTopicSet_g_copyFilter = [](const char *) -> char * { return nullptr; };
    const struct {
        const char *attributes;
        // The size counts the terminator: Sensor* is 7 characters and 8 bytes, * is 1 character
        // and 2 bytes. The second case has no filter at all, so the default goes through the same
        // copy function.
        const char *message;
    } cases[] = {{" filter=\"Sensor*\"", "Filter: Sensor* (8 bytes)"}, {"", "Filter: * (2 bytes)"}};
    for (const auto &c : cases) {
        LoadedConfig config(group_document(c.attributes, ""));
        EXPECT_EQ(config.manager(), nullptr) << c.message;
        EXPECT_TRUE(config.logged(c.message)) << c.message;
    }
}

// One bad setting in a group refuses the whole configuration, not just the group. The limits
// differ by setting: -2 is below the pool buffer's lowest value, while for the persistent buffer 0
// is already too low.
TEST(GroupConfig, RefusedValuesRejectTheFile)
{
    struct Case {
        const char *body;
        const char *message;
    } cases[] = {
        {"<share_database_connection>true</share_database_connection>",
         "<share_database_connection> is not supported anymore."},
        {"<memory_management><persistent_sample_buffer_max_size>0</persistent_sample_buffer_max_size>"
         "</memory_management>",
         "persistent_sample_buffer_max_size must be greater than 0 or LENGTH_UNLIMITED"},
        {"<memory_management><pool_sample_buffer_max_size>-2</pool_sample_buffer_max_size></memory_management>",
         "pool_sample_buffer_max_size must be greater or equal to 0 or LENGTH_UNLIMITED"},
        {"<reader_checkpoint_frequency>0</reader_checkpoint_frequency>", "0"},
        {"<writer_checkpoint_volume>many</writer_checkpoint_volume>", "many"},
        {"<not_a_setting/>", "not_a_setting"},
    };
    for (const Case &t : cases) {
        LoadedConfig c(group_document("", t.body));
        EXPECT_EQ(c.manager(), nullptr) << t.body;
        EXPECT_TRUE(c.logged(t.message)) << t.body;
    }
}

// Unlike the settings above, these two periods are only reported when out of range: the load
// succeeds and the group keeps 0 and -5 as written. Code that uses the periods has to cope with
// such values.
TEST(GroupConfig, OutOfRangeLogPeriodsAreReportedAndKept)
{
    LoadedConfig c(group_document("", "<sample_logging><log_flush_period>0</log_flush_period>"
                                      "<log_bookmark_period>-5</log_bookmark_period></sample_logging>"));
    ASSERT_NE(c.group(), nullptr);
    EXPECT_EQ(c.group()->sample_logging.log_flush_period, 0);
    EXPECT_EQ(c.group()->sample_logging.log_bookmark_period, -5);
    EXPECT_TRUE(c.logged("log_flush_period must be greater than 0"));
    EXPECT_TRUE(c.logged("log_bookmark_period must be greater or equal to 0"));
}

// Without the variable, a request for false is logged and the wait set stays on; the load still
// succeeds. With the variable set, the same document gives false. Each configuration lives in its
// own block, so it is gone before the environment changes.
TEST(GroupConfig, WaitSetCanBeTurnedOffOnlyWithTheListenerVariable)
{
    unsetenv("QEL_PERSISTENCE_ALLOW_LISTENER");
    {
        LoadedConfig c(group_document("", "<use_wait_set>false</use_wait_set>"));
        ASSERT_NE(c.group(), nullptr);
        EXPECT_TRUE(c.group()->use_wait_set);
        EXPECT_TRUE(c.logged("Setting <use_wait_set> to false is not supported anymore."));
    }
    setenv("QEL_PERSISTENCE_ALLOW_LISTENER", "", 1);
    {
        LoadedConfig c(group_document("", "<use_wait_set>false</use_wait_set>"));
        ASSERT_NE(c.group(), nullptr);
        EXPECT_FALSE(c.group()->use_wait_set);
    }
    unsetenv("QEL_PERSISTENCE_ALLOW_LISTENER");
}

// ---- QoS getters ----

struct PublisherQos {
    // Pairs initialize with finalize, so the names held by the policy are released also when a
    // failed ASSERT leaves the test early.
    DDS_PublisherQos q = DDS_PublisherQos_INITIALIZER;
    PublisherQos() { DDS_PublisherQos_initialize(&q); }
    ~PublisherQos() { DDS_PublisherQos_finalize(&q); }
};

// Walks through the getter's three sources. The group plain has no QoS element and gets the
// built-in default, set gets its element, and a cached value marked valid takes precedence over
// the element.
TEST(GroupQos, BuiltInDefaultElseElementAndTheCacheWins)
{
    LoadedConfig c(service_document(
        "<participant name=\"p\"><persistence_group name=\"plain\"/><persistence_group name=\"set\">"
        "<publisher_qos><partition><name><element>A</element></name></partition></publisher_qos>"
        "<subscriber_qos><partition><name><element>S</element></name></partition></subscriber_qos>"
        "</persistence_group></participant>"));
    ASSERT_NE(c.participant(), nullptr);
    PERSISTENCECfgFileTopicSet *plain = PERSISTENCECfgFileParticipant_getTopicSetByName(c.participant(), "plain");
    PERSISTENCECfgFileTopicSet *set = PERSISTENCECfgFileParticipant_getTopicSetByName(c.participant(), "set");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(set, nullptr);

    PublisherQos defaults, out;
    // Puts a partition into the output first, so that equality with the defaults proves the getter
    // overwrites old contents and does not merge into them.
    ASSERT_EQ(DDS_PartitionQosPolicy_set_names(&out.q.partition, std::vector<const char *>{"stale"}.data(), 1),
              DDS_RETCODE_OK);
    ASSERT_TRUE(PERSISTENCECfgFileTopicSet_getPublisherQos(plain, &out.q));
    EXPECT_TRUE(DDS_PublisherQos_equals(&out.q, &defaults.q));

    ASSERT_TRUE(PERSISTENCECfgFileTopicSet_getPublisherQos(set, &out.q));
    ASSERT_EQ(out.q.partition.name._length, 1u);
    EXPECT_STREQ(out.q.partition.name._contiguous_buffer[0], "A");
    // The subscriber getter has to read its own element: the partition is S here and A in the
    // publisher's element of the same group.
    DDS_SubscriberQos sub = DDS_SubscriberQos_INITIALIZER;
    DDS_SubscriberQos_initialize(&sub);
    ASSERT_TRUE(PERSISTENCECfgFileTopicSet_getSubscriberQos(set, &sub));
    ASSERT_EQ(sub.partition.name._length, 1u);
    EXPECT_STREQ(sub.partition.name._contiguous_buffer[0], "S");
    DDS_SubscriberQos_finalize(&sub);

    const char *cached[] = {"C"};
    ASSERT_EQ(DDS_PartitionQosPolicy_set_names(&set->cached_publisher_qos.partition, cached, 1), DDS_RETCODE_OK);
    // The flag marks the hand-filled cache as valid. The element still says A, so C can come only
    // from the cache.
    set->cached_publisher_qos_valid = 1;
    ASSERT_TRUE(PERSISTENCECfgFileTopicSet_getPublisherQos(set, &out.q));
    EXPECT_STREQ(out.q.partition.name._contiguous_buffer[0], "C");
}

// ---- synchronisation partitions ----

struct Partition {
    DDS_PartitionQosPolicy p = DDS_PartitionQosPolicy_INITIALIZER;
    // Without names the policy is set to an empty list, which is itself an input in the cases
    // below.
    explicit Partition(const std::vector<std::string> &names = {})
    {
        DDS_PartitionQosPolicy_initialize(&p);
        std::vector<const char *> n;
        for (const std::string &s : names) n.push_back(s.c_str());
        DDS_PartitionQosPolicy_set_names(&p, n.data(), (DDS_Long)n.size());
    }
    ~Partition() { DDS_PartitionQosPolicy_finalize(&p); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (DDS_UnsignedLong i = 0; i < p.name._length; ++i) out.emplace_back(p.name._contiguous_buffer[i]);
        return out;
    }
};

// Each plain name gets a derived name, QELPSSync followed by the name; names with wildcard
// characters get none. Mode 1 keeps the input names and appends the derived ones, mode 0 leaves
// only the derived ones. An empty input list still yields the bare prefix.
TEST(SyncPartitions, DerivedNames)
{
    using Names = std::vector<std::string>;
    // The two cases with B* and mode 0 differ only in the output: nothing can be derived, so an
    // update in place leaves B* as it is, while a separate output ends up empty.
    struct Case {
        Names input;
        DDS_Long mode;
        bool inPlace;
        Names expected;
    } cases[] = {
        {{"A", "B*"}, 1, false, {"A", "B*", "QELPSSyncA"}},
        {{"A", "B*"}, 1, true, {"A", "B*", "QELPSSyncA"}},
        {{"A", "B*"}, 0, true, {"QELPSSyncA"}},
        {{"A", "B*"}, 0, false, {"QELPSSyncA"}},
        {{"B*"}, 0, true, {"B*"}},
        {{"B*"}, 0, false, {}},
        {{"x?", "[ab]"}, 1, false, {"x?", "[ab]"}},
        {{}, 1, false, {"", "QELPSSync"}},
        {{}, 0, true, {"QELPSSync"}},
    };
    for (const Case &t : cases) {
        Partition in(t.input);
        // The old name has to vanish from the output; no expected list contains it.
        Partition separate({"old"});
        // In place means that input and output are the same object, so the function must not lose
        // input names while it writes the result.
        DDS_PartitionQosPolicy *out = t.inPlace ? &in.p : &separate.p;
        ASSERT_TRUE(PERSISTENCECfgFileTopicSet_updatePartitionsForSync(out, &in.p, t.mode));
        EXPECT_EQ(t.inPlace ? in.names() : separate.names(), t.expected) << "mode " << t.mode;
    }
}

// The prefix QELPSSync has 9 characters: 246 + 9 = 255 is accepted and 247 + 9 = 256 is refused. A
// name that is too long makes the call fail; it is not cut.
TEST(SyncPartitions, ANameTooLongToPrefixFails)
{
    Partition fits({std::string(246, 'n')});
    EXPECT_TRUE(PERSISTENCECfgFileTopicSet_updatePartitionsForSync(&fits.p, &fits.p, 0));
    Partition tooLong({std::string(247, 'n')});
    EXPECT_FALSE(PERSISTENCECfgFileTopicSet_updatePartitionsForSync(&tooLong.p, &tooLong.p, 1));
}

// Automatic enabling of created entities is switched off in both calls, whatever the flag says.
// The flag only decides about the partitions: false copies A alone, true adds QELPSSyncA after it.
TEST(SyncPartitions, PublisherAdaptation)
{
    PublisherQos in, out;
    const char *names[] = {"A"};
    ASSERT_EQ(DDS_PartitionQosPolicy_set_names(&in.q.partition, names, 1), DDS_RETCODE_OK);
    ASSERT_TRUE(PERSISTENCECfgFileTopicSet_adaptPublisherQos(&out.q, &in.q, DDS_BOOLEAN_FALSE));
    EXPECT_FALSE(out.q.entity_factory.autoenable_created_entities);
    EXPECT_EQ(out.q.partition.name._length, 1u);
    // Source and destination are the same object here, so the adaptation must also work in place.
    ASSERT_TRUE(PERSISTENCECfgFileTopicSet_adaptPublisherQos(&in.q, &in.q, DDS_BOOLEAN_TRUE));
    ASSERT_EQ(in.q.partition.name._length, 2u);
    EXPECT_STREQ(in.q.partition.name._contiguous_buffer[1], "QELPSSyncA");
    EXPECT_FALSE(in.q.entity_factory.autoenable_created_entities);
}

}  // namespace
