// The configuration parser: load order, merging and replacement of services, automatic and
// duplicate names, configuration variables, validation, pre-processing, the object tree, the
// update-target table and the checks on documents from outside.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cfg_test_support.h"
#include "testsupport/testsupport.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_qos.h"

namespace {

using cfgtest::Document;
using cfgtest::LogCapture;
namespace fs = std::filesystem;

// Feeds the configuration parser strings, files and environment variables, then checks the merged
// tree, the objects built from it and the lines it logs. A typical case calls create() for a new
// parser, loads text with loadString() and looks elements up with find() by a path such as rs::dr.
// The fixture isolates the working directory and the QoS variables and restores both, and it lends
// its dictionary to each parser by pointer. Cases outside the fixture call the path and element
// helpers directly, without a parser.
std::string dataPath(const char *name)
{
    return std::string(VOZUVI_CONFIG_TEST_DATA_DIR) + "/" + name;
}

// Runs in a fresh working directory with the QoS environment variables cleared.
class ParserTest : public testsupport::TempDirTest {
protected:
    // The globals have to exist before the first parser is created and outlast the last one, so
    // they belong to the suite and not to the single test.
    static void SetUpTestSuite() { ASSERT_TRUE(VOZUVICfgFileParser_initializeGlobals()); }
    static void TearDownTestSuite() { VOZUVICfgFileParser_finalizeGlobals(); }

    void SetUp() override
    {
        // The working directory belongs to the whole process, so the old one is kept for
        // TearDown().
        previousDir_ = fs::current_path();
        fs::current_path(tmp_.path());
        saveEnv("VESKHOME");
        saveEnv("VESK_QOS_PROFILES");
        QEL_RoutingServiceProperties_initialize(&dictionary_);
    }

    void TearDown() override
    {
        // The parser goes before the dictionary, because it was given the dictionary's address
        // when it was created.
        VOZUVICfgFileParser_delete(parser_);
        parser_ = nullptr;
        QEL_RoutingServiceProperties_finalize(&dictionary_);
        for (auto &[name, value] : savedEnv_) {
            // A variable that was not set before is removed again and not set to an empty string,
            // as the two can be told apart by getenv().
            if (value.has_value()) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        fs::current_path(previousDir_);
    }

    void saveEnv(const char *name)
    {
        const char *value = std::getenv(name);
        // The value is copied into a string before unsetenv(), after which the pointer from
        // getenv() may no longer be used.
        savedEnv_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }

    // Replaces the fixture's parser, so a test can call it once for each case. By default the
    // parser validates and reads no default files, which leaves the tree to the documents the test
    // loads. Returns null when the creation fails, and parser_ is then null too.
    VOZUVICfgFileParser *create(bool validate = true, bool skip = true, DDS_Long kind = VOZUVI_SERVICE_KIND_ROUTING_SERVICE)
    {
        VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
        property.enforce_xsd_validation = validate ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        property.skip_default_files = skip ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        property.user_environment = &dictionary_;
        // The directory given as the parser's own lies three levels below the temporary one and is
        // not created. Going up three levels from it leads back to the temporary directory, where
        // the tests put xml/QEL_ROUTING_SERVICE.xml.
        selfDir_ = (tmp_.path() / "a" / "b" / "c").string();
        // Elements and objects of the previous parser are gone from here on, so a test must fetch
        // them again.
        VOZUVICfgFileParser_delete(parser_);
        parser_ = VOZUVICfgFileParser_newWithParams(&property, kind, selfDir_.c_str());
        return parser_;
    }

    bool loadString(const std::string &xml)
    {
        const char *strings[] = {xml.c_str()};
        return VOZUVICfgFileParser_loadString(parser_, strings, 1);
    }

    // Null until a document has been loaded. topLevelNames() passes that null on and is expected
    // to return an empty list, as the first case of LoadOrderAtCreation checks.
    QELXMLUTILSObject *rootElement() const
    {
        return parser_ != nullptr && parser_->root != nullptr ? QELXMLUTILSObject_getRootElement(parser_->root) : nullptr;
    }

    QELXMLUTILSObject *find(const char *name) const { return QELXMLUTILSObject_lookUp(rootElement(), name); }

    // Names of the top-level elements of the merged tree, in order.
    std::vector<std::string> topLevelNames() const
    {
        std::vector<std::string> names;
        for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(rootElement()); c != nullptr;
             c = QELXMLUTILSObject_getNextSibling(c)) {
            const char *name = QELXMLUTILSObject_getName(c);
            // An unnamed element is listed as "", so the length and the positions of the list
            // still match the tree.
            names.push_back(name != nullptr ? name : "");
        }
        return names;
    }

