// Validation (XML Schema with named roots and resources, DTD), XSLT and variable expansion.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/core/log.h"
#include "vesk/types/sequence.h"
#include "vesk/xml/xmlutils.h"

namespace {

// Owns a parsed or transformed document and frees it at the end of the scope. Copying is disabled
// because two owners would free the same tree twice. The pointer may be null after a failed call,
// so tests check it before use where that matters.
struct Doc {
    QELXMLUTILSObject *doc = nullptr;
    explicit Doc(QELXMLUTILSObject *d) : doc(d) {}
    ~Doc() { QELXMLUTILSParser_freeDom(doc); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    // doc is the document node and not an element; the root element is its first child.
    QELXMLUTILSObject *root() const { return QELXMLUTILSObject_getFirstChild(doc); }
};

// Returns the logged text as a separate string, so it stays readable after the queue is emptied.
std::string last_errors() {
    char buf[4096];
    return ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
}

// Brackets each test with initialize and finalize of the globals. A test that needs a named
// resource registers it itself and does not count on another test having done so.
class XmlGlobals : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without the
        // globals.
        ASSERT_TRUE(QELXMLUTILSGlobals_initialize());
        ADVLOGLogger_emptyMessageInfoQueue();
    }
    void TearDown() override { QELXMLUTILSGlobals_finalize(); }
};

// A schema split in pieces whose types come from a registered resource by name.
const char *kDefinitions[] = {
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">",
    "<xs:complexType name=\"portType\"><xs:sequence>",
    "<xs:element name=\"topic_name\" type=\"xs:string\"/>",
    "<xs:element name=\"depth\" type=\"xs:int\" minOccurs=\"0\"/>",
    "</xs:sequence><xs:attribute name=\"name\" type=\"xs:string\"/></xs:complexType>",
    "</xs:schema>",
};
// portType is not declared in this text. It comes through the include, whose location has to match
// the name under which kDefinitions is registered. The pieces form one text, and callers pass
// their number, 7, by hand; keep the two in step.
const char *kSchema[] = {
    "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">",
    "<xs:include schemaLocation=\"definitions/test_port_definitions.xsd\"/>",
    "<xs:complexType name=\"routeType\"><xs:sequence>",
    "<xs:element name=\"input\" type=\"portType\" maxOccurs=\"unbounded\"/>",
    "</xs:sequence><xs:attribute name=\"name\" type=\"xs:string\"/></xs:complexType>",
    "<xs:element name=\"route\" type=\"routeType\"/>",
    "</xs:schema>",
};

TEST_F(XmlGlobals, SchemaValidationAgainstANamedRootReportsLineAndElement) {
    // The resource is registered before the validator is built, so the include can be resolved by
    // name without a file.
    ASSERT_TRUE(QELXMLUTILSGlobals_registerStringResource("definitions/test_port_definitions.xsd", kDefinitions, 6));
    QELXMLUTILSValidator *v = QELXMLUTILSValidator_newFromStringArray(kSchema, 7);
    ASSERT_NE(v, nullptr);
    // The schema declares route as its one global element. The added root makes an element
    // route_input of type portType acceptable as the top of a validated tree.
    ASSERT_TRUE(QELXMLUTILSValidator_addValidationRoot(v, "route_input", "portType"));
    // A root name that is already taken is refused, even with the same type.
    EXPECT_FALSE(QELXMLUTILSValidator_addValidationRoot(v, "route_input", "portType"));

    // depth has minOccurs 0, so an input with just a topic_name is complete.
    Doc good(QELXMLUTILSParser_parseString("<route name=\"r\"><input><topic_name>A</topic_name></input></route>",
                                           "good.xml"));
    EXPECT_TRUE(QELXMLUTILSValidator_validate(v, good.doc));

    Doc bad(QELXMLUTILSParser_parseString("<route name=\"r\">\n<input>\n<topic_name>A</topic_name>\n"
                                          "<depth>deep</depth>\n</input>\n</route>",
                                          "bad.xml"));
    ADVLOGLogger_emptyMessageInfoQueue();
    EXPECT_FALSE(QELXMLUTILSValidator_validate(v, bad.doc));
    std::string errors = last_errors();
    EXPECT_NE(errors.find("bad.xml:4: element <depth>"), std::string::npos) << errors;

    // A snippet element validated as a named root: renamed to the root name, then back.
    QELXMLUTILSObject *input = QELXMLUTILSObject_getFirstChild(bad.root());
    ASSERT_TRUE(QELXMLUTILSObject_setTagName(input, "route_input"));
    ADVLOGLogger_emptyMessageInfoQueue();
    EXPECT_FALSE(QELXMLUTILSValidator_validate(v, input));
    EXPECT_NE(last_errors().find("bad.xml:4: element <depth>"), std::string::npos);
    QELXMLUTILSObject *depth = QELXMLUTILSObject_getFirstChildWithTag(input, "depth");
    // The tree is corrected in place and validated again without a new parse, so the validator has
    // to look at the current contents.
    QELXMLUTILSObject_setText(depth, "3");
    EXPECT_TRUE(QELXMLUTILSValidator_validate(v, input));
    // Without a root of that name, the element is not valid.
    QELXMLUTILSObject_setTagName(input, "unknown_root");
    // The contents are valid by now, so this failure is due to the tag name alone.
    EXPECT_FALSE(QELXMLUTILSValidator_validate(v, input));
    QELXMLUTILSValidator_delete(v);
}

