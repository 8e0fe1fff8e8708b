// Document model: parsing (and refusing hostile documents), navigation, names, merging, editing,
// saving.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/types/sequence.h"
#include "vesk/xml/xmlutils.h"

namespace {

// Exercises the XML document model through its public calls. The tests parse texts held in the
// code or written to temporary files, then check what navigation, look-up, merging, updating and
// saving report. Doc owns a parsed document and frees it at the end of its scope, so element
// pointers taken from it are good only while it lives; copying is disabled because two owners
// would free the same document twice. A refused parse gives null, which is why tests assert on doc
// before they walk it.
struct Doc {
    QELXMLUTILSObject *doc = nullptr;
    explicit Doc(QELXMLUTILSObject *d) : doc(d) {}
    ~Doc() { QELXMLUTILSParser_freeDom(doc); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    QELXMLUTILSObject *root() const { return QELXMLUTILSObject_getFirstChild(doc); }
};

// The library's string is copied and then released with DDS_String_free, so tests can compare
// saved texts without owning them.
std::string to_string(const QELXMLUTILSObject *o) {
    char *s = QELXMLUTILSObject_toString(o);
    std::string r = s != nullptr ? s : "";
    DDS_String_free(s);
    return r;
}

const char *kConfig = R"(<?xml version="1.0"?>
<dds version="7.7.0">
  <qos_library name="Lib">
    <qos_profile name="P1"/>
  </qos_library>
  <routing_service name="rs1">
    <domain_route name="dr">
      <session name="s">
        <topic_route name="r1"><input participant="1"/></topic_route>
      </session>
    </domain_route>
  </routing_service>
</dds>
)";

TEST(XmlDom, NavigationTextAttributesAndLines) {
    Doc d(QELXMLUTILSParser_parseString(kConfig, "config.xml"));
    ASSERT_NE(d.doc, nullptr);
    QELXMLUTILSObject *dds = d.root();
    ASSERT_NE(dds, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getTagName(dds), "dds");
    // The document is itself an object, and it is the parent of the root element.
    EXPECT_EQ(QELXMLUTILSObject_getParent(dds), d.doc);
    // Only qos_library and routing_service count; the white space between them is not a child. For
    // the same reason routing_service has no next sibling below.
    EXPECT_EQ(QELXMLUTILSObject_getChildCount(dds), 2);
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(dds, "version"), "7.7.0");
    QELXMLUTILSObject *rs = QELXMLUTILSObject_getFirstChildWithTag(dds, "routing_service");
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(rs), 6);
    EXPECT_STREQ(QELXMLUTILSObject_getFilePath(rs), "config.xml");
    EXPECT_EQ(QELXMLUTILSObject_getNextSibling(rs), nullptr);
    EXPECT_EQ(QELXMLUTILSObject_getNextSiblingWithTag(QELXMLUTILSObject_getFirstChild(dds), "routing_service"), rs);
    EXPECT_EQ(QELXMLUTILSObject_getAttribute(rs, "missing"), nullptr);
    // An element without text of its own gives an empty string, whereas a missing attribute gives
    // null.
    EXPECT_STREQ(QELXMLUTILSObject_getText(rs), "");
}

TEST(XmlDom, FullyQualifiedNamesAndLookUp) {
    Doc d(QELXMLUTILSParser_parseString(kConfig, nullptr));
    ASSERT_NE(d.doc, nullptr);
    // The path is made of name attributes, not tags. The dds element has no name and so takes no
    // part in it.
    QELXMLUTILSObject *route = QELXMLUTILSObject_lookUp(d.doc, "rs1::dr::s::r1");
    ASSERT_NE(route, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getTagName(route), "topic_route");
    char *fqn = QELXMLUTILSObject_getFullyQualifiedName(route);
    EXPECT_STREQ(fqn, "rs1::dr::s::r1");
    DDS_String_free(fqn);
    // A leading "::" is accepted, and starting at the root element instead of the document finds
    // the same object.
    EXPECT_EQ(QELXMLUTILSObject_lookUp(d.root(), "::rs1::dr::s::r1"), route);
    // Each named level has to be present: leaving out s, ending in "::" or leaving a quote open
    // finds nothing.
    EXPECT_EQ(QELXMLUTILSObject_lookUp(d.doc, "rs1::dr::r1"), nullptr);
    EXPECT_EQ(QELXMLUTILSObject_lookUp(d.doc, "rs1::"), nullptr);
    EXPECT_EQ(QELXMLUTILSObject_lookUp(d.doc, "\"unterminated"), nullptr);

    Doc q(QELXMLUTILSParser_parseString(R"(<dds><types><module name="a::b"><struct name="S"/></module></types></dds>)",
                                        nullptr));
    ASSERT_NE(q.doc, nullptr);
    // Quotes keep a name that contains "::" in one piece; without them a::b would read as two
    // levels. The qualified name built from the element puts the quotes back, so it can be used
    // for look-up again.
    QELXMLUTILSObject *s = QELXMLUTILSObject_lookUp(q.doc, "\"a::b\"::S");
    ASSERT_NE(s, nullptr);
    fqn = QELXMLUTILSObject_getFullyQualifiedName(s);
    EXPECT_STREQ(fqn, "\"a::b\"::S");
    DDS_String_free(fqn);
}