    void writeFile(const fs::path &path, const std::string &text)
    {
        // An output stream does not create directories, so they are made first. The stream is a
        // temporary that closes at the end of its statement, so the text is on disk before a
        // parser reads it. An existing file is overwritten.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    static std::string library(const char *name) { return std::string("<dds><qos_library name=\"") + name + "\"/></dds>"; }
    static std::string service(const char *name, const char *body = "")
    {
        return std::string("<dds><routing_service name=\"") + name + "\">" + body + "</routing_service></dds>";
    }

    VOZUVICfgFileParser *parser_ = nullptr;
    QEL_RoutingServiceProperties dictionary_;
    std::string selfDir_;
    fs::path previousDir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

// ---- Load order --------------------------------------------------------------------------------

TEST_F(ParserTest, LoadOrderAtCreation)
{
    // Each source holds one element with a name of its own, so the order of the top-level names
    // shows the order in which the files were loaded.
    writeFile(tmp_.path() / "home/resource/xml/VESK_QOS_PROFILES.xml", library("Home"));
    writeFile(tmp_.path() / "env1.xml", library("Env1"));
    writeFile(tmp_.path() / "env2.xml", library("Env2"));
    writeFile(tmp_.path() / "USER_QOS_PROFILES.xml", library("UserQos"));
    writeFile(tmp_.path() / "xml/QEL_ROUTING_SERVICE.xml", service("Default"));
    writeFile(tmp_.path() / "USER_ROUTING_SERVICE.xml", service("User"));
    setenv("VESKHOME", (tmp_.path() / "home").c_str(), 1);
    // The variable lists two files separated by a semicolon, and they are expected in the order
    // listed.
    setenv("VESK_QOS_PROFILES", ((tmp_.path() / "env1.xml").string() + ";" + (tmp_.path() / "env2.xml").string()).c_str(), 1);

    struct Case {
        bool skip;
        DDS_Long kind;
        std::vector<std::string> names;
    };
    // Skipping the default files leaves the tree empty even though the files and variables are
    // there. With kind 4 the four QoS files still load, but the two service files do not.
    const Case cases[] = {
        {true, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, {}},
        {false, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, {"Home", "Env1", "Env2", "UserQos", "Default", "User"}},
        {false, 4, {"Home", "Env1", "Env2", "UserQos"}},
    };
    for (const Case &c : cases) {
        ASSERT_NE(create(true, c.skip, c.kind), nullptr);
        EXPECT_EQ(topLevelNames(), c.names) << "skip=" << c.skip << " kind=" << c.kind;
        // The QoS tree holds the built-in profiles and the libraries of the loaded files.
        DDS_XMLObject *qos = VOZUVICfgFileParser_getQosDocument(parser_);
        EXPECT_NE(DDS_XMLObject_lookup(qos, "BuiltinQosLib::Generic.KeepLastReliable"), nullptr);
        // Compares two truth values: the library must be found when the files were read and must
        // be missing when they were skipped.
        EXPECT_EQ(DDS_XMLObject_lookup(qos, "Home") != nullptr, !c.skip);
        if (c.skip) {
            // With nothing loaded there is no root at all, not an empty one.
            EXPECT_EQ(parser_->root, nullptr);
        }
    }

    // The caller's sources come last.
    ASSERT_NE(create(true, false), nullptr);
    ASSERT_TRUE(VOZUVICfgFileParser_loadUrlGroup(parser_, ("str://" + service("Caller")).c_str()));
    EXPECT_EQ(topLevelNames().back(), "Caller");
}

TEST_F(ParserTest, MissingDefaultAndUserFilesOnlyWarn)
{
    // The capture starts before create(), because the warnings are written while the parser is
    // being created.
    LogCapture log;
    ASSERT_NE(create(true, false), nullptr);
    // Creation succeeds without the files, and the root stays null as no other source is present.
    EXPECT_EQ(parser_->root, nullptr);
    EXPECT_NE(log.lineWith({"QEL_ROUTING_SERVICE.xml", "not found"}), "") << log.all();
    EXPECT_NE(log.lineWith({"USER_ROUTING_SERVICE.xml", "not found"}), "") << log.all();
}

TEST_F(ParserTest, MalformedFileFailsTheCreationAndNamesIt)
{
    struct Case {
        const char *file;
        const char *text;
    };
    const Case cases[] = {
        {"USER_ROUTING_SERVICE.xml", "<dds><routing_service name=\"x\"></dds>"},
        {"xml/QEL_ROUTING_SERVICE.xml", "<dds><routing_service"},
        {"USER_QOS_PROFILES.xml", "<dds><qos_library/></dds>"},  // valid XML, invalid document
    };
    for (const Case &c : cases) {
        // Clears the files of the previous case. A broken file left behind would fail the next
        // creation too and hide whether the new one is detected. Removing a path that does not
        // exist is not an error.
        fs::remove_all(tmp_.path() / "xml");
        fs::remove(tmp_.path() / "USER_ROUTING_SERVICE.xml");
        fs::remove(tmp_.path() / "USER_QOS_PROFILES.xml");
        writeFile(tmp_.path() / c.file, c.text);
        LogCapture log;
        EXPECT_EQ(create(true, false), nullptr) << c.file;
        // Looks for the bare file name, so the check does not depend on how the path is written in
        // the message.
        EXPECT_TRUE(log.contains(fs::path(c.file).filename().string())) << log.all();
    }
}

TEST(DefaultFilePathTest, ComposedAndNormalised)
{
    char out[513];
    // Each ".." takes away one directory: /opt/app/bin/x64 goes up two levels to /opt/app, and
    // resource/xml/F.xml is added to that.
    EXPECT_STREQ(VOZUVIUtils_getDefaultFileAbsolutePath(out, "/opt/app/bin/x64", "../../resource/xml", "F.xml"),
                 "/opt/app/resource/xml/F.xml");
    // The "." counts for nothing, so /a/./b is two levels deep. The third ".." has nothing left to
    // remove and the path stays at the root.
    EXPECT_STREQ(VOZUVIUtils_getDefaultFileAbsolutePath(out, "/a/./b", "../../../xml", "F.xml"), "/xml/F.xml");
    LogCapture log;
    // The directory has 601 characters and cannot fit the 513 bytes of the buffer. The result is
    // then an empty string and a log line, not a shortened path.
    std::string longDirectory = "/" + std::string(600, 'd');
    EXPECT_STREQ(VOZUVIUtils_getDefaultFileAbsolutePath(out, longDirectory.c_str(), "xml", "F.xml"), "");
    EXPECT_TRUE(log.contains("path too long")) << log.all();
}

// ---- Merging and services ----------------------------------------------------------------------

TEST_F(ParserTest, LaterFileReplacesDefaultOrUserService)
{
    // Both files define the service rs. The user file loads after the default one, so its version
    // must be the one that remains.
    writeFile(tmp_.path() / "xml/QEL_ROUTING_SERVICE.xml", service("rs", "<domain_route name=\"FromDefault\"/>"));
    writeFile(tmp_.path() / "USER_ROUTING_SERVICE.xml", service("rs", "<domain_route name=\"FromUser\"/>"));
    ASSERT_NE(create(true, false), nullptr);
    EXPECT_NE(find("rs::FromUser"), nullptr);
    // The service is replaced as a whole: the route of the earlier version is gone and not merged
    // with the new one.
    EXPECT_EQ(find("rs::FromDefault"), nullptr);

    writeFile(tmp_.path() / "caller.xml", service("rs", "<domain_route name=\"FromCaller\"/>"));
    // A source given by the caller may replace the user file's service as well, even though the
    // parser has been created already.
    ASSERT_TRUE(VOZUVICfgFileParser_loadUrlGroup(parser_, (tmp_.path() / "caller.xml").c_str()));
    EXPECT_NE(find("rs::FromCaller"), nullptr);
    EXPECT_EQ(find("rs::FromUser"), nullptr);
    // The replaced service leaves no second entry behind.
    EXPECT_EQ(topLevelNames(), std::vector<std::string>{"rs"});
}

TEST_F(ParserTest, SameServiceTwiceInCallerFilesIsADuplicate)
{
    ASSERT_NE(create(), nullptr);
    // No default files are read here, so this rs comes from the caller. A service from such a
    // source may not be replaced, unlike one from the default or user file.
    ASSERT_TRUE(loadString(service("rs")));
    LogCapture log;
    EXPECT_FALSE(loadString("<dds>\n\n" + std::string("<routing_service name=\"rs\"/></dds>")));
    EXPECT_NE(log.lineWith({"already exists", "line=1", "rs"}), "") << log.all();
}

TEST_F(ParserTest, FailedFirstDocumentLeavesNoRoot)
{
    ASSERT_NE(create(), nullptr);
    LogCapture log;
    // The tag lacks its last letter, so the text is well-formed XML but not a valid configuration.
    // The root must go away again although this was the first document.
    EXPECT_FALSE(VOZUVICfgFileParser_loadUrlGroup(parser_, "str://\"<dds><routing_servic/></dds>\""));
    EXPECT_EQ(parser_->root, nullptr);
    EXPECT_FALSE(loadString("<dds><bogus/></dds>"));
    EXPECT_EQ(parser_->root, nullptr);
    // The next load starts afresh.
    EXPECT_TRUE(loadString(service("ok")));
    // The list holds the new service alone, which shows that neither failed document left an
    // element behind.
    EXPECT_EQ(topLevelNames(), std::vector<std::string>{"ok"});
}

// ---- Names ---------------------------------------------------------------------------------------

TEST_F(ParserTest, AutomaticNames)
{
    ASSERT_NE(create(), nullptr);
    // A generated name joins the words of the tag, each with a capital, and adds a number counted
    // from 1 for each tag among its siblings. That is why route gets Route1 although two
    // topic_route elements precede it, and why dds_input and input are both numbered 1.
    ASSERT_TRUE(loadString("<dds><routing_service name=\"rs\"><domain_route name=\"dr\"><participant/>"
                           "<session name=\"s\"><topic_route/><topic_route/><route/>"
                           "<topic_route name=\"x\"><dds_input/><input/><output/></topic_route>"
                           "</session></domain_route></routing_service></dds>"));
    EXPECT_NE(find("rs::dr::Participant1"), nullptr);
    EXPECT_NE(find("rs::dr::s::TopicRoute1"), nullptr);
    EXPECT_NE(find("rs::dr::s::TopicRoute2"), nullptr);
    EXPECT_NE(find("rs::dr::s::Route1"), nullptr);
    EXPECT_NE(find("rs::dr::s::x::DdsInput1"), nullptr);
    EXPECT_NE(find("rs::dr::s::x::Input1"), nullptr);
    EXPECT_NE(find("rs::dr::s::x::Output1"), nullptr);
}

TEST_F(ParserTest, DuplicateNames)
{
    struct Case {
        const char *what;
        bool validate;
        std::string xml;
        std::vector<std::string> message;
    };
    const Case cases[] = {
        {"unnamed after an explicit TopicRoute2", true,
         "<dds><routing_service name=\"rs\"><domain_route name=\"dr\"><session name=\"s\">\n"
         "<topic_route name=\"TopicRoute2\"/>\n"
         "<topic_route/>\n"
         "</session></domain_route></routing_service></dds>",
         {"already exists", "line=2", "TopicRoute2"}},
        {"session and topic_route of the same name", false,
         "<dds><routing_service name=\"rs\"><domain_route name=\"dr\">\n"
         "<session name=\"S\"/>\n<topic_route name=\"S\"/>\n"
         "</domain_route></routing_service></dds>",
         {"already exists", "line=2", "S"}},
    };
    for (const Case &c : cases) {
        // Each case gets a new parser, so the rs of the case before cannot cause the duplicate.
        ASSERT_NE(create(c.validate), nullptr);
        LogCapture log;
        EXPECT_FALSE(loadString(c.xml)) << c.what;
        EXPECT_NE(log.lineWith(c.message), "") << c.what << "\n" << log.all();
    }
}

// ---- Variables -----------------------------------------------------------------------------------

TEST_F(ParserTest, VariablePrecedence)
{
    // CFGTEST_A is set in the environment, the dictionary and the file, CFGTEST_B in the last two
    // and CFGTEST_C in the file alone. The environment wins over the dictionary and the dictionary
    // over the file.
    setenv("CFGTEST_A", "env", 1);
    unsetenv("CFGTEST_B");
    unsetenv("CFGTEST_C");
    QEL_RoutingServiceProperties_add(&dictionary_, "CFGTEST_A", "dict");
    QEL_RoutingServiceProperties_add(&dictionary_, "CFGTEST_B", "dict");
    ASSERT_NE(create(), nullptr);
    // The variables come in both accepted forms, with and without a value element around the list.
    // CFGTEST_C is defined twice and the later definition counts, so the service name becomes
    // env-dict-file.
    ASSERT_TRUE(loadString("<dds>"
                           "<configuration_variables><value>"
                           "<element><name>CFGTEST_A</name><value>file</value></element>"
                           "<element><name>CFGTEST_B</name><value>file</value></element>"
                           "<element><name>CFGTEST_C</name><value>early</value></element>"
                           "</value></configuration_variables>"
                           "<configuration_variables>"
                           "<element><name>CFGTEST_C</name><value>file</value></element>"
                           "</configuration_variables>"
                           "<routing_service name=\"$(CFGTEST_A)-$(CFGTEST_B)-$(CFGTEST_C)\"/>"
                           "</dds>"));
    EXPECT_NE(find("env-dict-file"), nullptr) << testing::PrintToString(topLevelNames());
    // The fixture restores just the variables passed to saveEnv(), so this one is removed by hand.
    unsetenv("CFGTEST_A");

    // Variables of an earlier file serve a later one.
    ASSERT_TRUE(loadString("<dds><routing_service name=\"second-$(CFGTEST_C)\"/></dds>"));
    EXPECT_NE(find("second-file"), nullptr);
}

TEST_F(ParserTest, UndefinedVariableFailsNamingIt)
{
    ASSERT_NE(create(), nullptr);
    LogCapture log;
    EXPECT_FALSE(loadString("<dds><routing_service name=\"$(CFGTEST_UNDEFINED_NAME)\"/></dds>"));
    // The message has to name the variable, or the user could not tell which reference in the
    // document failed.
    EXPECT_TRUE(log.contains("CFGTEST_UNDEFINED_NAME")) << log.all();
}

// ---- Validation and version ----------------------------------------------------------------------

TEST_F(ParserTest, EveryElementValidatesAndMisspeltElementFailsWithItsLine)
{
    // The whole configuration, less the type constructs that the QoS parser does not build
    // (they validate, and the QoS parser refuses them with their line).
    std::ifstream in(dataPath("every_element.xml"));
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each pair gives the start of a block and the text that ends it. One block is cut for each
    // pair, so the data file must hold each construct just once.
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"<include", "/>"}, {"<bitmask", "</bitmask>"},
                                   {"<bitset", "</bitset>"}}) {
        size_t start = xml.find(from);
        // Stops when the construct is missing, because erase() throws when its start is npos.
        ASSERT_NE(start, std::string::npos) << from;
        // The length runs to the end of the closing text. With the start at 100 and "/>" found at
        // 130, it is 130 + 2 - 100 = 32 characters.
        xml.erase(start, xml.find(to, start) + to.size() - start);
    }
    ASSERT_NE(create(), nullptr);
    EXPECT_TRUE(loadString(xml));

