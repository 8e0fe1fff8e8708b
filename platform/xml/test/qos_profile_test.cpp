// QoS profiles: base_name inheritance, topic filters, built-in profiles, the standard sources,
// errors, extension classes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/core/log.h"
#include "vesk/xml/qos_profile.h"

namespace {

// Copies the queued log messages into a local buffer and returns them as a std::string, so the
// caller holds no pointer into this frame. Tests that match message text first call
// ADVLOGLogger_emptyMessageInfoQueue, otherwise messages of earlier steps could satisfy the match.
std::string last_errors() {
    char buf[4096];
    return ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
}

// Owns a parser and the tree built with it. Several loads add to the same tree, which is how tests
// let one document refer to profiles of another. A Tree must not be copied, because both copies
// would free the same parser and root.
struct Tree {
    DDS_XMLParser *parser = DDS_XMLParser_new();
    // Stays null until a load succeeds. Tests may also set it directly, as with the built-in
    // profiles, or reset it to null after freeing the tree themselves.
    DDS_XMLObject *root = nullptr;
    ~Tree() {
        // The tree is freed through the parser, so this has to come before the parser is deleted.
        DDS_XMLParser_free_dom(parser, root);
        DDS_XMLParser_delete(parser);
    }
    // Works in two stages: the text becomes a generic XML document, then the parser turns that
    // document into DDS objects. False covers both malformed XML and content the second stage
    // rejects; the logged messages tell them apart. The name appears in error messages as the file
    // name.
    bool load(const std::string &text, const char *name = "profiles.xml") {
        QELXMLUTILSObject *doc = QELXMLUTILSParser_parseString(text.c_str(), name);
        if (doc == nullptr) {
            return false;
        }
        // Passing the current root makes a later document extend the existing tree; on the first
        // load it is null and a new tree is made.
        DDS_XMLObject *r = DDS_XMLParser_parse_dom(parser, root, doc, nullptr);
        // The generic document is released whether or not the second stage succeeded, and the DDS
        // objects are used long after it is gone.
        QELXMLUTILSParser_freeDom(doc);
        // A failed load keeps the old root, so libraries loaded earlier can still be looked up and
        // the destructor still frees them.
        if (r != nullptr) {
            root = r;
        }
        return r != nullptr;
    }
};

// Ties initialize and finalize of a writer QoS to a scope, so strings and sequences filled in by a
// lookup are released even when an ASSERT leaves the test early. Like Tree, it must not be copied.
struct WriterQos {
    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    WriterQos() { DDS_DataWriterQos_initialize(&q); }
    ~WriterQos() { DDS_DataWriterQos_finalize(&q); }
};

// Three profiles, each based on the one before. Depth is 5 in Base, 50 in Base's element for
// topics matching Sq*, and 10 in Middle. Leaf sets no depth, reliability or deadline, so those
// values reveal where inheritance took them from. Several tests rely on these numbers.
const char *kChain = R"(<dds>
  <qos_library name="Lib">
    <qos_profile name="Base">
      <datawriter_qos>
        <reliability><kind>RELIABLE_RELIABILITY_QOS</kind><max_blocking_time><sec>7</sec></max_blocking_time></reliability>
        <history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>5</depth></history>
        <durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability>
        <property><value>
          <element><name>a</name><value>base</value></element>
          <element><name>b</name><value>base</value><propagate>true</propagate></element>
        </value></property>
      </datawriter_qos>
      <datawriter_qos topic_filter="Sq*">
        <history><depth>50</depth></history>
      </datawriter_qos>
    </qos_profile>
    <qos_profile name="Middle" base_name="Base">
      <datawriter_qos>
        <history><depth>10</depth></history>
        <deadline><period><sec>1</sec><nanosec>500000000</nanosec></period></deadline>
        <property><value><element><name>a</name><value>middle</value></element></value></property>
      </datawriter_qos>
    </qos_profile>
    <qos_profile name="Leaf" base_name="Middle">
      <datawriter_qos>
        <durability><kind>DDS_VOLATILE_DURABILITY_QOS</kind></durability>
        <ownership_strength><value>LENGTH_UNLIMITED</value></ownership_strength>
      </datawriter_qos>
    </qos_profile>
  </qos_library>
</dds>)";

// Resolves Leaf and checks policies set at each level: durability comes from Leaf, depth 10 from
// Middle rather than 5 from Base, and the 7 second blocking time from Base, two levels up.
TEST(QosProfiles, ThreeLevelChainTakesEachPolicyFromTheNearestDefiner) {
    Tree t;
    ASSERT_TRUE(t.load(kChain));
    WriterQos w;
    // A null topic name asks for the QoS without any topic, which selects the elements that have
    // no topic_filter.
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "Lib::Leaf", nullptr, &w.q), DDS_RETCODE_OK);
    EXPECT_EQ(w.q.durability.kind, DDS_VOLATILE_DURABILITY_QOS);   // Leaf
    EXPECT_EQ(w.q.ownership_strength.value, DDS_LENGTH_UNLIMITED); // Leaf
    EXPECT_EQ(w.q.history.depth, 10);                              // Middle
    EXPECT_EQ(w.q.deadline.period.sec, 1);                         // Middle
    EXPECT_EQ(w.q.deadline.period.nanosec, 500000000u);
    EXPECT_EQ(w.q.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS); // Base
    EXPECT_EQ(w.q.reliability.max_blocking_time.sec, 7);
    EXPECT_EQ(w.q.reliability.max_blocking_time.nanosec, 0u); // the missing part is 0
    EXPECT_EQ(w.q.lifespan.duration.sec, DDS_DURATION_INFINITE_SEC); // default
    // Properties merge by name instead of the nearer list replacing the whole list. Middle lists
    // just "a", so "a" becomes "middle" while "b" keeps its value and its propagate flag from
    // Base.
    DDS_Property_t *a = DDS_PropertyQosPolicyHelper_lookup_property(&w.q.property, "a");
    DDS_Property_t *b = DDS_PropertyQosPolicyHelper_lookup_property(&w.q.property, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->value, "middle");
    EXPECT_STREQ(b->value, "base");
    EXPECT_TRUE(b->propagate);

    // A leading "::" is accepted in a profile name. Asking for Base after Leaf also shows that
    // resolving a derived profile leaves its base unchanged: depth is still 5, not 10.
    WriterQos base;
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "::Lib::Base", nullptr, &base.q), DDS_RETCODE_OK);
    EXPECT_EQ(base.q.durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    EXPECT_EQ(base.q.history.depth, 5);
}