TEST(XmlDom, LineInstructionsSetLinesOfTheFollowingElement) {
    const char *text = "<dds>\n<?qel-linenumber 1200?>\n<a>\n<b/>\n</a>\n<?qel-linenumber END-OF-XML-FRAGMENT?>\n<c/>\n</dds>";
    Doc d(QELXMLUTILSParser_parseString(text, nullptr));
    ASSERT_NE(d.doc, nullptr);
    QELXMLUTILSObject *a = QELXMLUTILSObject_getFirstChildWithTag(d.root(), "a");
    QELXMLUTILSObject *b = QELXMLUTILSObject_getFirstChild(a);
    QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChildWithTag(d.root(), "c");
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(a), 1200);
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(b), 1201);
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(c), 7);
}

// A "qel-filename" instruction gives the element after it, and what that element holds, its file,
// as "qel-linenumber" gives its line; the next element and one after "END-OF-XML-FRAGMENT" keep
// the file the text was parsed from.
TEST(XmlDom, FileInstructionsSetTheFileOfTheFollowingElement) {
    // The first file name has blanks around it and one inside; the expected path loses the outer
    // ones and keeps the inner one.
    const char *text = "<dds>\n<?qel-filename  /cfg/tool one.xml ?><?qel-linenumber 37?>\n<a>\n<b/>\n</a>\n"
                       "<?qel-linenumber END-OF-XML-FRAGMENT?>\n<c/>\n<?qel-filename two.xml?>\n<d>\n"
                       "<?qel-filename three.xml?><?qel-linenumber 9?><e/>\n<f/>\n</d>\n<g/>\n</dds>";
    Doc d(QELXMLUTILSParser_parseString(text, nullptr));
    ASSERT_NE(d.doc, nullptr);
    const struct {
        const char *tag;
        const char *file;
        long line;
    } cases[] = {
        {"a", "/cfg/tool one.xml", 37}, {"b", "/cfg/tool one.xml", 38}, {"c", "string://", 7},
        {"d", "two.xml", 9},            {"e", "three.xml", 9},          {"f", "two.xml", 11},
        {"g", "string://", 13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        QELXMLUTILSObject *e = nullptr;
        // The elements sit at different depths, so each tag is sought among the children of the
        // root, then of a, then of d, and the first hit is kept.
        for (QELXMLUTILSObject *n : {d.root(), QELXMLUTILSObject_getFirstChildWithTag(d.root(), "a"),
                                     QELXMLUTILSObject_getFirstChildWithTag(d.root(), "d")}) {
            if (e == nullptr && n != nullptr) e = QELXMLUTILSObject_getFirstChildWithTag(n, c.tag);
        }
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(QELXMLUTILSObject_getFilePath(e), c.file);
        EXPECT_EQ(QELXMLUTILSObject_getLineNumber(e), c.line);
    }
}

TEST(XmlDom, LinesBeyond65535AreKept) {
    std::string text = "<dds>";
    text.append(70000, '\n');
    text += "<deep/></dds>";
    Doc d(QELXMLUTILSParser_parseString(text.c_str(), nullptr));
    ASSERT_NE(d.doc, nullptr);
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(QELXMLUTILSObject_getFirstChild(d.root())), 70001);
}

class XmlDomFiles : public testsupport::TempDirTest {};

