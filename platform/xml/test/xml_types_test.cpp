// Types defined in XML give the same type codes as the same types built with the factory.
#include <string>

#include <gtest/gtest.h>

#include "vesk/core/log.h"
#include "vesk/xml/xml_types.h"

namespace {

// Owns one parser and the document it parsed. The destructor frees the DOM before the parser,
// because freeing the DOM still needs the parser. A Tree whose load failed keeps a null root.
struct Tree {
    DDS_XMLParser *parser = DDS_XMLParser_new();
    DDS_XMLObject *root = nullptr;
    ~Tree() {
        DDS_XMLParser_free_dom(parser, root);
        DDS_XMLParser_delete(parser);
    }
    // The root is replaced only when parsing returns an object, so after a failed load the
    // destructor still works with the earlier root. The literal 1 is the length of the pieces
    // array and must change with it.
    bool load(const char *text) {
        const char *pieces[] = {text};
        DDS_XMLObject *r = DDS_XMLParser_parse_string_array(parser, root, pieces, 1, nullptr, 0, nullptr);
        if (r != nullptr) {
            root = r;
        }
        return r != nullptr;
    }
};

// Each type stands before its first use, which the parser needs: the malformed cases below expect
// an undefined name to be an error. References come in three spellings on purpose: relative
// ("Color"), qualified ("Shapes::Color") and rooted ("::Shapes::Shape").
const char *kTypes = R"(<dds><types>
  <const name="MAX_NAME" type="int32" value="32"/>
  <module name="Shapes">
    <enum name="Color">
      <enumerator name="RED"/>
      <enumerator name="GREEN" value="5"/>
      <enumerator name="BLUE"/>
    </enum>
    <struct name="Shape" extensibility="mutable">
      <member name="id" type="int32" key="true"/>
      <member name="name" type="string" stringMaxLength="MAX_NAME" key="true"/>
      <member name="color" type="nonBasic" nonBasicTypeName="Color"/>
      <member name="points" type="float64" sequenceMaxLength="-1"/>
      <member name="matrix" type="int16" arrayDimensions="2,3"/>
      <member name="note" type="string" optional="true"/>
    </struct>
    <union name="Value">
      <discriminator type="nonBasic" nonBasicTypeName="Shapes::Color"/>
      <case><caseDiscriminator value="RED"/><caseDiscriminator value="Shapes::Color::GREEN"/>
        <member name="count" type="uint32"/></case>
      <case><caseDiscriminator value="default"/><member name="shape" type="nonBasic" nonBasicTypeName="::Shapes::Shape"/></case>
    </union>
    <typedef name="ShapeSeq" type="nonBasic" nonBasicTypeName="Shape" sequenceMaxLength="10"/>
  </module>
</types></dds>)";