// Asks for the same profiles with different topic names and uses the history depth to tell which
// element supplied the result.
TEST(QosProfiles, TopicFilterPicksTheQosPerTopic) {
    Tree t;
    ASSERT_TRUE(t.load(kChain));
    // For Base, "Square" matches Sq* and gives 50, while "Circle" and no topic give 5. Middle sets
    // depth 10 in an element without a filter, so it and Leaf give 10 for both topics.
    const struct {
        const char *profile;
        const char *topic;
        DDS_Long depth;
    } cases[] = {
        {"Lib::Base", "Square", 50}, {"Lib::Base", "Circle", 5}, {"Lib::Base", nullptr, 5},
        // Profiles without a filtered element inherit the filtered element of their base.
        {"Lib::Middle", "Square", 10}, {"Lib::Leaf", "Square", 10}, {"Lib::Leaf", "Circle", 10},
    };
    // A new WriterQos for each row keeps a depth left from the previous row from passing for the
    // current one.
    for (const auto &c : cases) {
        WriterQos w;
        ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, c.profile, c.topic, &w.q), DDS_RETCODE_OK);
        EXPECT_EQ(w.q.history.depth, c.depth) << c.profile << " " << (c.topic ? c.topic : "(none)");
    }
    // The filtered element keeps the rest of the profile's base (the unfiltered one does not
    // apply to it), so reliability comes from the defaults there.
    WriterQos square;
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "Lib::Base", "Square", &square.q), DDS_RETCODE_OK);
    EXPECT_EQ(square.q.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS); // writer default

    DDS_XMLObject *profile = DDS_XMLObject_lookup(t.root, "Lib::Base");
    ASSERT_NE(profile, nullptr);
    // The short tag writer_qos finds an element written as datawriter_qos, and the topic "Squares"
    // matches the filter Sq*.
    DDS_XMLObject *sq = DDS_XMLQosProfile_get_qos_object(profile, "writer_qos", "Squares");
    ASSERT_NE(sq, nullptr);
    // The full name starts with "::" even though the lookup above was made without it.
    EXPECT_STREQ(DDS_XMLObject_get_fully_qualified_name(profile), "::Lib::Base");
}

// P has one writer element, filtered for "Square", and its base lives in another document. For
// Square the lifespan of 3 seconds comes from P and depth 50 from Base's Sq* element. For Circle
// P's element does not match, so Base's unfiltered element gives depth 5 and the lifespan stays
// infinite.
TEST(QosProfiles, FilteredLeafInheritsTheMatchingElementOfItsBase) {
    Tree t;
    ASSERT_TRUE(t.load(kChain));
    // The base is given by its qualified name because it is in another library. It is found
    // because both documents were loaded into the same tree.
    ASSERT_TRUE(t.load(R"(<dds><qos_library name="Lib2">
      <qos_profile name="P" base_name="Lib::Base">
        <datawriter_qos topic_filter="Square"><lifespan><duration><sec>3</sec></duration></lifespan></datawriter_qos>
      </qos_profile></qos_library></dds>)",
                       "second.xml"));
    WriterQos w;
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "Lib2::P", "Square", &w.q), DDS_RETCODE_OK);
    EXPECT_EQ(w.q.lifespan.duration.sec, 3);
    EXPECT_EQ(w.q.history.depth, 50);
    WriterQos other;
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "Lib2::P", "Circle", &other.q), DDS_RETCODE_OK);
    EXPECT_EQ(other.q.history.depth, 5);
    EXPECT_EQ(other.q.lifespan.duration.sec, DDS_DURATION_INFINITE_SEC);
}

// Covers four ways a lookup can fail: an unknown base on a profile, an unknown base on a QoS
// element, a cycle of bases, and a profile that does not exist.
TEST(QosProfiles, UnknownBaseNameIsAnErrorNamingIt) {
    Tree t;
    // The load is expected to succeed although the bases are wrong: base names are resolved when a
    // QoS is requested, not while the document is read.
    ASSERT_TRUE(t.load(R"(<dds>
<qos_library name="Lib">
  <qos_profile name="P" base_name="NoSuchProfile"><datareader_qos/></qos_profile>
  <qos_profile name="Q"><datareader_qos base_name="Other::Missing"/></qos_profile>
  <qos_profile name="Loop1" base_name="Loop2"/>
  <qos_profile name="Loop2" base_name="Loop1"/>
</qos_library></dds>)",
                       "bases.xml"));
    // One QoS serves all the failing calls and is finalized once at the end, so a failed lookup
    // has to leave it in a state that can still be finalized.
    DDS_DataReaderQos r = DDS_DataReaderQos_INITIALIZER;
    ADVLOGLogger_emptyMessageInfoQueue();
    EXPECT_EQ(DDS_XMLQosProfile_get_datareader_qos(t.root, "Lib::P", nullptr, &r), DDS_RETCODE_ERROR);
    std::string errors = last_errors();
    EXPECT_NE(errors.find("bases.xml:3: <qos_profile> P: unknown base name \"NoSuchProfile\""), std::string::npos)
        << errors;
    // Emptied again so that the next match cannot be met by the message about P.
    ADVLOGLogger_emptyMessageInfoQueue();
    EXPECT_EQ(DDS_XMLQosProfile_get_datareader_qos(t.root, "Lib::Q", nullptr, &r), DDS_RETCODE_ERROR);
    EXPECT_NE(last_errors().find("unknown base name \"Other::Missing\""), std::string::npos);
    // Loop1 and Loop2 name each other as base. The lookup has to detect the cycle and return an
    // error instead of following it without end.
    EXPECT_EQ(DDS_XMLQosProfile_get_datareader_qos(t.root, "Lib::Loop1", nullptr, &r), DDS_RETCODE_ERROR);
    // A profile that is not there gives BAD_PARAMETER, whereas one that exists but cannot be
    // resolved gives ERROR. Callers can tell the two apart by the code.
    EXPECT_EQ(DDS_XMLQosProfile_get_datareader_qos(t.root, "Lib::Missing", nullptr, &r), DDS_RETCODE_BAD_PARAMETER);
    DDS_DataReaderQos_finalize(&r);
}