// A schema with an unresolved type still yields a validator object. The caller learns of the
// problem when validate returns false, so a non-null validator does not prove that the schema is
// sound.
TEST_F(XmlGlobals, BrokenSchemaIsReportedAtValidation) {
    const char *broken[] = {"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">",
                            "<xs:element name=\"a\" type=\"missingType\"/></xs:schema>"};
    QELXMLUTILSValidator *v = QELXMLUTILSValidator_newFromStringArray(broken, 2);
    ASSERT_NE(v, nullptr);
    Doc d(QELXMLUTILSParser_parseString("<a/>", nullptr));
    EXPECT_FALSE(QELXMLUTILSValidator_validate(v, d.doc));
    // The name contains a quote and angle brackets, so it cannot be an element name, and the call
    // returns false.
    EXPECT_FALSE(QELXMLUTILSValidator_addValidationRoot(v, "x\"/><evil", "t"));
    QELXMLUTILSValidator_delete(v);
}

TEST_F(XmlGlobals, DtdValidationReportsLineAndElement) {
    // The DTD requires a name on persistence_service and allows at most one restore inside it.
    const char *dtd[] = {"<!ELEMENT dds (persistence_service*)>",
                         "<!ELEMENT persistence_service (restore?)><!ATTLIST persistence_service name CDATA #REQUIRED>",
                         "<!ELEMENT restore (#PCDATA)>"};
    QELXMLUTILSValidator *v = QELXMLUTILSValidator_newDtdFromStringArray(dtd, 3);
    ASSERT_NE(v, nullptr);
    Doc good(QELXMLUTILSParser_parseString("<dds><persistence_service name=\"p\"><restore>1</restore>"
                                           "</persistence_service></dds>",
                                           "good.xml"));
    EXPECT_TRUE(QELXMLUTILSValidator_validate(v, good.doc));
    Doc bad(QELXMLUTILSParser_parseString("<dds>\n<persistence_service>\n<bogus/>\n</persistence_service>\n</dds>",
                                          "persist.xml"));
    ADVLOGLogger_emptyMessageInfoQueue();
    EXPECT_FALSE(QELXMLUTILSValidator_validate(v, bad.doc));
    std::string errors = last_errors();
    EXPECT_NE(errors.find("persist.xml:2: element <persistence_service>"), std::string::npos) << errors;
    // A DTD declares elements without fixing which one is the root, so a single element can be
    // validated apart from its document, with the same verdict as before.
    EXPECT_FALSE(QELXMLUTILSValidator_validate(v, QELXMLUTILSObject_getFirstChild(bad.root())));
    EXPECT_TRUE(QELXMLUTILSValidator_validate(v, QELXMLUTILSObject_getFirstChild(good.root())));
    QELXMLUTILSValidator_delete(v);
}

