// The exported interface of libdurnel, driven only through the shared library.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "persistence/cfgManager/parameter_manager.h"
#include "persistence/service/embedding.h"
#include "persistence/service/globals.h"
#include "persistence/service/log_templates.h"

// The C linkage matches the definition, which is compiled as C; with a mangled C++ name the link
// would fail. It returns a template's code as a C caller reads it through the exported header.
extern "C" int durnel_c_header_template_code(void);
// Returns a sum, not one setting: the initializer's service_verbosity plus the value of the SILENT
// constant.
extern "C" int durnel_c_embedding_default_verbosity(void);

namespace {

// Returns the whole file as bytes. A file that cannot be opened gives an empty string and no
// error, so the caller has to check for that.
std::string readFile(const std::string &path)
{
    // Binary mode keeps line endings as stored, which an exact comparison with printed output
    // needs.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting the stream buffer copies everything, whitespace included, where the extraction
    // operator would stop at the first blank.
    text << in.rdbuf();
    return text.str();
}

TEST(DurnelApi, PrintHelpWritesTheVersionLineAndTheUsageText)
{
    // Capturing has to start before the call. It redirects the file descriptor itself, so text
    // printed from inside the shared library is caught too.
    testing::internal::CaptureStdout();
    PERSISTENCEParameterManager_printHelp("persistence_service");
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string golden = readFile(DURNEL_TEST_HELP_GOLDEN);
    // Stops the test when the golden file is missing or empty; otherwise a printHelp that printed
    // nothing would compare equal and pass.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(printed, golden);
}

TEST(DurnelApi, PrintVersionWritesTheProductAndTheMiddlewareVersion)
{
    testing::internal::CaptureStdout();
    PERSISTENCEParameterManager_printVersion();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "QEL Persistence Service v7.7.0.0\n");
}

// Pins each template's numeric code and exact format text, reading both from the library's
// exported objects at run time. The letters ending a template's name follow its conversions in
// order: _ds goes with a %d and then a %s, so reordering them in a text would break callers that
// pass arguments in that order.
TEST(DurnelApi, MessageTemplatesCarryTheirCodesAndTexts)
{
    struct Case {
        const QELLogMessageTemplate *tmpl;
        unsigned code;
        const char *text;
    };
    // Codes run consecutively in two blocks: 0x2172000 to 0x2172007 gives 8 rows and 0x2173000 to
    // 0x2173011 gives 18, together the 26 expected below.
    const Case cases[] = {
        {&PERSISTENCE_LOG_SERVICE_START_FAILURE, 0x2172000, "!start persistence service\n"},
        {&PERSISTENCE_LOG_SERVICE_STOP_FAILURE, 0x2172001, "!stop persistence service\n"},
        {&PERSISTENCE_LOG_SERVICE_REMOTE_ADMIN_START_FAILURE, 0x2172002, "!start remote administration server\n"},
        {&PERSISTENCE_LOG_SERVICE_STOPPING_TIMEOUT, 0x2172003, "persistence service stop timeout\n"},
        {&PERSISTENCE_LOG_SERVICE_UNBOUNDED_WARNING_ss, 0x2172004,
         "Detected unbounded type '%s' for topic '%s'. This requires setting "
         "<persistence_group>/<memory_management>/<persistent_sample_buffer_max_size> to a finite upper bound.\n"},
        {&PERSISTENCE_LOG_SERVICE_READER_UNSUPPORTED_DATA_REPRESENTATION_s, 0x2172005,
         "PRSTDataReader (Topic: %s) Data Representation XCDR and XCDR2 is not supported. To persist data from "
         "both XCDR and XCDR2 DataWriters, please create two persistence groups.\n"},
        {&PERSISTENCE_LOG_SERVICE_INCOMPATIBLE_DATA_REPRESENTATIONS_sss, 0x2172006,
         "(Topic: %s) Incompatible DataRepresentationQosPolicies: PRSTDataReader has %s and PRSTDataWriter has "
         "%s.\n"},
        {&PERSISTENCE_LOG_SERVICE_INCOMPATIBLE_WRITER_DEPTH_REQ_SUB_dd, 0x2172007,
         "Support for durable subscriptions is disabled because DurabilityQosPolicy.writer_depth (%d) is "
         "different from HistoryQosPolicy.depth (%d). Set <allow_durable_subscriptions> to false to remove this "
         "warning.\n"},
        {&PERSISTENCE_LOG_PARAMETER_MANAGER_REQUIRED_PARAMETER_s, 0x2173000, "command-line parameter '%s' is required\n"},
        {&PERSISTENCE_LOG_PARAMETER_MANAGER_BAD_PARAMETERS, 0x2173001, "bad command-line parameters\n"},
        {&PERSISTENCE_LOG_PARAMETER_MANAGER_BAD_PARAMETER_s, 0x2173002, "bad command-line parameter '%s'\n"},
        {&PERSISTENCE_LOG_DTD_PARSER_PARSE_FAILURE_ds, 0x2173003, "DTD parse error at line %d: %s\n"},
        {&PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_FAILURE_ds, 0x2173004, "Parse error at line %d: %s\n"},
        {&PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_QOS_POLICY_NOT_SUPPORTED_ds, 0x2173005,
         "Parse error at line %d: QoS policy '%s' is not supported\n"},
        {&PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_UNEXPECTED_TAG_FAILURE_ds, 0x2173006,
         "Parse error at line %d: Unexpected tag '%s'\n"},
        {&PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_UNEXPECTED_ATTRIBUTE_FAILURE_ds, 0x2173007,
         "Parse error at line %d: Unexpected attribute '%s'\n"},
        {&PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_REQUIRED_ATTRIBUTE_FAILURE_ds, 0x2173008,
         "Parse error at line %d: Attribute '%s' is required\n"},
        {&PERSISTENCE_LOG_CFG_FILE_MANAGER_WRONG_BASE_QOS, 0x2173009, "invalid base Qos\n"},
        {&PERSISTENCE_LOG_CFG_FILE_MANAGER_INTERNAL_FAILURE_ds, 0x217300a, "Internal error while parsing line %d: %s\n"},
        {&PERSISTENCE_LOG_CFG_FILE_MANAGER_ILLEGAL_VALUE_ds, 0x217300b, "Illegal value while parsing line %d (%s)\n"},
        {&PERSISTENCE_LOG_DATABASE_MANAGER_LOAD_DRIVER_FAILURE_s, 0x217300c, "error loading '%s' driver\n"},
        {&PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s, 0x217300d, "ODBC error: %s\n"},
        {&PERSISTENCE_LOG_DATABASE_MANAGER_SQL_TOO_LONG, 0x217300e, "SQL statement too long\n"},
        {&PERSISTENCE_LOG_DATABASE_MANAGER_DIRECTORY_DOES_NOT_EXIST_s, 0x217300f,
         "storage directory '%s' does not exist\n"},
        {&PERSISTENCE_LOG_DATABASE_MANAGER_TABLE_CREATION_FAILURE_s, 0x2173010, "Failed to create %s table\n"},
        {&PERSISTENCE_LOG_MISMATCHED_FILTER_W_TOPIC_NAME_ss, 0x2173011, "mismatched (filter: %s) for (topic name: %s)\n"},
    };
    // Catches a row dropped from the table; adding a row means raising this number.
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), 26u);
    for (const Case &c : cases) {
        // Rows share the same two checks, so a failure needs the row's text to show which one it
        // belongs to. The trace ends with its iteration.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tmpl->code, c.code);
        // Compares characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.tmpl->format, c.text);
    }
    // Reads the first row's template again, this time through the C translation unit, so both
    // languages must see the same code.
    EXPECT_EQ(durnel_c_header_template_code(), 0x2172000);
}

