// The distributed_logger element: texts to options, defaults, refusals through the error logger,
// and finding the element in a configuration.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vesk/core/log.h"
#include "vesk/dlog/dlog.h"

namespace {

// One call of the error logger, with the texts copied into strings so that they can be checked
// after the parse has returned.
struct ReportedError {
    std::string message;
    std::string function;
    DDS_Long line;
};
// Global because the error callback has no argument for a context pointer. It outlives the single
// test, so SetUp clears it.
std::vector<ReportedError> g_errors;

void recordError(const char *message, const char *function, DDS_Long line)
{
    // A null text is stored as an empty one, because building a std::string from a null pointer is
    // undefined.
    g_errors.push_back({message != nullptr ? message : "", function != nullptr ? function : "", line});
}

// Holds a parser with the distributed_logger extension registered and at most one parsed document.
// The tests go through parse() or optionsOf(), and what the extension refuses arrives in g_errors
// through recordError.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_errors.clear();
        parser_ = DDS_XMLParser_new();
        ASSERT_NE(parser_, nullptr);
        class_ = QEL_DL_XMLConfig_newExtensionClass(recordError);
        ASSERT_NE(class_, nullptr);
        ASSERT_TRUE(DDS_XMLParser_register_extension_class(parser_, class_));
    }
    void TearDown() override
    {
        // The order is the reverse of the set-up: the document is freed while parser and extension
        // class still exist, the class is unregistered before it is deleted, and the parser goes
        // last. root_ is null when no parse ran or the last one was refused.
        if (root_ != nullptr) DDS_XMLParser_free_dom(parser_, root_);
        DDS_XMLParser_unregister_extension_class(parser_, class_);
        QEL_DL_XMLConfig_deleteExtensionClass(class_);
        DDS_XMLParser_delete(parser_);
    }
    // Parses a document; the root or null.
    DDS_XMLObject *parse(const std::string &xml)
    {
        // Only one document is held at a time, so a root from an earlier call must not be used
        // after the next one.
        if (root_ != nullptr) {
            DDS_XMLParser_free_dom(parser_, root_);
            root_ = nullptr;
        }
        const char *text = xml.c_str();
        // The parser takes an array of strings; this passes an array with one element.
        root_ = DDS_XMLParser_parse_string_array(parser_, nullptr, &text, 1, nullptr, 0, nullptr);
        return root_;
    }
    // The options of `<dds><distributed_logger>children</distributed_logger></dds>`.
    const QEL_DL_Options *optionsOf(const std::string &children)
    {
        // Null means either that the parse was refused or that no element was found, so callers
        // check the pointer before they read an option.
        DDS_XMLObject *root = parse("<dds>\n<distributed_logger>" + children + "</distributed_logger>\n</dds>");
        return root != nullptr ? QEL_DL_XMLConfig_getDLOptions(QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(root))
                               : nullptr;
    }

    DDS_XMLParser *parser_ = nullptr;
    DDS_XMLExtensionClass *class_ = nullptr;
    DDS_XMLObject *root_ = nullptr;
};