// The items are first copied into a variable and then read back through exsl:node-set, so
// saxon:line-number must still give the source line for a copied node. An instruction with that
// line precedes each profile and an end marker follows it. The two xsl:if branches produce a
// terminating and a plain message for the other tests.
const char *kStylesheet[] = {
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"",
    " xmlns:saxon=\"http://icl.com/saxon\" xmlns:exsl=\"http://exslt.org/common\"",
    " extension-element-prefixes=\"exsl\">",
    "<xsl:param name=\"LIBRARY_NAME\"/>",
    "<xsl:template match=\"/dds\">",
    "<xsl:if test=\"stop\"><xsl:message terminate=\"yes\">Error at line <xsl:value-of "
    "select=\"saxon:line-number(stop)\"/>: Unexpected root element with tag=stop</xsl:message></xsl:if>",
    "<xsl:if test=\"note\"><xsl:message>just a note</xsl:message></xsl:if>",
    "<xsl:variable name=\"copies\"><xsl:copy-of select=\"item\"/></xsl:variable>",
    "<dds><qos_library name=\"{$LIBRARY_NAME}\">",
    "<xsl:for-each select=\"exsl:node-set($copies)/item\">",
    "<xsl:processing-instruction name=\"qel-linenumber\"><xsl:value-of select=\"saxon:line-number(.)\"/>"
    "</xsl:processing-instruction>",
    "<qos_profile name=\"{@name}\"/>",
    "<xsl:processing-instruction name=\"qel-linenumber\">END-OF-XML-FRAGMENT</xsl:processing-instruction>",
    "</xsl:for-each></qos_library></dds>",
    "</xsl:template></xsl:stylesheet>",
};

TEST_F(XmlGlobals, TransformWithParameterAndLineNumbers) {
    // The stylesheet has 15 array elements; adjacent literals without a comma between them count
    // as one.
    QELXMLUTILSTransformer *t = QELXMLUTILSTransformer_newFromStringArray(kStylesheet, 15);
    ASSERT_NE(t, nullptr);
    Doc in(QELXMLUTILSParser_parseString("<dds>\n\n<item name=\"first\"/>\n<item name=\"sec'ond&quot;\"/>\n</dds>",
                                         "in.xml"));
    ASSERT_NE(in.doc, nullptr);
    // The stylesheet declares no UNUSED_PARAM, and its value mixes both kinds of quotes. Values of
    // the string kind must arrive as plain text and not be read as XPath expressions, where such
    // quotes would be a syntax error.
    QELXMLUTILSTransformationParameter params[] = {
        {"LIBRARY_NAME", "#qel.routing_service.qos_library", QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_STRING},
        {"UNUSED_PARAM", "it's \"quoted\"", QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_STRING},
    };
    Doc out(QELXMLUTILSTransformer_transformWithParams(t, in.doc, params, 2));
    ASSERT_NE(out.doc, nullptr);
    QELXMLUTILSObject *lib = QELXMLUTILSObject_getFirstChild(out.root());
    // getName gives the value of the name attribute, here filled from LIBRARY_NAME.
    EXPECT_STREQ(QELXMLUTILSObject_getName(lib), "#qel.routing_service.qos_library");
    // The lookup path joins the names of nested elements with "::", so this finds the profile
    // "first" inside the library.
    QELXMLUTILSObject *first = QELXMLUTILSObject_lookUp(out.doc, "#qel.routing_service.qos_library::first");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(first), 3);
    QELXMLUTILSObject *second = QELXMLUTILSObject_getNextSibling(first);
    ASSERT_NE(second, nullptr);
    // The &quot; of the input has become a plain quote, and the apostrophe came through unchanged.
    EXPECT_STREQ(QELXMLUTILSObject_getName(second), "sec'ond\"");
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(second), 4);
    // This stylesheet writes no file name, so the path reported here is that of the transformed
    // input.
    EXPECT_STREQ(QELXMLUTILSObject_getFilePath(second), "in.xml");
    QELXMLUTILSTransformer_delete(t);
}