// In contrast to wrong base names, wrong values are found while the document is read, so here the
// load itself fails.
TEST(QosProfiles, IllegalValuesFailTheLoadWithTheirLine) {
    // Each row pairs a fragment of writer QoS with text the error must contain. Among them,
    // 2000000000 nanoseconds exceeds one second, the 300 character name is too long, the property
    // lacks its <name>, and the GUID has 3 octets instead of 16.
    const std::vector<std::pair<std::string, const char *>> cases = {
        {"<reliability><kind>VERY_RELIABLE</kind></reliability>", "VERY_RELIABLE"},
        {"<history><depth>ten</depth></history>", "ten"},
        {"<deadline><period><sec>1</sec><nanosec>2000000000</nanosec></period></deadline>", "2000000000"},
        {"<publication_name><name>" + std::string(300, 'n') + "</name></publication_name>", "nnnn"},
        {"<property><value><element><value>x</value></element></value></property>", "<name>"},
        {"<protocol><virtual_guid><value>1,2,3</value></virtual_guid></protocol>", "16 octets"},
    };
    for (const auto &c : cases) {
        // A new tree for each row lets the last check prove that a failed first load leaves no
        // root behind.
        Tree t;
        std::string text = std::string("<dds>\n<qos_library name=\"L\">\n<qos_profile name=\"P\">\n<datawriter_qos>\n") +
                           c.first + "\n</datawriter_qos></qos_profile></qos_library></dds>";
        ADVLOGLogger_emptyMessageInfoQueue();
        EXPECT_FALSE(t.load(text, "bad.xml")) << c.first;
        std::string errors = last_errors();
        EXPECT_NE(errors.find("bad.xml:5"), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.second), std::string::npos) << errors;
        EXPECT_EQ(t.root, nullptr);
    }
}

// Reads one profile holding many sorts of value, then checks the participant, reader, writer and
// publisher QoS built from it.
TEST(QosProfiles, ValuesOfEveryKindAreRead) {
    Tree t;
    // The values use different notations on purpose: decimal and hexadecimal numbers, symbolic
    // limits, lists of elements, and enumerators written without the DDS_ prefix. The content of
    // storage_settings is accepted without failing the load.
    ASSERT_TRUE(t.load(R"(<dds><qos_library name="L"><qos_profile name="P">
  <domain_participant_qos>
    <transport_builtin><mask>UDPv4</mask></transport_builtin>
    <discovery><initial_peers><element>udpv4://127.0.0.1</element></initial_peers></discovery>
    <resource_limits><remote_writer_allocation><initial_count>2</initial_count><max_count>LENGTH_UNLIMITED</max_count></remote_writer_allocation>
      <contentfilter_property_max_length>65535</contentfilter_property_max_length></resource_limits>
    <discovery_config><request_types_filter>*</request_types_filter></discovery_config>
    <wire_protocol><rtps_host_id>0x0A0B0C0D</rtps_host_id></wire_protocol>
    <participant_name><name>p</name><role_name>PERSISTENCE_SERVICE</role_name></participant_name>
    <service><kind>PERSISTENCE_SERVICE_QOS</kind></service>
    <user_object><participant_user_object><size>8</size><alignment>8</alignment></participant_user_object></user_object>
    <user_data><value>hello</value></user_data>
    <storage_settings><anything/></storage_settings>
  </domain_participant_qos>
  <datareader_qos>
    <representation><value><element>XCDR2_DATA_REPRESENTATION</element><element>XCDR_DATA_REPRESENTATION</element></value></representation>
    <type_consistency><kind>DISALLOW_TYPE_COERCION</kind><ignore_enum_literal_names>true</ignore_enum_literal_names></type_consistency>
    <reader_resource_limits><max_samples_per_read>64</max_samples_per_read></reader_resource_limits>
    <availability><required_matched_endpoint_groups><element><role_name>PERSISTENCE_SERVICE</role_name><quorum_count>2</quorum_count></element></required_matched_endpoint_groups></availability>
    <destination_order><kind>BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS</kind><scope>TOPIC_DESTINATIONORDER_SCOPE_QOS</scope></destination_order>
  </datareader_qos>
  <datawriter_qos>
    <protocol><virtual_guid><value>1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,0xff</value></virtual_guid>
      <rtps_reliable_writer><heartbeat_period><nanosec>100000000</nanosec></heartbeat_period><max_heartbeat_retries>LENGTH_UNLIMITED</max_heartbeat_retries></rtps_reliable_writer></protocol>
    <reliability><acknowledgment_kind>APPLICATION_AUTO_ACKNOWLEDGMENT_MODE</acknowledgment_kind></reliability>
    <durability><writer_depth>AUTO_WRITER_DEPTH</writer_depth><direct_communication>false</direct_communication></durability>
  </datawriter_qos>
  <publisher_qos><partition><name><element>*</element><element></element></name></partition></publisher_qos>
</qos_profile></qos_library></dds>)"));
    DDS_DomainParticipantQos p = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_XMLQosProfile_get_participant_qos(t.root, "L::P", &p), DDS_RETCODE_OK);
    EXPECT_EQ(p.transport_builtin.mask, DDS_TRANSPORTBUILTIN_UDPv4);
    // The length is asserted before the buffer is indexed, so a short sequence ends the test
    // instead of reading past its end.
    ASSERT_EQ(p.discovery.initial_peers._length, 1u);
    EXPECT_STREQ(p.discovery.initial_peers._contiguous_buffer[0], "udpv4://127.0.0.1");
    EXPECT_EQ(p.resource_limits.remote_writer_allocation.initial_count, 2);
    EXPECT_EQ(p.resource_limits.remote_writer_allocation.max_count, DDS_LENGTH_UNLIMITED);
    EXPECT_EQ(p.resource_limits.contentfilter_property_max_length, 65535);
    EXPECT_STREQ(p.discovery_config.request_types_filter, "*");
    EXPECT_EQ(p.wire_protocol.rtps_host_id, 0x0A0B0C0Du);
    EXPECT_STREQ(p.participant_name.role_name, "PERSISTENCE_SERVICE");
    EXPECT_EQ(p.service.kind, DDS_PERSISTENCE_SERVICE_QOS);
    EXPECT_EQ(p.user_object.participant_user_object.alignment, 8);
    // The text becomes exactly five octets with no terminating zero counted, which is why the
    // content is compared with memcmp rather than as a string.
    ASSERT_EQ(p.user_data.value._length, 5u);
    EXPECT_EQ(std::memcmp(p.user_data.value._contiguous_buffer, "hello", 5), 0);
    DDS_DomainParticipantQos_finalize(&p);

    DDS_DataReaderQos r = DDS_DataReaderQos_INITIALIZER;
    // The reader element has no topic_filter, so it applies to a named topic as well.
    ASSERT_EQ(DDS_XMLQosProfile_get_datareader_qos(t.root, "L::P", "any", &r), DDS_RETCODE_OK);
    ASSERT_EQ(r.representation.value._length, 2u);
    // The sequence keeps the order of the XML elements, and XCDR2 is listed first. In
    // representation lists the order matters, as it expresses preference.
    EXPECT_EQ(r.representation.value._contiguous_buffer[0], DDS_XCDR2_DATA_REPRESENTATION);
    EXPECT_EQ(r.type_consistency.kind, DDS_DISALLOW_TYPE_COERCION);
    EXPECT_TRUE(r.type_consistency.ignore_enum_literal_names);
    EXPECT_EQ(r.reader_resource_limits.max_samples_per_read, 64);
    ASSERT_EQ(r.availability.required_matched_endpoint_groups._length, 1u);
    EXPECT_EQ(r.availability.required_matched_endpoint_groups._contiguous_buffer[0].quorum_count, 2);
    // The XML spelling puts the word SCOPE in a different place than the constant does, so the
    // reader has to map this name explicitly and not just add a prefix.
    EXPECT_EQ(r.destination_order.scope, DDS_TOPIC_SCOPE_DESTINATIONORDER_QOS);
    DDS_DataReaderQos_finalize(&r);

    WriterQos w;
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "L::P", nullptr, &w.q), DDS_RETCODE_OK);
    // Index 15 is the last of the 16 octets. It is written as 0xff after fifteen decimal ones, so
    // both notations work within one list.
    EXPECT_EQ(w.q.protocol.virtual_guid.value[15], 0xff);
    // A duration with just nanoseconds gets 0 for the seconds, giving 0.1 seconds here. The writer
    // test above shows the reverse case, where missing nanoseconds become 0.
    EXPECT_EQ(w.q.protocol.rtps_reliable_writer.heartbeat_period.sec, 0);
    EXPECT_EQ(w.q.protocol.rtps_reliable_writer.heartbeat_period.nanosec, 100000000u);
    EXPECT_EQ(w.q.protocol.rtps_reliable_writer.max_heartbeat_retries, DDS_LENGTH_UNLIMITED);
    EXPECT_EQ(w.q.reliability.acknowledgment_kind, DDS_APPLICATION_AUTO_ACKNOWLEDGMENT_MODE);
    EXPECT_FALSE(w.q.durability.direct_communication);

    DDS_PublisherQos pub = DDS_PublisherQos_INITIALIZER;
    ASSERT_EQ(DDS_XMLQosProfile_get_publisher_qos(t.root, "L::P", &pub), DDS_RETCODE_OK);
    // The empty element counts as an entry: the list has length 2 and its second string is empty,
    // not dropped. An empty partition name is a valid value, so losing it would change the
    // meaning.
    ASSERT_EQ(pub.partition.name._length, 2u);
    EXPECT_STREQ(pub.partition.name._contiguous_buffer[1], "");
    DDS_PublisherQos_finalize(&pub);
}

