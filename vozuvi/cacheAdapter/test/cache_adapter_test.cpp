// The cache adapter through its plug-in tables: stores per connection and stream, history depth,
// late readers, shared stores, disposes, the store's lifetime and the depth property's errors.
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basrel/records.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"
#include "dds_streams_internal.h"
#include "vozuvi/cacheAdapter/cache_adapter.h"

namespace {

// struct Item { @key long id; long value; }, or a second, different definition of the same name.
struct ItemType {
    // Owned here: the constructor makes it and the destructor deletes it. An ItemType must
    // therefore not be copied, because both copies would delete the same pointer, and it has to
    // outlive the samples built from tc.
    DDS_TypeCode *tc = nullptr;
    // With the default argument the struct has two members. With true a third, non-key long is
    // appended under the same type name, which gives two structures that clash by name.
    explicit ItemType(bool withExtraMember = false)
    {
        DDS_ExceptionCode_t ex;
        tc = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "CacheTest::Item",
                                                  DDS_FINAL_EXTENSIBILITY, &ex);
        // The key member decides the instance: samples with different ids have separate histories,
        // while samples with the same id belong to one instance.
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        if (withExtraMember) {
            DDS_TypeCode_add_member(tc, "extra", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                    DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        }
    }
    ~ItemType() { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }
};

// One sample copied out of a loan, so that a test can check it after the loan has gone back. When
// valid is false, id and value stay 0 and say nothing about the instance.
struct Got {
    int id = 0;
    int value = 0;
    bool valid = false;
    DDS_InstanceStateKind state = DDS_ALIVE_INSTANCE_STATE;
};

// Drives the adapter through its function tables the way a host would. The helpers record each
// connection, writer and reader they create, and TearDown deletes what is still recorded, so a
// test that creates one directly must delete it or record it itself.
class CacheAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = static_cast<QEL_RoutingServiceAdapterPluginExt *>(VOZUVICacheAdapter_create(nullptr, &env_));
        ASSERT_NE(plugin_, nullptr) << env_.error_message;
        // The default stream. writer() and reader() both fall back on info_, so on one connection
        // they meet in the same store without further arguments.
        QEL_RoutingServiceStreamInfo_initialize(&info_, DDS_BOOLEAN_FALSE, "Square", "CacheTest::Item", 0, type_.tc);
    }
    // Children go before their parents: readers and writers first, then connections, then the
    // plugin whose table deletes the connections. type_ is a member and is destroyed after this,
    // so its type code still exists during these calls.
    void TearDown() override
    {
        for (auto &r : readers_) r.second->delete_stream_reader(r.second->user_object, r.first, &env_);
        for (auto &w : writers_) w.second->delete_stream_writer(w.second->user_object, w.first, &env_);
        for (auto *c : connections_) plugin_->delete_connection(plugin_->user_object, c, &env_);
        QEL_RoutingServiceStreamInfo_finalize(&info_);
        plugin_->delete_plugin(plugin_, &env_);
    }

    // Properties are added in the order given and the same name may appear twice, which is why
    // this takes a vector of pairs and not a map. Returns null when the adapter refuses, and in
    // that case records nothing for TearDown.
    QEL_RoutingServiceConnectionExt *connect(std::vector<std::pair<const char *, const char *>> properties = {})
    {
        QEL_RoutingServiceProperties props;
        QEL_RoutingServiceProperties_initialize(&props);
        for (auto &p : properties) QEL_RoutingServiceProperties_add(&props, p.first, p.second);
        // Clears what an earlier call left, so a message found in env_ afterwards comes from this
        // attempt.
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        QEL_RoutingServiceConnectionExt *c =
            plugin_->create_connection(plugin_->user_object, "app", "group", nullptr, nullptr, nullptr, 0, &props, &env_);
        // The property set lives just for this call, so the connection must have read its settings
        // by the time create_connection returns.
        QEL_RoutingServiceProperties_finalize(&props);
        if (c != nullptr) connections_.push_back(c);
        return c;
    }

    // A null info selects the default stream. A refused writer comes back as null and is not
    // recorded, so tests can check for refusal directly.
    QEL_RoutingServiceStreamWriterExt *writer(QEL_RoutingServiceConnectionExt *c, const QEL_RoutingServiceStreamInfo *info = nullptr)
    {
        QEL_RoutingServiceStreamWriterExt *w =
            c->create_stream_writer(c->user_object, nullptr, info ? info : &info_, nullptr, nullptr, &env_);
        if (w != nullptr) writers_[w] = c;
        return w;
    }

    // The listener's data pointer is the counter to raise. It is atomic because a notification can
    // run on the thread that writes, not just on the one that made the reader.
    static void notified(QEL_RoutingServiceStreamReaderExt *, void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); }

    // Without a counter the reader gets no listener at all. With one, the counter is passed by
    // pointer and must still exist whenever this reader can be notified.
    QEL_RoutingServiceStreamReaderExt *reader(QEL_RoutingServiceConnectionExt *c, std::atomic<int> *notifications = nullptr)
    {
        // The listener struct is a local that ends with this function, so the adapter has to copy
        // its two fields during creation and must not keep its address.
        QEL_RoutingServiceStreamReaderListenerExt listener{notifications, notifications ? notified : nullptr};
        QEL_RoutingServiceStreamReaderExt *r =
            c->create_stream_reader(c->user_object, nullptr, &info_, nullptr, notifications ? &listener : nullptr, &env_);
        if (r != nullptr) readers_[r] = c;
        return r;
    }

    // For ending a writer before TearDown. The writer must come from writer(), because looking up
    // an unrecorded pointer would insert a null connection and then use it. Erasing the entry
    // keeps TearDown from deleting the writer a second time.
    void deleteWriter(QEL_RoutingServiceStreamWriterExt *w)
    {
        writers_[w]->delete_stream_writer(writers_[w]->user_object, w, &env_);
        writers_.erase(w);
    }
    void deleteReader(QEL_RoutingServiceStreamReaderExt *r)
    {
        readers_[r]->delete_stream_reader(readers_[r]->user_object, r, &env_);
        readers_.erase(r);
    }

    // The caller owns the result and frees it with DDS_DynamicData_delete. It is built from type_,
    // so it has no "extra" member whatever stream it is written to.
    DDS_DynamicData *item(int id, int value)
    {
        DDS_DynamicData *d = DDS_DynamicData_new(type_.tc, nullptr);
        DDS_DynamicData_set_long(d, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, id);
        DDS_DynamicData_set_long(d, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, value);
        return d;
    }

    // Writes one sample and returns the count the adapter reports. Without an info the whole info
    // array is passed as null, not an array holding a null entry.
    int write(QEL_RoutingServiceStreamWriterExt *w, int id, int value, const DDS_SampleInfo *info = nullptr)
    {
        DDS_DynamicData *d = item(id, value);
        QEL_RoutingServiceSample samples[1] = {d};
        QEL_RoutingServiceSampleInfo infos[1] = {const_cast<DDS_SampleInfo *>(info)};
        const int n = w->write(w->user_object, samples, info ? infos : nullptr, 1, &env_);
        // The sample is gone as soon as the call returns, so whatever a reader takes later has to
        // come from the store's own copy.
        DDS_DynamicData_delete(d);
        return n;
    }

    // Takes one batch, or reads it when read is true, and copies it into Got values. One call need
    // not empty the store, since a batch has a limit.
    std::vector<Got> take(QEL_RoutingServiceStreamReaderExt *r, bool read = false)
    {
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        int count = 0;
        // A separate environment, so that the check below sees this call's error and not one left
        // in env_ by a refusal that a test provoked.
        QEL_RoutingServiceEnvironment env{};
        (read ? r->read : r->take)(r->user_object, &samples, &infos, &count, &env);
        EXPECT_EQ(env.error_kind, 0) << env.error_message;
        std::vector<Got> out;
        for (int i = 0; i < count; i++) {
            const auto *info = static_cast<const DDS_SampleInfo *>(infos[i]);
            Got g;
            g.valid = info->valid_data != 0;
            g.state = info->instance_state;
            // The data fields are looked at just for valid samples; for a disposal or
            // unregistration the state in the info is what counts.
            if (g.valid) {
                DDS_Long v = 0;
                DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &v, "id",
                                         DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
                g.id = v;
                DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &v, "value",
                                         DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
                g.value = v;
            }
            out.push_back(g);
        }
        // Must follow the loop: samples and infos point to loaned memory, and nothing may refer to
        // it once the loan is returned.
        r->return_loan(r->user_object, samples, infos, count, &env);
        return out;
    }

    ItemType type_;
    QEL_RoutingServiceEnvironment env_{};
    QEL_RoutingServiceAdapterPluginExt *plugin_ = nullptr;
    QEL_RoutingServiceStreamInfo info_{};
    std::vector<QEL_RoutingServiceConnectionExt *> connections_;
    // Maps each writer to the connection that made it, because deletion goes through that
    // connection's table. readers_ does the same for readers.
    std::map<QEL_RoutingServiceStreamWriterExt *, QEL_RoutingServiceConnectionExt *> writers_;
    std::map<QEL_RoutingServiceStreamReaderExt *, QEL_RoutingServiceConnectionExt *> readers_;
};