// saxon:systemId() names the file each node came from, also in a document that merged several:
// a stylesheet that marks what it writes with it and saxon:line-number gives a text whose
// elements, parsed again (as a routing engine parses generated text), carry their own sources.
TEST_F(XmlGlobals, SystemIdNamesTheFileOfEachNodeOfAMergedDocument) {
    const char *sheet[] = {
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
        " xmlns:saxon=\"http://icl.com/saxon\">"
        "<xsl:template match=\"/dds\"><out><xsl:for-each select=\"item\">"
        "<xsl:processing-instruction name=\"qel-filename\"><xsl:value-of select=\"saxon:systemId()\"/>"
        "</xsl:processing-instruction>"
        "<xsl:processing-instruction name=\"qel-linenumber\"><xsl:value-of select=\"saxon:line-number()\"/>"
        "</xsl:processing-instruction>"
        "<copy name=\"{@name}\"><xsl:copy-of select=\"*\"/></copy></xsl:for-each></out></xsl:template>"
        "</xsl:stylesheet>"};
    // All the literals of the sheet join into one array element, hence the count 1.
    QELXMLUTILSTransformer *t = QELXMLUTILSTransformer_newFromStringArray(sheet, 1);
    ASSERT_NE(t, nullptr);
    Doc merged(QELXMLUTILSParser_parseString("<dds>\n<item name=\"a\"><v/></item>\n</dds>", "/cfg/first.xml"));
    Doc second(QELXMLUTILSParser_parseString("<dds>\n\n\n<item name=\"b\"><v/></item>\n</dds>", "/cfg/second.xml"));
    ASSERT_NE(merged.doc, nullptr);
    ASSERT_NE(second.doc, nullptr);
    // After the merge the first document holds the items of both. The second one keeps its own
    // owner and is still freed separately.
    ASSERT_TRUE(QELXMLUTILSParser_mergeRoot(merged.doc, second.doc));
    Doc out(QELXMLUTILSTransformer_transform(t, merged.doc));
    ASSERT_NE(out.doc, nullptr);
    char *text = QELXMLUTILSObject_toString(out.doc);
    ASSERT_NE(text, nullptr);
    // The text is parsed without a file name, so the paths checked below can come only from the
    // instructions written into it.
    Doc reparsed(QELXMLUTILSParser_parseString(text, nullptr));
    // The text from toString belongs to the caller; it is released as soon as the second parse is
    // done, ahead of the check that could leave the test.
    DDS_String_free(text);
    ASSERT_NE(reparsed.doc, nullptr);
    const struct {
        const char *name;
        const char *file;
        long line;
    } cases[] = {{"a", "/cfg/first.xml", 2}, {"b", "/cfg/second.xml", 4}};
    // The same checks run on the tree straight from the transformer and on the one parsed from its
    // text, so a difference between the two paths shows up.
    for (const Doc *d : {&out, &reparsed}) {
        for (const auto &c : cases) {
            // The trace tells which of the two documents and which item failed, since both loops
            // share the same assertions.
            SCOPED_TRACE(std::string(d == &out ? "transformed " : "parsed again ") + c.name);
            QELXMLUTILSObject *copy = QELXMLUTILSObject_lookUp(d->doc, c.name);
            ASSERT_NE(copy, nullptr);
            EXPECT_STREQ(QELXMLUTILSObject_getFilePath(copy), c.file);
            EXPECT_EQ(QELXMLUTILSObject_getLineNumber(copy), c.line);
            // What the copy holds comes from the same file.
            EXPECT_STREQ(QELXMLUTILSObject_getFilePath(QELXMLUTILSObject_getFirstChild(copy)), c.file);
        }
    }
    QELXMLUTILSTransformer_delete(t);
}

TEST_F(XmlGlobals, TerminatingMessageIsAnErrorWithItsText) {
    QELXMLUTILSTransformer *t = QELXMLUTILSTransformer_newFromStringArray(kStylesheet, 15);
    ASSERT_NE(t, nullptr);
    Doc note(QELXMLUTILSParser_parseString("<dds><note/></dds>", nullptr));
    // The note branch emits a message without terminate, so the transformation still has to
    // deliver a document.
    Doc ok(QELXMLUTILSTransformer_transform(t, note.doc));
    EXPECT_NE(ok.doc, nullptr); // a plain message is only a warning
    Doc in(QELXMLUTILSParser_parseString("<dds>\n<stop/>\n</dds>", "stop.xml"));
    ADVLOGLogger_emptyMessageInfoQueue();
    EXPECT_EQ(QELXMLUTILSTransformer_transform(t, in.doc), nullptr);
    std::string errors = last_errors();
    EXPECT_NE(errors.find("Error at line 2: Unexpected root element with tag=stop"), std::string::npos) << errors;
    QELXMLUTILSTransformer_delete(t);
}