    // A new parser, so that the services of the large document cannot clash with the short one.
    ASSERT_NE(create(), nullptr);
    LogCapture log;
    EXPECT_FALSE(loadString("<dds>\n<routing_service name=\"rs\">\n<administration>\n"
                            "<request_topic>t</request_topic>\n</administration>\n</routing_service>\n</dds>"));
    // The misspelt element stands on the fourth line of the text. The check looks for the digit
    // anywhere in the same log line as the tag, so it does not fix the wording of the message.
    EXPECT_NE(log.lineWith({"4", "request_topic"}), "") << log.all();
}

TEST_F(ParserTest, EveryLoadRevalidatesTheMergedTree)
{
    ASSERT_NE(create(), nullptr);
    // With a valid tree in place, the next load is a merge, and it must be checked just as a first
    // document is.
    ASSERT_TRUE(loadString(service("rs")));
    // The second document is not valid: nothing of it is built, and the load fails.
    EXPECT_FALSE(loadString("<dds><routing_service name=\"other\"><monitoring><enabled>yes</enabled></monitoring>"
                            "</routing_service></dds>"));
    EXPECT_EQ(QELXMLUTILSObject_getUserData(find("other")), nullptr);
}

TEST_F(ParserTest, BadVersionIsLoggedAndLoadsWithoutValidation)
{
    // Without validation a version that cannot be read is reported, and the load goes on with the
    // version the parser settles for, which it logs as well.
    ASSERT_NE(create(false), nullptr);
    LogCapture log;
    EXPECT_TRUE(loadString("<dds version=\"abc\"><routing_service name=\"rs\"/></dds>"));
    EXPECT_TRUE(log.contains("invalid value in attribute 'version'")) << log.all();
    EXPECT_TRUE(log.contains("configuration detected as version=")) << log.all();

    // The same document is refused as soon as validation is on.
    ASSERT_NE(create(true), nullptr);
    EXPECT_FALSE(loadString("<dds version=\"abc\"><routing_service name=\"rs\"/></dds>"));
}