TEST_F(CacheAdapterTest, TablesCarryTheAdapterHeaderAndOnlyTheFourStreamSlots)
{
    EXPECT_EQ(plugin_->init_number, 8283884);
    EXPECT_EQ(plugin_->built_with_version.major, 7);
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    // Slots the adapter does not provide have to be null, so that a host can tell they are absent.
    EXPECT_EQ(c->create_session, nullptr);
    EXPECT_EQ(c->get_input_stream_discovery_reader, nullptr);
    EXPECT_EQ(c->update, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = writer(c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write_with_params, nullptr);
}

TEST_F(CacheAdapterTest, AStreamOfOneConnectionIsNotVisibleOnAnother)
{
    // Both connections use the same stream info, so the connection is the one thing that differs
    // between the two readers.
    QEL_RoutingServiceConnectionExt *first = connect(), *second = connect();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = writer(first);
    ASSERT_NE(w, nullptr);
    QEL_RoutingServiceStreamReaderExt *other = reader(second), *same = reader(first);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(write(w, 1, 10), 1);
    // Taken before the same-connection reader on purpose. If the two shared a store, this take
    // would return the sample and also remove it, and both checks would fail.
    EXPECT_TRUE(take(other).empty());
    std::vector<Got> got = take(same);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, 10);
}

