// The start-up property record: defaults, deep copy, finalize.
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

using engine_test::LogCapture;

// The record is filled with the byte 0x5a before initialize runs, so each default checked here
// must have been written by initialize. With a zeroed record, the null, false and zero checks
// would pass even if it wrote nothing.
TEST(PropertyTest, InitializeSetsTheDefaults)
{
    QEL_RoutingServiceProperty p;
    std::memset(&p, 0x5a, sizeof(p));
    ASSERT_TRUE(QEL_RoutingServiceProperty_initialize(&p));
    EXPECT_EQ(p.cfg_file, nullptr);
    EXPECT_EQ(p.service_name, nullptr);
    EXPECT_TRUE(p.enforce_xsd_validation);
    EXPECT_EQ(p.service_verbosity, 3);
    EXPECT_EQ(p.dds_verbosity, 3);
    EXPECT_FALSE(p.dont_start_service);
    EXPECT_EQ(p.extra_entry_count, 0);
    // Slot 7 is the last of the eight, so this shows that the whole array is cleared and not just
    // the slots below extra_entry_count, which is 0.
    EXPECT_EQ(p.extra_entries[7].name, nullptr);
    EXPECT_EQ(p.user_environment.count, 0);
    EXPECT_TRUE(p.user_environment.owns_values);
    EXPECT_FALSE(QEL_RoutingServiceProperty_initialize(nullptr));
    QEL_RoutingServiceProperty_finalize(&p);
    // Finalize has to accept null and return quietly, while initialize reports null as a failure.
    QEL_RoutingServiceProperty_finalize(nullptr);
}

TEST(PropertyTest, CopyIsDeepAndFillsTheApplicationName)
{
    engine_test::Property src("router");
    src.value.cfg_file = strdup("a.xml;str://\"<dds/>\"");
    src.value.internal_clock = strdup("system");
    src.value.transformation_search_path = strdup("/plugins");
    // This array lives on the stack and the copy keeps the same pointer, so it has to outlive
    // every use of cfg_strings through either record.
    const char *strings[] = {"<dds/>"};
    src.value.cfg_strings = strings;
    src.value.cfg_strings_count = 1;
    src.value.domain_id_base = 5;
    src.value.identify_execution = DDS_BOOLEAN_TRUE;
    src.value.extra_entries[0].name = strdup("udp");
    // An entry's value is an opaque pointer. The copy duplicates the entry's name but carries the
    // address of word over unchanged.
    int word = 0;
    src.value.extra_entries[0].value = &word;
    src.value.extra_entry_count = 1;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&src.value.user_environment, "DOMAIN", "3"));

    engine_test::Property dst(nullptr);
    ASSERT_EQ(QEL_RoutingServiceProperty_copy(&dst.value, &src.value), &dst.value);
    EXPECT_STREQ(dst.value.service_name, "router");
    // Equal text alone would also pass for a shared pointer; different addresses prove that the
    // string was duplicated.
    EXPECT_NE(dst.value.service_name, src.value.service_name);
    // The test body never sets application_name, yet the copy must come out with the service name
    // in it.
    EXPECT_STREQ(dst.value.application_name, "router");
    EXPECT_STREQ(dst.value.cfg_file, src.value.cfg_file);
    EXPECT_STREQ(dst.value.internal_clock, "system");
    EXPECT_STREQ(dst.value.transformation_search_path, "/plugins");
    EXPECT_EQ(dst.value.cfg_strings, strings);  // shared, not duplicated
    EXPECT_EQ(dst.value.cfg_strings_count, 1);
    EXPECT_EQ(dst.value.domain_id_base, 5);
    EXPECT_TRUE(dst.value.identify_execution);
    EXPECT_EQ(dst.value.extra_entry_count, 1);
    EXPECT_STREQ(dst.value.extra_entries[0].name, "udp");
    EXPECT_NE(dst.value.extra_entries[0].name, src.value.extra_entries[0].name);
    EXPECT_EQ(dst.value.extra_entries[0].value, &word);
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&dst.value.user_environment, "DOMAIN"), "3");
    EXPECT_EQ(QEL_RoutingServiceProperty_copy(nullptr, &src.value), nullptr);
    EXPECT_EQ(QEL_RoutingServiceProperty_copy(&dst.value, nullptr), nullptr);
}