// ---- Pre-processing --------------------------------------------------------------------------------

TEST_F(ParserTest, PreprocessingStylesheet)
{
    // Renames the service "before" to "after".
    writeFile(tmp_.path() / "rename.xslt",
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/></xsl:copy></xsl:template>"
              "<xsl:template match=\"routing_service/@name\"><xsl:attribute name=\"name\">after</xsl:attribute></xsl:template>"
              "</xsl:stylesheet>");
    // Declared outside the loop, because the cases keep pointers into this string and the
    // dictionary is filled from them.
    std::string path = (tmp_.path() / "rename.xslt").string();

    struct Case {
        std::vector<std::pair<const char *, const char *>> entries;
        const char *expected;
    };
    // The path is accepted under the full name and under the short one. In the third case the
    // short name comes first with a null value and hides the path under the full name, so the
    // service keeps its old name. An unrelated name has no effect.
    const Case cases[] = {
        {{{"qel.routing_service.preprocess.xslt.path", path.c_str()}}, "after"},
        {{{"preprocess.xslt.path", path.c_str()}}, "after"},
        {{{"preprocess.xslt.path", nullptr}, {"qel.routing_service.preprocess.xslt.path", path.c_str()}}, "before"},
        {{{"other", path.c_str()}}, "before"},
    };
    for (const Case &c : cases) {
        // Drops the entries of the previous case. Entries are added next without another
        // initialize, so finalize has to leave the dictionary empty and usable.
        QEL_RoutingServiceProperties_finalize(&dictionary_);
        dictionary_.owns_values = DDS_BOOLEAN_FALSE;
        for (auto &[name, value] : c.entries) {
            QEL_RoutingServiceProperties_add(&dictionary_, name, value);
        }
        // The dictionary is complete before the parser is created, so the path is there from the
        // start.
        ASSERT_NE(create(), nullptr);
        ASSERT_TRUE(loadString(service("before")));
        EXPECT_NE(find(c.expected), nullptr) << c.expected;
    }

    QEL_RoutingServiceProperties_finalize(&dictionary_);
    std::string missing = (tmp_.path() / "missing.xslt").string();
    QEL_RoutingServiceProperties_add(&dictionary_, "preprocess.xslt.path", missing.c_str());
    // A stylesheet that cannot be found does not stop the creation. The error shows up when a
    // document is loaded.
    ASSERT_NE(create(), nullptr);
    LogCapture log;
    EXPECT_FALSE(loadString(service("before")));
    EXPECT_TRUE(log.contains("missing.xslt")) << log.all();
}

