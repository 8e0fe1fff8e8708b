// Settings read from the recording tools' documents (storage, durations, enabled flags,
// references), the rewrite of the converter's csv output into a storage plug-in, and the names
// between tool entities and routing engine entities.
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RoutingEngineCheck.hpp"
#include "qel/recording/config/CsvOutputStorageProperty.hpp"
#include "qel/recording/config/XmlStorageSettings.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/config/XmlVozuviAdapter.hpp"
#include "vesk/core/string_util.h"
#include "xml_test_support.hpp"

namespace {

using namespace qel::recording;
using namespace qel::recording::config;
namespace fs = std::filesystem;
using xmltest::all;
using xmltest::ensure_globals;
using xmltest::failure_of;
using xmltest::read_file;

// A tool document loaded by the tools' own loader (schema validation on or off).
class ToolDocument {
public:
    // Builds the whole document in one step, so a test either holds a parsed tree or the
    // constructor has thrown. The role is set by the test and not derived from the xml, so it has
    // to fit the service element in the text. Tests of the readers' own checks pass validate as
    // false; with true, a document the schema rejects is refused at loading and the reader under
    // test is not reached.
    ToolDocument(ApplicationRoleKind role, const std::string &xml, bool validate)
    {
        // Has to run before the XmlSupport object is made, since the loader is used right after
        // it.
        ensure_globals();
        property_.application_role = role;
        property_.enforce_xsd_validation = validate;
        support_ = std::make_unique<XmlSupport>(property_);
        // The pointer refers to the caller's string, which outlives the parse call because the
        // constructor has not returned yet.
        const char *strings[] = {xml.c_str()};
        support_->parse_string_array(strings, 1);
    }
    XmlSupport &support() { return *support_; }
    // Looks a service up by its name attribute, whatever its tag, so the same call serves
    // recording_service, replay_service and converter. A test that goes on to use the element of a
    // generated case checks it for null first.
    QELXMLUTILSObject *service(const std::string &name) const
    {
        return XmlSupport::look_up_service(support_->xml_root(), name);
    }
    // The name is the chain of name attributes from the service down, joined with "::". "R::D::T1"
    // is topic T1 in session D of service R.
    QELXMLUTILSObject *element(const std::string &fully_qualified_name) const
    {
        return QELXMLUTILSObject_lookUp(support_->xml_root(), fully_qualified_name.c_str());
    }

private:
    // Declared before support_, which is constructed from it, so it is also destroyed after it.
    // Keep this order.
    ServiceProperty property_;
    std::unique_ptr<XmlSupport> support_;
};

std::string recorder(const std::string &storage, const std::string &rest = "")
{
    return "<dds>\n<recording_service name=\"R\">\n<storage>\n" + storage + "\n</storage>\n" + rest +
           "\n</recording_service>\n</dds>\n";
}

// The value of each name/value element under `parent`'s property list.
std::map<std::string, std::string> properties_of(QELXMLUTILSObject *parent)
{
    // A map drops the document order and keeps the last value of a repeated name, so tests that
    // compare whole maps do not notice a duplicate property.
    std::map<std::string, std::string> out;
    for (QELXMLUTILSObject *element : all(parent, "element")) {
        const QELXMLUTILSObject *name = QELXMLUTILSObject_getFirstChildWithTag(element, "name");
        const QELXMLUTILSObject *value = QELXMLUTILSObject_getFirstChildWithTag(element, "value");
        // Elements lacking either child are skipped, so an empty result means that no complete
        // pair exists, not that the property list itself is absent.
        if (name != nullptr && value != nullptr) {
            out[QELXMLUTILSObject_getText(name)] = QELXMLUTILSObject_getText(value);
        }
    }
    return out;
}

// ---- Storage settings ---------------------------------------------------------------------------

TEST(StorageSettings, ValuesAndDefaults)
{
    // One row is one document, the place of its storage element, and the check on what was read
    // from it. The checks are lambdas because each row looks at different fields.
    struct Case {
        std::string name;
        ApplicationRoleKind role;
        std::string xml;
        std::string storage;  // fully qualified name of the service, storage element read below it
        std::string tag;      // storage, input_storage or output_storage
        // Passed on to get_storage, where it decides which of the two sqlite forms is filled:
        // output_file_set when true, input_file_set when false.
        bool output;
        std::function<void(const StorageProperty &)> check;
    };
    // Shared by two rows, one for each storage element. The output stands before the input here,
    // so a reader that simply took the first storage child would fail one of them.
    const std::string converter_output =
        "<dds><converter name=\"C\"><output_storage><sqlite><fileset>"
        "<execution_dir_expression>x</execution_dir_expression></fileset></sqlite></output_storage>"
        "<input_storage><sqlite><database_dir>in//rec/</database_dir></sqlite></input_storage>"
        "</converter></dds>";
    // Loaded without schema validation, so a row can hold just the elements it is about, and
    // incomplete ones such as an empty <domain_map/> reach the readers.
    const std::vector<Case> cases = {
        {"buffering only", RECORDER, recorder("<enable_buffering_mode>true</enable_buffering_mode>"), "R", "storage",
         true,
         [](const StorageProperty &p) {
             EXPECT_TRUE(p.buffering_mode);
             // Naming no storage kind is not an error: the general settings are read and all three
             // kind flags stay false.
             EXPECT_FALSE(p.is_plugin || p.is_sqlite || p.is_legacy);
             EXPECT_EQ(p.max_samples_per_read, 1024);
             EXPECT_FALSE(p.periodic_flush);
         }},
        {"max samples -1 and flush period", RECORDER,
         recorder("<max_samples_per_read>-1</max_samples_per_read><flush_period><sec>1</sec></flush_period>"), "R",
         "storage", true,
         [](const StorageProperty &p) {
             // A negative count is accepted as written and not replaced by the default of 1024.
             EXPECT_EQ(p.max_samples_per_read, -1);
             // The flag follows from the presence of <flush_period>; the row without that element
             // expects it to be false.
             EXPECT_TRUE(p.periodic_flush);
         }},
        {"instance indexing", RECORDER,
         recorder("<instance_indexing><enabled>true</enabled><timestamps>source</timestamps></instance_indexing>"),
         "R", "storage", true,
         [](const StorageProperty &p) {
             EXPECT_TRUE(p.instance_indexing.enabled);
             // The text is lower case in the document, so matching the enumerator name must ignore
             // case.
             EXPECT_EQ(p.instance_indexing.timestamps, SOURCE);
         }},
        {"file with suffix", RECORDER,
         recorder("<sqlite><file>out/rec.db</file><file_suffix>sqlite</file_suffix></sqlite>"), "R", "storage", true,
         [](const StorageProperty &p) {
             EXPECT_TRUE(p.is_sqlite && p.is_output);
             EXPECT_EQ(p.output_file_set.workspace_dir, "out");
             // Empty, unlike the "%ts%" that an empty <fileset/> gets, so a single file gets no
             // directory of its own for each execution.
             EXPECT_EQ(p.output_file_set.execution_dir_expression, "");
             // The suffix replaces the extension after the dot: "rec.db" with "sqlite" becomes
             // "rec.sqlite". In the next row there is no <file_suffix>, and the dot remains with
             // nothing after it, which gives "rec.".
             EXPECT_EQ(p.output_file_set.filename_expression, "rec.sqlite");
         }},
        {"file without suffix", RECORDER, recorder("<sqlite><file>out/rec.db</file></sqlite>"), "R", "storage", true,
         [](const StorageProperty &p) { EXPECT_EQ(p.output_file_set.filename_expression, "rec."); }},
        {"empty fileset", RECORDER, recorder("<sqlite><fileset/></sqlite>"), "R", "storage", true,
         [](const StorageProperty &p) {
             const SqliteOutputFileSetProperty &f = p.output_file_set;
             EXPECT_EQ(f.workspace_dir, "");
             // These two expressions are the defaults for an output that names neither directory
             // nor file. Changing them changes where an otherwise unconfigured recorder writes.
             EXPECT_EQ(f.execution_dir_expression, "%ts%");
             EXPECT_EQ(f.filename_expression, "qel_recorder_default_%auto:0%.db");
             // The `given` flags keep an absent limit or start time apart from one whose numbers
             // are zero, for example a start time of midnight.
             EXPECT_FALSE(f.rollover_enabled || f.time_limit.given || f.start_time.given);
             // Zero stands for no size limit having been set; the unit still has its default, so
             // it can be read without a check.
             EXPECT_EQ(f.file_size_limit.value, 0u);
             EXPECT_EQ(f.file_size_limit.unit, SizeProperty::MEGABYTES);
             // An absent policy means OVERWRITE, and the row further down with an empty
             // <overwrite_policy_kind/> expects the same, so empty text is not treated as a wrong
             // value there.
             EXPECT_EQ(f.overwrite_policy, OVERWRITE);
             EXPECT_TRUE(f.storage_format == storage::EStorageFormat::XCDR_AUTO());
         }},
        {"converter output ignores the execution directory", CONVERTER, converter_output, "C", "output_storage", true,
         [](const StorageProperty &p) { EXPECT_EQ(p.output_file_set.execution_dir_expression, ""); }},
        {"input form", CONVERTER, converter_output, "C", "input_storage", false,
         [](const StorageProperty &p) {
             EXPECT_TRUE(p.is_sqlite);
             // Same document as the row above, read with output false: the sqlite element now
             // describes a directory to read from, and output_file_set is not looked at.
             EXPECT_FALSE(p.is_output);
             // Paths are normalised on reading: the double slash in "in//rec/" is collapsed and
             // the trailing one dropped.
             EXPECT_EQ(p.input_file_set.database_dir(), "in/rec");
         }},
        {"rollover", RECORDER,
         recorder("<sqlite><fileset><workspace_dir>w//x/</workspace_dir><rollover><enabled>yes</enabled>"
                  "<file_size_limit>5</file_size_limit><time_limit start_time=\"07:30:00\"><hours>2</hours>"
                  "<days>3</days></time_limit></rollover></fileset>"
                  "<storage_format>json_sqlite</storage_format></sqlite>"),
         "R", "storage", true,
         [](const StorageProperty &p) {
             const SqliteOutputFileSetProperty &f = p.output_file_set;
             // The same path clean-up as for the input directory: "w//x/" becomes "w/x".
             EXPECT_EQ(f.workspace_dir, "w/x");
             // The document says "yes", so the boolean reader takes more words than true and
             // false.
             EXPECT_TRUE(f.rollover_enabled);
             EXPECT_EQ(f.file_size_limit.value, 5u);
             // The element has no unit attribute, so the 5 is taken as megabytes.
             EXPECT_EQ(f.file_size_limit.unit, SizeProperty::MEGABYTES);
             EXPECT_TRUE(f.time_limit.given);
             EXPECT_EQ(f.time_limit.hours, 2);
             EXPECT_EQ(f.time_limit.days, 3u);
             // The parts of a time limit are optional one by one. With hours 2 and days 3 given,
             // the missing seconds count as 0 and the limit is still valid, as its sum is not
             // zero.
             EXPECT_EQ(f.time_limit.seconds, 0);
             EXPECT_TRUE(f.start_time.given);
             // The attribute "07:30:00" is split into numbers, so the leading zero must not turn
             // 07 into anything but 7.
             EXPECT_EQ(f.start_time.hour, 7);
             EXPECT_EQ(f.start_time.minute, 30);
             EXPECT_EQ(f.start_time.second, 0);
             EXPECT_TRUE(f.storage_format == storage::EStorageFormat::JSON_SQLITE());
         }},
        {"empty overwrite policy", RECORDER, recorder("<sqlite><overwrite_policy_kind/></sqlite>"), "R", "storage",
         true, [](const StorageProperty &p) { EXPECT_EQ(p.output_file_set.overwrite_policy, OVERWRITE); }},
        {"do_not_touch", RECORDER, recorder("<sqlite><overwrite_policy_kind>do_not_touch</overwrite_policy_kind></sqlite>"),
         "R", "storage", true,
         [](const StorageProperty &p) { EXPECT_EQ(p.output_file_set.overwrite_policy, DO_NOT_TOUCH); }},
        {"legacy domain maps", REPLAY,
         "<dds><replay_service name=\"P\"><storage><legacy><file_path>old//rec.db</file_path><domain_mapping>"
         "<domain_map legacy_domain_name=\"A\" participant_ref=\"Nobody\"/>"
         "<domain_map legacy_domain_name=\"B\" participant_ref=\"Seven\"/>"
         "<domain_map legacy_domain_name=\"C\" domain_id=\"3\"/><domain_map/>"
         "</domain_mapping></legacy></storage>"
         "<domain_participant name=\"Seven\"><domain_id>7</domain_id></domain_participant></replay_service></dds>",
         "P", "storage", false,
         [](const StorageProperty &p) {
             EXPECT_TRUE(p.is_legacy);
             EXPECT_FALSE(p.is_sqlite || p.is_plugin);
             EXPECT_EQ(p.legacy.file_path, "old/rec.db");
             // This ASSERT leaves the lambda only, not the test. It keeps the indexing below from
             // running on a shorter list.
             ASSERT_EQ(p.legacy.domain_mapping.size(), 4u);
             EXPECT_EQ(p.legacy.domain_mapping[0].legacy_domain_name, "A");
             // The reference "Nobody" matches no participant in the document. That gives domain 0
             // and no failure, unlike a reference to a participant whose domain ID is not a
             // number.
             EXPECT_EQ(p.legacy.domain_mapping[0].domain_id, 0);
             // Resolved through the participant: participant_ref "Seven" leads to the
             // <domain_participant> of that name in the same service, whose <domain_id> is 7.
             EXPECT_EQ(p.legacy.domain_mapping[1].domain_id, 7);
             EXPECT_EQ(p.legacy.domain_mapping[2].domain_id, 3);
             // An entry without attributes is kept with an empty name and domain 0, so the list
             // has one item for each <domain_map> in document order.
             EXPECT_EQ(p.legacy.domain_mapping[3].legacy_domain_name, "");
             EXPECT_EQ(p.legacy.domain_mapping[3].domain_id, 0);
         }},
        {"storage plug-in", RECORDER,
         "<dds><plugin_library name=\"Lib\"><storage_plugin name=\"W\"><dll>mystorage</dll>"
         "<create_function>W_create</create_function></storage_plugin></plugin_library>" +
             recorder("<plugin plugin_name=\"Lib::W\"/>").substr(5),
         "R", "storage", true,
         [](const StorageProperty &p) {
             EXPECT_TRUE(p.is_plugin);
             EXPECT_FALSE(p.is_sqlite || p.is_legacy);
             // Library and function come from the library entry that "Lib::W" names, not from the
             // <plugin> element itself. The library has to stand outside the service, so this row
             // opens <dds> itself and cuts the 5 characters of "<dds>" from the generated recorder
             // text.
             EXPECT_EQ(p.plugin.dll, "mystorage");
             EXPECT_EQ(p.plugin.create_function, "W_create");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to live as long as the elements taken from it below, so it is made anew inside the
        // loop for each case.
        ToolDocument doc(c.role, c.xml, false);
        QELXMLUTILSObject *service = doc.service(c.storage);
        // Being in the test body, this ASSERT ends the whole test, and the remaining cases are not
        // run.
        ASSERT_NE(service, nullptr);
        const QELXMLUTILSObject *storage = QELXMLUTILSObject_getFirstChildWithTag(service, c.tag.c_str());
        ASSERT_NE(storage, nullptr);
        const StorageProperty property = XmlStorageEntities::get_storage(storage, c.role, c.output);
        c.check(property);
        // The converter's rows name input_storage or output_storage and are left out; this second
        // way of reading is for services with a plain <storage>.
        if (c.tag == "storage") {
            // The service reader takes the role from the service's tag.
            const StorageProperty again = XmlService::get_storage(service);
            // Output is expected only where a recorder writes sqlite. The rollover row gives true;
            // the buffering row gives false because no sqlite is named, and the replay row gives
            // false because a replay service reads its storage.
            EXPECT_EQ(again.is_output, c.role == RECORDER && again.is_sqlite);
        }
    }
}

TEST(StorageSettings, AServiceWithoutStorageOrANullElementGivesTheDefaults)
{
    ToolDocument doc(RECORDER, "<dds><recording_service name=\"R\"/></dds>", false);
    // The service has no child elements at all, so the reader must cope with a missing <storage>
    // and still return usable values.
    const StorageProperty p = XmlService::get_storage(doc.service("R"));
    EXPECT_FALSE(p.is_sqlite || p.is_plugin || p.is_legacy || p.buffering_mode);
    EXPECT_EQ(p.max_samples_per_read, 1024);
    // A null element is a permitted argument and gives the same defaults as a missing one.
    EXPECT_EQ(XmlStorageEntities::get_storage(nullptr, RECORDER, true).max_samples_per_read, 1024);
}

// Every value is checked by the readers themselves: these documents are loaded without schema
// validation, as with -ignoreXsdValidation.
TEST(StorageSettings, WrongValuesFailWithTheirMessage)
{
    // Only part of the message is compared, so a case states what matters: the function that found
    // the error, the line, or the list of accepted values.
    struct Case {
        std::string storage;
        std::string expected;  // part of the message
    };
    // Where a case has a line break before the wrong element, the reported line is tested too. The
    // last cases differ in how a reference fails: "Lib::T" exists but is a transformation plug-in,
    // "Lib::Nothing" does not exist, and participant "Bad" exists but its domain ID is the text
    // "x".
    const std::vector<Case> cases = {
        {"<max_samples_per_read>x</max_samples_per_read>",
         "max_samples_per_read:!get max_samples_per_read as integer from string"},
        {"<enable_buffering_mode>maybe</enable_buffering_mode>", "<enable_buffering_mode> as boolean from string"},
        {"<instance_indexing>\n<enabled>maybe</enabled></instance_indexing>",
         "instance_indexing:!line 5: illegal value 'enabled'"},
        {"<instance_indexing><timestamps>later</timestamps></instance_indexing>",
         "Unrecognized InstanceIndexingTimestamps value, must be one of {RECEPTION,SOURCE,BOTH}"},
        {"<sqlite><storage_format>xyz</storage_format></sqlite>",
         "Unrecognized DB Format value, must be one of {XCDR,XCDR2,XCDR_AUTO,JSON_SQLITE}"},
        {"<sqlite><overwrite_policy_kind>keep</overwrite_policy_kind></sqlite>",
         "Unrecognized OverwritePolicy value, must be one of {OVERWRITE,DO_NOT_TOUCH}"},
        {"<sqlite><fileset><rollover><file_size_limit unit=\"MB\">5</file_size_limit></rollover></fileset></sqlite>",
         "Unrecognized SizeUnit value, must be one of {BYTES,KILOBYTES,MEGABYTES,GIGABYTES}"},
        {"<sqlite><fileset><rollover>\n<file_size_limit>-5</file_size_limit></rollover></fileset></sqlite>",
         "get_file_size_limit:!line 5: illegal value 'file_size_limit'"},
        {"<sqlite><fileset><rollover><time_limit>\n<seconds>a</seconds></time_limit></rollover></fileset></sqlite>",
         "get_seconds:!line 5: illegal value 'seconds'"},
        {"<sqlite><fileset><rollover><time_limit>\n<hours>300</hours></time_limit></rollover></fileset></sqlite>",
         "get_hours:!line 5: illegal value 'hours'"},
        {"<sqlite><fileset><rollover><time_limit>\n<days>-1</days></time_limit></rollover></fileset></sqlite>",
         "get_days:!line 5: illegal value 'days'"},
        {"<sqlite><fileset><rollover>\n<enabled>x</enabled></rollover></fileset></sqlite>",
         "get_enabled:!line 5: illegal value 'enabled'"},
        // A start time that never comes would keep the first rollover (and the time limit) waiting.
        {"<sqlite><fileset><rollover>\n<time_limit start_time=\"24:00:00\"><hours>1</hours></time_limit></rollover>"
         "</fileset></sqlite>",
         "get_start_time:!line 5: tag 'time_limit': start_time '24:00:00' is no time of day: hours 00 to 23"},
        {"<sqlite><fileset><rollover>\n<time_limit start_time=\"99:00:00\"><hours>1</hours></time_limit></rollover>"
         "</fileset></sqlite>",
         "get_start_time:!line 5: tag 'time_limit': start_time '99:00:00' is no time of day"},
        {"<sqlite><fileset><rollover>\n<time_limit start_time=\"12:60:00\"><hours>1</hours></time_limit></rollover>"
         "</fileset></sqlite>",
         "start_time '12:60:00' is no time of day"},
        // A limit of zero would start a new file at every tick of the timer.
        {"<sqlite><fileset><rollover>\n<time_limit/></rollover></fileset></sqlite>",
         "get_time_limit:!line 5: tag 'time_limit': a time limit of zero"},
        {"<sqlite><fileset><rollover>\n<time_limit start_time=\"08:00:00\"><days>0</days><hours>0</hours>"
         "<minutes>0</minutes><seconds>0</seconds></time_limit></rollover></fileset></sqlite>",
         "get_time_limit:!line 5: tag 'time_limit': a time limit of zero"},
        {"<sqlite><fileset>\n<filename_expression>sub/rec_%auto:0%.db</filename_expression></fileset></sqlite>",
         "line 5: tag 'filename_expression'"},
        {"<sqlite><fileset><filename_expression>..</filename_expression></fileset></sqlite>",
         "without '/' or '..'"},
        {"<plugin plugin_name=\"Lib::T\"/>", "get_storage_library_property:!get plugin storage"},
        {"<plugin plugin_name=\"Lib::Nothing\"/>", "get_storage_library_property:!get storage_plugin named Lib::Nothing"},
        {"<legacy><domain_mapping>\n<domain_map domain_id=\"x\"/></domain_mapping></legacy>",
         "get_domain_mapping:!line 5: unexpected text 'domain_id'"},
        {"<legacy><domain_mapping><domain_map participant_ref=\"Bad\"/></domain_mapping></legacy>",
         "get_domain_id:!get domain ID as integer from string"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storage);
        // The storage element opens on line 3; a case that starts a new line puts its value on line 5.
        const std::string xml =
            "<dds><plugin_library name=\"Lib\"><transformation_plugin name=\"T\"><dll>t</dll>"
            "<create_function>t</create_function></transformation_plugin></plugin_library>\n" +
            recorder(c.storage,
                     "<domain_participant name=\"Bad\"><domain_id>x</domain_id></domain_participant>")
                .substr(6);
        ToolDocument doc(RECORDER, xml, false);
        const std::string failure = failure_of([&] { XmlService::get_storage(doc.service("R")); });
        // A reader that accepts the wrong value leaves no message to search, and the expected text
        // is then not found, so a missing failure is reported as well.
        EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    }
}

TEST(StorageSettings, ReferencesOfTopicsGroupsAndStreams)
{
    ToolDocument doc(RECORDER,
                     "<dds>\n<recording_service name=\"R\">\n"
                     "<session name=\"D\" default_participant_ref=\"P0\">\n"
                     "<topic name=\"T1\" participant_ref=\"P1\"/>\n<topic name=\"T2\"/>\n"
                     "<topic_group name=\"G1\"/>\n</session>\n"
                     "<session name=\"N\">\n<topic name=\"T3\"/>\n<topic_group name=\"G2\"/>\n"
                     "<stream name=\"S1\" connection_ref=\"C\"/>\n<stream name=\"S2\"/>\n</session>\n"
                     "</recording_service>\n</dds>\n",
                     false);
    // The topic's own attribute wins over the session default: P1 here and not P0. T2 and G1 have
    // no attribute of their own and fall back to P0.
    EXPECT_EQ(XmlTopic::get_participant_ref(doc.element("R::D::T1")), "P1");
    EXPECT_EQ(XmlTopic::get_participant_ref(doc.element("R::D::T2")), "P0");
    EXPECT_EQ(XmlTopicGroup::get_participant_ref(doc.element("R::D::G1")), "P0");
    // For a stream the reference is read from connection_ref. The topic reader and the topic group
    // reader both handle this, so either can be called on a stream.
    EXPECT_EQ(XmlTopic::get_participant_ref(doc.element("R::N::S1")), "C");
    EXPECT_EQ(XmlTopicGroup::get_participant_ref(doc.element("R::N::S1")), "C");

    // With neither an own reference nor a session default there is no value to return, and the
    // reader throws instead of giving an empty name.
    EXPECT_EQ(failure_of([&] { XmlTopic::get_participant_ref(doc.element("R::N::T3")); }),
              "get_participant_ref:!line 9: tag 'topic': missing participant_ref (and no default_participant_ref "
              "on its session)");
    EXPECT_NE(failure_of([&] { XmlTopicGroup::get_participant_ref(doc.element("R::N::G2")); }).find("line 10"),
              std::string::npos);
    // The message for a stream names connection_ref only and does not mention a session default.
    EXPECT_EQ(failure_of([&] { XmlTopic::get_participant_ref(doc.element("R::N::S2")); }),
              "get_participant_ref:!line 12: tag 'stream': missing connection_ref");
}

TEST(StorageSettings, CustomStorageElementsAreFoundByTheirParentsTag)
{
    ToolDocument doc(CONVERTER,
                     "<dds><converter name=\"C\"><input_storage><csv/></input_storage>"
                     "<output_storage><csv/></output_storage></converter></dds>",
                     false);
    QELXMLUTILSObject *converter = doc.service("C");
    QELXMLUTILSObject *input = QELXMLUTILSObject_getFirstChildWithTag(converter, "input_storage");
    QELXMLUTILSObject *output = QELXMLUTILSObject_getFirstChildWithTag(converter, "output_storage");
    using S = StorageUtilsXmlSupport;
    // Both storage elements hold a <csv>. Asked for any parent, the search from the converter
    // gives the input's one.
    EXPECT_EQ(QELXMLUTILSObject_getParent(S::get_xml_storage_custom_tag_node(converter, "csv", ANY_STORAGE_PARENT)),
              input);
    // The search may also start at the storage element itself, and then stays with that element's
    // own <csv>.
    EXPECT_EQ(QELXMLUTILSObject_getParent(S::get_xml_storage_custom_tag_node(output, "csv", ANY_STORAGE_PARENT)),
              output);
    EXPECT_EQ(QELXMLUTILSObject_getParent(S::get_xml_storage_custom_tag_node(converter, "csv", OUTPUT_STORAGE_PARENT)),
              output);
    // The converter has no plain <storage>, so nothing matches. That is an ordinary result,
    // returned as null, while a parent type outside the enumeration is an error.
    EXPECT_EQ(S::get_xml_storage_custom_tag_node(converter, "csv", STORAGE_PARENT), nullptr);
    EXPECT_EQ(failure_of([&] {
                  // The value 7 can only be made by a cast; it reaches the branch for unknown
                  // parent types.
                  S::get_xml_storage_custom_tag_node(converter, "csv", static_cast<StorageUtilsPluginParentTagType>(7));
              }),
              "get_xml_storage_custom_tag_node:!invalid parent tag type specified for csv");
}

// ---- Administration, monitoring and durations ------------------------------------------------------

TEST(ServiceSettings, EnabledFlagsAndDurations)
{
    ToolDocument doc(RECORDER,
                     "<dds>\n<recording_service name=\"R\">\n<administration/>\n"
                     "<monitoring>\n<enabled>maybe</enabled>\n"
                     "<statistics_sampling_period><sec>2</sec></statistics_sampling_period>\n"
                     "<status_publication_period>\n<sec>1</sec>\n<nanosec>x</nanosec>\n</status_publication_period>\n"
                     "</monitoring>\n</recording_service>\n</dds>\n",
                     false);
    QELXMLUTILSObject *service = doc.service("R");
    QELXMLUTILSObject *administration = QELXMLUTILSObject_getFirstChildWithTag(service, "administration");
    QELXMLUTILSObject *monitoring = QELXMLUTILSObject_getFirstChildWithTag(service, "monitoring");

    monitoring::MonitoringProperty property;
    // Monitoring is off until an element asks for it, while the two periods already hold usable
    // values of 1 and 5 seconds.
    EXPECT_FALSE(property.enabled);
    EXPECT_TRUE(property.statistics_sampling_period == dds::core::Duration(1));
    EXPECT_TRUE(property.status_publication_period == dds::core::Duration(5));
    // The element is present but has no <enabled> child, and presence alone switches the feature
    // on. The reader looks only for that child, so the administration element can be used here.
    XmlMonitoring::is_enabled(property, administration);
    EXPECT_TRUE(property.enabled);
    // Set back so that the check after the failing call can show that a wrong value leaves the
    // property untouched.
    property.enabled = false;
    EXPECT_EQ(failure_of([&] { XmlMonitoring::is_enabled(property, monitoring); }),
              "is_enabled:!line 5: illegal value 'enabled'");
    EXPECT_FALSE(property.enabled);

    // Starts with values that neither element contains, so leftovers would show. The period with
    // only <sec> must set nanosec to 0 and not keep the 9.
    dds::core::Duration d(9, 9);
    duration(d, QELXMLUTILSObject_getFirstChildWithTag(monitoring, "statistics_sampling_period"));
    EXPECT_EQ(d.sec(), 2);
    EXPECT_EQ(d.nanosec(), 0u);
    EXPECT_EQ(failure_of([&] {
                  duration(d, QELXMLUTILSObject_getFirstChildWithTag(monitoring, "status_publication_period"));
              }),
              "duration:!line 9: illegal value 'nanosec'");
}

// ---- The converter's csv output ----------------------------------------------------------------------

std::string converter_with(const std::string &before, const std::string &output)
{
    // `before` goes ahead of the converter, at the place of plug-in libraries, and `output`
    // becomes the content of <output_storage>. The input storage and the participant stay the same
    // in each document.
    return "<dds>" + before + "<converter name=\"C\"><input_storage><sqlite><database_dir>in</database_dir></sqlite></input_storage><output_storage>" +
           output + "</output_storage><domain_participant name=\"P\"><domain_id>0</domain_id></domain_participant>"
                    "</converter></dds>";
}

TEST(CsvOutput, CsvElementsBecomeOneLibraryEntryAndAPluginEach)
{
    const std::string csv = "<csv><workspace_dir>out</workspace_dir><unbounded_seq_size_limits>"
                            "<field_name_expr max_size=\"10\">a.b</field_name_expr>"
                            "<field_name_expr max_size=\"5\">c</field_name_expr></unbounded_seq_size_limits></csv>";
    // The same entry that the expansion would add, so a document that has it already must come out
    // with no second copy.
    const std::string existing = "<plugin_library name=\"StorageUtilsLib\"><storage_plugin name=\"CsvStorageWriter\">"
                                 "<dll>qelstorageutils</dll><create_function>CsvStorageWriter_get_storage_writer"
                                 "</create_function></storage_plugin></plugin_library>";
    struct Case {
        std::string name;
        std::string before;
        // Null means that no such instruction is expected. Only a library that the expansion
        // creates carries "0"; one that was in the document before is not marked, even when an
        // entry is added to it.
        const char *instruction;  // expected "qel-object-save" of the library
    };
    // The three starting points are no library, a library with the entry, and a library of that
    // name without the entry. All must end with one library and one entry.
    for (const Case &c : {Case{"two csv elements", "", "0"}, Case{"entries already there", existing, nullptr},
                          Case{"the user's library", "<plugin_library name=\"StorageUtilsLib\"/>", nullptr}}) {
        SCOPED_TRACE(c.name);
        // Two csv elements, one full and one empty, show that they share the library entry but
        // each get their own plug-in element.
        ToolDocument doc(CONVERTER, converter_with(c.before, csv + "<csv/>"), false);
        QELXMLUTILSObject *root = QELXMLUTILSObject_getRootElement(doc.support().xml_root());
        CsvOutputStorageProperty csv_property;
        // The return value is the number of csv elements rewritten, not the number of library
        // entries added.
        EXPECT_EQ(csv_property.expand(doc.service("C")), 2);

        const auto libraries = all(root, "plugin_library");
        ASSERT_EQ(libraries.size(), 1u);
        EXPECT_STREQ(QELXMLUTILSObject_getName(libraries[0]), "StorageUtilsLib");
        const char *instruction = QELXMLUTILSObject_getProcessingInstruction(libraries[0], "qel-object-save");
        // Null is replaced by a text first, because a std::string must not be built from a null
        // pointer, and a mismatch then prints readably.
        EXPECT_EQ(instruction == nullptr ? std::string("<none>") : std::string(instruction),
                  c.instruction == nullptr ? std::string("<none>") : std::string(c.instruction));
        const auto entries = all(root, "storage_plugin");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_STREQ(QELXMLUTILSObject_getName(entries[0]), "CsvStorageWriter");
        EXPECT_STREQ(QELXMLUTILSObject_getText(QELXMLUTILSObject_getFirstChildWithTag(entries[0], "dll")),
                     "qelstorageutils");
        EXPECT_STREQ(QELXMLUTILSObject_getText(QELXMLUTILSObject_getFirstChildWithTag(entries[0], "create_function")),
                     "CsvStorageWriter_get_storage_writer");

        // The rewrite replaces the csv elements; none is left for the later steps to trip over.
        EXPECT_TRUE(all(root, "csv").empty());
        const auto plugins = all(root, "plugin");
        ASSERT_EQ(plugins.size(), 2u);
        for (QELXMLUTILSObject *plugin : plugins) {
            // The plug-in stays where the csv element was, so the output storage is still found
            // under its usual parent.
            EXPECT_STREQ(QELXMLUTILSObject_getTagName(QELXMLUTILSObject_getParent(plugin)), "output_storage");
            EXPECT_STREQ(QELXMLUTILSObject_getAttribute(plugin, "plugin_name"), "StorageUtilsLib::CsvStorageWriter");
        }
        // The limits are flattened into one string of name=size pairs, with a comma after each
        // pair including the last: a.b with 10 and c with 5 give "a.b=10,c=5,".
        const std::map<std::string, std::string> expected = {
            {"qel.recording.utils_storage.output_dir_path", "out"},
            {"qel.recording.utils_storage.csv.unbounded_seq_size_limits", "a.b=10,c=5,"}};
        EXPECT_EQ(properties_of(plugins[0]), expected);
        EXPECT_TRUE(properties_of(plugins[1]).empty());
        // Even the empty <csv/> gets a property list with a <value> child, only without entries in
        // it.
        EXPECT_NE(QELXMLUTILSObject_getFirstChildWithTag(
                      QELXMLUTILSObject_getFirstChildWithTag(plugins[1], "property"), "value"),
                  nullptr);
    }
}

TEST(CsvOutput, WithoutCsvTheDocumentIsUnchanged)
{
    ToolDocument doc(CONVERTER, converter_with("", "<sqlite/>"), false);
    CsvOutputStorageProperty csv_property;
    // Zero rewritten elements also means that the library is not added, so configurations without
    // csv do not gain an unused entry.
    EXPECT_EQ(csv_property.expand(doc.service("C")), 0);
    EXPECT_TRUE(all(QELXMLUTILSObject_getRootElement(doc.support().xml_root()), "plugin_library").empty());
}

TEST(CsvOutput, SequenceSizeLimitsAreChecked)
{
    struct Case {
        std::string limits;
        // Either the resulting string or part of the failure message, depending on whether the
        // limits are valid; the loop decides by the outcome.
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"<field_name_expr max_size=\"1\">x</field_name_expr><field_name_expr max_size=\"2\">y.z</field_name_expr>",
         "x=1,y.z=2,"},
        {"<field_name_expr>x</field_name_expr>", "process_unbounded_seq_size_limits:!parse missing max_size attribute"},
        {"<field_name_expr max_size=\"1\"> </field_name_expr>", "empty <field_name_expr>"},
        {"<field_name_expr max_size=\"1\">x</field_name_expr><other/>", "invalid element after <field_name_expr>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limits);
        ToolDocument doc(CONVERTER,
                         converter_with("", "<csv><unbounded_seq_size_limits>" + c.limits +
                                                "</unbounded_seq_size_limits></csv>"),
                         false);
        const QELXMLUTILSObject *limits =
            all(QELXMLUTILSObject_getRootElement(doc.support().xml_root()), "unbounded_seq_size_limits").at(0);
        // The earlier value shows that the result is assigned and not appended. For empty limits
        // it must be replaced by an empty string.
        std::map<std::string, std::string> values = {{"unbounded_seq_size_limits", "earlier"}};
        const std::string failure = failure_of([&] { process_unbounded_seq_size_limits(limits, values); });
        if (failure.empty()) {
            // A wrong document that is accepted by mistake also ends here, and fails because its
            // value is not the message text.
            EXPECT_EQ(values.at("unbounded_seq_size_limits"), c.expected);
        } else {
            // Needed for the case with empty limits: an empty text is found in any string, so
            // without this check an unexpected failure there would pass the search below.
            EXPECT_FALSE(c.expected.empty()) << failure;
            EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
        }
    }
}

// Values are element text, not XML: markup characters and long texts reach the storage
// connection's properties of the translated document as written.
TEST(CsvOutput, ValuesReachTheTranslatedConnectionUnchanged)
{
    // The text as the user means it. The document below has it in escaped form, and the parser
    // turns it back into these characters, including the "]]>" that would end a CDATA section.
    const std::string markup = "a<b&\"c]]>";
    // Long enough to show a value being cut by a limited buffer on its way through the rewrite and
    // the translation.
    const std::string long_value(3000, 'v');
    const std::string xml = converter_with(
        "", "<csv><workspace_dir>a&lt;b&amp;&quot;c]]&gt;</workspace_dir><file_basename>" + long_value +
                "</file_basename><merge_files>true</merge_files></csv>");
    // Schema validation is on, so the csv elements have to be valid as a user writes them, before
    // the rewrite.
    ToolDocument doc(CONVERTER, xml, true);
    CsvOutputStorageProperty csv_property;
    // Has to come before the translation, which works on the same document and must find the
    // plug-in element in place of <csv>.
    ASSERT_EQ(csv_property.expand(doc.service("C")), 1);
    const std::shared_ptr<QELXMLUTILSObject> routing = doc.support().transform_to_vozuvi_xml();
    ASSERT_TRUE(routing);
    QELXMLUTILSObject *connection = nullptr;
    for (QELXMLUTILSObject *c : all(QELXMLUTILSObject_getRootElement(routing.get()), "connection")) {
        // The output storage is recognised in the translated document by its connection name,
        // which is the tag it had in the tool document.
        if (std::string("output_storage") == QELXMLUTILSObject_getName(c)) {
            connection = c;
        }
    }
    ASSERT_NE(connection, nullptr);
    const std::map<std::string, std::string> properties = properties_of(connection);
    // Element text is compared after parsing, so no escapes may be left in it and none may have
    // been applied twice.
    EXPECT_EQ(properties.at("qel.recording.utils_storage.output_dir_path"), markup);
    EXPECT_EQ(properties.at("qel.recording.utils_storage.output_file_basename"), long_value);
    EXPECT_EQ(properties.at("qel.recording.utils_storage.merge_output_files"), "true");

    // The engine accepts the translated document of the rewritten configuration.
    const std::shared_ptr<char> text = XmlSupport::convert_xml_to_string(routing.get());
    ASSERT_TRUE(text);
    // Goes one step further than the properties: the tree is written out as text and read again by
    // the engine, so the markup characters must be escaped when written. The text is printed on
    // failure because it is generated.
    EXPECT_TRUE(qel::recording::service::detail::create_routing_engine(text.get(), "C", CONVERTER)) << text.get();
}

// ---- Entity names ----------------------------------------------------------------------------------

TEST(EntityNames, EngineNamesAndToolNames)
{
    const XmlVozuviAdapter &adapter = XmlVozuviAdapter::instance();
    // Compares addresses: each call gives the same adapter, so the reference can be kept.
    EXPECT_EQ(&adapter, &XmlVozuviAdapter::instance());
    struct Case {
        qel::routing::EntityKind engine_kind;
        std::string engine_name;
        EntityKind tool_kind;
        std::string tool_name;
        // False where several engine names lead to one tool name, since only one of them can come
        // back, and where the tool has no such entity at all.
        bool round_trip;  // whether the tool name maps back to the same engine name
    };
    // Tool names leave out the "DomainRoute" part: "S::DomainRoute::Sess::T" is "S::Sess::T". A
    // storage has no name of its own, so its tool name ends after the separator, as in "S::". A
    // quoted part such as "a::b" counts as one name although it contains a separator. Domain
    // routes, inputs, outputs and the built-in session with its routes have no counterpart and
    // give INVALID with an empty name.
    const std::vector<Case> cases = {
        {qel::routing::ROUTING_SERVICE, "S", EntityKind::SERVICE, "S", true},
        {qel::routing::CONNECTION, "S::DomainRoute::P", EntityKind::DOMAIN_PARTICIPANT, "S::P", true},
        {qel::routing::CONNECTION, "S::DomainRoute::qel.recorder.adapter.storage", EntityKind::STORAGE, "S::", true},
        {qel::routing::CONNECTION, "S::DomainRoute::qel.replay.connection.input", EntityKind::STORAGE, "S::", false},
        {qel::routing::CONNECTION, "S::DomainRoute::qel.replay.connection.output", EntityKind::STORAGE, "S::", false},
        {qel::routing::CONNECTION, "S::DomainRoute::input_storage", EntityKind::STORAGE, "S::", false},
        {qel::routing::CONNECTION, "S::DomainRoute::\"a::b\"", EntityKind::DOMAIN_PARTICIPANT, "S::\"a::b\"", true},
        {qel::routing::SESSION, "S::DomainRoute::Sess", EntityKind::SESSION, "S::Sess", true},
        {qel::routing::AUTO_ROUTE, "S::DomainRoute::Sess::G", EntityKind::TOPIC_GROUP, "S::Sess::G", true},
        {qel::routing::ROUTE, "S::DomainRoute::Sess::T", EntityKind::TOPIC, "S::Sess::T", true},
        {qel::routing::DOMAIN_ROUTE, "S::DomainRoute", EntityKind::INVALID, "", false},
        {qel::routing::INPUT, "S::DomainRoute::Sess::T::in", EntityKind::INVALID, "", false},
        {qel::routing::OUTPUT, "S::DomainRoute::Sess::T::out", EntityKind::INVALID, "", false},
        {qel::routing::SESSION, "S::DomainRoute::qel.recorder.builtin#Session", EntityKind::INVALID, "", false},
        {qel::routing::ROUTE, "S::DomainRoute::\"qel.recorder.builtin#Session\"::R", EntityKind::INVALID, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.engine_name);
        const RecorderEntityId tool = adapter.to_recorder_entity(c.engine_kind, c.engine_name);
        EXPECT_EQ(tool.name, c.tool_name);
        EXPECT_EQ(tool.kind, c.tool_kind);
        if (c.round_trip) {
            // The kind is compared along with the name, since a session and a connection can have
            // names of the same form.
            EXPECT_TRUE(adapter.from_recorder_entity(c.tool_kind, c.tool_name) ==
                        RoutingEntityId(c.engine_name, c.engine_kind));
        }
    }
    // An entity without a counterpart gives a nil id in this direction too, not an exception.
    EXPECT_TRUE(adapter.from_recorder_entity(EntityKind::INVALID, "S::X").is_nil());
    EXPECT_TRUE(RecorderEntityId::nil().is_nil());
    EXPECT_EQ(RecorderEntityId::nil().kind, EntityKind::INVALID);
}

// The engine kind of each element of a routing document.
const std::map<std::string, qel::routing::EntityKind> &engine_kinds()
{
    // Static because a reference to it is returned. Participants and plain connections share one
    // engine kind; inputs and outputs are not listed, as they have no tool entity.
    static const std::map<std::string, qel::routing::EntityKind> kinds = {
        {"routing_service", qel::routing::ROUTING_SERVICE}, {"domain_route", qel::routing::DOMAIN_ROUTE},
        {"participant", qel::routing::CONNECTION},          {"connection", qel::routing::CONNECTION},
        {"session", qel::routing::SESSION},                 {"auto_route", qel::routing::AUTO_ROUTE},
        {"route", qel::routing::ROUTE}};
    return kinds;
}

// Every entity of the translated record and replay examples maps to the tool and back to its
// engine name. Only the replay's two storage connections map one way: both are the service's one
// storage entity, which maps back to the recorder's connection name. The converter's names map one
// way only as well, because its domain route is "<name>DomainRoute", not "DomainRoute".
TEST(EntityNames, ExampleTranslationsMapToTheToolAndBack)
{
    const fs::path examples = fs::path(CORVANE_SOURCE_DIR) / "examples" / "recording";
    const XmlVozuviAdapter &adapter = XmlVozuviAdapter::instance();
    for (const auto &[role, file] : {std::pair{RECORDER, "record.xml"}, std::pair{REPLAY, "replay.xml"}}) {
        SCOPED_TRACE(file);
        // The examples are loaded with schema validation on, so an example that no longer fits the
        // schema fails here.
        ToolDocument doc(role, read_file(examples / file), true);
        const std::shared_ptr<QELXMLUTILSObject> routing = doc.support().transform_to_vozuvi_xml();
        ASSERT_TRUE(routing);
        int mapped = 0;
        for (const auto &[tag, kind] : engine_kinds()) {
            for (QELXMLUTILSObject *e : all(QELXMLUTILSObject_getRootElement(routing.get()), tag)) {
                // The returned string is owned by the caller. It is copied before it is freed, and
                // an element without a name is handled as an empty name.
                char *fqn = QELXMLUTILSObject_getFullyQualifiedName(e);
                const std::string name = fqn != nullptr ? fqn : "";
                DDS_String_free(fqn);
                SCOPED_TRACE(name);
                const RecorderEntityId tool = adapter.to_recorder_entity(kind, name);
                // Skips what has no tool entity, such as the domain route, and the replay's
                // storage connections, whose way back leads to a different engine name.
                if (tool.is_nil() || name.find("qel.replay.connection") != std::string::npos) {
                    continue;
                }
                ++mapped;
                EXPECT_TRUE(adapter.from_recorder_entity(tool.kind, tool.name) == RoutingEntityId(name, kind))
                    << tool.name;
            }
        }
        // Counted for each file on its own. Without a minimum, a translation in which nothing maps
        // would skip its entities and pass.
        EXPECT_GE(mapped, 4);
    }
}

}  // namespace