// The steps build on each other in one tree: built-in profiles, a QoS changed in place, a profile
// derived from it, a profile added under its library, and finally a removal.
TEST(QosProfiles, BuiltinProfilesAndWritableResolvedQos) {
    Tree t;
    // The loader returns a new root, which Tree then owns and frees like one made by load.
    t.root = DDS_XMLParser_load_builtin_profiles(t.parser, nullptr);
    ASSERT_NE(t.root, nullptr);
    WriterQos w;
    // The dots belong to the profile's name; just "::" separates the library from the profile.
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "BuiltinQosLib::Generic.KeepLastReliable.TransientLocal",
                                                   "any", &w.q),
              DDS_RETCODE_OK);
    EXPECT_EQ(w.q.durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    EXPECT_EQ(w.q.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    WriterQos m;
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "BuiltinQosLib::Generic.Monitoring2", nullptr, &m.q),
              DDS_RETCODE_OK);
    EXPECT_EQ(m.q.durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    // Monitoring streams lose no event of a burst, with the writer's memory bounded.
    EXPECT_EQ(m.q.history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(m.q.resource_limits.max_samples, 10000);

    // A QoS object's resolved QoS can be changed in place; profiles that inherit from it later
    // start from the changed QoS (used to apply an update on top of a current QoS).
    ASSERT_TRUE(t.load(R"(<dds><qos_library name="#gen"><qos_profile name="qos_update"><datawriter_qos/></qos_profile></qos_library></dds>)"));
    DDS_XMLObject *upd = DDS_XMLQosProfile_get_qos_object(DDS_XMLObject_lookup(t.root, "#gen::qos_update"),
                                                          "datawriter_qos", nullptr);
    // Returns a pointer to the QoS held by the object itself, not a copy, so the assignments below
    // change what later lookups see. The pointer belongs to the tree and must not be finalized
    // here.
    DDS_DataWriterQos *current = DDS_XMLDataWriterQos_get_dds_qos(upd);
    ASSERT_NE(current, nullptr);
    current->history.depth = 77;
    current->ownership_strength.value = 3;
    // Loaded after the change above, since it is the changed values that p1 is meant to start
    // from. Here base_name is on the QoS element rather than on the profile.
    ASSERT_TRUE(t.load(R"(<dds><qos_library name="#gen"><qos_profile name="p1">
      <datawriter_qos base_name="#gen::qos_update"><ownership_strength><value>4</value></ownership_strength></datawriter_qos>
      </qos_profile></qos_library></dds>)"));
    WriterQos merged;
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "#gen::p1", nullptr, &merged.q), DDS_RETCODE_OK);
    // Depth 77 was set in place and p1 leaves it alone; strength 3 was set in place and p1's own 4
    // replaces it.
    EXPECT_EQ(merged.q.history.depth, 77);
    EXPECT_EQ(merged.q.ownership_strength.value, 4);
    EXPECT_EQ(DDS_XMLDataReaderQos_get_dds_qos(upd), nullptr); // wrong kind

    // A profile loaded under an existing library.
    DDS_XMLObject *gen = DDS_XMLObject_get_parent(DDS_XMLObject_lookup(t.root, "#gen::qos_update"));
    // A fragment without <dds> or a library around it, because the parent is passed to the parser
    // separately. The base name has no library prefix and is found in the library the profile is
    // placed in.
    const char *snippet[] = {"<qos_profile name=\"under\" base_name=\"qos_update\"/>"};
    // On success the parent passed in comes back, not the new profile.
    ASSERT_EQ(DDS_XMLParser_parse_string_array(t.parser, gen, snippet, 1, nullptr, 0, nullptr), gen);
    WriterQos under;
    ASSERT_EQ(DDS_XMLQosProfile_get_datawriter_qos(t.root, "#gen::under", nullptr, &under.q), DDS_RETCODE_OK);
    EXPECT_EQ(under.q.history.depth, 77);

    // Objects of a profile can be removed again.
    DDS_XMLObject *p1 = DDS_XMLObject_lookup(t.root, "#gen::p1");
    ASSERT_NE(p1, nullptr);
    // Counted before the removal. The two documents that named "#gen" left separate library
    // objects, so deleting p1 empties just its own one; the other still holds qos_update.
    DDS_Long libraries = DDS_XMLObject_get_child_count(t.root);
    DDS_XMLParser_delete_object(t.parser, p1);
    EXPECT_EQ(DDS_XMLObject_lookup(t.root, "#gen::p1"), nullptr);
    EXPECT_EQ(DDS_XMLObject_get_child_count(t.root), libraries - 1); // its emptied library went too
    EXPECT_NE(DDS_XMLObject_lookup(t.root, "#gen::qos_update"), nullptr);
    // The object pointer obtained before the removal still works, and its changed QoS is intact.
    EXPECT_EQ(DDS_XMLDataWriterQos_get_dds_qos(upd)->history.depth, 77);
}

// Runs each test inside a temporary directory, because USER_QOS_PROFILES.xml is picked up from the
// working directory and the other sources from environment variables. Both are state of the whole
// process, so tests using this fixture cannot run side by side in threads.
class QosProfileSources : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        // The old directory is remembered before changing to the temporary one; without it
        // TearDown could not go back.
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        cwd_ = buf;
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    }
    void TearDown() override {
        // Leaves the temporary directory again and clears both variables, so that tests running
        // later in this process do not pick up these files.
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        unsetenv("VESKHOME");
        unsetenv("VESK_QOS_PROFILES");
    }
    // Builds a complete document with one profile. The depth acts as a marker: giving each file
    // its own number lets a test see which file a result came from.
    static std::string profile(const char *lib, const char *name, int depth) {
        return std::string("<dds><qos_library name=\"") + lib + "\"><qos_profile name=\"" + name +
               "\"><datawriter_qos><history><depth>" + std::to_string(depth) +
               "</depth></history></datawriter_qos></qos_profile></qos_library></dds>";
    }
    // Returns -100 when the profile cannot be resolved, a number no file in these tests uses as a
    // depth, so "not found" cannot be taken for a real value.
    static DDS_Long depth(const DDS_XMLObject *root, const char *name) {
        WriterQos w;
        if (DDS_XMLQosProfile_get_datawriter_qos(root, name, nullptr, &w.q) != DDS_RETCODE_OK) {
            return -100;
        }
        return w.q.history.depth;
    }
    std::string cwd_;
};