// ---- Services and the object tree ------------------------------------------------------------------

TEST_F(ParserTest, LoadService)
{
    ASSERT_NE(create(), nullptr);
    LogCapture log;
    // Asking for a service before any document has been loaded fails with a message of its own,
    // different from the one for an unknown name.
    EXPECT_EQ(VOZUVICfgFileParser_loadService(parser_, "rs"), nullptr);
    EXPECT_TRUE(log.contains("no configurations found")) << log.all();

    ASSERT_TRUE(loadString("<dds><qos_library name=\"Lib\"/>"
                           "<adapter_library name=\"AL\"><adapter_plugin name=\"AP\"><dll>x</dll>"
                           "<create_function>f</create_function></adapter_plugin></adapter_library>"
                           "<routing_service name=\"rs\"><domain_route name=\"dr\"/></routing_service>"
                           "<routing_service name=\"other\"><domain_route name=\"dr\"/></routing_service></dds>"));
    // Library and plug-in objects exist after the load; service objects only once loaded.
    EXPECT_NE(QELXMLUTILSObject_getUserData(find("AL::AP")), nullptr);
    EXPECT_EQ(QELXMLUTILSObject_getUserData(find("rs")), nullptr);

    // Empties the capture, so the checks below cannot be met by lines from the first call.
    log.clear();
    // Lib exists but is a qos_library. The message must give the name and the tag that was
    // expected.
    EXPECT_EQ(VOZUVICfgFileParser_loadService(parser_, "Lib"), nullptr);
    EXPECT_NE(log.lineWith({"Lib", "routing_service"}), "") << log.all();
    EXPECT_EQ(VOZUVICfgFileParser_loadService(parser_, "nope"), nullptr);
    EXPECT_TRUE(log.contains("nope")) << log.all();

    auto *object = static_cast<VOZUVICfgFileElementObject *>(VOZUVICfgFileParser_loadService(parser_, "rs"));
    ASSERT_NE(object, nullptr);
    // The object points back to the element it was built from, and that element holds the object
    // as user data.
    EXPECT_EQ(object->element, find("rs"));
    // Kept to compare with the value after the next load.
    void *domainRoute = QELXMLUTILSObject_getUserData(find("rs::dr"));
    EXPECT_NE(domainRoute, nullptr);
    // Loading rs builds the objects below rs and leaves those of the other service unbuilt, even
    // where the inner names are the same.
    EXPECT_EQ(QELXMLUTILSObject_getUserData(find("other::dr")), nullptr);

    // A later load does not rebuild what exists.
    ASSERT_TRUE(loadString(service("third")));
    // The same address as before shows that the object was kept and not deleted and created again.
    // Pointers to it would otherwise dangle after each later load.
    EXPECT_EQ(QELXMLUTILSObject_getUserData(find("rs::dr")), domainRoute);
}

// Records the calls of two test extensions.
std::vector<std::string> g_events;

// The object is a string on the heap with the element's name. recordDelete() frees it, and the
// other two callbacks read the name from it. The element must have a name, as a null one cannot be
// put in a string.
void *recordNew(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    g_events.push_back(std::string("new ") + QELXMLUTILSObject_getName(element));
    return new std::string(QELXMLUTILSObject_getName(element));
}
// Fails for an object named "failing", which lets a document choose the outcome of the set-up.
DDS_Boolean recordSetUp(VOZUVICfgFileParser *, void *object)
{
    g_events.push_back("setUp " + *static_cast<std::string *>(object));
    return *static_cast<std::string *>(object) != "failing";
}
void recordDelete(void *object)
{
    // The event is recorded first, because the name is part of the object that is about to be
    // freed.
    g_events.push_back("delete " + *static_cast<std::string *>(object));
    delete static_cast<std::string *>(object);
}