// The fixture provides tmp_, a temporary directory for the stylesheet file and for the output path
// that the test watches.
class XmlTransformFiles : public testsupport::TempDirTest {};

// exsl:document asks the processor to write a second output file during the transformation. Such a
// request must make the transformation return null and leave no file behind.
TEST_F(XmlTransformFiles, StylesheetsCannotWriteFiles) {
    auto target = tmp_.file("written.xml");
    std::string sheet = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                        "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
                        "<xsl:template match=\"/\"><exsl:document href=\"" +
                        target.string() + "\"><x/></exsl:document><out/></xsl:template></xsl:stylesheet>";
    auto path = tmp_.write_file("writer.xslt", sheet);
    QELXMLUTILSTransformer *t = QELXMLUTILSTransformer_newFromFile(path.string().c_str());
    // The stylesheet itself loads without an error; the refusal comes when the template is run.
    ASSERT_NE(t, nullptr);
    Doc in(QELXMLUTILSParser_parseString("<dds/>", nullptr));
    QELXMLUTILSObject *out = QELXMLUTILSTransformer_transform(t, in.doc);
    // The result is released before the check so that an unexpected document does not leak. The
    // comparison after it looks at the pointer value and not at the tree.
    QELXMLUTILSParser_freeDom(out);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(std::filesystem::exists(target));
    QELXMLUTILSTransformer_delete(t);
}

TEST_F(XmlGlobals, BrokenStylesheetIsRefused) {
    const char *broken[] = {"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                            "<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template></xsl:stylesheet>"};
    // The select expression "((" is not valid XPath. Unlike a broken schema, a broken stylesheet
    // is reported right away: the constructor returns null.
    EXPECT_EQ(QELXMLUTILSTransformer_newFromStringArray(broken, 1), nullptr);
}

// Callback for the expansor: data is the vector handed over at initialize, searched from the
// front. The returned pointer refers to a string inside that vector, so the vector must outlive
// the expansor's use and stay unchanged meanwhile. Null means that the name is unknown.
const char *lookup_config_variable(void *data, const char *name) {
    auto *vars = static_cast<std::vector<std::pair<std::string, std::string>> *>(data);
    for (const auto &v : *vars) {
        if (v.first == name) {
            return v.second.c_str();
        }
    }
    return nullptr;
}

TEST_F(XmlGlobals, VariablesComeFromEnvironmentThenDictionaryThenCallback) {
    // The variable is defined both here and in the dictionary, so the result shows which source
    // wins.
    setenv("QELXML_TEST_ENV_VAR", "from-env", 1);
    const char *names[] = {"QELXML_TEST_ENV_VAR", "DOMAIN"};
    const char *values[] = {"from-dictionary", "7"};
    // DOMAIN is 7 in the dictionary and 9 here, so the expected 7 shows that the dictionary is
    // asked before the callback. TOPIC is found just here.
    std::vector<std::pair<std::string, std::string>> config = {{"DOMAIN", "9"}, {"TOPIC", "Squares"}};
    QELXMLUTILSVariableExpansor e;
    ASSERT_TRUE(QELXMLUTILSVariableExpansor_initialize(&e, names, values, 2, lookup_config_variable, &config));
    Doc d(QELXMLUTILSParser_parseString("<dds><p name=\"$(TOPIC)\">$(QELXML_TEST_ENV_VAR)/$(DOMAIN)/$$(KEEP)</p></dds>",
                                        nullptr));
    // Expansion changes the tree in place and covers attribute values as well as text.
    ASSERT_TRUE(QELXMLUTILSVariableExpansor_expandTree(&e, d.doc));
    QELXMLUTILSObject *p = QELXMLUTILSObject_getFirstChild(d.root());
    // The three parts come from the environment, from the dictionary and from the escape: "$$"
    // yields a literal "$", so $(KEEP) is left as text and is not looked up.
    EXPECT_STREQ(QELXMLUTILSObject_getText(p), "from-env/7/$(KEEP)");
    EXPECT_STREQ(QELXMLUTILSObject_getName(p), "Squares");

    Doc missing(QELXMLUTILSParser_parseString("<dds>\n<p>$(NOT_DEFINED_ANYWHERE)</p></dds>", "vars.xml"));
    ADVLOGLogger_emptyMessageInfoQueue();
    // A name unknown to all three sources makes the whole expansion fail, and the message gives
    // the file and line of the element that used it.
    EXPECT_FALSE(QELXMLUTILSVariableExpansor_expandTree(&e, missing.doc));
    std::string errors = last_errors();
    EXPECT_NE(errors.find("vars.xml:2: variable \"NOT_DEFINED_ANYWHERE\" is not defined"), std::string::npos)
        << errors;
    // Without a closing parenthesis the string is refused with null, so there is no result to
    // free.
    char *unterminated = QELXMLUTILSVariableExpansor_expandString(&e, "$(OPEN", nullptr);
    EXPECT_EQ(unterminated, nullptr);
    // The environment belongs to the whole process, so the variable is removed to keep it out of
    // later tests.
    unsetenv("QELXML_TEST_ENV_VAR");
}

} // namespace