// A reader created after ten writes to each of two instances reads what the depth keeps.
TEST_F(CacheAdapterTest, LateReaderReadsWhatTheHistoryDepthKeepsAndIsNotifiedAtOnce)
{
    struct Case {
        const char *depth; // null: no property
        std::vector<int> expected; // values of instance 1
    };
    // The depth counts per instance: after values 0 to 9, depth 5 keeps 5 to 9 for instance 1 and
    // 105 to 109 for instance 2. Leaving the property out gives the same result as -1, which keeps
    // everything.
    const Case cases[] = {
        {"5", {5, 6, 7, 8, 9}},
        {nullptr, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"-1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"1", {9}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.depth ? k.depth : "(absent)");
        // A new connection for each case gives an empty store, so samples from the previous depth
        // cannot leak in.
        QEL_RoutingServiceConnectionExt *c =
            k.depth ? connect({{"cache_history_depth", k.depth}}) : connect();
        ASSERT_NE(c, nullptr) << env_.error_message;
        QEL_RoutingServiceStreamWriterExt *w = writer(c);
        ASSERT_NE(w, nullptr);
        // Interleaving the two instances shows up a depth applied to the store as a whole. The
        // last five writes are 107, 8, 108, 9 and 109, which would leave instance 1 with just 8
        // and 9 instead of five values.
        for (int v = 0; v < 10; v++) {
            ASSERT_EQ(write(w, 1, v), 1);
            ASSERT_EQ(write(w, 2, 100 + v), 1);
        }
        std::atomic<int> notifications{0};
        QEL_RoutingServiceStreamReaderExt *r = reader(c, &notifications);
        ASSERT_NE(r, nullptr);
        EXPECT_GE(notifications.load(), 1); // at creation: the store already holds samples
        std::vector<int> one, two;
        // Keeps the order in which the samples were taken, so the comparison below also checks
        // that an instance's samples come out in the order written.
        for (const Got &g : take(r)) (g.id == 1 ? one : two).push_back(g.value);
        EXPECT_EQ(one, k.expected);
        EXPECT_EQ(two.size(), k.expected.size());
        // The number of notifications at creation is only bounded from below, so the exact check
        // for one write is made relative to the count at this point.
        const int before = notifications.load();
        ASSERT_EQ(write(w, 1, 50), 1);
        EXPECT_EQ(notifications.load(), before + 1);
    }
}

TEST_F(CacheAdapterTest, UnusableHistoryDepthRefusesTheConnection)
{
    // Among these are text after the digits, a value too large for 32 bits, zero, and negatives
    // other than -1, which the previous test accepts as unlimited. None of them falls back to a
    // default depth.
    for (const char *depth : {"abc", "0", "-5", "-2", "5x", "", "99999999999"}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(connect({{"cache_history_depth", depth}}), nullptr);
        EXPECT_STREQ(env_.error_message, "cache history depth");
    }
    // Given twice: the last one counts, either way.
    EXPECT_EQ(connect({{"cache_history_depth", "3"}, {"cache_history_depth", "abc"}}), nullptr);
    QEL_RoutingServiceConnectionExt *c = connect({{"cache_history_depth", "abc"}, {"cache_history_depth", "2"}});
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = writer(c);
    ASSERT_NE(w, nullptr);
    // The later "2" is in force, so of the values 0 to 3 the store keeps two.
    for (int v = 0; v < 4; v++) ASSERT_EQ(write(w, 1, v), 1);
    QEL_RoutingServiceStreamReaderExt *r = reader(c);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(take(r).size(), 2u);
}

TEST_F(CacheAdapterTest, TwoReadersShareTheStoreAndBothAreNotified)
{
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    std::atomic<int> a{0}, b{0};
    QEL_RoutingServiceStreamReaderExt *ra = reader(c, &a), *rb = reader(c, &b);
    QEL_RoutingServiceStreamWriterExt *w = writer(c);
    ASSERT_TRUE(ra && rb && w);
    // Starts both counts from zero, so that notifications at creation cannot affect the exact
    // numbers below.
    a = 0;
    b = 0;
    ASSERT_EQ(write(w, 1, 1), 1);
    EXPECT_EQ(a.load(), 1);
    EXPECT_EQ(b.load(), 1);
    EXPECT_EQ(take(ra).size(), 1u);
    EXPECT_TRUE(take(rb).empty()); // taken by the other reader
    // A reader that left is no longer notified.
    deleteReader(rb);
    // The remaining reader goes from 1 to 2, while the count of the deleted one has to stay at 1.
    ASSERT_EQ(write(w, 1, 2), 1);
    EXPECT_EQ(a.load(), 2);
    EXPECT_EQ(b.load(), 1);
}

// A take hands out at most one batch; the reader is woken again so that the rest is not left
// waiting for the next write.
TEST_F(CacheAdapterTest, ATakeThatFillsItsBatchWakesTheReaderAgain)
{
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = writer(c);
    ASSERT_NE(w, nullptr);
    // One full batch plus a remainder of 100, so two takes empty the store.
    const int total = VOZUVI_DDS_UNLIMITED_READ_BATCH + 100;
    // Three instances under the default unlimited history, so no sample is pushed out before the
    // reader arrives.
    for (int v = 0; v < total; v++) ASSERT_EQ(write(w, v % 3, v), 1);
    std::atomic<int> notifications{0};
    QEL_RoutingServiceStreamReaderExt *r = reader(c, &notifications);
    ASSERT_NE(r, nullptr);
    notifications = 0;
    EXPECT_EQ(take(r).size(), (size_t)VOZUVI_DDS_UNLIMITED_READ_BATCH);
    // The full first take raises the count to 1. The second returns 100 samples, less than a
    // batch, and must leave it at 1; otherwise a reader would keep being woken with nothing left
    // to take.
    EXPECT_EQ(notifications.load(), 1);
    EXPECT_EQ(take(r).size(), 100u);
    EXPECT_EQ(notifications.load(), 1);
}

// Readers join and leave while a writer's samples notify the attached readers from another
// thread: a reader that left is never called, and nothing is lost for the one that stays.
TEST_F(CacheAdapterTest, ReadersJoinAndLeaveWhileTheStoreNotifies)
{
    // With depth 1 and ids from v % 7 the store holds at most seven data samples, however many of
    // the 2000 writes have run.
    QEL_RoutingServiceConnectionExt *c = connect({{"cache_history_depth", "1"}});
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = writer(c);
    std::atomic<int> staying{0};
    QEL_RoutingServiceStreamReaderExt *stay = reader(c, &staying);
    ASSERT_TRUE(w && stay);
    staying = 0;
    std::atomic<bool> done{false};
    std::thread writes([&] {
        for (int v = 0; v < 2000; v++) write(w, v % 7, v);
        // Set after the last write, so the loop below keeps adding and removing readers for as
        // long as samples are being written.
        done = true;
    });
    int cycles = 0;
    // At least 50 cycles run even when the writing thread finishes early.
    while (!done || cycles < 50) {
        auto *counter = new std::atomic<int>(0);
        QEL_RoutingServiceStreamReaderListenerExt listener{counter, notified};
        // The writing thread uses env_ through write(), so this thread needs an environment of its
        // own.
        QEL_RoutingServiceEnvironment env{};
        // Called directly and not through reader(): the reader is deleted in the same cycle and
        // never enters readers_.
        QEL_RoutingServiceStreamReaderExt *r = c->create_stream_reader(c->user_object, nullptr, &info_, nullptr, &listener, &env);
        ASSERT_NE(r, nullptr);
        c->delete_stream_reader(c->user_object, r, &env);
        delete counter; // a callback after the deletion would touch freed memory
        cycles++;
    }
    writes.join();
    // Joining readers find samples in the store and wake the attached ones too. With 50 cycles the
    // minimum is 2050; a lower count means that a notification was lost.
    EXPECT_GE(staying.load(), 2000 + cycles); // every write, and every reader that joined
}

TEST_F(CacheAdapterTest, InvalidSamplesBecomeDisposesOrUnregistersOrAreDropped)
{
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = writer(c);
    QEL_RoutingServiceStreamReaderExt *r = reader(c);
    ASSERT_TRUE(w && r);
    ASSERT_EQ(write(w, 1, 1), 1);
    ASSERT_EQ(write(w, 2, 2), 1);
    // Empties the store but leaves both instances known, so each case below sees just what its own
    // invalid sample produced.
    ASSERT_EQ(take(r).size(), 2u);
    struct Case {
        int id;
        DDS_InstanceStateKind state;
        size_t expectedSamples;
    };
    // Disposed and no-writers states each reach the reader as one sample without data. An invalid
    // sample whose state is alive reports no change and is dropped.
    const Case cases[] = {{1, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, 1},
                          {2, DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE, 1},
                          {1, DDS_ALIVE_INSTANCE_STATE, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.state);
        DDS_SampleInfo info;
        DDS_SampleInfo_initialize(&info);
        info.valid_data = DDS_BOOLEAN_FALSE;
        info.instance_state = k.state;
        // The item still carries the id, which tells the store which instance is meant; its value
        // of 0 is never seen by the reader.
        EXPECT_EQ(write(w, k.id, 0, &info), 0); // never counted as written
        std::vector<Got> got = take(r);
        ASSERT_EQ(got.size(), k.expectedSamples);
        if (!got.empty()) {
            EXPECT_FALSE(got[0].valid);
            EXPECT_EQ(got[0].state, k.state);
        }
    }
}

TEST_F(CacheAdapterTest, TheStoreLivesWhileAReaderOrWriterUsesIt)
{
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = writer(c);
    QEL_RoutingServiceStreamReaderExt *r = reader(c);
    ASSERT_TRUE(w && r);
    for (int v = 0; v < 3; v++) ASSERT_EQ(write(w, 1, v), 1);
    deleteWriter(w);
    // The reader keeps the store: a second reader still finds the samples.
    QEL_RoutingServiceStreamReaderExt *second = reader(c);
    ASSERT_NE(second, nullptr);
    // Read, not taken, so the three samples stay in the store. The empty result at the end is then
    // due to the store's end and not to this call.
    EXPECT_EQ(take(second, true).size(), 3u);
    deleteReader(second);
    // The writer and the second reader are already gone, so this deletion removes the last user.
    deleteReader(r);
    // The last user gone, the store and its samples are gone.
    QEL_RoutingServiceStreamReaderExt *fresh = reader(c);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(take(fresh).empty());
}

// A DDS input in pass-through mode hands out serialized samples: the store decodes them.
TEST_F(CacheAdapterTest, SerializedSamplesOfPassThroughInputsAreStoredDecoded)
{
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = writer(c);
    QEL_RoutingServiceStreamReaderExt *r = reader(c);
    ASSERT_TRUE(w && r);
    DDS_DynamicData *d = item(4, 44);
    DDS_UnsignedLong length = 0;
    // The first call has no buffer and just reports the size needed. The second fills a buffer of
    // that size, using the same representation so that the length still fits.
    ASSERT_EQ(DDS_DynamicData_to_cdr_buffer_ex(d, nullptr, &length, DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    std::vector<char> bytes(length);
    ASSERT_EQ(DDS_DynamicData_to_cdr_buffer_ex(d, bytes.data(), &length, DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    // Deleted before the write, so the values 4 and 44 can reach the reader only through the
    // serialized bytes.
    DDS_DynamicData_delete(d);
    VESK_SerializedSample serialized{};
    serialized.bytes = reinterpret_cast<const DDS_Octet *>(bytes.data());
    serialized.length = length;
    // The mark lets the writer tell this wrapper from a DynamicData object, since both arrive as
    // an untyped sample pointer.
    VOZUVIDdsSerializedSampleRef ref{VOZUVI_DDS_SERIALIZED_SAMPLE_MARK, &serialized};
    QEL_RoutingServiceSample samples[1] = {&ref};
    // Uses the table directly because the write() helper builds a DynamicData sample.
    EXPECT_EQ(w->write(w->user_object, samples, nullptr, 1, &env_), 1);
    std::vector<Got> got = take(r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 4);
    EXPECT_EQ(got[0].value, 44);
}

TEST_F(CacheAdapterTest, ASecondDefinitionOfATypeNameUsesTheFirst)
{
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    // Creating this writer makes the two-member definition the first one known under the type
    // name.
    ASSERT_NE(writer(c), nullptr);
    ItemType other(true);
    QEL_RoutingServiceStreamInfo info{};
    // A different stream name, so the type name is the one thing shared with the first stream.
    QEL_RoutingServiceStreamInfo_initialize(&info, DDS_BOOLEAN_FALSE, "Circle", "CacheTest::Item", 0, other.tc);
    QEL_RoutingServiceStreamWriterExt *w = writer(c, &info);
    // Finalized before the writer is used, so the writer must not depend on the caller's info
    // after creation.
    QEL_RoutingServiceStreamInfo_finalize(&info);
    ASSERT_NE(w, nullptr);
    // Samples of the first definition are accepted on the second stream.
    EXPECT_EQ(write(w, 1, 1), 1);
}

TEST_F(CacheAdapterTest, AStreamWithoutATypeIsRefused)
{
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    // The type name is used nowhere else and no type code comes with it, so there is no definition
    // to fall back on.
    QEL_RoutingServiceStreamInfo info{};
    QEL_RoutingServiceStreamInfo_initialize(&info, DDS_BOOLEAN_FALSE, "Untyped", "CacheTest::Unknown", 0, nullptr);
    QEL_RoutingServiceEnvironment_clear_error(&env_);
    EXPECT_EQ(c->create_stream_writer(c->user_object, nullptr, &info, nullptr, nullptr, &env_), nullptr);
    EXPECT_STREQ(env_.error_message, "Type registration error");
    QEL_RoutingServiceStreamInfo_finalize(&info);
}

} // namespace

namespace {

// Builds the info that accompanies a builtin-topic sample. The instance handle is derived from the
// GUID, so a record and a later disposal with the same GUID refer to one instance.
DDS_SampleInfo infoOf(bool valid, DDS_InstanceStateKind state, const DDS_GUID_t &guid)
{
    DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
    info.valid_data = valid ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    info.instance_state = state;
    DDS_GUID_to_instance_handle(&guid, &info.instance_handle);
    return info;
}

// A stream registered under a builtin-topic record's type name keeps the records themselves (as
// the DDS adapter's builtin inputs hand them out): its readers hand out records again, a disposal
// without a record reaches them by the instance's GUID, and a stream of dynamic data of the same
// name is refused rather than mixed with them.
TEST_F(CacheAdapterTest, AStreamOfBuiltinTopicRecordsKeepsTheRecords)
{
    QEL_RoutingServiceConnectionExt *c = connect();
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceStreamInfo records{};
    // The registered type name is what selects storage as records; the dynamic stream at the end
    // of the test passes the same type code under another name.
    QEL_RoutingServiceStreamInfo_initialize(&records, DDS_BOOLEAN_FALSE, "Publications", DDS_PUBLICATION_TYPE_NAME, 0,
                                            const_cast<DDS_TypeCode *>(DDS_PublicationBuiltinTopicData_get_typecode()));
    QEL_RoutingServiceStreamWriterExt *w = writer(c, &records);
    ASSERT_NE(w, nullptr) << env_.error_message;
    std::atomic<int> notifications{0};
    QEL_RoutingServiceStreamReaderListenerExt listener{&notifications, notified};
    QEL_RoutingServiceStreamReaderExt *r =
        c->create_stream_reader(c->user_object, nullptr, &records, nullptr, &listener, &env_);
    ASSERT_NE(r, nullptr) << env_.error_message;
    // reader() always uses info_, so this reader is created by hand and has to be recorded here
    // for TearDown to delete it.
    readers_[r] = c;

    DDS_PublicationBuiltinTopicData rec;
    DDS_PublicationBuiltinTopicData_initialize(&rec);
    DDS_GUID_t guid;
    // Sixteen different bytes, 0xA0 to 0xAF, so a shifted or reordered handle fails the comparison
    // in takeAll.
    for (int i = 0; i < 16; i++) guid.value[i] = (DDS_Octet)(0xA0 + i);
    DDS_BuiltinTopicKey_from_guid(&rec.key, &guid);
    // The record owns its strings, and its finalize call at the end frees them, so they must be
    // allocated with the DDS string functions and not be literals.
    rec.topic_name = DDS_String_dup("Orders");
    rec.type_name = DDS_String_dup("Shop::Order");
    rec.ownership_strength.value = 4;
    DDS_SampleInfo alive = infoOf(true, DDS_ALIVE_INSTANCE_STATE, guid);
    DDS_SampleInfo disposed = infoOf(false, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, guid);
    // The disposal has no record, just a null sample with its info. The two entries are written in
    // separate calls, so each can be taken and checked alone.
    QEL_RoutingServiceSample samples[2] = {&rec, nullptr};
    QEL_RoutingServiceSampleInfo infos[2] = {&alive, &disposed};
    EXPECT_EQ(w->write(w->user_object, samples, infos, 1, &env_), 1) << env_.error_message;
    EXPECT_GE(notifications.load(), 1);

    // The counterpart of take() for records: it reads the samples as publication data and not as
    // DynamicData. A sample without a valid record is listed as "-", and the topic names are
    // copied to strings before the loan goes back.
    auto takeAll = [&](std::vector<std::string> &topics, std::vector<DDS_InstanceStateKind> &states) {
        QEL_RoutingServiceSample *got = nullptr;
        QEL_RoutingServiceSampleInfo *gotInfos = nullptr;
        int count = 0;
        QEL_RoutingServiceEnvironment env{};
        r->take(r->user_object, &got, &gotInfos, &count, &env);
        EXPECT_EQ(env.error_kind, 0) << env.error_message;
        for (int i = 0; i < count; i++) {
            const auto *info = static_cast<const DDS_SampleInfo *>(gotInfos[i]);
            const auto *p = static_cast<const DDS_PublicationBuiltinTopicData *>(got[i]);
            EXPECT_EQ(std::memcmp(info->instance_handle.keyHash.value, guid.value, 16), 0);
            topics.push_back(p != nullptr && info->valid_data ? p->topic_name : "-");
            if (p != nullptr && info->valid_data) {
                EXPECT_EQ(p->ownership_strength.value, 4);
            }
            states.push_back(info->instance_state);
        }
        r->return_loan(r->user_object, got, gotInfos, count, &env);
    };
    std::vector<std::string> topics;
    std::vector<DDS_InstanceStateKind> states;
    takeAll(topics, states);
    EXPECT_EQ(topics, std::vector<std::string>{"Orders"});

    // Writes just the second entry. With a null sample, the handle in the info is all that tells
    // the store which instance ended.
    w->write(w->user_object, samples + 1, infos + 1, 1, &env_);
    topics.clear();
    states.clear();
    takeAll(topics, states);
    EXPECT_EQ(topics, std::vector<std::string>{"-"});
    EXPECT_EQ(states, std::vector<DDS_InstanceStateKind>{DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE});

    // The same stream as dynamic data (under the standard type's own name) is refused.
    QEL_RoutingServiceStreamInfo dynamic{};
    // Stream name and type code match the record stream; the type name alone differs. The record
    // writer and reader still exist, so their store is in use when this is refused.
    QEL_RoutingServiceStreamInfo_initialize(&dynamic, DDS_BOOLEAN_FALSE, "Publications", DDS_PUBLICATION_TYPE_CODE_NAME, 0,
                                            const_cast<DDS_TypeCode *>(DDS_PublicationBuiltinTopicData_get_typecode()));
    EXPECT_EQ(writer(c, &dynamic), nullptr);
    QEL_RoutingServiceStreamInfo_finalize(&dynamic);
    QEL_RoutingServiceStreamInfo_finalize(&records);
    DDS_PublicationBuiltinTopicData_finalize(&rec);
}

} // namespace