// Four files give depths 1 to 4. A is in the home file (1) and env1 (2), B in env2 (3) and the
// user file (4). Expecting A = 2 and B = 4 shows that the environment list overrides the home file
// and the user file overrides the environment list.
TEST_F(QosProfileSources, SourcesLoadInOrderAndLaterOnesWin) {
    std::filesystem::create_directories(tmp_.path() / "home/resource/xml");
    tmp_.write_file("home/resource/xml/VESK_QOS_PROFILES.xml", profile("L", "A", 1) );
    tmp_.write_file("env1.xml", profile("L", "A", 2));
    tmp_.write_file("env2.xml", profile("L", "B", 3));
    tmp_.write_file("USER_QOS_PROFILES.xml", profile("L", "B", 4));
    setenv("VESKHOME", (tmp_.path() / "home").c_str(), 1);
    // The variable holds a list separated by semicolons, and both files are loaded.
    setenv("VESK_QOS_PROFILES", (tmp_.file("env1.xml").string() + ";" + tmp_.file("env2.xml").string()).c_str(), 1);
    DDS_XMLParser *parser = DDS_XMLParser_new();
    DDS_XMLObject *root = DDS_XMLParser_load_standard_qos_profiles(parser, nullptr, nullptr, DDS_BOOLEAN_FALSE);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(depth(root, "L::A"), 2);
    EXPECT_EQ(depth(root, "L::B"), 4);
    EXPECT_EQ(depth(root, "BuiltinQosLib::Generic.KeepLastReliable"), 1);
    // Just the tree is freed; the same parser serves the loads that follow.
    DDS_XMLParser_free_dom(parser, root);

    DDS_ProfileQosPolicy policy{};
    // With the user file and the environment list both ignored, A falls back to 1 from the home
    // file and B, defined nowhere else, is not found.
    policy.ignore_user_profile = DDS_BOOLEAN_TRUE;
    policy.ignore_environment_profile = DDS_BOOLEAN_TRUE;
    const char *extra = "str://\"<dds><qos_library name='L'><qos_profile name='C'/></qos_library></dds>\"";
    // The sequence borrows the address of a local variable and is not finalized, so nothing tries
    // to free the literal. The variable has to outlive the load that reads it.
    policy.url_profile._contiguous_buffer = const_cast<char **>(&extra);
    policy.url_profile._length = 1;
    root = DDS_XMLParser_load_standard_qos_profiles(parser, nullptr, &policy, DDS_BOOLEAN_FALSE);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(depth(root, "L::A"), 1);
    EXPECT_EQ(depth(root, "L::B"), -100);
    EXPECT_NE(DDS_XMLObject_lookup(root, "L::C"), nullptr);
    DDS_XMLParser_free_dom(parser, root);

    // The document is cut off before its closing tags, so it cannot be parsed.
    tmp_.write_file("USER_QOS_PROFILES.xml", "<dds><qos_library name='L'>");
    // With the last argument false, one broken source makes the whole load fail. With true, the
    // load carries on without that file, and B then comes from env2 with depth 3.
    EXPECT_EQ(DDS_XMLParser_load_standard_qos_profiles(parser, nullptr, nullptr, DDS_BOOLEAN_FALSE), nullptr);
    root = DDS_XMLParser_load_standard_qos_profiles(parser, nullptr, nullptr, DDS_BOOLEAN_TRUE);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(depth(root, "L::B"), 3);
    DDS_XMLParser_free_dom(parser, root);
    DDS_XMLParser_delete(parser);
}