TEST_F(ParserTest, ObjectsAreCreatedParentFirstAndSetUpChildrenFirst)
{
    // Validation is off because outer and inner are tags made up for this test.
    ASSERT_NE(create(false), nullptr);
    // The parser has registered session by itself, so a second registration of the tag is refused.
    ASSERT_FALSE(VOZUVICfgFileParser_registerExtension(parser_, "session", recordNew, recordSetUp, recordDelete))
        << "a tag registers once";
    ASSERT_TRUE(VOZUVICfgFileParser_registerExtension(parser_, "outer", recordNew, recordSetUp, recordDelete));
    ASSERT_TRUE(VOZUVICfgFileParser_registerExtension(parser_, "inner", recordNew, recordSetUp, recordDelete));
    // The list is global and may hold events of an earlier test.
    g_events.clear();
    // The settings element has no extension, yet the walk goes through it to i1. An object is set
    // up once everything below it is done, so o is created first and set up last.
    ASSERT_TRUE(loadString("<dds><outer name=\"o\"><settings><inner name=\"i1\"/></settings><inner name=\"i2\"/></outer></dds>"));
    EXPECT_EQ(g_events, (std::vector<std::string>{"new o", "new i1", "setUp i1", "new i2", "setUp i2", "setUp o"}));

    g_events.clear();
    // Deleted here and not in TearDown(), so that the calls can be checked.
    VOZUVICfgFileParser_delete(parser_);
    // Keeps TearDown() from deleting the same parser again.
    parser_ = nullptr;
    // Children are deleted before their parent, so a parent is still there while its children go.
    EXPECT_EQ(g_events, (std::vector<std::string>{"delete i1", "delete i2", "delete o"}));

    // A failing set-up fails the load.
    ASSERT_NE(create(false), nullptr);
    // Extensions belong to one parser and have to be registered again on the new one.
    ASSERT_TRUE(VOZUVICfgFileParser_registerExtension(parser_, "outer", recordNew, recordSetUp, recordDelete));
    LogCapture log;
    EXPECT_FALSE(loadString("<dds><outer name=\"failing\"/></dds>"));
    EXPECT_TRUE(log.contains("set up extension object")) << log.all();
}

// ---- Safety: update targets stay out of documents --------------------------------------------------

TEST_F(ParserTest, DocumentsFromOutsideMayNotCarryReservedNames)
{
    // One document has a reserved attribute and two have reserved processing instructions, one of
    // them deeper in the tree. The parser uses such names for its own bookkeeping, so a document
    // may not bring them along.
    const char *documents[] = {
        "<dds><routing_service name=\"a\" qel_xml_object_update=\"0x1234\"/></dds>",
        "<dds><routing_service name=\"a\"><?qel-object-save 0?></routing_service></dds>",
        "<dds><routing_service name=\"a\"><domain_route><?qel-vozuvi-ar-fqn x::y?></domain_route></routing_service></dds>",
    };
    for (const char *xml : documents) {
        // Validation is off, so the refusal has to come from the check on reserved names and not
        // from the schema.
        ASSERT_NE(create(false), nullptr);
        LogCapture log;
        EXPECT_FALSE(loadString(xml)) << xml;
        EXPECT_TRUE(log.contains("reserved")) << log.all();
        // The document is refused as a whole and none of its elements stay in the tree.
        EXPECT_EQ(parser_->root, nullptr);
    }
    // The same through a file.
    writeFile(tmp_.path() / "f.xml", documents[0]);
    // Checks that a file path leads through the same test as a string does.
    ASSERT_NE(create(false), nullptr);
    EXPECT_FALSE(VOZUVICfgFileParser_loadUrlGroup(parser_, (tmp_.path() / "f.xml").c_str()));
}

TEST_F(ParserTest, UpdateTargetsLiveInTheParser)
{
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(loadString("<dds><adapter_library name=\"L\"><adapter_plugin name=\"P\"><dll>x</dll>"
                           "<create_function>f</create_function></adapter_plugin>"
                           "<adapter_plugin name=\"Q\"><dll>y</dll><create_function>g</create_function></adapter_plugin>"
                           "</adapter_library></dds>"));
    QELXMLUTILSObject *target = find("L::P");
    QELXMLUTILSObject *update = find("L::Q");
    // Without a link there is no target object to return.
    EXPECT_EQ(VOZUVIXmlObject_getUpdateTargetExtensionObject(update), nullptr);
    ASSERT_TRUE(VOZUVICfgFileParser_setUpdateTarget(parser_, update, target));
    // The link joins two elements, but this call goes one step further and returns the object held
    // by the target.
    EXPECT_EQ(VOZUVIXmlObject_getUpdateTargetExtensionObject(update), QELXMLUTILSObject_getUserData(target));
    // The link is kept by the parser and leaves no attribute on the element, so a reserved name
    // does not appear in the tree.
    EXPECT_EQ(QELXMLUTILSObject_getAttribute(update, VOZUVI_XML_OBJECT_UPDATE_ATTRIBUTE), nullptr);

    // Removing the update copy drops its link.
    VOZUVICfgFileParser_removeElement(parser_, update);
    // The pointer is used after its element was removed, so the lookup has to treat it as a key
    // and must not read through it.
    EXPECT_EQ(VOZUVICfgFileParser_getUpdateTarget(parser_, update), nullptr);
    EXPECT_EQ(find("L::Q"), nullptr);

    // Removing a target drops the links to it.
    QELXMLUTILSObject *library = find("L");
    // A link the other way round, from the library to one of its own plug-ins, so that this time
    // the target can be removed while the linked element stays.
    ASSERT_TRUE(VOZUVICfgFileParser_setUpdateTarget(parser_, library, target));
    VOZUVICfgFileParser_removeElement(parser_, target);
    // A link that outlived its target would point to an element that is no longer there.
    EXPECT_EQ(VOZUVICfgFileParser_getUpdateTarget(parser_, library), nullptr);
}

// ---- QoS ------------------------------------------------------------------------------------------