namespace {

// Threads working on their own documents, validators and transformers do not disturb each
// other (libxml2 error hooks are per thread here).
TEST_F(XmlGlobals, ThreadsWithTheirOwnObjects) {
    // The resource is shared by all threads, so it is registered once before the first of them
    // starts.
    ASSERT_TRUE(QELXMLUTILSGlobals_registerStringResource("definitions/test_port_definitions.xsd", kDefinitions, 6));
    std::vector<std::thread> threads;
    // Threads count their failures in an atomic, and the test checks the total once at the end.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. failures is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&failures, t] {
            QELXMLUTILSValidator *v = QELXMLUTILSValidator_newFromStringArray(kSchema, 7);
            QELXMLUTILSTransformer *x = QELXMLUTILSTransformer_newFromStringArray(kStylesheet, 15);
            for (int i = 0; i < 40; ++i) {
                // Valid and invalid documents alternate, and the threads are offset: at i = 0,
                // threads 0 and 2 take the valid text while 1 and 3 take the invalid one. Verdicts
                // or errors leaking between threads would therefore show up as mismatches.
                bool valid_case = (i + t) % 2 == 0;
                // The invalid text lacks topic_name, which portType requires before the optional
                // depth.
                std::string text = valid_case ? "<route><input><topic_name>A</topic_name></input></route>"
                                              : "<route><input><depth>1</depth></input></route>";
                QELXMLUTILSObject *doc = QELXMLUTILSParser_parseString(text.c_str(), "thread.xml");
                // The null check comes first, so validate is not called on a failed parse. The
                // integer result is turned into a bool before it is compared with the expected
                // verdict.
                if (doc == nullptr || (QELXMLUTILSValidator_validate(v, doc) != 0) != valid_case) {
                    ++failures;
                }
                QELXMLUTILSParser_freeDom(doc);
                QELXMLUTILSObject *in = QELXMLUTILSParser_parseString("<dds><item name=\"x\"/></dds>", nullptr);
                QELXMLUTILSObject *out = QELXMLUTILSTransformer_transform(x, in);
                // Two steps down from the document node: first the dds element, then the
                // qos_library inside it.
                QELXMLUTILSObject *library = QELXMLUTILSObject_getFirstChild(QELXMLUTILSObject_getFirstChild(out));
                if (out == nullptr || QELXMLUTILSObject_getFirstChildWithTag(library, "qos_profile") == nullptr) {
                    ++failures;
                }
                QELXMLUTILSParser_freeDom(out);
                QELXMLUTILSParser_freeDom(in);
            }
            // The transformer and the validator are reused for all 40 rounds and deleted by the
            // thread that created them.
            QELXMLUTILSTransformer_delete(x);
            QELXMLUTILSValidator_delete(v);
        });
    }
    for (auto &th : threads) {
        // Joining makes the final count complete before it is read. It is also required because
        // destroying a std::thread that is still joinable ends the program.
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