// An embedding executable finds what it uses by name in the library.
TEST(DurnelApi, ExportedNamesResolveInTheLibrary)
{
    // loaded already as a dependency of this program
    void *library = dlopen("libdurnel.so", RTLD_NOW | RTLD_NOLOAD);
    // With RTLD_NOLOAD the handle is null unless the library is already loaded. The test must stop
    // then, because glibc treats a null handle in dlsym as a search of the global scope, and the
    // lookups below would no longer be about this library.
    ASSERT_NE(library, nullptr) << dlerror();
    // The list mixes functions with data objects such as the log templates. dlsym matches the
    // plain symbol name, so a C++ mangled export would not be found.
    for (const char *name : {"PERSISTENCEParameterManager_new", "PERSISTENCEParameterManager_delete",
                             "PERSISTENCEParameterManager_getParameter", "PERSISTENCEParameterManager_printHelp",
                             "PERSISTENCEParameterManager_printVersion", "PERSISTENCE_finalizeGlobals",
                             "PERSISTENCE_LOG_SERVICE_UNBOUNDED_WARNING_ss",
                             "PERSISTENCE_LOG_MISMATCHED_FILTER_W_TOPIC_NAME_ss", "PERSISTENCEService_new",
                             "PERSISTENCEService_start", "PERSISTENCEService_stop", "PERSISTENCEService_delete",
                             "PERSISTENCEMain_g_terminate"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // internal functions stay inside the library
    EXPECT_EQ(dlsym(library, "PERSISTENCEParameterManager_getVerbosity"), nullptr);
    // Releases only the reference dlopen added; the program's own dependency keeps the library
    // loaded.
    dlclose(library);
}

TEST(DurnelApi, GetParameterRefusesAMissingManager)
{
    // 7 is an arbitrary marker: still finding it after the call shows that a refused call leaves
    // the output argument untouched.
    DDS_Long present = 7;
    EXPECT_FALSE(PERSISTENCEParameterManager_getParameter(nullptr, nullptr, &present, 0, 0));
    EXPECT_EQ(present, 7);
}

}  // namespace

TEST(DurnelApi, EmbeddingInterfaceIsExported)
{
    // The default verbosity and the SILENT value add up to 3, so a change to either one alone
    // shows here.
    EXPECT_EQ(durnel_c_embedding_default_verbosity(), 3);
    EXPECT_STREQ(QEL_PersistenceService_get_build_version_string(),
                 "PERSISTENCESERVICE_BUILD_7.7.0.0_20260407T000000Z_QEL_REL");
    EXPECT_EQ(QEL_PersistenceService_get_library_version()->major, 7);
    // Initialization comes before finalization, and as an EXPECT it lets the finalize call run
    // even when it fails.
    EXPECT_TRUE(QEL_PersistenceService_initialize_globals());
    QEL_PersistenceService_finalize_globals();
    // A null argument must yield a null service, here even after the globals have been finalized.
    EXPECT_EQ(QEL_PersistenceService_new(nullptr), nullptr);
}
