/*
 * Checks the QEL_RoutingServiceProperties functions, which keep name and value pairs in a growing
 * array. Two wrappers set up the two kinds of list, one that owns copies of its values and one
 * that only borrows the caller's pointers, and finalize them when a test ends. Most tests fill
 * such a list, call one function and compare the result as plain string pairs through pairs_of.
 * The failure tests use the base fixture to make allocations fail and to read the log, and then
 * check that the list is still usable.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "basrel/records.h"
#include "sdk_hooks.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// An owning list built from pairs, finalized on destruction.
struct OwnedList {
    QEL_RoutingServiceProperties list{};
    explicit OwnedList(const Pairs &pairs = {})
    {
        // Must run before the first add, which relies on the count, the array pointer and the
        // ownership flag.
        QEL_RoutingServiceProperties_initialize(&list);
        for (const auto &[name, value] : pairs) {
            // EXPECT rather than ASSERT, because the ASSERT macros return from the enclosing
            // function and do not compile in a constructor.
            EXPECT_TRUE(QEL_RoutingServiceProperties_add(&list, name.c_str(), value.c_str()));
        }
    }
    ~OwnedList() { QEL_RoutingServiceProperties_finalize(&list); }
    // A copy would share the array, and both destructors would then finalize it.
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
};

// A borrowing list (values are the caller's pointers).
struct BorrowingList {
    QEL_RoutingServiceProperties list{};
    BorrowingList()
    {
        QEL_RoutingServiceProperties_initialize(&list);
        // Has to come after initialize, which sets the flag to true, and before the first add,
        // which decides by this flag whether to copy the value.
        list.owns_values = DDS_BOOLEAN_FALSE;
    }
    // The values here are often string literals, so finalize may release the array and the names
    // but must not free the values.
    ~BorrowingList() { QEL_RoutingServiceProperties_finalize(&list); }
    BorrowingList(const BorrowingList &) = delete;
    BorrowingList &operator=(const BorrowingList &) = delete;
};

// Copies the pairs into strings, so the result stays valid when the list changes. A null value
// becomes "<null>", since a std::string cannot be built from a null pointer.
Pairs pairs_of(const QEL_RoutingServiceProperties &list)
{
    Pairs out;
    for (DDS_Long i = 0; i < list.count; ++i) {
        out.emplace_back(list.properties[i].name, list.properties[i].value ? list.properties[i].value : "<null>");
    }
    return out;
}

class PropertiesTest : public SdkHooksTest {};

TEST_F(PropertiesTest, InitializeGivesAnEmptyOwningListAndFinalizeKeepsOwnership)
{
    QEL_RoutingServiceProperties list;
    // Stands for uninitialized memory: initialize must set every field without relying on what was
    // there.
    std::memset(&list, 0xAB, sizeof list);
    ASSERT_TRUE(QEL_RoutingServiceProperties_initialize(&list));
    EXPECT_EQ(list.properties, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(list.owns_values);

    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&list, "a", "1"));
    QEL_RoutingServiceProperties_finalize(&list);
    EXPECT_EQ(list.properties, nullptr);
    EXPECT_EQ(list.count, 0);
    // Finalize empties the list but keeps its ownership mode, so the list can be filled again
    // without another initialize.
    EXPECT_TRUE(list.owns_values);

    // The flag is switched while the list is empty, so no value stored under the other mode
    // remains in it.
    list.owns_values = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&list, "b", "2"));
    QEL_RoutingServiceProperties_finalize(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_FALSE(list.owns_values);
}

// Add never looks for an existing name. Lookup takes the first exact match, so "a" gives "1"
// although a later pair holds "2", and "A" passes over both and gives "3".
TEST_F(PropertiesTest, DuplicateNamesAreKeptInInsertionOrderAndLookupFindsTheFirst)
{
    OwnedList l(Pairs{{"b", "0"}, {"a", "1"}, {"a", "2"}, {"A", "3"}});
    EXPECT_EQ(pairs_of(l.list), (Pairs{{"b", "0"}, {"a", "1"}, {"a", "2"}, {"A", "3"}}));
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&l.list, "a"), "1");
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&l.list, "A"), "3");
}

TEST_F(PropertiesTest, AddCopiesOwnedValuesAndBorrowsOtherwise)
{
    char name[] = "name";
    char value[] = "value";
    OwnedList owned;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&owned.list, name, value));
    BorrowingList borrowing;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&borrowing.list, name, value));

    EXPECT_NE(owned.list.properties[0].name, name);
    EXPECT_NE(owned.list.properties[0].value, value);
    EXPECT_NE(borrowing.list.properties[0].name, name); // names are always copies
    EXPECT_EQ(borrowing.list.properties[0].value, value);

    // Changing the caller's buffers shows who holds what. The owning list still reads name=value,
    // while the borrowing list keeps its copied name but now shows "other". The new texts are
    // exactly as long as the old ones, so they fit the arrays.
    std::strcpy(name, "xxxx");
    std::strcpy(value, "other");
    EXPECT_EQ(pairs_of(owned.list), (Pairs{{"name", "value"}}));
    EXPECT_EQ(pairs_of(borrowing.list), (Pairs{{"name", "other"}}));
}

TEST_F(PropertiesTest, NullValuesAreStoredAsNull)
{
    OwnedList l;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&l.list, "n", nullptr));
    // The count proves that the pair exists, because the lookup below returns null for a stored
    // null value just as it does for a missing name.
    ASSERT_EQ(l.list.count, 1);
    EXPECT_EQ(l.list.properties[0].value, nullptr);
    EXPECT_EQ(QEL_RoutingServiceProperties_lookup_property(&l.list, "n"), nullptr);
}

// Assert takes the first name that matches without regard to case and changes only its value,
// never its name. So asserting "ABC" on x, abc, ABC updates "abc" and leaves the exact match
// behind it at "old2". With the override off, a match is left as it is and the call still
// succeeds; a name without a match, such as "abd", is appended at the end.
TEST_F(PropertiesTest, AssertIgnoresCaseWhileLookupIsCaseSensitive)
{
    struct Case {
        const char *asserted;
        DDS_Boolean override_value;
        Pairs expected;
    } cases[] = {
        {"ABC", DDS_BOOLEAN_TRUE, {{"x", "0"}, {"abc", "new"}, {"ABC", "old2"}}},
        {"ABC", DDS_BOOLEAN_FALSE, {{"x", "0"}, {"abc", "old"}, {"ABC", "old2"}}},
        {"abc", DDS_BOOLEAN_TRUE, {{"x", "0"}, {"abc", "new"}, {"ABC", "old2"}}},
        {"abd", DDS_BOOLEAN_FALSE, {{"x", "0"}, {"abc", "old"}, {"ABC", "old2"}, {"abd", "new"}}},
    };
    for (const auto &c : cases) {
        OwnedList l(Pairs{{"x", "0"}, {"abc", "old"}, {"ABC", "old2"}});
        EXPECT_TRUE(QEL_RoutingServiceProperties_assert_w_override(&l.list, c.asserted, "new", c.override_value));
        EXPECT_EQ(pairs_of(l.list), c.expected) << c.asserted << " override=" << int(c.override_value);
    }

    OwnedList l(Pairs{{"abc", "old"}});
    ASSERT_TRUE(QEL_RoutingServiceProperties_assert(&l.list, "ABC", "new"));
    // The pair kept its stored name "abc", so a case-sensitive lookup of the name just asserted
    // finds nothing.
    EXPECT_EQ(QEL_RoutingServiceProperties_lookup_property(&l.list, "ABC"), nullptr);
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&l.list, "abc"), "new");
}

TEST_F(PropertiesTest, AssertWithTheListsOwnValueReplacesItSafely)
{
    OwnedList l(Pairs{{"k", "v"}});
    // The new value is the string about to be replaced. It must be copied before the old one is
    // freed, or the copy would read released memory.
    ASSERT_TRUE(QEL_RoutingServiceProperties_assert(&l.list, "k", l.list.properties[0].value));
    EXPECT_EQ(pairs_of(l.list), (Pairs{{"k", "v"}}));
}

TEST_F(PropertiesTest, AssertOnABorrowingListReplacesThePointer)
{
    const char *first = "first";
    const char *second = "second";
    BorrowingList l;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&l.list, "k", first));
    ASSERT_TRUE(QEL_RoutingServiceProperties_assert(&l.list, "K", second));
    // The caller's new pointer is stored as it is. The old one is merely dropped, as the list does
    // not own it.
    EXPECT_EQ(l.list.properties[0].value, second);
}

// Stored name and wanted name are each cut after the first occurrence of the prefix, wherever it
// stands, and the remainders must be equal. A name without the prefix is compared whole. For
// prefix "a.", the stored "c.a.b" and the wanted "a.b" both leave "b" and match, whereas "A.b"
// does not contain the prefix and stays whole, so it differs from "b".
TEST_F(PropertiesTest, LookupWithPrefixComparesTheTextAfterThePrefix)
{
    struct Case {
        const char *stored;
        const char *prefix;
        const char *name;
        bool found;
    } cases[] = {
        {"a.b", "a.", "x.a.b", true},     // both reduce to "b"
        {"a.b", "a.", "b", true},         // "b" has no prefix: compared whole
        {"c.a.b", "a.", "a.b", true},     // first occurrence in each
        {"a.b", "a.", "a.c", false},
        {"a.b", "", "a.b", true},         // empty prefix: exact lookup
        {"a.b", "", "x.a.b", false},
        {"a.b", nullptr, "a.b", true},    // null prefix behaves as empty
        {"a.b", "a.", nullptr, false},    // null name: nothing
        {"A.b", "a.", "x.a.b", false},    // case matters
    };
    for (const auto &c : cases) {
        OwnedList l(Pairs{{c.stored, "value"}});
        const char *result = QEL_RoutingServiceProperties_lookup_property_with_prefix(&l.list, c.prefix, c.name);
        EXPECT_EQ(result != nullptr, c.found) << c.stored << " / " << (c.prefix ? c.prefix : "<null>") << " / "
                                             << (c.name ? c.name : "<null>");
    }

    OwnedList l(Pairs{{"p.one", "1"}, {"q.one", "2"}});
    // Both stored names and "z.one" reduce to "one", so the first pair in the list wins.
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property_with_prefix(&l.list, ".", "z.one"), "1");
}

TEST_F(PropertiesTest, LookupOnEmptyListOrNullNameFindsNothing)
{
    OwnedList l;
    EXPECT_EQ(QEL_RoutingServiceProperties_lookup_property(&l.list, "a"), nullptr);
    OwnedList m(Pairs{{"a", "1"}});
    EXPECT_EQ(QEL_RoutingServiceProperties_lookup_property(&m.list, nullptr), nullptr);
}

TEST_F(PropertiesTest, EqualsComparesCountOwnershipOrderNamesAndValues)
{
    // Two separate arrays with equal text are sure to have different addresses. Two equal string
    // literals could be merged into one, and the identity check below would then prove nothing.
    static const char shared[] = "v";
    static const char same_text[] = "v";
    struct Case {
        const char *what;
        Pairs a;
        Pairs b;
        bool equal;
    } cases[] = {
        {"same pairs", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}, true},
        {"other order", {{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, false},
        {"other value", {{"a", "1"}}, {{"a", "2"}}, false},
        {"name case", {{"a", "1"}}, {{"A", "1"}}, false},
        {"other count", {{"a", "1"}}, {{"a", "1"}, {"a", "1"}}, false},
        {"both empty", {}, {}, true},
    };
    for (const auto &c : cases) {
        OwnedList a(c.a);
        OwnedList b(c.b);
        // Owned values are compared by their text: both lists hold their own copies, so comparing
        // pointers would fail even for the same pairs.
        EXPECT_EQ(QEL_RoutingServiceProperties_equals(&a.list, &b.list) != 0, c.equal) << c.what;
    }

    // Borrowed values compare by identity, and ownership must match.
    BorrowingList x;
    BorrowingList y;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&x.list, "k", shared));
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&y.list, "k", shared));
    EXPECT_TRUE(QEL_RoutingServiceProperties_equals(&x.list, &y.list));
    // Only the pointer changes here, the text stays "v". The cast does no harm, because a
    // borrowing list neither writes nor frees its values.
    y.list.properties[0].value = const_cast<char *>(same_text);
    EXPECT_FALSE(QEL_RoutingServiceProperties_equals(&x.list, &y.list));

    BorrowingList empty_borrowing;
    OwnedList empty_owned;
    // Two empty lists still differ when one owns its values and the other does not.
    EXPECT_FALSE(QEL_RoutingServiceProperties_equals(&empty_borrowing.list, &empty_owned.list));

    OwnedList with_null;
    OwnedList with_null_too;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&with_null.list, "k", nullptr));
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&with_null_too.list, "k", nullptr));
    // Two null values count as equal, so equals has to deal with null before it compares any text.
    EXPECT_TRUE(QEL_RoutingServiceProperties_equals(&with_null.list, &with_null_too.list));
}

TEST_F(PropertiesTest, CopyMakesAnEqualIndependentListWhateverTheDestinationHeld)
{
    const Pairs source = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
    // With three pairs to copy, these destinations start with none, fewer and more than needed,
    // which covers a first allocation, growth and the removal of surplus pairs.
    const Pairs destinations[] = {{}, {{"x", "9"}}, {{"x", "9"}, {"y", "8"}, {"z", "7"}, {"w", "6"}}};
    for (const auto &before : destinations) {
        OwnedList src(source);
        OwnedList dst(before);
        ASSERT_EQ(QEL_RoutingServiceProperties_copy(&dst.list, &src.list), &dst.list);
        EXPECT_TRUE(QEL_RoutingServiceProperties_equals(&dst.list, &src.list));
        EXPECT_NE(dst.list.properties[0].value, src.list.properties[0].value);
        // The source is finalized before the destination is read, so a name or value still shared
        // between them would be caught.
        QEL_RoutingServiceProperties_finalize(&src.list);
        EXPECT_EQ(pairs_of(dst.list), source) << before.size() << " pairs before";
    }

    OwnedList empty;
    OwnedList full(Pairs{{"a", "1"}});
    ASSERT_EQ(QEL_RoutingServiceProperties_copy(&full.list, &empty.list), &full.list);
    EXPECT_EQ(full.list.count, 0);
    // Copying an empty list releases the destination's array as well, instead of keeping it with a
    // count of 0.
    EXPECT_EQ(full.list.properties, nullptr);
}

TEST_F(PropertiesTest, CopyBetweenBorrowingListsSharesTheValuePointers)
{
    const char *value = "v";
    BorrowingList src;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&src.list, "k", value));
    BorrowingList dst;
    ASSERT_EQ(QEL_RoutingServiceProperties_copy(&dst.list, &src.list), &dst.list);
    ASSERT_EQ(dst.list.count, 1);
    EXPECT_EQ(dst.list.properties[0].value, value);
    // Names are copied even between borrowing lists, since each list frees its own.
    EXPECT_NE(dst.list.properties[0].name, src.list.properties[0].name);
}

// The two modes cannot be mixed: a borrowing list would never free copied values, and an owning
// one would free pointers that it was only lent. The copy is refused in both directions before the
// destination is touched.
TEST_F(PropertiesTest, CopyBetweenListsOfDifferentValueTypeFailsAndChangesNothing)
{
    OwnedList owned(Pairs{{"a", "1"}});
    BorrowingList borrowing;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&borrowing.list, "b", "2"));
    EXPECT_EQ(QEL_RoutingServiceProperties_copy(&borrowing.list, &owned.list), nullptr);
    EXPECT_TRUE(logged("cannot copy properties of different value type"));
    EXPECT_EQ(pairs_of(borrowing.list), (Pairs{{"b", "2"}}));
    EXPECT_EQ(QEL_RoutingServiceProperties_copy(&owned.list, &borrowing.list), nullptr);
    EXPECT_EQ(pairs_of(owned.list), (Pairs{{"a", "1"}}));
}

TEST_F(PropertiesTest, AddThatRunsOutOfMemoryLeavesTheListUnchanged)
{
    // 0: the array cannot grow; 1: the name cannot be copied; 2: the value cannot be copied.
    for (int succeeding = 0; succeeding < 3; ++succeeding) {
        // A new list in each round, because the retry at the end of the round adds a third pair.
        OwnedList l(Pairs{{"a", "1"}, {"b", "2"}});
        // Drops the lines of the round before, so that "out of heap" must come from this failure.
        clear_lines();
        fail_allocations_after(succeeding);
        EXPECT_FALSE(QEL_RoutingServiceProperties_add(&l.list, "c", "3")) << succeeding;
        stop_failing();
        EXPECT_EQ(pairs_of(l.list), (Pairs{{"a", "1"}, {"b", "2"}})) << succeeding;
        EXPECT_TRUE(logged("out of heap")) << succeeding;
        // The same add must work once memory is back, which shows that the failed one left nothing
        // half done.
        ASSERT_TRUE(QEL_RoutingServiceProperties_add(&l.list, "c", "3"));
        EXPECT_EQ(l.list.count, 3);
    }
}

TEST_F(PropertiesTest, FailedAssertLogsTheNameAndKeepsTheOldValue)
{
    OwnedList l(Pairs{{"kept", "old"}});
    // No allocation succeeds from here on, so both paths of assert fail: "missing" needs a new
    // pair, and "KEPT" matches "kept" and needs a copy of the new value. In the second case the
    // old value may be freed only once the copy exists.
    fail_allocations_after(0);
    EXPECT_FALSE(QEL_RoutingServiceProperties_assert(&l.list, "missing", "v"));
    EXPECT_TRUE(logged("add property=missing"));
    EXPECT_FALSE(QEL_RoutingServiceProperties_assert(&l.list, "KEPT", "new"));
    stop_failing();
    EXPECT_EQ(pairs_of(l.list), (Pairs{{"kept", "old"}}));
}

TEST_F(PropertiesTest, CopyThatRunsOutOfMemoryLeavesAConsistentList)
{
    const Pairs source = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
    // Four pairs have eight strings, and with one array that makes nine allocations. Limits from 0
    // to 8 therefore break off a copy into an empty list at different points.
    for (int succeeding = 0; succeeding < 9; ++succeeding) {
        for (const Pairs &before : {Pairs{}, Pairs{{"x", "9"}, {"y", "8"}}}) {
            OwnedList src(source);
            OwnedList dst(before);
            fail_allocations_after(succeeding);
            QEL_RoutingServiceProperties *result = QEL_RoutingServiceProperties_copy(&dst.list, &src.list);
            stop_failing();
            // A copy that succeeded within the limit is accepted too; only a failed one can leave
            // a shorter list to examine.
            if (result == nullptr) {
                // Every pair below count is usable; a later copy completes the job.
                ASSERT_LE(dst.list.count, src.list.count);
                for (DDS_Long i = 0; i < dst.list.count; ++i) {
                    ASSERT_NE(dst.list.properties[i].name, nullptr) << succeeding << " " << i;
                }
                // Looking for a name that is not there makes the search pass over each remaining
                // pair, so a broken name would show.
                EXPECT_EQ(QEL_RoutingServiceProperties_lookup_property(&dst.list, "zzz"), nullptr);
            }
            // Copies over the partly filled destination, without finalizing it first.
            ASSERT_EQ(QEL_RoutingServiceProperties_copy(&dst.list, &src.list), &dst.list);
            EXPECT_EQ(pairs_of(dst.list), source) << succeeding;
        }
    }
}

TEST_F(PropertiesTest, NullListsAndNamesAreRefusedWithALogLine)
{
    EXPECT_FALSE(QEL_RoutingServiceProperties_initialize(nullptr));
    EXPECT_FALSE(QEL_RoutingServiceProperties_add(nullptr, "a", "b"));
    EXPECT_TRUE(logged("bad parameter: self"));
    OwnedList l;
    EXPECT_FALSE(QEL_RoutingServiceProperties_add(&l.list, nullptr, "b"));
    EXPECT_TRUE(logged("bad parameter: name"));
    EXPECT_FALSE(QEL_RoutingServiceProperties_assert(&l.list, nullptr, "b"));
    // Functions that return a pointer report a null list with null, the others with false.
    EXPECT_EQ(QEL_RoutingServiceProperties_lookup_property(nullptr, "a"), nullptr);
    EXPECT_EQ(QEL_RoutingServiceProperties_copy(nullptr, &l.list), nullptr);
    EXPECT_FALSE(QEL_RoutingServiceProperties_equals(&l.list, nullptr));
    QEL_RoutingServiceProperties_finalize(nullptr);
    // The refused calls with a null name must not have added a pair.
    EXPECT_EQ(l.list.count, 0);
}

// A line is written only if both masks allow it: the exception bit must be set in the
// instrumentation mask and the common bit in the submodule mask. With the exception bit and only
// the core submodule, the line is dropped; with the common submodule, it appears.
TEST_F(PropertiesTest, LogLinesFollowTheModuleMasks)
{
    OwnedList owned;
    BorrowingList borrowing;
    const struct {
        DDS_UnsignedLong instrumentation;
        DDS_UnsignedLong submodule;
        bool written;
    } cases[] = {
        {QEL_LOG_BIT_EXCEPTION, 0xFFFFFFFFu, true},
        {0, 0xFFFFFFFFu, false},
        {QEL_LOG_BIT_WARN, 0xFFFFFFFFu, false},
        {QEL_LOG_BIT_EXCEPTION, VOZUVI_SUBMODULE_MASK_CORE, false},
        {QEL_LOG_BIT_EXCEPTION, VOZUVI_SUBMODULE_MASK_COMMON, true},
    };
    for (const auto &c : cases) {
        clear_lines();
        QELLogModule_setInstrumentationMask(&VOZUVILog_g_module, c.instrumentation);
        QELLogModule_setSubmoduleMask(&VOZUVILog_g_module, c.submodule);
        // Copying between an owning and a borrowing list always fails with one logged error and
        // changes neither, so it can be repeated for each pair of masks.
        EXPECT_EQ(QEL_RoutingServiceProperties_copy(&owned.list, &borrowing.list), nullptr);
        EXPECT_EQ(!nothing_logged(), c.written) << std::hex << c.instrumentation << " " << c.submodule;
    }
}

} // namespace