// Puts the same undeclared element first into a file from the environment list, where it is
// tolerated, and then into the user file, where the DTD makes the load fail.
TEST_F(QosProfileSources, ThePolicyDtdValidatesFilesButNotTheEnvironmentList) {
    // The DTD is split over four strings that are read as one text. It lets qos_library contain
    // qos_profile and nothing else, so <bogus> inside a library violates it.
    const char *dtd[] = {"<!ELEMENT dds (qos_library*)><!ELEMENT qos_library (qos_profile*)>",
                         "<!ATTLIST qos_library name CDATA #REQUIRED><!ELEMENT qos_profile ANY>",
                         "<!ATTLIST qos_profile name CDATA #REQUIRED base_name CDATA #IMPLIED>",
                         "<!ELEMENT datawriter_qos ANY><!ELEMENT history ANY><!ELEMENT depth (#PCDATA)>"};
    DDS_ProfileQosPolicy policy{};
    // The policy borrows the array, and the length has to match its four strings.
    policy.string_profile_dtd._contiguous_buffer = const_cast<char **>(dtd);
    policy.string_profile_dtd._length = 4;
    // Breaks the DTD above, yet the first load below is expected to succeed.
    tmp_.write_file("env.xml", "<dds><qos_library name='E'><bogus/></qos_library></dds>");
    setenv("VESK_QOS_PROFILES", tmp_.file("env.xml").c_str(), 1);
    tmp_.write_file("USER_QOS_PROFILES.xml", profile("L", "A", 9));
    DDS_XMLParser *parser = DDS_XMLParser_new();
    DDS_XMLObject *root = DDS_XMLParser_load_standard_qos_profiles(parser, nullptr, &policy, DDS_BOOLEAN_FALSE);
    ASSERT_NE(root, nullptr);
    // The user file satisfies the DTD, and its depth of 9 proves it was really loaded.
    EXPECT_EQ(depth(root, "L::A"), 9);
    DDS_XMLParser_free_dom(parser, root);
    tmp_.write_file("USER_QOS_PROFILES.xml", "<dds><qos_library name='L'><bogus/></qos_library></dds>");
    EXPECT_EQ(DDS_XMLParser_load_standard_qos_profiles(parser, nullptr, &policy, DDS_BOOLEAN_FALSE), nullptr);
    DDS_XMLParser_delete(parser);
}

// An application element read through an extension class: start and end handlers see the
// elements inside it, QoS elements inside it stay QoS objects.
struct AppObject {
    // Has to remain the first member. The handlers receive a DDS_XMLObject pointer and cast it
    // back to AppObject with reinterpret_cast, which does not adjust the address.
    DDS_XMLObject base;
    // Records the handler calls in order, so the test can compare the whole sequence.
    std::vector<std::string> seen;
};

// Creates the object for an element of the registered class. The parser holds the result and gives
// it back to app_delete when the object is removed.
DDS_XMLObject *app_new(const DDS_XMLExtensionClass *cls, DDS_XMLObject *parent, const char **attributes,
                       DDS_XMLContext *context) {
    auto *o = new AppObject();
    const char *name = nullptr;
    // The attributes are a flat list of alternating names and values that ends with a null
    // pointer, hence the step of two.
    for (const char **a = attributes; *a != nullptr; a += 2) {
        if (std::strcmp(a[0], "name") == 0) {
            name = a[1];
        }
    }
    // Takes the tag from the class instead of repeating it as a literal. The name stays null when
    // the element has no name attribute.
    DDS_XMLObject_initialize(&o->base, parent, DDS_XMLExtensionClass_get_tag_name(cls), name);
    o->seen.push_back("new@" + std::to_string(context->currentLine));
    return &o->base;
}

// Runs for elements nested inside the application element. The element itself shows up through
// app_new instead, so no "<persistence_service" entry is recorded.
void app_start(DDS_XMLObject *self, const char *tag, const char **, DDS_XMLContext *) {
    reinterpret_cast<AppObject *>(self)->seen.push_back(std::string("<") + tag);
}

// Runs when a nested element closes and also for the application element itself. Elements that
// hold just other elements arrive with empty text, which gives entries such as "filesystem=".
void app_end(DDS_XMLObject *self, const char *tag, const char *text, DDS_XMLContext *context) {
    reinterpret_cast<AppObject *>(self)->seen.push_back(std::string(tag) + "=" + text);
    if (std::strcmp(text, "reject") == 0) {
        // Raising the error flag is how a handler rejects content; the load then fails, as the
        // "reject" case in the test below shows.
        context->error = DDS_BOOLEAN_TRUE;
    }
}

// The base is finalized first, while its memory still exists. The delete goes through AppObject so
// that the vector's destructor runs.
void app_delete(DDS_XMLObject *self) {
    DDS_XMLObject_finalize(self);
    delete reinterpret_cast<AppObject *>(self);
}