TEST_F(OptionsTest, AbsentChildrenGiveTheDefaults)
{
    // The element is present but empty. A document without the element gives null instead of the
    // defaults, which another test checks.
    const QEL_DL_Options *o = optionsOf("");
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->enabled);
    EXPECT_EQ(o->queueSize, 1024);
    EXPECT_EQ(o->filterLevel, QEL_DL_LEVEL_WARNING);
    EXPECT_EQ(o->domainId, 0);
    EXPECT_FALSE(o->echoToStdout);
    EXPECT_FALSE(o->logInfrastructureMessages);
    EXPECT_EQ(o->applicationKind, nullptr);
    EXPECT_EQ(o->instanceName, nullptr);
    EXPECT_EQ(o->thread.stackSize, DDS_THREAD_STACK_SIZE_DEFAULT);
    EXPECT_EQ(o->thread.cpuListLength, 0);
    EXPECT_EQ(o->participant, nullptr);
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(OptionsTest, ElementTextsBecomeOptions)
{
    struct Case {
        const char *children;
        std::function<bool(const QEL_DL_Options &)> check;
    };
    // Beyond plain values, the table fixes what the parser tolerates: blanks around a word, any
    // letter case, a level as word or number, a hexadecimal number (0x10 becomes 16), and 1000000
    // as the largest queue size.
    const Case cases[] = {
        {"<enabled>false</enabled>", [](const QEL_DL_Options &o) { return !o.enabled; }},
        {"<enabled> YES </enabled>", [](const QEL_DL_Options &o) { return o.enabled; }},
        {"<domain_id>17</domain_id>", [](const QEL_DL_Options &o) { return o.domainId == 17; }},
        {"<filter_level>INFO</filter_level>", [](const QEL_DL_Options &o) { return o.filterLevel == QEL_DL_LEVEL_INFO; }},
        {"<filter_level> debug </filter_level>", [](const QEL_DL_Options &o) { return o.filterLevel == QEL_DL_LEVEL_DEBUG; }},
        {"<filter_level>SILENT</filter_level>", [](const QEL_DL_Options &o) { return o.filterLevel == QEL_DL_LEVEL_SILENT; }},
        {"<filter_level>3</filter_level>", [](const QEL_DL_Options &o) { return o.filterLevel == QEL_DL_LEVEL_ERROR; }},
        {"<queue_size>8</queue_size>", [](const QEL_DL_Options &o) { return o.queueSize == 8; }},
        {"<queue_size>1000000</queue_size>", [](const QEL_DL_Options &o) { return o.queueSize == 1000000; }},
        {"<queue_size>0x10</queue_size>", [](const QEL_DL_Options &o) { return o.queueSize == 16; }},
        {"<echo_to_stdout>true</echo_to_stdout>", [](const QEL_DL_Options &o) { return o.echoToStdout; }},
        {"<log_infrastructure_messages>1</log_infrastructure_messages>",
         [](const QEL_DL_Options &o) { return o.logInfrastructureMessages; }},
        {"<application_kind>MyKind</application_kind><instance_name>ps#1</instance_name>",
         [](const QEL_DL_Options &o) {
             return std::string(o.applicationKind) == "MyKind" && std::string(o.instanceName) == "ps#1";
         }},
        {"<thread><mask>STDIO|FLOATING_POINT</mask><priority>5</priority><stack_size>131072</stack_size>"
         "<cpu_list><element>0</element><element>2</element></cpu_list><cpu_rotation>ROUND_ROBIN</cpu_rotation></thread>",
         [](const QEL_DL_Options &o) {
             // Mask words joined by a bar are combined into one value, and the CPU list keeps the
             // order of its elements.
             return o.thread.mask == (DDS_THREAD_SETTINGS_STDIO | DDS_THREAD_SETTINGS_FLOATING_POINT) &&
                    o.thread.priority == 5 && o.thread.stackSize == 131072 && o.thread.cpuListLength == 2 &&
                    o.thread.cpuList[0] == 0 && o.thread.cpuList[1] == 2 &&
                    o.thread.cpuRotation == QEL_DL_CPU_ROTATION_ROUND_ROBIN;
         }},
        {"<thread><priority>THREAD_PRIORITY_DEFAULT</priority><stack_size>THREAD_STACK_SIZE_DEFAULT</stack_size></thread>",
         [](const QEL_DL_Options &o) {
             return o.thread.priority == DDS_THREAD_PRIORITY_DEFAULT && o.thread.stackSize == DDS_THREAD_STACK_SIZE_DEFAULT;
         }},
        // QoS children are accepted (and not used).
        {"<datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability></datawriter_qos>",
         [](const QEL_DL_Options &o) { return o.enabled; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.children);
        const QEL_DL_Options *o = optionsOf(c.children);
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(c.check(*o));
        // The list is not cleared between the cases, so an error reported in one case also makes
        // the later ones fail; the first trace names the culprit.
        EXPECT_TRUE(g_errors.empty());
    }
}

TEST_F(OptionsTest, BadValuesFailTheParseThroughTheErrorLoggerWithTheirLine)
{
    struct Case {
        const char *child;
        const char *tag;
    };
    // Several entries lie just outside a limit: levels end at 8, so 9 fails, and queue sizes run
    // from 1 to 1000000, so 0 and 1000001 fail. For the children of thread the tag is the inner
    // element, since that is the one the message has to name.
    const Case cases[] = {
        {"<filter_level>LOUD</filter_level>", "filter_level"},
        {"<filter_level>-5</filter_level>", "filter_level"},
        {"<filter_level>9</filter_level>", "filter_level"},
        {"<queue_size>0</queue_size>", "queue_size"},
        {"<queue_size>-5</queue_size>", "queue_size"},
        {"<queue_size>x</queue_size>", "queue_size"},
        {"<queue_size>1000001</queue_size>", "queue_size"},
        {"<enabled>x</enabled>", "enabled"},
        {"<domain_id>x</domain_id>", "domain_id"},
        {"<instance_name> </instance_name>", "instance_name"},
        {"<thread><mask>TURBO</mask></thread>", "mask"},
        {"<thread><priority>high</priority></thread>", "priority"},
        {"<thread><stack_size>100</stack_size></thread>", "stack_size"},
        {"<thread><cpu_list><element>5000</element></cpu_list></thread>", "element"},
        {"<thread><cpu_rotation>SOMETIMES</cpu_rotation></thread>", "cpu_rotation"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.child);
        // Each case expects exactly one error, so those of the case before must go first.
        g_errors.clear();
        // The bad child is on line 4.
        EXPECT_EQ(parse(std::string("<dds>\n<persistence_service name=\"ps\">\n<distributed_logger>\n") + c.child +
                        "\n</distributed_logger>\n</persistence_service>\n</dds>"),
                  nullptr);
        // Fatal, because the lines below read element 0.
        ASSERT_EQ(g_errors.size(), 1u);
        EXPECT_EQ(g_errors[0].line, 4);
        EXPECT_NE(g_errors[0].message.find(std::string("<") + c.tag + ">"), std::string::npos) << g_errors[0].message;
        EXPECT_FALSE(g_errors[0].function.empty());
    }
}

TEST_F(OptionsTest, ElementIsFoundUnderAPersistenceLikeRootAndNullWithoutOne)
{
    DDS_XMLObject *root = parse(
        "<dds>\n"
        "<qos_library name=\"L\"><qos_profile name=\"P\"/></qos_library>\n"
        "<persistence_service name=\"ps\">\n"
        "  <administration><domain_id>3</domain_id>\n"
        "    <distributed_logger><queue_size>77</queue_size></distributed_logger>\n"
        "  </administration>\n"
        "</persistence_service>\n"
        "</dds>");
    ASSERT_NE(root, nullptr);
    QEL_DL_XMLConfig *config = QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(root);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(QEL_DL_XMLConfig_getDLOptions(config)->queueSize, 77);
    EXPECT_EQ(DDS_XMLObject_get_line_number(QEL_DL_XMLConfig_asXMLObject(config)), 5);

    // This parse frees the first document, so config is not used after it.
    root = parse("<dds><persistence_service name=\"ps\"><administration/></persistence_service></dds>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(root), nullptr);
    // Null is passed through by both functions, which lets optionsOf() nest the two calls without
    // a check in between.
    EXPECT_EQ(QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(nullptr), nullptr);
    EXPECT_EQ(QEL_DL_XMLConfig_getDLOptions(nullptr), nullptr);
}

TEST(DistLoggerOptions, CopyIsDeepAndFinalizeReleases)
{
    QEL_DL_Options a;
    QEL_DL_Options b;
    ASSERT_TRUE(QEL_DL_Options_initialize(&a));
    ASSERT_TRUE(QEL_DL_Options_initialize(&b));
    a.applicationKind = DDS_String_dup("RoutingService");
    a.queueSize = 5;
    // The target already holds a string that the source lacks. After the copy it must be null, so
    // a copy replaces the target's fields and does not merge them.
    b.instanceName = DDS_String_dup("old");
    ASSERT_TRUE(QEL_DL_Options_copy(&b, &a));
    EXPECT_EQ(b.queueSize, 5);
    ASSERT_NE(b.applicationKind, nullptr);
    // Different pointers with equal text: each struct owns its own string, so both can be
    // finalized without freeing one string twice.
    EXPECT_NE(b.applicationKind, a.applicationKind);
    EXPECT_STREQ(b.applicationKind, "RoutingService");
    EXPECT_EQ(b.instanceName, nullptr);
    QEL_DL_Options_finalize(&a);
    QEL_DL_Options_finalize(&b);
    EXPECT_EQ(a.applicationKind, nullptr);
}

TEST(DistLoggerLevels, WordsNumbersAndMasks)
{
    struct Case {
        const char *text;
        DDS_Long level;
        DDS_UnsignedLong mask;
    };
    // A level's mask also contains the bits of the more severe levels, as ERROR shows with the
    // fatal and the exception bit. SEVERE has no bit of its own and gives the same mask as FATAL,
    // so a mask cannot always be turned back into its word. The last two rows cover lower case and
    // a number given as text.
    const Case cases[] = {
        {"SILENT", 0, 0},
        {"FATAL", 1, QEL_LOG_BIT_FATAL},
        {"SEVERE", 2, QEL_LOG_BIT_FATAL},
        {"ERROR", 3, QEL_LOG_BIT_FATAL | QEL_LOG_BIT_EXCEPTION},
        {"WARNING", 4, QEL_LOG_VERBOSITY_WARNING},
        {"NOTICE", 5, QEL_LOG_VERBOSITY_LOCAL},
        {"INFO", 6, QEL_LOG_VERBOSITY_ALL},
        {"DEBUG", 7, QEL_LOG_VERBOSITY_ALL | QEL_LOG_BIT_CONTENT | QEL_LOG_BIT_DEBUG},
        {"TRACE", 8, 0x1FF},
        {"trace", 8, 0x1FF},
        {"6", 6, QEL_LOG_VERBOSITY_ALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // -1 is not a valid level, so a conversion that reports success without writing its result
        // is caught by the comparison.
        DDS_Long level = -1;
        ASSERT_TRUE(QEL_DL_Level_fromString(c.text, &level));
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(QEL_DL_Level_toLogMask(level), c.mask);
    }
    // Besides unknown words these are the empty text, the numbers on either side of the range 0 to
    // 8, and a word with a blank inside.
    for (const char *bad : {"", "LOUD", "-1", "9", "x", "WARN ING"}) {
        DDS_Long level = -1;
        EXPECT_FALSE(QEL_DL_Level_fromString(bad, &level)) << bad;
    }
    // The way back from a single bit: a local status is a NOTICE and an exception an ERROR, the
    // severity words that the subscriber receives for such messages.
    EXPECT_STREQ(QEL_DL_Level_toString(QEL_DL_Level_fromLogBit(QEL_LOG_BIT_LOCAL)), "NOTICE");
    EXPECT_STREQ(QEL_DL_Level_toString(QEL_DL_Level_fromLogBit(QEL_LOG_BIT_EXCEPTION)), "ERROR");
}

}  // namespace