// Copying into a record that already holds entries must replace them: appending would write past
// the eight slots of the destination.
TEST(PropertyTest, CopyIntoAUsedDestinationReplacesItsExtraEntries)
{
    engine_test::Property src("a");
    for (int i = 0; i < QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX; ++i) {
        src.value.extra_entries[i].name = strdup(("entry" + std::to_string(i)).c_str());
        // Values run from 1 to 8 rather than from 0, so that slot 0 does not hold a null pointer
        // that would look like an empty slot.
        src.value.extra_entries[i].value = reinterpret_cast<void *>((intptr_t)(i + 1));
    }
    src.value.extra_entry_count = QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX;
    // The canary sits directly behind the record, so a write that runs off its end changes these
    // bytes instead of passing unnoticed.
    struct Guarded {
        QEL_RoutingServiceProperty property;
        unsigned char canary[64];
    } dst;
    // dst is a plain stack variable with indeterminate contents, so initialize must give copy a
    // valid empty record to replace.
    QEL_RoutingServiceProperty_initialize(&dst.property);
    std::memset(dst.canary, 0xA5, sizeof(dst.canary));
    ASSERT_NE(QEL_RoutingServiceProperty_copy(&dst.property, &src.value), nullptr);
    ASSERT_NE(QEL_RoutingServiceProperty_copy(&dst.property, &src.value), nullptr);  // not fresh any more
    // After two copies of eight entries the count must still be 8; appending would have made it 16
    // and used slots 8 to 15, which do not exist.
    EXPECT_EQ(dst.property.extra_entry_count, QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX);
    for (int i = 0; i < QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX; ++i) {
        EXPECT_STREQ(dst.property.extra_entries[i].name, ("entry" + std::to_string(i)).c_str());
        EXPECT_EQ(dst.property.extra_entries[i].value, reinterpret_cast<void *>((intptr_t)(i + 1)));
    }
    for (unsigned char c : dst.canary) {
        ASSERT_EQ(c, 0xA5);
    }
    // A smaller source leaves only its own entries.
    engine_test::Property small("b");
    small.value.extra_entries[0].name = strdup("only");
    small.value.extra_entry_count = 1;
    ASSERT_NE(QEL_RoutingServiceProperty_copy(&dst.property, &small.value), nullptr);
    EXPECT_EQ(dst.property.extra_entry_count, 1);
    EXPECT_STREQ(dst.property.extra_entries[0].name, "only");
    // Slot 1 held "entry1" until the last copy. Going from eight entries to one must also clear
    // the slots that are no longer used.
    EXPECT_EQ(dst.property.extra_entries[1].name, nullptr);
    // dst is not held in the engine_test::Property wrapper used for the sources, so it is
    // finalized by hand.
    QEL_RoutingServiceProperty_finalize(&dst.property);
}

TEST(PropertyTest, CopyRefusesAnOutOfRangeEntryCount)
{
    engine_test::Property src("a");
    // Nine is the first count that does not fit the eight slots. Copy must reject it, return null
    // and log the reason.
    src.value.extra_entry_count = QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX + 1;
    engine_test::Property dst(nullptr);
    LogCapture log;
    EXPECT_EQ(QEL_RoutingServiceProperty_copy(&dst.value, &src.value), nullptr);
    EXPECT_TRUE(log.contains("out of bounds")) << log.dump();
    // The count goes back to 0 so that the out-of-range 9 is gone before src leaves scope.
    src.value.extra_entry_count = 0;
}

TEST(PropertyTest, DictionaryThatDoesNotOwnItsValuesCannotBeCopied)
{
    engine_test::Property src("a");
    // The flag is cleared before the add, so the entry goes in while the dictionary is already in
    // its non-owning mode.
    src.value.user_environment.owns_values = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&src.value.user_environment, "X", "1"));
    engine_test::Property dst(nullptr);
    LogCapture log;
    EXPECT_EQ(QEL_RoutingServiceProperty_copy(&dst.value, &src.value), nullptr);
    EXPECT_TRUE(log.contains("copy variable dictionary")) << log.dump();
    // The service refuses such a property too.
    EXPECT_EQ(QEL_RoutingService_new(&src.value), nullptr);
    // A refused creation must leave no reference to the service globals behind, so the count has
    // to read 0 here.
    EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);
}

}  // namespace