TEST_F(XmlDomFiles, UrlGroupMergesFilesAndStringsKeepingTheirSources) {
    auto a = tmp_.write_file("a.xml", "<dds>\n<x name=\"one\"/>\n</dds>");
    auto b = tmp_.write_file("b.xml", "<dds>\n\n<y name=\"two\"/>\n</dds>");
    // The list mixes a plain path, a file URL and an inline document, with blanks after one
    // separator. The semicolon inside the quoted document belongs to the name a;b and must not
    // split the list.
    std::string group = a.string() + "; file://" + b.string() + ";str://\"<dds><z name='a;b'/></dds>\"";
    Doc d(QELXMLUTILSParser_parseUrlGroupList(group.c_str()));
    ASSERT_NE(d.doc, nullptr);
    QELXMLUTILSObject *x = QELXMLUTILSObject_lookUp(d.doc, "one");
    QELXMLUTILSObject *y = QELXMLUTILSObject_lookUp(d.doc, "two");
    QELXMLUTILSObject *z = QELXMLUTILSObject_lookUp(d.doc, "a;b");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getFilePath(x), a.string().c_str());
    EXPECT_STREQ(QELXMLUTILSObject_getFilePath(y), b.string().c_str());
    // Lines are counted within each source, not across the merged result: y is on the third line
    // of its own file.
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(y), 3);
    EXPECT_STREQ(QELXMLUTILSObject_getFilePath(z), "str://");

    // One source that cannot be read fails the whole group, even though the first file is good; a
    // list with no source in it also gives null.
    EXPECT_EQ(QELXMLUTILSParser_parseUrlGroupList((a.string() + ";" + tmp_.file("missing.xml").string()).c_str()),
              nullptr);
    EXPECT_EQ(QELXMLUTILSParser_parseUrlGroupList(" ; "), nullptr);
}

TEST(XmlDom, MergeRootMovesElementsThatKeepIdentityAndSource) {
    Doc root(QELXMLUTILSParser_parseString("<dds><a name='1'/></dds>", "first.xml"));
    QELXMLUTILSObject *second = QELXMLUTILSParser_parseString("<dds>\n<b name='2'/></dds>", "second.xml");
    ASSERT_NE(second, nullptr);
    QELXMLUTILSObject *b = QELXMLUTILSObject_getFirstChild(QELXMLUTILSObject_getFirstChild(second));
    int marker = 0;
    QELXMLUTILSObject_setUserData(b, &marker);
    // The merge moves the element itself and does not copy it, so the pointer and user data taken
    // beforehand must still hold. The emptied second document remains the caller's to free, and
    // freeing it before the checks shows that b no longer belongs to it.
    ASSERT_TRUE(QELXMLUTILSParser_mergeRoot(root.doc, second));
    QELXMLUTILSParser_freeDom(second);
    QELXMLUTILSObject *found = QELXMLUTILSObject_lookUp(root.doc, "2");
    EXPECT_EQ(found, b);
    EXPECT_EQ(QELXMLUTILSObject_getUserData(found), &marker);
    EXPECT_STREQ(QELXMLUTILSObject_getFilePath(found), "second.xml");
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(found), 2);
    EXPECT_EQ(QELXMLUTILSObject_getChildCount(root.root()), 2);

    // Roots with different tags do not merge. The refused document stays with its Doc, which frees
    // it.
    Doc other(QELXMLUTILSParser_parseString("<other/>", nullptr));
    EXPECT_FALSE(QELXMLUTILSParser_mergeRoot(root.doc, other.doc));
}

// Hostile or malformed documents are refused with a clear error, never a crash. Entity declarations
// are refused as they are read, so the billion laughs is never expanded.
TEST(XmlDomSafety, HostileDocumentsAreRefused) {
    // Each entity holds ten of the one before, so lol1 stands for 10 copies of the text and lol9
    // for a thousand million, about 3 GB if it were expanded.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    for (int i = 2; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            laughs += "&lol" + std::to_string(i - 1) + ";";
        }
        laughs += "\">";
    }
    laughs += "]><lolz a=\"&lol9;\">&lol9;</lolz>";
    // A thousand nested elements, all properly closed, so depth is the only ground for refusing
    // the text.
    std::string deep;
    for (int i = 0; i < 1000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 1000; ++i) {
        deep += "</a>";
    }
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"billion laughs", laughs},
        {"external entity", "<!DOCTYPE dds [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><dds>&x;</dds>"},
        {"parameter entity", "<!DOCTYPE dds [<!ENTITY % p SYSTEM \"http://127.0.0.1:1/x.dtd\"> %p;]><dds/>"},
        {"external DTD", "<!DOCTYPE dds SYSTEM \"http://127.0.0.1:1/x.dtd\"><dds>&undefined;</dds>"},
        {"too deep", deep},
        {"not well formed", "<dds><a></dds>"},
        {"empty", ""},
        {"two roots", "<a/><b/>"},
    };
    for (const auto &c : cases) {
        // The case's label doubles as the source name of the parse.
        QELXMLUTILSObject *doc = QELXMLUTILSParser_parseString(c.second.c_str(), c.first);
        EXPECT_EQ(doc, nullptr) << c.first;
        // Does nothing useful when the parse was refused as expected, but keeps a wrongly accepted
        // document from leaking.
        QELXMLUTILSParser_freeDom(doc);
    }
}