// Registers a class for one tag, loads a document that uses it, and checks both the handler calls
// and the QoS object nested inside the element.
TEST(QosProfiles, ExtensionClassesGetTheirElements) {
    Tree t;
    DDS_XMLExtensionClass *cls = DDS_XMLExtensionClass_new("persistence_service", nullptr, app_start, app_end,
                                                           app_new, app_delete);
    ASSERT_TRUE(DDS_XMLParser_register_extension_class(t.parser, cls));
    // Registering the same class a second time is refused.
    EXPECT_FALSE(DDS_XMLParser_register_extension_class(t.parser, cls));
    ASSERT_TRUE(t.load(R"(<dds>
<persistence_service name="ps">
  <persistent_storage><filesystem><directory>/tmp</directory></filesystem></persistent_storage>
  <domain_participant_qos><service><kind>PERSISTENCE_SERVICE_QOS</kind></service></domain_participant_qos>
</persistence_service>
</dds>)"));
    DDS_XMLObject *ps = DDS_XMLObject_lookup(t.root, "ps");
    ASSERT_NE(ps, nullptr);
    auto *app = reinterpret_cast<AppObject *>(ps);
    EXPECT_EQ(app->seen, (std::vector<std::string>{"new@2", "<persistent_storage", "<filesystem", "<directory",
                                                   "directory=/tmp", "filesystem=", "persistent_storage=",
                                                   "persistence_service="}));
    DDS_XMLObject *qos = DDS_XMLObject_get_first_child_with_tag(ps, "domain_participant_qos");
    ASSERT_NE(qos, nullptr);
    DDS_DomainParticipantQos *pq = DDS_XMLParticipantQos_get_dds_qos(qos);
    ASSERT_NE(pq, nullptr);
    EXPECT_EQ(pq->service.kind, DDS_PERSISTENCE_SERVICE_QOS);
    EXPECT_STREQ(DDS_XMLObject_get_fully_qualified_name(ps), "::ps");

    // A handler's rejection fails the load and leaves no "bad" object in the tree, while "ps" from
    // the earlier load remains.
    EXPECT_FALSE(t.load("<dds><persistence_service name=\"bad\"><restore>reject</restore></persistence_service></dds>"));
    EXPECT_EQ(DDS_XMLObject_lookup(t.root, "bad"), nullptr);
    EXPECT_NE(DDS_XMLObject_lookup(t.root, "ps"), nullptr);
    // The application objects are released by the class's delete handler, so the tree has to go
    // before the class does. Setting root to null keeps Tree's destructor from freeing it a second
    // time.
    DDS_XMLParser_free_dom(t.parser, t.root);
    t.root = nullptr;
    // Unregistering does not free the class; the test still owns it and deletes it afterwards.
    EXPECT_TRUE(DDS_XMLParser_unregister_extension_class(t.parser, cls));
    DDS_XMLExtensionClass_delete(cls);
}

// Checks the text conversions directly. Failure is reported through the context's error flag,
// because a returned 0 could also be a valid value.
TEST(QosProfiles, ValueHelpers) {
    DDS_XMLContext c = DDS_XMLContext_INITIALIZER;
    // Blanks around the number are ignored and the 0x prefix selects hexadecimal: 1F is 16 + 15 =
    // 31.
    EXPECT_EQ(DDS_XMLHelper_str_to_int(" 0x1F ", &c), 31);
    // Symbolic names work in lower case and with the DDS_ prefix; the next line uses one without
    // it.
    EXPECT_EQ(DDS_XMLHelper_str_to_int("dds_length_unlimited", &c), DDS_LENGTH_UNLIMITED);
    EXPECT_EQ(DDS_XMLHelper_str_to_unsigned_int("DURATION_INFINITE_NSEC", &c), DDS_DURATION_INFINITE_NSEC);
    EXPECT_EQ(DDS_XMLHelper_str_to_boolean("TRUE", &c), 1);
    EXPECT_EQ(DDS_XMLHelper_str_to_boolean("0", &c), 0);
    EXPECT_DOUBLE_EQ(DDS_XMLHelper_str_to_double("2.5", &c), 2.5);
    // The same context went through all the conversions above, so one check here covers them
    // together.
    EXPECT_FALSE(c.error);
    // Text after the digits, an empty string, a value too large for 32 bits, a prefix without
    // digits, and a blank between sign and digit.
    const char *bad_ints[] = {"12abc", "", "99999999999", "0x", "- 1"};
    for (const char *b : bad_ints) {
        // A new context for each string, so that an error flag raised by the previous one cannot
        // hide a missing error.
        DDS_XMLContext e = DDS_XMLContext_INITIALIZER;
        EXPECT_EQ(DDS_XMLHelper_str_to_int(b, &e), 0) << b;
        EXPECT_TRUE(e.error) << b;
    }
    DDS_XMLContext e = DDS_XMLContext_INITIALIZER;
    EXPECT_EQ(DDS_XMLHelper_str_to_unsigned_int("-1", &e), 0u);
    EXPECT_TRUE(e.error);
    // Cleared by hand, so that the next check shows the interval conversion raising the flag
    // itself.
    e.error = DDS_BOOLEAN_FALSE;
    // 11 lies just above the interval from 0 to 10. The result is 0 with the error flag set, not
    // the value cut down to 10.
    EXPECT_EQ(DDS_XMLHelper_str_to_int_with_interval("11", 0, 10, &e), 0);
    EXPECT_TRUE(e.error);
    // A null context is accepted. The result -1 then signals the error, as it differs from both 0
    // and 1.
    EXPECT_EQ(DDS_XMLHelper_str_to_boolean("maybe", nullptr), -1);
}

} // namespace

namespace {

// Four strings that together form one schema; adjacent literals without a comma between them join
// into one entry. A library may contain just qos_profile elements, while the content of a profile
// is skipped by the validation. The count passed at registration has to match the number of
// entries.
const char *kDefinitions[] = {
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" elementFormDefault=\"qualified\">",
    "<xs:complexType name=\"qosProfile\"><xs:sequence>"
    "<xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/></xs:sequence>"
    "<xs:attribute name=\"name\" type=\"xs:string\" use=\"required\"/>"
    "<xs:attribute name=\"base_name\" type=\"xs:string\"/></xs:complexType>",
    "<xs:complexType name=\"qosLibrary\"><xs:sequence>"
    "<xs:element name=\"qos_profile\" type=\"qosProfile\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
    "</xs:sequence><xs:attribute name=\"name\" type=\"xs:string\" use=\"required\"/></xs:complexType>",
    "</xs:schema>",
};

// With the definition schema registered, QoS libraries are validated against it.
TEST(QosProfileValidation, LibrariesAreValidatedOnceTheDefinitionsExist) {
    // The registration holds for the whole process and not for a single parser, so it is undone at
    // the end of the test.
    ASSERT_TRUE(QELXMLUTILSGlobals_initialize());
    ASSERT_TRUE(QELXMLUTILSGlobals_registerStringResource("definitions/qel_dds_qos_profiles_definitions.xsd",
                                                          kDefinitions, 4));
    {
        // The inner block ends this tree's life before the XML globals are finalized below.
        Tree t;
        ASSERT_TRUE(t.load("<dds><qos_library name=\"L\"><qos_profile name=\"P\"><datawriter_qos/></qos_profile>"
                           "</qos_library></dds>"));
        ADVLOGLogger_emptyMessageInfoQueue();
        EXPECT_FALSE(t.load("<dds>\n<qos_library name=\"M\">\n<bogus/></qos_library></dds>", "invalid.xml"));
        std::string errors = last_errors();
        EXPECT_NE(errors.find("invalid.xml:3: element <bogus>"), std::string::npos) << errors;
        EXPECT_EQ(DDS_XMLObject_lookup(t.root, "M"), nullptr);
        EXPECT_NE(DDS_XMLObject_lookup(t.root, "L::P"), nullptr);
    }
    // Drops the registered definitions. The same kind of document that was rejected above then
    // loads, which shows that validation depends on the registration.
    QELXMLUTILSGlobals_finalize();
    Tree unvalidated;
    EXPECT_TRUE(unvalidated.load("<dds><qos_library name=\"M\"><bogus/></qos_library></dds>"));
}

} // namespace

namespace {

// The counterpart of WriterQos for the participant factory QoS, with the same rule against
// copying.
struct FactoryQos {
    DDS_DomainParticipantFactoryQos q = DDS_DomainParticipantFactoryQos_INITIALIZER;
    FactoryQos() { DDS_DomainParticipantFactoryQos_initialize(&q); }
    ~FactoryQos() { DDS_DomainParticipantFactoryQos_finalize(&q); }
};

// A library with a profile marked as the default participant-factory profile, whose monitoring
// policy has the given application name and domain id.
std::string factory_profile(const std::string &library, const std::string &app, int domain, const char *marked = "true") {
    // Library and application names are inserted without escaping, so they must not contain XML
    // markup characters. Passing "false" as the marker yields the same settings in a profile that
    // is not the default.
    return "<dds><qos_library name=\"" + library + "\"><qos_profile name=\"F\" is_default_participant_factory_profile=\"" +
           marked + "\"><participant_factory_qos><monitoring><enable>true</enable><application_name>" + app +
           "</application_name><domain_id>" + std::to_string(domain) +
           "</domain_id></monitoring></participant_factory_qos></qos_profile></qos_library></dds>";
}

} // namespace