TEST_F(ParserTest, QosTreeAndGeneratedProfiles)
{
    ASSERT_NE(create(), nullptr);
    // Base sets reliable delivery and a depth of 3. The reader of the administration names Base as
    // its base and changes just the depth, to 7.
    ASSERT_TRUE(loadString("<dds>\n"
                           "<qos_library name=\"Lib\"><qos_profile name=\"Base\"><datareader_qos>"
                           "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                           "<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>3</depth></history>"
                           "</datareader_qos></qos_profile></qos_library>\n"
                           "<routing_service name=\"rs\"><administration>\n"
                           "<datareader_qos base_name=\"Lib::Base\"><history><depth>7</depth></history></datareader_qos>"
                           "</administration></routing_service></dds>"));
    DDS_XMLObject *qos = VOZUVICfgFileParser_getQosDocument(parser_);
    ASSERT_NE(qos, nullptr);
    EXPECT_NE(DDS_XMLObject_lookup(qos, "Lib::Base"), nullptr);
    // The library for generated profiles is there after the load, before any profile has been
    // generated.
    EXPECT_NE(DDS_XMLObject_get_child(qos, VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME), nullptr);
    EXPECT_NE(DDS_XMLObject_lookup(qos, "BuiltinQosLib::Generic.KeepLastReliable"), nullptr) << "built-in profiles";

    QELXMLUTILSObject *reader =
        QELXMLUTILSObject_getFirstChildWithTag(QELXMLUTILSObject_getFirstChildWithTag(find("rs"), "administration"),
                                               "datareader_qos");
    ASSERT_NE(reader, nullptr);
    LogCapture log;
    // Looking up a profile does not create it: until one is generated, the result is null and a
    // line is logged.
    EXPECT_EQ(VOZUVICfgFileParser_lookUpLibraryNativeObject(reader), nullptr);
    EXPECT_TRUE(log.contains("find generated QoS profile for XML object")) << log.all();

    // The element's own profile inherits from the library profile it names.
    const char *topic = "qel/service/admin/command_request";
    // The profile is generated for one topic, so asking it for the QoS of another topic gives
    // null.
    ASSERT_TRUE(VOZUVICfgFileParser_generateNativeExtensionObject(parser_, reader, topic));
    DDS_XMLObject *profile = VOZUVICfgFileParser_lookUpLibraryNativeObject(reader);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(DDS_XMLQosProfile_get_qos_object(profile, "datareader_qos", "other/topic"), nullptr);
    DDS_XMLObject *object = DDS_XMLQosProfile_get_qos_object(profile, "datareader_qos", topic);
    ASSERT_NE(object, nullptr);
    DDS_DataReaderQos *resolved = DDS_XMLDataReaderQos_get_dds_qos(object);
    ASSERT_NE(resolved, nullptr);
    // The element's own depth of 7 wins over the 3 of Base, while the reliability, which the
    // element does not mention, comes from Base.
    EXPECT_EQ(resolved->history.depth, 7);
    EXPECT_EQ(resolved->reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);

    // Generating again replaces the profile; deleting it removes it.
    ASSERT_TRUE(VOZUVICfgFileParser_generateNativeExtensionObject(parser_, reader, nullptr));
    // The earlier pointer is stale once the profile has been replaced, so it is looked up again.
    profile = VOZUVICfgFileParser_lookUpLibraryNativeObject(reader);
    ASSERT_NE(profile, nullptr);
    EXPECT_NE(DDS_XMLQosProfile_get_qos_object(profile, "datareader_qos", nullptr), nullptr);
    VOZUVIXmlUtils_deleteDdsXmlObject(parser_->ddsXmlParser, profile);
    EXPECT_EQ(VOZUVICfgFileParser_lookUpLibraryNativeObject(reader), nullptr);

    // An element of a small document whose user data is the parser finds it too.
    QELXMLUTILSObject *snippet = QELXMLUTILSParser_parseString("<datawriter_qos name=\"qos_update\"/>", "snippet");
    ASSERT_NE(snippet, nullptr);
    EXPECT_EQ(VOZUVICfgFileParser_fromElement(QELXMLUTILSObject_getRootElement(snippet)), nullptr);
    // The parser is attached to the document, not to its root element, and the search from the
    // element has to climb up to it.
    QELXMLUTILSObject_setUserData(snippet, parser_);
    EXPECT_EQ(VOZUVICfgFileParser_fromElement(QELXMLUTILSObject_getRootElement(snippet)), parser_);
    ASSERT_TRUE(VOZUVICfgFileParser_generateNativeExtensionObject(parser_, QELXMLUTILSObject_getRootElement(snippet), nullptr));
    EXPECT_NE(VOZUVICfgFileParser_lookUpLibraryNativeObject(QELXMLUTILSObject_getRootElement(snippet)), nullptr);
    // The snippet was parsed by the test and is not part of the merged tree, so deleting the
    // parser would not free it.
    QELXMLUTILSParser_freeDom(snippet);

    // A distributed_logger is kept in the generated library.
    QELXMLUTILSObject *logger = QELXMLUTILSParser_parseString("<distributed_logger><enabled>true</enabled></distributed_logger>", "dl");
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(VOZUVICfgFileParser_generateNativeExtensionObject(parser_, QELXMLUTILSObject_getRootElement(logger), nullptr));
    // The element has no name, so it is found in the library by its tag.
    EXPECT_NE(DDS_XMLObject_get_first_child_with_tag(DDS_XMLObject_get_child(qos, VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME),
                                                     "distributed_logger"),
              nullptr);
    QELXMLUTILSParser_freeDom(logger);
}

// ---- Element helpers ------------------------------------------------------------------------------