TEST(XmlTypes, SameTypeCodesAsBuiltByHand) {
    Tree t;
    ASSERT_TRUE(t.load(kTypes));
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();

    DDS_TypeCode *color = DDS_TypeCodeFactory_create_enum_tc(f, "Shapes::Color", DDS_EXTENSIBLE_EXTENSIBILITY, nullptr);
    DDS_TypeCode_add_enumerator(color, "RED", 0, nullptr);
    DDS_TypeCode_add_enumerator(color, "GREEN", 5, nullptr);
    // BLUE has no value in the XML, so it must continue from the enumerator before it: GREEN is 5,
    // BLUE is 6. RED, the first one, starts at 0.
    DDS_TypeCode_add_enumerator(color, "BLUE", 6, nullptr);

    DDS_TypeCode *shape = DDS_TypeCodeFactory_create_struct_tc(f, "Shapes::Shape", DDS_MUTABLE_EXTENSIBILITY, nullptr);
    // The bound is written as MAX_NAME in the XML, so this also checks that a constant is resolved
    // to its value, 32.
    DDS_TypeCode *name32 = DDS_TypeCodeFactory_create_string_tc(f, 32, nullptr);
    // A sequenceMaxLength of -1 in the XML stands for an unlimited sequence.
    DDS_TypeCode *doubles = DDS_TypeCodeFactory_create_sequence_tc(f, DDS_TYPECODE_BOUND_UNLIMITED, &DDS_g_tc_double, nullptr);
    const DDS_UnsignedLong dims[] = {2, 3};
    DDS_TypeCode *matrix = DDS_TypeCodeFactory_create_array_tc(f, 2, dims, &DDS_g_tc_short, nullptr);
    // The note member gives no stringMaxLength, and the expected result is an unbounded string,
    // not one with a default bound.
    DDS_TypeCode *note = DDS_TypeCodeFactory_create_string_tc(f, DDS_TYPECODE_BOUND_UNLIMITED, nullptr);
    // The member flags follow the XML attributes: key="true" gives a key member, no attribute
    // gives a required non-key member, and optional="true" gives the plain non-key member used for
    // note.
    DDS_TypeCode_add_member(shape, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, nullptr);
    DDS_TypeCode_add_member(shape, "name", DDS_TYPECODE_MEMBER_ID_INVALID, name32, DDS_TYPECODE_KEY_MEMBER, nullptr);
    DDS_TypeCode_add_member(shape, "color", DDS_TYPECODE_MEMBER_ID_INVALID, color, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCode_add_member(shape, "points", DDS_TYPECODE_MEMBER_ID_INVALID, doubles, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCode_add_member(shape, "matrix", DDS_TYPECODE_MEMBER_ID_INVALID, matrix, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCode_add_member(shape, "note", DDS_TYPECODE_MEMBER_ID_INVALID, note, DDS_TYPECODE_NONKEY_MEMBER, nullptr);

    DDS_TypeCode *value = DDS_TypeCodeFactory_create_union_tc(f, "Shapes::Value", DDS_EXTENSIBLE_EXTENSIBILITY, color, nullptr);
    // The labels are the ordinals of the enumerators named in the XML: RED is 0 and
    // Shapes::Color::GREEN is 5. One case with two discriminators becomes one member with two
    // labels.
    const DDS_Long count_labels[] = {0, 5};
    DDS_TypeCode_add_union_member(value, "count", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_ulong, 2, count_labels,
                                  DDS_BOOLEAN_FALSE, nullptr);
    // The default case carries no label of its own: zero labels, a null array and the default flag
    // set.
    DDS_TypeCode_add_union_member(value, "shape", DDS_TYPECODE_MEMBER_ID_INVALID, shape, 0, nullptr, DDS_BOOLEAN_TRUE,
                                  nullptr);
    // A typedef with a sequenceMaxLength is an alias of a bounded sequence of Shape, so the
    // sequence has to be built first and then wrapped by the alias.
    DDS_TypeCode *shapes = DDS_TypeCodeFactory_create_sequence_tc(f, 10, shape, nullptr);
    DDS_TypeCode *alias = DDS_TypeCodeFactory_create_alias_tc(f, "Shapes::ShapeSeq", shapes, nullptr);

    const struct {
        const char *name;
        DDS_TypeCode *expected;
    } cases[] = {{"Shapes::Color", color}, {"::Shapes::Shape", shape}, {"Shapes::Value", value}, {"Shapes::ShapeSeq", alias}};
    for (const auto &c : cases) {
        DDS_TypeCode *from_xml = DDS_XMLParser_lookup_type_code(t.root, c.name);
        // An assertion, not an expectation, because the comparison below needs a type code to work
        // on.
        ASSERT_NE(from_xml, nullptr) << c.name;
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        EXPECT_TRUE(DDS_TypeCode_equal(from_xml, c.expected, &ex)) << c.name;
        // Checked apart from the result, so that a comparison which ended in an error is told from
        // one that found a difference.
        EXPECT_EQ(ex, DDS_NO_EXCEPTION_CODE);
    }
    EXPECT_TRUE(DDS_TypeCode_is_keyed(DDS_XMLParser_lookup_type_code(t.root, "Shapes::Shape"), nullptr));
    DDS_XMLObject *types = DDS_XMLObject_get_first_child_with_tag(t.root, "types");
    // Color, Shape, Value and ShapeSeq make four: the constant and the module are not counted, and
    // types inside a module are.
    EXPECT_EQ(DDS_XMLTypes_get_type_count(types), 4);
    // Lookup from the root needs the module name. The short form "Color" works only for references
    // written inside the module, as in the color member.
    EXPECT_EQ(DDS_XMLParser_lookup_type_code(t.root, "Color"), nullptr);

    // Only the type codes built by hand are deleted; those found by lookup are left to the tree.
    for (DDS_TypeCode *tc : {color, shape, name32, doubles, matrix, note, value, shapes, alias}) {
        DDS_TypeCodeFactory_delete_tc(f, tc, nullptr);
    }
}

TEST(XmlTypes, MalformedTypesFailWithTheirLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"<dds><types>\n<struct name=\"S\"><member name=\"a\" type=\"nonBasic\" nonBasicTypeName=\"Later\"/></struct></types></dds>",
         "string://:2: <member>: unknown type \"Later\""},
        {"<dds><types>\n<struct name=\"S\"/>\n<struct name=\"S\"/></types></dds>", "string://:3: <struct>: type \"S\" defined twice"},
        {"<dds><types>\n<struct name=\"S\"><member name=\"a\" type=\"int33\"/></struct></types></dds>", "unknown type \"int33\""},
        {"<dds><types>\n<struct name=\"S\"><member name=\"a\" type=\"int32\" arrayDimensions=\"2,x\"/></struct></types></dds>",
         "integer or constant expected"},
        {"<dds><types>\n<enum name=\"E\"><enumerator name=\"A\"/></enum>\n<union name=\"U\"><discriminator type=\"nonBasic\" "
         "nonBasicTypeName=\"E\"/><case><caseDiscriminator value=\"B\"/><member name=\"x\" type=\"int32\"/></case></union></types></dds>",
         "\"B\" is not an enumerator"},
    };
    for (const auto &c : cases) {
        Tree t;
        // Emptied for each case, otherwise a message left by an earlier case could satisfy the
        // search below.
        ADVLOGLogger_emptyMessageInfoQueue();
        EXPECT_FALSE(t.load(c.text)) << c.text;
        char buf[4096];
        std::string errors = ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
}

} // namespace