TEST(DefaultParticipantFactoryProfile, EachLoadNotesTheLastMarkedProfileResolvedThroughItsBases) {
    // The serial is shared by the whole process and earlier tests may have raised it, so the
    // checks compare with this starting value rather than with fixed numbers.
    const DDS_UnsignedLong before = DDS_XMLParser_get_default_participant_factory_serial();
    Tree t;
    // Two marked profiles in one source: the later one, whose base gives the domain id, wins; an
    // unmarked profile after it changes nothing.
    ASSERT_TRUE(t.load(R"(<dds><qos_library name="Lib">
  <qos_profile name="Base"><participant_factory_qos><monitoring><domain_id>41</domain_id></monitoring>
    </participant_factory_qos></qos_profile>
  <qos_profile name="First" is_default_participant_factory_profile="true"><participant_factory_qos>
    <monitoring><enable>true</enable><application_name>first</application_name></monitoring>
  </participant_factory_qos></qos_profile>
  <qos_profile name="Second" base_name="Base" is_default_participant_factory_profile="1"><participant_factory_qos>
    <monitoring><enable>true</enable><application_name>second</application_name></monitoring>
  </participant_factory_qos></qos_profile>
  <qos_profile name="After" is_default_participant_factory_profile="false"><participant_factory_qos>
    <monitoring><application_name>after</application_name></monitoring></participant_factory_qos></qos_profile>
</qos_library></dds>)"));
    const DDS_UnsignedLong noted = DDS_XMLParser_get_default_participant_factory_serial();
    // Two marked profiles in one document raise the serial by one, not two: the load notes just
    // the final choice.
    EXPECT_EQ(noted, before + 1);
    FactoryQos f;
    // Copying returns the serial of the settings it delivered, so a caller can tell whether they
    // are the ones it already has.
    EXPECT_EQ(DDS_XMLParser_copy_default_participant_factory_qos(&f.q), noted);
    EXPECT_TRUE(f.q.monitoring.enable);
    EXPECT_STREQ(f.q.monitoring.application_name, "second");
    // Second sets no domain id itself; 41 comes from Base through base_name. Its marker is "1",
    // which counts as true just like "true".
    EXPECT_EQ(f.q.monitoring.domain_id, 41);
    DDS_XMLObject *profile = DDS_XMLParser_get_default_participant_factory_profile(t.root);
    ASSERT_NE(profile, nullptr);
    EXPECT_STREQ(DDS_XMLObject_get_fully_qualified_name(profile), "::Lib::Second");

    // The same settings loaded again, and a source without a marked profile, leave the serial.
    Tree again;
    // The library and tree are new, but the resolved settings are equal: enabled, "second", 41.
    // The serial follows the content, not the place it came from.
    ASSERT_TRUE(again.load(factory_profile("Other", "second", 41)));
    ASSERT_TRUE(again.load(factory_profile("Unmarked", "x", 9, "false")));
    EXPECT_EQ(DDS_XMLParser_get_default_participant_factory_serial(), noted);
    // Other settings replace them, from any parser and tree.
    Tree other;
    ASSERT_TRUE(other.load(factory_profile("L2", "third", 43)));
    EXPECT_EQ(DDS_XMLParser_get_default_participant_factory_serial(), noted + 1);
    // The copy goes into the same QoS used before, replacing the application name "second" it
    // held.
    EXPECT_EQ(DDS_XMLParser_copy_default_participant_factory_qos(&f.q), noted + 1);
    EXPECT_STREQ(f.q.monitoring.application_name, "third");
    EXPECT_EQ(f.q.monitoring.domain_id, 43);
    // A marked profile that does not resolve is not noted.
    ADVLOGLogger_emptyMessageInfoQueue();
    // The load still succeeds: a marked profile with an unknown base is reported in the log, and
    // the settings noted before stay in force.
    ASSERT_TRUE(other.load(R"(<dds><qos_library name="Bad"><qos_profile name="B" base_name="Missing"
        is_default_participant_factory_profile="true"/></qos_library></dds>)", "bad.xml"));
    EXPECT_EQ(DDS_XMLParser_get_default_participant_factory_serial(), noted + 1);
    EXPECT_NE(last_errors().find("default profile \"B\" does not resolve"), std::string::npos) << last_errors();
}

// Starts with an owner QoS the program has changed and lays a second QoS over it. Policies in the
// second that differ from the defaults are taken, with the profile policy as the exception.
TEST(DefaultParticipantFactoryProfile, OverlayTakesThePoliciesThatDifferFromTheDefaults) {
    FactoryQos owner;
    owner.q.resource_limits.max_objects_per_thread = 4000; // set by the program
    owner.q.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    const char *url = "file://owner.xml";
    // The sequence gets a length of one first, so that there is an element to put the string into.
    // Both are released when the owner goes out of scope.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&owner.q.profile.url_profile, 1, 1));
    DDS_String_replace(DDS_StringSeq_get_reference(&owner.q.profile.url_profile, 0), url);

    FactoryQos settings; // as an XML profile that sets monitoring and logging only
    settings.q.monitoring.enable = DDS_BOOLEAN_TRUE;
    DDS_String_replace(&settings.q.monitoring.application_name, "app");
    settings.q.logging.verbosity = 7;
    settings.q.profile.ignore_user_profile = DDS_BOOLEAN_TRUE; // never taken
    ASSERT_EQ(DDS_DomainParticipantFactoryQos_overlay(&owner.q, &settings.q), DDS_RETCODE_OK);
    EXPECT_TRUE(owner.q.monitoring.enable);
    EXPECT_STREQ(owner.q.monitoring.application_name, "app");
    EXPECT_EQ(owner.q.logging.verbosity, 7);
    // The settings leave resource limits and entity factory at their defaults, so the owner's 4000
    // and its disabled autoenable survive.
    EXPECT_EQ(owner.q.resource_limits.max_objects_per_thread, 4000);
    EXPECT_FALSE(owner.q.entity_factory.autoenable_created_entities);
    // The profile policy differs from the defaults in the settings, yet the owner keeps its own,
    // including its URL list checked below.
    EXPECT_FALSE(owner.q.profile.ignore_user_profile);
    ASSERT_EQ(DDS_StringSeq_get_length(&owner.q.profile.url_profile), 1);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&owner.q.profile.url_profile, 0), url);
    // The settings are copied, not shared.
    DDS_String_replace(&settings.q.monitoring.application_name, "changed");
    EXPECT_STREQ(owner.q.monitoring.application_name, "app");
    // A null target is reported as BAD_PARAMETER.
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_overlay(nullptr, &settings.q), DDS_RETCODE_BAD_PARAMETER);
}