// An internal DOCTYPE that declares only an element passes, which shows that the refusals above do
// not extend to every DOCTYPE.
TEST(XmlDomSafety, DoctypeWithoutEntitiesIsAccepted) {
    Doc d(QELXMLUTILSParser_parseString("<!DOCTYPE dds [<!ELEMENT dds EMPTY>]><dds/>", nullptr));
    EXPECT_NE(d.doc, nullptr);
}

TEST(XmlDomSafety, OversizedTextIsRefused) {
    std::string big = "<dds>";
    // The filler alone has the limit's size, and the two tags add 11 bytes. The text is otherwise
    // well formed, so only its length can cause the refusal.
    big.append(QELXMLUTILS_MAX_DOCUMENT_SIZE, ' ');
    big += "</dds>";
    EXPECT_EQ(QELXMLUTILSParser_parseString(big.c_str(), nullptr), nullptr);
}

TEST(XmlDom, SaveAndReloadKeepSpecialCharacters) {
    Doc d(QELXMLUTILSParser_parseString("<dds><a name=\"x\">t</a></dds>", nullptr));
    ASSERT_NE(d.doc, nullptr);
    QELXMLUTILSObject *a = QELXMLUTILSObject_getFirstChild(d.root());
    // XML parsers turn a raw line break or tab in an attribute into a space, and a raw carriage
    // return and line feed in text into a line feed. These values survive a reload only if saving
    // writes such characters as references.
    const char *value = "a<b & \"c\" 'd' >\n\ttab";
    const char *text = "1 < 2 && 3 > 2 \"q\"\r\n";
    ASSERT_TRUE(QELXMLUTILSObject_setAttribute(a, "expression", value));
    ASSERT_TRUE(QELXMLUTILSObject_setText(a, text));
    ASSERT_TRUE(QELXMLUTILSObject_addProcessingInstruction(a, "qel-object-save", "0"));
    std::string saved = to_string(d.doc);
    Doc again(QELXMLUTILSParser_parseString(saved.c_str(), nullptr));
    ASSERT_NE(again.doc, nullptr) << saved;
    QELXMLUTILSObject *a2 = QELXMLUTILSObject_getFirstChild(again.root());
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(a2, "expression"), value);
    EXPECT_STREQ(QELXMLUTILSObject_getText(a2), text);
    EXPECT_STREQ(QELXMLUTILSObject_getProcessingInstruction(a2, "qel-object-save"), "0");
    // Saving the reloaded document must give the same text again, so repeated load and save cycles
    // do not drift.
    EXPECT_EQ(to_string(again.doc), saved);
    // rfind with position 0 can match only at the start, so this checks that a saved document
    // begins with its declaration.
    EXPECT_EQ(saved.rfind("<?xml", 0), 0u);
}

