/*
 * Checks the records that describe a stream, the string lists they carry as partitions, the
 * comparison of versions and the heap tags of the platform allocator. Local helpers build and free
 * string lists with the C allocator, because the SDK itself frees or enlarges such buffers. The
 * failure tests let a set number of allocations succeed and then check that nothing half built is
 * handed out. The last test counts live heap records before, during and after use.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basrel/records.h"
#include "vesk/core/heap.h"
#include "sdk_hooks.h"

namespace {

class StreamInfoTest : public SdkHooksTest {};

char *c_string(const char *text)
{
    // The string is allocated with malloc, so either free_seq or the SDK can release it.
    return ::strdup(text);
}

// A string list built with the C allocator, as the SDK expects.
QEL_RoutingServiceStringSeq make_seq(const std::vector<const char *> &strings, DDS_Long maximum)
{
    QEL_RoutingServiceStringSeq seq{};
    seq.maximum = maximum;
    seq.length = static_cast<DDS_Long>(strings.size());
    // calloc leaves the slots beyond length null, so code that frees every slot up to maximum can
    // do so. The caller must pass a maximum no smaller than the number of strings.
    seq.buffer = static_cast<char **>(std::calloc(static_cast<std::size_t>(maximum), sizeof(char *)));
    for (std::size_t i = 0; i < strings.size(); ++i) {
        seq.buffer[i] = strings[i] ? c_string(strings[i]) : nullptr;
    }
    return seq;
}

void free_seq(QEL_RoutingServiceStringSeq *seq)
{
    // Runs to maximum and not to length, because a slot beyond length may still hold a string.
    for (DDS_Long i = 0; i < seq->maximum; ++i) {
        std::free(seq->buffer[i]);
    }
    std::free(seq->buffer);
    *seq = QEL_RoutingServiceStringSeq{};
}

std::vector<std::string> strings_of(const QEL_RoutingServiceStringSeq &seq)
{
    std::vector<std::string> out;
    for (DDS_Long i = 0; i < seq.length; ++i) {
        // Slots below length must not be null, as a std::string is built from each.
        out.emplace_back(seq.buffer[i]);
    }
    return out;
}

TEST_F(StreamInfoTest, ConstructorsFillEveryField)
{
    // Only the address of this variable matters. The record must return the same pointer, and
    // deleting it must not try to free what is a local variable.
    int representation = 0;
    struct Case {
        const char *what;
        QEL_RoutingServiceStreamInfo *info;
        const char *type_name;
        bool disposed;
        DDS_Long kind;
        void *representation;
    } cases[] = {
        {"discovered", QEL_RoutingServiceStreamInfo_new_discovered("Square", "ShapeType", 0, &representation),
         "ShapeType", false, 0, &representation},
        {"discovered without type name", QEL_RoutingServiceStreamInfo_new_discovered("Square", nullptr, 7, nullptr),
         nullptr, false, 7, nullptr},
        {"disposed", QEL_RoutingServiceStreamInfo_new_disposed("Square"), nullptr, true, 0, nullptr},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.info, nullptr) << c.what;
        EXPECT_STREQ(c.info->stream_name, "Square") << c.what;
        if (c.type_name == nullptr) {
            EXPECT_EQ(c.info->type_info.type_name, nullptr) << c.what;
        } else {
            EXPECT_STREQ(c.info->type_info.type_name, c.type_name) << c.what;
        }
        // The flag is 1 for each constructor, even for the disposed record that has no type name.
        EXPECT_EQ(c.info->type_info.type_info_flag, 1) << c.what;
        EXPECT_EQ(c.info->type_info.type_representation_kind, c.kind) << c.what;
        EXPECT_EQ(c.info->type_info.type_representation, c.representation) << c.what;
        EXPECT_EQ(c.info->disposed != 0, c.disposed) << c.what;
        EXPECT_EQ(c.info->partition.buffer, nullptr) << c.what;
        EXPECT_EQ(c.info->partition.length, 0) << c.what;
        QEL_RoutingServiceStreamInfo_delete(c.info);
    }
}

TEST_F(StreamInfoTest, ConstructorsRefuseANullStreamName)
{
    EXPECT_EQ(QEL_RoutingServiceStreamInfo_new_discovered(nullptr, "T", 0, nullptr), nullptr);
    EXPECT_EQ(QEL_RoutingServiceStreamInfo_new_disposed(nullptr), nullptr);
    QEL_RoutingServiceStreamInfo info{};
    // A null stream name is refused also when the caller supplies the record, and so is a null
    // record.
    EXPECT_FALSE(QEL_RoutingServiceStreamInfo_initialize(&info, DDS_BOOLEAN_FALSE, nullptr, "T", 0, nullptr));
    EXPECT_FALSE(QEL_RoutingServiceStreamInfo_initialize(nullptr, DDS_BOOLEAN_FALSE, "S", "T", 0, nullptr));
    EXPECT_TRUE(logged("bad parameter: stream_name"));
}

TEST_F(StreamInfoTest, ConstructorsRunningOutOfMemoryReleaseEverything)
{
    // Allocations: the record, the stream name, the type name.
    for (int succeeding = 0; succeeding < 3; ++succeeding) {
        fail_allocations_after(succeeding);
        // Each limit stops one allocation further on. Whatever was already made has to be released
        // inside the constructor, since the caller gets only null.
        EXPECT_EQ(QEL_RoutingServiceStreamInfo_new_discovered("S", "T", 0, nullptr), nullptr) << succeeding;
        stop_failing();
    }
    QEL_RoutingServiceStreamInfo info{};
    // The caller owns this record, so the stream name is the first allocation and the type name
    // the second. The name succeeds and the type name fails, and the name already copied must then
    // be released and its pointer reset to null.
    fail_allocations_after(1);
    EXPECT_FALSE(QEL_RoutingServiceStreamInfo_initialize(&info, DDS_BOOLEAN_TRUE, "S", "T", 0, nullptr));
    stop_failing();
    EXPECT_EQ(info.stream_name, nullptr);
    EXPECT_EQ(info.type_info.type_name, nullptr);
}

TEST_F(StreamInfoTest, InitializeKeepsThePartitionAndFinalizeFreesEverySlot)
{
    // Must start out zeroed, because initialize keeps the partition it finds and would otherwise
    // keep garbage.
    QEL_RoutingServiceStreamInfo info{};
    // Two strings in four slots, so that finalize has slots beyond length to deal with.
    info.partition = make_seq({"p1", "p2"}, 4);
    info.partition.buffer[3] = c_string("spare"); // beyond length: still freed
    ASSERT_TRUE(QEL_RoutingServiceStreamInfo_initialize(&info, DDS_BOOLEAN_FALSE, "S", "T", 0, nullptr));
    EXPECT_EQ(strings_of(info.partition), (std::vector<std::string>{"p1", "p2"}));

    QEL_RoutingServiceStreamInfo_finalize(&info);
    // Finalize resets the pointers it frees, which is what makes the second call below harmless.
    EXPECT_EQ(info.partition.buffer, nullptr);
    EXPECT_EQ(info.stream_name, nullptr);
    EXPECT_EQ(info.type_info.type_name, nullptr);
    QEL_RoutingServiceStreamInfo_finalize(&info); // twice is harmless
    QEL_RoutingServiceStreamInfo_finalize(nullptr);
    QEL_RoutingServiceStreamInfo_delete(nullptr);
}

TEST_F(StreamInfoTest, TypeInfoInsideAStreamInfoIsAUsableTypeInfo)
{
    QEL_RoutingServiceStreamInfo *info = QEL_RoutingServiceStreamInfo_new_discovered("S", "T", 0, nullptr);
    ASSERT_NE(info, nullptr);
    // The type info is a member of the record, so a list of types can point straight at it without
    // a copy. Such pointers end with the record.
    QEL_RoutingServiceTypeInfo *types[] = {&info->type_info};
    EXPECT_STREQ(types[0]->type_name, "T");
    EXPECT_EQ(types[0]->type_info_flag, 1);
    QEL_RoutingServiceStreamInfo_delete(info);
}

// The buffer grows only when it has too few slots: with two strings to copy, a maximum of 1
// becomes 2, while a maximum of 4 stays 4. In the latter case only slots 0 and 1 are rewritten and
// length drops to 2, so the string in slot 3 is still there for later reuse.
TEST_F(StreamInfoTest, StringSeqCopyGrowsWhenNeededAndNeverShrinks)
{
    struct Case {
        const char *what;
        std::vector<const char *> dst_strings;
        DDS_Long dst_maximum;
        DDS_Long expected_maximum;
        const char *expected_spare; // slot 3 after the copy, if the destination had one
    } cases[] = {
        {"empty destination", {}, 0, 2, nullptr},
        {"one slot", {"old"}, 1, 2, nullptr},
        {"more slots than needed", {"a", "bb", "ccc", "spare"}, 4, 4, "spare"},
    };
    for (const auto &c : cases) {
        QEL_RoutingServiceStringSeq src = make_seq({"first", "second-longer"}, 2);
        QEL_RoutingServiceStringSeq dst = make_seq(c.dst_strings, c.dst_maximum);
        ASSERT_EQ(QEL_RoutingServiceStringSeq_copy(&dst, &src), &dst) << c.what;
        EXPECT_EQ(strings_of(dst), strings_of(src)) << c.what;
        EXPECT_EQ(dst.maximum, c.expected_maximum) << c.what;
        // The strings must be copies, because each list frees its own afterwards.
        EXPECT_NE(dst.buffer[0], src.buffer[0]) << c.what;
        if (c.expected_spare != nullptr) {
            EXPECT_STREQ(dst.buffer[3], c.expected_spare) << c.what;
        }
        free_seq(&src);
        free_seq(&dst);
    }
}

TEST_F(StreamInfoTest, StringSeqCopyReportsMemoryFailures)
{
    QEL_RoutingServiceStringSeq src = make_seq({"a", "b"}, 2);
    // An empty destination needs three allocations, the buffer and two strings, so each limit from
    // 0 to 2 makes the copy fail.
    for (int succeeding = 0; succeeding < 3; ++succeeding) {
        QEL_RoutingServiceStringSeq dst{};
        fail_allocations_after(succeeding);
        EXPECT_EQ(QEL_RoutingServiceStringSeq_copy(&dst, &src), nullptr) << succeeding;
        stop_failing();
        // Repeats the copy on the same destination, so a failed one must leave its buffer, length
        // and maximum in a state that can be continued from.
        ASSERT_EQ(QEL_RoutingServiceStringSeq_copy(&dst, &src), &dst);
        EXPECT_EQ(strings_of(dst), strings_of(src));
        free_seq(&dst);
    }
    free_seq(&src);
}

TEST_F(StreamInfoTest, VersionCompareIgnoresTheRevision)
{
    struct Case {
        QEL_RoutingServiceVersion a;
        QEL_RoutingServiceVersion b;
        int expected;
    } cases[] = {
        {{7, 7, 0, 1}, {7, 7, 0, 9}, 0},
        {{7, 7, 0, 0}, {7, 7, 0, 0}, 0},
        {{7, 6, 0, 0}, {7, 7, 0, 0}, -1},
        {{7, 7, 0, 0}, {7, 6, 9, 9}, 1},
        {{8, 0, 0, 0}, {7, 9, 9, 9}, 1},
        {{6, 9, 9, 9}, {7, 0, 0, 0}, -1},
        {{7, 7, 1, 0}, {7, 7, 0, 5}, 1},
        {{7, 7, 0, 5}, {7, 7, 1, 0}, -1},
    };
    for (const auto &c : cases) {
        // The result must be exactly -1, 0 or 1, not just a number with the right sign.
        EXPECT_EQ(QEL_RoutingServiceVersion_compare(&c.a, &c.b), c.expected)
                << c.a.major << "." << c.a.minor << "." << c.a.release << "." << c.a.revision << " vs " << c.b.major
                << "." << c.b.minor << "." << c.b.release << "." << c.b.revision;
    }
}

} // namespace

namespace {

// The property array and the description records live on the platform heap under their tags;
// the strings of a description come from the C allocator and are not counted there.
TEST_F(StreamInfoTest, HeapRecordsCarryTheirTags)
{
    // Remembered so that monitoring is switched off at the end only if this test switched it on.
    const bool was_monitoring = VESK_Utility_is_heap_monitoring_enabled() != 0;
    ASSERT_TRUE(VESK_Utility_enable_heap_monitoring());
    const char *array_tag = "struct QEL_RoutingServiceNameValue";
    const char *info_tag = "struct QEL_RoutingServiceStreamInfo";
    DDS_LongLong bytes = 0;
    // Counts are taken as a baseline, because other records with these tags may already be alive.
    const DDS_LongLong arrays_before = QELOsapiHeap_getLiveCount(array_tag, &bytes);
    // Kept in its own variable, since the next query overwrites bytes.
    const DDS_LongLong array_bytes_before = bytes;
    const DDS_LongLong infos_before = QELOsapiHeap_getLiveCount(info_tag, &bytes);

    QEL_RoutingServiceProperties list;
    QEL_RoutingServiceProperties_initialize(&list);
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&list, "a", "1"));
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&list, "b", "2"));
    QEL_RoutingServiceStreamInfo *info = QEL_RoutingServiceStreamInfo_new_discovered("S", "T", 0, nullptr);
    ASSERT_NE(info, nullptr);

    // Two adds leave one live array, not two. This query also has to come before the one for the
    // description records, because it supplies the byte count checked next.
    EXPECT_EQ(QELOsapiHeap_getLiveCount(array_tag, &bytes), arrays_before + 1);
    // The array grows to exactly the number of pairs: two entries, with no spare room.
    EXPECT_EQ(bytes, array_bytes_before + 2 * static_cast<DDS_LongLong>(sizeof(QEL_RoutingServiceNameValue)));
    EXPECT_EQ(QELOsapiHeap_getLiveCount(info_tag, &bytes), infos_before + 1);

    QEL_RoutingServiceStreamInfo_delete(info);
    QEL_RoutingServiceProperties_finalize(&list);
    // Both counts must return to their baseline, which shows that delete and finalize gave the
    // records back.
    EXPECT_EQ(QELOsapiHeap_getLiveCount(array_tag, &bytes), arrays_before);
    EXPECT_EQ(QELOsapiHeap_getLiveCount(info_tag, &bytes), infos_before);
    if (!was_monitoring) {
        VESK_Utility_disable_heap_monitoring();
    }
}

} // namespace