TEST(ElementHelpersTest, ReferencedObjectCheck)
{
    Document doc("<dds><adapter_library name=\"L\"><java_adapter_plugin name=\"J\"/><adapter_plugin name=\"A\"/>"
                 "</adapter_library><transformation_library name=\"T\"><transformation_plugin name=\"P\"/>"
                 "</transformation_library><x/></dds>");
    // An element that stands outside both libraries and serves as the place the references are
    // made from.
    QELXMLUTILSObject *element = QELXMLUTILSObject_getFirstChildWithTag(doc.root(), "x");
    LogCapture log;
    // A Java plug-in is accepted where an adapter plug-in is asked for, although the tag is
    // different.
    EXPECT_TRUE(VOZUVIXmlObject_checkReferencedObject(element, "L::J", "adapter_plugin"));
    EXPECT_TRUE(VOZUVIXmlObject_checkReferencedObject(element, "L::A", "adapter_plugin"));
    // A name that leads nowhere passes, since the check refuses just an object that exists and is
    // of the wrong kind.
    EXPECT_TRUE(VOZUVIXmlObject_checkReferencedObject(element, "Nowhere::X", "adapter_plugin"));
    EXPECT_FALSE(VOZUVIXmlObject_checkReferencedObject(element, "T::P", "adapter_plugin"));
    EXPECT_NE(log.lineWith({"T::P", "adapter_plugin"}), "") << log.all();
}

TEST(ElementHelpersTest, EnabledAttributeAndAutoName)
{
    Document doc("<r><a enabled=\"false\"/><b/><c enabled=\"maybe\"/><dds_input/><dds_input name=\"n\"/><dds_input/></r>");
    QELXMLUTILSObject *a = QELXMLUTILSObject_getFirstChild(doc.root());
    QELXMLUTILSObject *b = QELXMLUTILSObject_getNextSibling(a);
    QELXMLUTILSObject *c = QELXMLUTILSObject_getNextSibling(b);
    DDS_Boolean flag = DDS_BOOLEAN_TRUE;
    // The flag starts as true, so a false afterwards shows that the call has written it.
    EXPECT_TRUE(VOZUVIXmlObject_getEnabledAttribute(a, &flag));
    EXPECT_FALSE(flag);
    flag = DDS_BOOLEAN_TRUE;
    // A missing attribute is not an error, and the element counts as enabled.
    EXPECT_TRUE(VOZUVIXmlObject_getEnabledAttribute(b, &flag));
    EXPECT_TRUE(flag);
    LogCapture log;
    // A value that is not a boolean fails the call, and the message quotes it.
    EXPECT_FALSE(VOZUVIXmlObject_getEnabledAttribute(c, &flag));
    EXPECT_TRUE(log.contains("maybe")) << log.all();

    QELXMLUTILSObject *first = QELXMLUTILSObject_getNextSibling(c);
    QELXMLUTILSObject *named = QELXMLUTILSObject_getNextSibling(first);
    QELXMLUTILSObject *third = QELXMLUTILSObject_getNextSibling(named);
    ASSERT_TRUE(VOZUVIXmlUtils_setAutoName(first));
    // An element that already has a name keeps it, and the call still succeeds.
    ASSERT_TRUE(VOZUVIXmlUtils_setAutoName(named));
    ASSERT_TRUE(VOZUVIXmlUtils_setAutoName(third));
    EXPECT_STREQ(QELXMLUTILSObject_getName(first), "DdsInput1");
    EXPECT_STREQ(QELXMLUTILSObject_getName(named), "n");
    // The number is the position among siblings with the same tag, named ones included. The
    // element called n is the second dds_input, so the last one becomes DdsInput3.
    EXPECT_STREQ(QELXMLUTILSObject_getName(third), "DdsInput3");
}

TEST(ElementHelpersTest, SaveLeavesOutGeneratedRoutesAndEscapes)
{
    Document doc("<dds xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"x.xsd\">"
                 "<session name=\"s\"><topic_route name=\"mine\"><input name=\"i\"><topic_name>a&lt;b&amp;c</topic_name>"
                 "</input></topic_route><topic_route name=\"AR@T\"><input name=\"g\"/></topic_route><empty/></session></dds>");
    QELXMLUTILSObject *session = QELXMLUTILSObject_getFirstChild(doc.root());
    // The name is put in quotes within the path. If that finds nothing, the element is taken by
    // position as the second child of the session.
    QELXMLUTILSObject *generated = QELXMLUTILSObject_lookUp(doc.root(), "s::\"AR@T\"");
    if (generated == nullptr) {
        generated = QELXMLUTILSObject_getNextSibling(QELXMLUTILSObject_getFirstChild(session));
    }
    // Marks the route as not to be saved. The mark covers everything below it, so its input g must
    // be missing as well.
    ASSERT_TRUE(QELXMLUTILSObject_addProcessingInstruction(generated, VOZUVI_XML_OBJECT_SAVE_PI, "0"));
    // A quotation mark inside a value would end the attribute early if it were written as it is.
    ASSERT_TRUE(QELXMLUTILSObject_setAttribute(session, "note", "x\"y"));

    char buffer[4096];
    QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
    // The context writes to memory of the test, so the buffer and its size are set before the
    // context is initialised.
    context.buffer = buffer;
    context.capacity = sizeof(buffer);
    QELXMLSaveContext_initialize(&context);
    ASSERT_TRUE(VOZUVIXmlObject_save(doc.root(), &context));
    std::string text(buffer);
    EXPECT_NE(text.find("<dds xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"), std::string::npos) << text;
    // The location of the schema is left out when saving, while the declaration of the xsi prefix
    // on the same element stays.
    EXPECT_EQ(text.find("noNamespaceSchemaLocation"), std::string::npos) << text;
    EXPECT_EQ(text.find("AR@T"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"g\""), std::string::npos) << text;
    // The parser turned the entities into plain characters, so saving has to escape them again.
    EXPECT_NE(text.find("<topic_name>a&lt;b&amp;c</topic_name>"), std::string::npos) << text;
    EXPECT_NE(text.find("note=\"x&quot;y\""), std::string::npos) << text;
    EXPECT_NE(text.find("<empty/>"), std::string::npos) << text;

    // What was saved parses back.
    Document again(text);
    EXPECT_NE(again.root(), nullptr) << text;
}

}  // namespace
