// The persistence_service, participant, administration and persistent_storage classes, read
// from configuration strings.
#include <gtest/gtest.h>

#include <string>

#include "cfg_test_support.h"

namespace {

using persistence_test::LoadedConfig;
using persistence_test::service_document;

// Loads small XML service documents and checks the objects they turn into: storage, service,
// administration and participant settings, together with values that must be refused. Typically
// service_document wraps a body, LoadedConfig parses it, and the test reads fields from the
// resulting objects or, for refused input, expects a null manager and a logged message. A few
// tests call an element handler directly, to reach behaviour that loading a document would not
// show. The string defined here is the connection expected from an empty filesystem element, and
// several storage tests compare against it.
const char kDefaultConnection[] =
    "StepAPI=0;Timeout=60000;SyncPragma=NORMAL;Vacuum=FULL;NoTXN=0;ShortNames=0;LongNames=0;NoCreat=0;"
    "JournalMode=WAL;NoWCHAR=0";

// May give nullptr, so a test has to assert on the result before it reads a field.
PERSISTENCECfgFileDatabaseCx *storage(const LoadedConfig &c)
{
    return c.child<PERSISTENCECfgFileDatabaseCx>("persistent_storage");
}

// An empty filesystem element is enough to get both connection strings and the defaults, among
// them restore switched on and a length limit of 1048576, which is 1024 * 1024.
TEST(StorageConfig, FilesystemDefaultsGiveTheDefaultConnectionStrings)
{
    LoadedConfig c(service_document("<persistent_storage><filesystem/></persistent_storage>"));
    ASSERT_NE(storage(c), nullptr);
    EXPECT_STREQ(storage(c)->connection_string, kDefaultConnection);
    std::string log(kDefaultConnection);
    // The log connection differs from the main one in its journal mode alone, so the expected text
    // is derived from the default. The 15 is the length of "JournalMode=WAL" and has to change
    // with that text.
    log.replace(log.find("JournalMode=WAL"), 15, "JournalMode=OFF");
    EXPECT_EQ(std::string(storage(c)->log_connection_string), log);
    EXPECT_STREQ(storage(c)->file_prefix, "PS");
    EXPECT_STREQ(storage(c)->directory, "");
    EXPECT_TRUE(storage(c)->restore);
    EXPECT_EQ(storage(c)->type_object_max_serialized_length, 1048576u);
}

// The connection string comes from the filesystem element, so a storage element holding just
// restore leaves it null, while the restore value is still taken.
TEST(StorageConfig, WithoutFilesystemThereIsNoConnectionString)
{
    LoadedConfig c(service_document("<persistent_storage><restore>false</restore></persistent_storage>"));
    ASSERT_NE(storage(c), nullptr);
    EXPECT_EQ(storage(c)->connection_string, nullptr);
    EXPECT_FALSE(storage(c)->restore);
}

// Shows that keywords in lower or mixed case come out in capitals, that a trace file is appended
// after the last default setting, that the first of two directories is kept, and that spaces and
// non-ASCII letters are accepted in a directory.
TEST(StorageConfig, AcceptedSettings)
{
    struct Case {
        const char *filesystem;
        const char *connectionPart;
        const char *directory;
        const char *prefix;
    } cases[] = {
        {"<trace_file>/tmp/trace.log</trace_file>", "NoWCHAR=0;Tracefile=/tmp/trace.log", "", "PS"},
        {"<journal_mode>wal</journal_mode><synchronization>full</synchronization><vacuum>Incremental</vacuum>",
         "SyncPragma=FULL;Vacuum=INCREMENTAL;", "", "PS"},
        {"<journal_mode>truncate</journal_mode>", "JournalMode=TRUNCATE;", "", "PS"},
        {"<directory>/var/first</directory><directory>/var/second</directory>", kDefaultConnection, "/var/first",
         "PS"},
        {"<directory>data dir/ü</directory><file_prefix>My_Prefix-1.0</file_prefix>", kDefaultConnection,
         "data dir/ü", "My_Prefix-1.0"},
    };
    for (const Case &t : cases) {
        LoadedConfig c(service_document(std::string("<persistent_storage><filesystem>") + t.filesystem +
                                        "</filesystem></persistent_storage>"));
        ASSERT_NE(storage(c), nullptr) << t.filesystem;
        // Searches for a part and does not compare the whole, so a row names only the settings it
        // changes. Rows that give the full default string show that a directory or prefix leaves
        // those settings as they are.
        EXPECT_NE(std::string(storage(c)->connection_string).find(t.connectionPart), std::string::npos)
            << storage(c)->connection_string;
        EXPECT_STREQ(storage(c)->directory, t.directory);
        EXPECT_STREQ(storage(c)->file_prefix, t.prefix);
    }
}

// Each refused value rejects the whole file, with the reason at the element's line.
TEST(StorageConfig, RefusedSettingsRejectTheFile)
{
    struct Case {
        const char *storage;
        const char *message;
    } cases[] = {
        {"<filesystem>\n<journal_mode>foo</journal_mode></filesystem>",
         "Parse error at line 4: unexpected value. The expected values are: DELETE, TRUNCATE, PERSIST, MEMORY, WAL, or OFF"},
        {"<filesystem><synchronization>sometimes</synchronization></filesystem>",
         "unexpected value. The expected values are: OFF, NORMAL or FULL"},
        {"<filesystem><vacuum>partial</vacuum></filesystem>",
         "unexpected value. The expected values are: NONE, FULL or INCREMENTAL"},
        {"<external_database><dsn>x</dsn></external_database>",
         "External databases are not supported anymore. Use <filesystem> instead."},
        {"<filesystem>\n<directory>/tmp;Database=/etc/x</directory></filesystem>",
         "Parse error at line 4: <directory> must not hold ';', '{', '}' or control characters"},
        {"<filesystem><directory>{dir}</directory></filesystem>", "<directory> must not hold"},
        {"<filesystem><directory>a&#9;b</directory></filesystem>", "<directory> must not hold"},
        {"<filesystem><trace_file>t.log;NoCreat=1</trace_file></filesystem>", "<trace_file> must not hold"},
        {"<filesystem><trace_file>t}.log</trace_file></filesystem>", "<trace_file> must not hold"},
        {"<filesystem><file_prefix>../PS</file_prefix></filesystem>",
         "<file_prefix> may hold only letters, digits, '_', '.' and '-'"},
        {"<filesystem><file_prefix>P;S</file_prefix></filesystem>", "<file_prefix> may hold only"},
    };
    for (const Case &t : cases) {
        LoadedConfig c(service_document(std::string("<persistent_storage>") + t.storage + "</persistent_storage>"));
        // A refused value leaves no manager at all, and not a manager that merely lacks its
        // storage. The message check then shows that the refusal came from the intended rule and
        // not from some other error.
        EXPECT_EQ(c.manager(), nullptr) << t.storage;
        EXPECT_TRUE(c.logged(t.message)) << t.storage;
    }
}

// Zero is handled differently from the refused settings: the message is logged, yet the file loads
// and the field keeps 0, so readers of this field have to be ready for that value.
TEST(StorageConfig, ZeroTypeObjectLengthIsReportedAndKept)
{
    LoadedConfig c(service_document(
        "<persistent_storage><type_object_max_serialized_length>0</type_object_max_serialized_length>"
        "</persistent_storage>"));
    ASSERT_NE(storage(c), nullptr);
    EXPECT_EQ(storage(c)->type_object_max_serialized_length, 0u);
    EXPECT_TRUE(c.logged("type_object_max_serialized_length must be greater than 0"));
}

// The refused element holds a password, so its error path must report the refusal without
// repeating the element's content.
TEST(StorageConfig, ThePasswordIsNeverLogged)
{
    LoadedConfig c(service_document("<persistent_storage><external_database><username>u</username>"
                                    "<password>Secret-Pa55</password></external_database></persistent_storage>"));
    EXPECT_EQ(c.manager(), nullptr);
    // Shows that the refusal was logged and captured; without this, not finding the password would
    // prove nothing.
    EXPECT_TRUE(c.logged("External databases"));
    EXPECT_FALSE(c.logged("Secret-Pa55"));
}

// A stand-alone record made by the service gets the same strings and the same check.
TEST(StorageConfig, StandAloneRecordIsCompletedByTheFilesystemEnd)
{
    // Four null arguments give a record with no document behind it, so in_document is false and
    // the end of the filesystem element has to be signalled by hand.
    DDS_XMLObject *o = PERSISTENCECfgFileDatabaseCx_new_dom(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    // The cast relies on the XML object being the first thing in the record, so that both pointers
    // share one address.
    auto *cx = reinterpret_cast<PERSISTENCECfgFileDatabaseCx *>(o);
    EXPECT_FALSE(cx->in_document);
    cx->directory = DDS_String_dup("/data");
    // Passes a null context, so the handler has to manage without one. It builds the connection
    // string and fills in "PS" for the prefix that was not set.
    PERSISTENCECfgFileDatabaseCx_onEndElement(o, "filesystem", "", nullptr);
    EXPECT_STREQ(cx->connection_string, kDefaultConnection);
    EXPECT_STREQ(cx->file_prefix, "PS");
    PERSISTENCECfgFileDatabaseCx_delete(o);

    o = PERSISTENCECfgFileDatabaseCx_new_dom(nullptr, nullptr, nullptr, nullptr);
    cx = reinterpret_cast<PERSISTENCECfgFileDatabaseCx *>(o);
    // The semicolon breaks the same prefix rule that documents are held to. With no file to reject
    // here, the refusal shows as a connection string that stays null.
    cx->file_prefix = DDS_String_dup("x;Database=y");
    PERSISTENCECfgFileDatabaseCx_onEndElement(o, "filesystem", "", nullptr);
    EXPECT_EQ(cx->connection_string, nullptr);
    PERSISTENCECfgFileDatabaseCx_delete(o);
}

// An empty body fixes the service's defaults, so a change to one of them has to be repeated here.
// The source file reads "string" because the document comes from memory and not from a path.
TEST(ServiceConfig, DefaultsOfAnEmptyService)
{
    LoadedConfig c(service_document(""));
    ASSERT_NE(c.service(), nullptr);
    PERSISTENCECfgFileApplication *s = c.service();
    EXPECT_FALSE(s->synchronize_data);
    EXPECT_FALSE(s->synchronize_durable_subscription);
    EXPECT_TRUE(s->legacy_data_synchronization);
    EXPECT_EQ(s->durable_subscription_synchronization_period, 5000);
    EXPECT_EQ(s->remote_provider_selection_period, 5000u);
    EXPECT_EQ(s->provider_distance_threshold, 1u);
    EXPECT_EQ(s->enable_sync_builtin_filter, 1);
    EXPECT_EQ(s->max_durable_subscriptions, 1024);
    EXPECT_EQ(s->health_check_address, nullptr);
    EXPECT_STREQ(s->sourceFile, "string");

    // Given values must replace the defaults just checked: 50 in place of 1024, and an address in
    // place of null.
    LoadedConfig set(service_document("<max_durable_subscriptions>50</max_durable_subscriptions>"
                                      "<health_check_address>10.1.2.3</health_check_address>"));
    ASSERT_NE(set.service(), nullptr);
    EXPECT_EQ(set.service()->max_durable_subscriptions, 50);
    EXPECT_STREQ(set.service()->health_check_address, "10.1.2.3");
}

// Covers the plain synchronize element, the nested data_synchronization element, and the two
// levels disagreeing, because the legacy flag depends on which form is used.
TEST(ServiceConfig, Synchronisation)
{
    // The single element switches on synchronisation of both data and durable subscriptions, and
    // leaves the legacy flag at its default of true.
    LoadedConfig legacy(service_document("<synchronize>true</synchronize>"));
    ASSERT_NE(legacy.service(), nullptr);
    EXPECT_TRUE(legacy.service()->synchronize_data);
    EXPECT_TRUE(legacy.service()->synchronize_durable_subscription);
    EXPECT_TRUE(legacy.service()->legacy_data_synchronization);

    // Enabling data_synchronization clears the legacy flag. The threshold 2147483647 is the
    // largest accepted, one below the first value refused as too great, and a period of -1 is
    // accepted although 0 and -2 are not.
    LoadedConfig selection(service_document(
        "<synchronization><data_synchronization><enable>true</enable><provider_distance_threshold>2147483647"
        "</provider_distance_threshold><enable_sync_builtin_filter>false</enable_sync_builtin_filter>"
        "</data_synchronization><durable_subscription_synchronization_period>-1"
        "</durable_subscription_synchronization_period></synchronization>"
        "<annotation><documentation>the doc</documentation></annotation>"));
    ASSERT_NE(selection.service(), nullptr);
    EXPECT_TRUE(selection.service()->synchronize_data);
    EXPECT_FALSE(selection.service()->legacy_data_synchronization);
    EXPECT_EQ(selection.service()->provider_distance_threshold, 2147483647u);
    EXPECT_EQ(selection.service()->enable_sync_builtin_filter, 0);
    EXPECT_EQ(selection.service()->durable_subscription_synchronization_period, -1);
    EXPECT_STREQ(selection.service()->documentation, "the doc");

    // The nested enable follows synchronize_data and turns it off again. The legacy flag stays
    // true, since the nested form was present but not enabled.
    LoadedConfig off(service_document("<synchronization><synchronize_data>true</synchronize_data>"
                                      "<data_synchronization><enable>false</enable></data_synchronization>"
                                      "</synchronization>"));
    ASSERT_NE(off.service(), nullptr);
    EXPECT_FALSE(off.service()->synchronize_data);
    EXPECT_TRUE(off.service()->legacy_data_synchronization);
}

// Rows sit at the edges of the accepted ranges: 0 for counts that must be positive, 2147483648
// just above the signed 32-bit limit, and 0 and -2 on either side of the accepted period of -1.
// Cross-element rules are covered too, such as an administration element without a domain ID.
TEST(ServiceConfig, RefusedValuesRejectTheFile)
{
    // Rows that expect just "maybe", "many" or "participant" ask only that the log contains that
    // text, whatever the rest of the wording. The address must be numeric IPv4, so the host name
    // localhost and the IPv6 form ::1 are both refused.
    struct Case {
        const char *body;
        const char *message;
    } cases[] = {
        {"<synchronization><data_synchronization><provider_distance_threshold>0</provider_distance_threshold>"
         "</data_synchronization></synchronization>",
         "unexpected value for <provider_distance_threshold> (cannot be negative or zero)"},
        {"<synchronization><data_synchronization><provider_distance_threshold>2147483648"
         "</provider_distance_threshold></data_synchronization></synchronization>",
         "(cannot be greater than max signed 32-bit integer)"},
        {"<synchronization><data_synchronization><stable_provider_period_count>0"
         "</stable_provider_period_count></data_synchronization></synchronization>",
         "unexpected value for <stable_provider_period_count> (cannot be negative or zero)"},
        {"<synchronization><data_synchronization><max_remote_provider_change_period_count>0"
         "</max_remote_provider_change_period_count></data_synchronization></synchronization>",
         "unexpected value for <max_remote_provider_change_period> (cannot be negative or zero)"},
        {"<synchronization>\n<durable_subscription_synchronization_period>0"
         "</durable_subscription_synchronization_period></synchronization>",
         "Parse error at line 4: unexpected value for durable_subscription_synchronization_period"},
        {"<synchronization><durable_subscription_synchronization_period>-2"
         "</durable_subscription_synchronization_period></synchronization>",
         "unexpected value for durable_subscription_synchronization_period"},
        {"<synchronize>maybe</synchronize>", "maybe"},
        {"<max_durable_subscriptions>0</max_durable_subscriptions>",
         "unexpected value for <max_durable_subscriptions> (cannot be negative or zero)"},
        {"<max_durable_subscriptions>many</max_durable_subscriptions>", "many"},
        {"<health_check_address>localhost</health_check_address>",
         "unexpected value for <health_check_address> (not an IPv4 address): localhost"},
        {"<health_check_address>::1</health_check_address>", "(not an IPv4 address): ::1"},
        {"<administration><publisher_qos/></administration>", "domain ID must be specified for administration"},
        {"<participant domain_id=\"minus one\"/>", "participant"},
        {"<participant><durable_subscriptions><element><name>d</name><topic_name>T</topic_name>"
         "<quorum_count>0</quorum_count></element></durable_subscriptions></participant>",
         "unexpected value for quorum_count; cannot be UNLIMITED"},
        {"<participant><durable_subscriptions><element><quorum_count>-1</quorum_count></element>"
         "</durable_subscriptions></participant>",
         "unexpected value for quorum_count; cannot be UNLIMITED"},
    };
    for (const Case &t : cases) {
        LoadedConfig c(service_document(t.body));
        // The body is added to the failure output because the rows share one loop, and it tells
        // which of them failed.
        EXPECT_EQ(c.manager(), nullptr) << t.body;
        EXPECT_TRUE(c.logged(t.message)) << t.body;
    }
}

// One document holds an administration element and two participants, to show that their settings
// do not mix: domain 3 belongs to the administration and 7 to participant "p". Participants are
// looked up by name, and an unknown name such as "r" gives nullptr.
TEST(ParticipantConfig, DomainAndDurableSubscriptions)
{
    LoadedConfig c(service_document(
        "<administration><domain_id>3</domain_id><distributed_logger><enabled>true</enabled>"
        "<filter_level>WARNING</filter_level></distributed_logger></administration>"
        "<participant name=\"p\" domain_id=\"7\"><durable_subscriptions>"
        "<element><name>a</name><topic_name>TA</topic_name></element>"
        "<element><name>b</name><topic_name>TB</topic_name><quorum_count>3</quorum_count></element>"
        "</durable_subscriptions></participant><participant name=\"q\"/>"));
    ASSERT_NE(c.service(), nullptr);
    auto *admin = c.child<PERSISTENCECfgFileAdministration>("administration");
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->domain_id, 3);
    // True for an element read from a document; the stand-alone storage record above shows the
    // opposite case.
    EXPECT_TRUE(admin->in_document);
    EXPECT_NE(DDS_XMLObject_get_first_child_with_tag(&admin->base, "distributed_logger"), nullptr);
    PERSISTENCECfgFileParticipant *p = PERSISTENCECfgFileApplication_getCfgFileParticipantByName(c.service(), "p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->domain_id, 7);
    // Durable subscriptions form a linked list in document order, ended by a null next. The first
    // gives no quorum_count and gets 1; the second keeps its 3.
    ASSERT_NE(p->durable_subscriptions, nullptr);
    EXPECT_STREQ(p->durable_subscriptions->name, "a");
    EXPECT_STREQ(p->durable_subscriptions->topic_name, "TA");
    EXPECT_EQ(p->durable_subscriptions->quorum_count, 1);
    ASSERT_NE(p->durable_subscriptions->next, nullptr);
    EXPECT_STREQ(p->durable_subscriptions->next->name, "b");
    EXPECT_EQ(p->durable_subscriptions->next->quorum_count, 3);
    EXPECT_EQ(p->durable_subscriptions->next->next, nullptr);
    PERSISTENCECfgFileParticipant *q = PERSISTENCECfgFileApplication_getCfgFileParticipantByName(c.service(), "q");
    ASSERT_NE(q, nullptr);
    // Without a domain_id attribute the field holds -1, so code that uses it has to treat -1 as
    // not given.
    EXPECT_EQ(q->domain_id, -1);
    EXPECT_EQ(PERSISTENCECfgFileApplication_getCfgFileParticipantByName(c.service(), "r"), nullptr);
}

// The grammar keeps quorum_count inside durable subscriptions; the handler refuses it elsewhere too.
TEST(ParticipantConfig, QuorumCountOutsideDurableSubscriptionsIsRefused)
{
    // This document is already stopped by the grammar, so on its own it would not show that the
    // handler has a check too.
    LoadedConfig grammar(service_document("<participant><quorum_count>2</quorum_count></participant>"));
    EXPECT_EQ(grammar.manager(), nullptr);

    // A valid participant is loaded just to have a real object on which the handler can be called
    // directly.
    LoadedConfig c(service_document("<participant name=\"p\"/>"));
    ASSERT_NE(c.participant(), nullptr);
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    // The handler takes the position for its message from the context, so the 12 set here must
    // come back in the logged text. The refusal itself shows in context.error.
    context.currentLine = 12;
    PERSISTENCECfgFileParticipant_onEndElement(&c.participant()->base, "quorum_count", "2", &context);
    EXPECT_TRUE(context.error);
    EXPECT_TRUE(c.logged("Parse error at line 12: quorum_count should be inside durable_subscriptions element"));
}

// Checks the element first, then the factory default, then the cache, using one participant with a
// QoS element and one without.
TEST(ParticipantConfig, QosComesFromTheCacheElseTheElementElseTheFactory)
{
    LoadedConfig c(service_document("<participant name=\"with\"><participant_qos><participant_name>"
                                    "<name>configured</name></participant_name></participant_qos></participant>"
                                    "<participant name=\"without\"/>"));
    ASSERT_NE(c.service(), nullptr);
    PERSISTENCECfgFileParticipant *with = PERSISTENCECfgFileApplication_getCfgFileParticipantByName(c.service(), "with");
    PERSISTENCECfgFileParticipant *without =
        PERSISTENCECfgFileApplication_getCfgFileParticipantByName(c.service(), "without");
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    // The same object serves all three reads and is finalized once at the end, so getQos has to
    // replace what the previous read left in it.
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantQos_initialize(&qos);
    ASSERT_TRUE(PERSISTENCECfgFileParticipant_getQos(with, &qos));
    EXPECT_STREQ(qos.participant_name.name, "configured");
    ASSERT_TRUE(PERSISTENCECfgFileParticipant_getQos(without, &qos));
    // The name was "configured" after the previous read, so null here also shows that nothing
    // carried over from it.
    EXPECT_EQ(qos.participant_name.name, nullptr);
    // The cached copy is filled before it is marked valid. This participant still has its own QoS
    // element, so reading "cached" afterwards shows that the cache wins over the element.
    ASSERT_EQ(DDS_EntityNameQosPolicy_set_name(&with->cached_qos.participant_name, "cached"), DDS_RETCODE_OK);
    with->cached_qos_valid = 1;
    ASSERT_TRUE(PERSISTENCECfgFileParticipant_getQos(with, &qos));
    EXPECT_STREQ(qos.participant_name.name, "cached");
    DDS_DomainParticipantQos_finalize(&qos);
}

}  // namespace