TEST(XmlDom, SaveContextCountsWhatDoesNotFit) {
    Doc d(QELXMLUTILSParser_parseString("<dds><a name=\"x\"><b>text</b></a></dds>", nullptr));
    ASSERT_NE(d.doc, nullptr);
    QELXMLUTILSObject *a = QELXMLUTILSObject_getFirstChild(d.root());
    const std::string whole = to_string(a);
    // An element saved alone has no XML declaration, and its children are indented by four blanks.
    EXPECT_EQ(whole, "<a name=\"x\">\n    <b>text</b>\n</a>\n");
    char small[10];
    QELXMLSaveContext ctx = QELXMLSaveContext_INITIALIZER;
    ctx.buffer = small;
    ctx.capacity = sizeof small;
    QELXMLSaveContext_initialize(&ctx);
    // Saving succeeds although the buffer is too small: the ten bytes take nine characters and the
    // terminator, while length goes on counting to the full 34. A caller can compare length with
    // capacity to see that text was cut.
    ASSERT_TRUE(QELXMLUTILSObject_save(a, &ctx, QELXMLUTILS_SAVE_ELEMENT));
    EXPECT_EQ(ctx.length, whole.size());
    EXPECT_EQ(std::string(small), whole.substr(0, 9));

    // Without a buffer nothing is written and only the length is found. Saving the children leaves
    // out the element's own tags and starts them without indentation.
    QELXMLSaveContext measure = QELXMLSaveContext_INITIALIZER;
    ASSERT_TRUE(QELXMLUTILSObject_save(a, &measure, QELXMLUTILS_SAVE_CHILDREN));
    EXPECT_EQ(measure.length, std::strlen("<b>text</b>\n"));
    char buf[64];
    QELXMLSaveContext named = QELXMLSaveContext_INITIALIZER;
    named.buffer = buf;
    named.capacity = sizeof buf;
    QELXMLSaveContext_initialize(&named);
    // Writes the element as an empty tag with its name, so the child b does not appear.
    ASSERT_TRUE(QELXMLUTILSObject_save(a, &named, QELXMLUTILS_SAVE_NAME_ONLY));
    EXPECT_STREQ(buf, "<a name=\"x\"/>\n");
    // Free text is appended after what the context already holds, with no separator or line break
    // added.
    QELXMLSaveContext_freeform(&named, "%d-%s", 7, "x");
    EXPECT_STREQ(buf, "<a name=\"x\"/>\n7-x");
}

TEST(XmlDom, UpdateMergesAndSortOrdersByTagList) {
    Doc target(QELXMLUTILSParser_parseString(R"(<route name="r">
  <filter>old</filter>
  <input name="i1"><topic_name>A</topic_name><qos><depth>1</depth></qos></input>
  <output name="o1"><topic_name>B</topic_name></output>
  <property><value><element>1</element><element>2</element></value></property>
</route>)",
                                             "target.xml"));
    // The update covers each kind of change: a new attribute, a named child that exists, one that
    // does not, unnamed repeated elements and a replaced text. Its children stand in another order
    // than the target's.
    Doc update(QELXMLUTILSParser_parseString(R"(<route name="r" enabled="false" qel_xml_object_update="0x1">
  <input name="i1"><qos><depth>5</depth></qos></input>
  <property><value><element>2b</element><element>2c</element></value></property>
  <output name="o2"><topic_name>C</topic_name></output>
  <filter>new &amp; better</filter>
</route>)",
                                             "update.xml"));
    ASSERT_NE(target.doc, nullptr);
    ASSERT_NE(update.doc, nullptr);
    QELXMLUTILSObject *r = target.root();
    // Names the update repeats stay the same strings: holders of those pointers keep them.
    const char *route_name = QELXMLUTILSObject_getName(r);
    const char *input_name = QELXMLUTILSObject_getName(QELXMLUTILSObject_lookUp(target.doc, "i1"));
    ASSERT_TRUE(QELXMLUTILSUtils_updateObject(r, update.root()));
    // EXPECT_EQ on character pointers compares addresses, which is the point here; EXPECT_STREQ
    // would also pass for a fresh copy of the name.
    EXPECT_EQ(QELXMLUTILSObject_getName(r), route_name);
    EXPECT_EQ(QELXMLUTILSObject_getName(QELXMLUTILSObject_lookUp(target.doc, "i1")), input_name);
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(r, "enabled"), "false");
    // The marker attribute steers the update and must not end up in the target, unlike enabled
    // beside it.
    EXPECT_EQ(QELXMLUTILSObject_getAttribute(r, "qel_xml_object_update"), nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getText(QELXMLUTILSObject_getFirstChildWithTag(r, "filter")), "new & better");
    QELXMLUTILSObject *i1 = QELXMLUTILSObject_lookUp(target.doc, "i1");
    // The update's i1 says nothing about topic_name, so the old value A stays, while the depth
    // nested in qos changes from 1 to 5.
    EXPECT_STREQ(QELXMLUTILSObject_getText(QELXMLUTILSObject_getFirstChildWithTag(i1, "topic_name")), "A");
    EXPECT_STREQ(QELXMLUTILSObject_getText(QELXMLUTILSObject_getFirstChild(QELXMLUTILSObject_getFirstChildWithTag(i1, "qos"))),
                 "5");
    QELXMLUTILSObject *value = QELXMLUTILSObject_getFirstChild(QELXMLUTILSObject_getFirstChildWithTag(r, "property"));
    QELXMLUTILSObject *e1 = QELXMLUTILSObject_getFirstChild(value);
    // The unnamed elements take the update's texts in order, so 1 and 2 become 2b and 2c.
    EXPECT_STREQ(QELXMLUTILSObject_getText(e1), "2b");
    EXPECT_STREQ(QELXMLUTILSObject_getText(QELXMLUTILSObject_getNextSibling(e1)), "2c");
    QELXMLUTILSObject *o2 = QELXMLUTILSObject_lookUp(target.doc, "o2");
    ASSERT_NE(o2, nullptr);
    // An element that the update adds keeps the file it came from, even inside a document parsed
    // from another one.
    EXPECT_STREQ(QELXMLUTILSObject_getFilePath(o2), "update.xml");
    EXPECT_NE(QELXMLUTILSObject_lookUp(target.doc, "o1"), nullptr);

    // The list gives the order of tags, and its length is passed separately. Elements with the
    // same tag keep their relative order, so o1 stays before o2, and property, which is not
    // listed, goes last.
    const char *order[] = {"input", "output", "filter"};
    ASSERT_TRUE(QELXMLUTILSUtils_sortChildren(r, order, 3));
    std::vector<std::string> tags;
    for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(r); c != nullptr; c = QELXMLUTILSObject_getNextSibling(c)) {
        tags.push_back(QELXMLUTILSObject_getTagName(c) + std::string(":") +
                       (QELXMLUTILSObject_getName(c) != nullptr ? QELXMLUTILSObject_getName(c) : ""));
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"input:i1", "output:o1", "output:o2", "filter:", "property:"}));

    // The sorted, updated document saves and reloads to the same text.
    std::string saved = to_string(target.doc);
    Doc reloaded(QELXMLUTILSParser_parseString(saved.c_str(), nullptr));
    ASSERT_NE(reloaded.doc, nullptr);
    EXPECT_EQ(to_string(reloaded.doc), saved);
}

TEST(XmlDom, CopyAsChildVisitAndFree) {
    Doc d(QELXMLUTILSParser_parseString("<dds><session name='s'/></dds>", "main.xml"));
    Doc snippet(QELXMLUTILSParser_parseString("<dds>\n\n<?qel-object-save 0?><topic_route name='gen'><input/></topic_route></dds>",
                                              "snippet"));
    ASSERT_NE(d.doc, nullptr);
    ASSERT_NE(snippet.doc, nullptr);
    QELXMLUTILSObject *session = QELXMLUTILSObject_lookUp(d.doc, "s");
    QELXMLUTILSObject *copy = QELXMLUTILSObject_copyAsChild(session, QELXMLUTILSObject_getFirstChild(snippet.root()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(QELXMLUTILSObject_lookUp(d.doc, "s::gen"), copy);
    EXPECT_EQ(QELXMLUTILSObject_getLineNumber(copy), 3);
    EXPECT_STREQ(QELXMLUTILSObject_getFilePath(copy), "snippet");
    // The instruction stood before the copied element in the snippet. It comes along with the copy
    // and is then found on the new parent.
    EXPECT_STREQ(QELXMLUTILSObject_getProcessingInstruction(session, "qel-object-save"), "0");

    std::vector<std::string> seen;
    // The lambda captures nothing so that it can convert to a plain function pointer; the list it
    // fills arrives through the data argument.
    auto visitor = [](void *data, QELXMLUTILSObject *e) -> DDS_Boolean {
        static_cast<std::vector<std::string> *>(data)->push_back(QELXMLUTILSObject_getTagName(e));
        if (std::strcmp(QELXMLUTILSObject_getTagName(e), "topic_route") == 0) {
            // Frees the input child before the walk has gone down to it. The walk must therefore
            // look for children only after the visitor returns, and input is missing from the
            // expected tags.
            QELXMLUTILSParser_freeDom(QELXMLUTILSObject_getFirstChild(e)); // removed while visiting
        }
        return DDS_BOOLEAN_TRUE;
    };
    EXPECT_TRUE(QELXMLUTILSObject_visit(d.doc, visitor, &seen));
    // Parents come before their children, and although the visit starts at the document, the first
    // object handed over is the root element.
    EXPECT_EQ(seen, (std::vector<std::string>{"dds", "session", "topic_route"}));
    // Freeing a single element also takes it out of its parent, so the session is left without
    // children and the later release of the document does not meet it again.
    QELXMLUTILSParser_freeDom(copy);
    EXPECT_EQ(QELXMLUTILSObject_getChildCount(session), 0);
}

} // namespace
