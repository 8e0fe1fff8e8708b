// Elements of the participant factory's XML tree loaded, unloaded and saved at run time; entities
// made from loaded elements; objects per worker.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/core/log.h"
#include "vesk/dds/class_support.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/full_name.hpp"
#include "vesk/dds/xml_application.h"
#include "vesk/xml/xml_types.h"

namespace {

// The factory is one object per process, so the QoS, the XML tree and the extension classes a test
// changes would reach the next test unless they are undone.
DDS_DomainParticipantFactory *factory() { return DDS_DomainParticipantFactory_get_instance(); }

// An extension element "holder" whose object keeps applications below it, as a service's
// configuration element does.
DDS_XMLObject *holder_new(const DDS_XMLExtensionClass *, DDS_XMLObject *parent, const char **attributes,
                          DDS_XMLContext *)
{
    // The attributes come as a flat array of name and value pointers closed by a null, hence the
    // step of two: for {"name", "h", null} the value read is "h". Without a "name" pair the object
    // is initialized with a null name.
    const char *name = nullptr;
    for (const char **a = attributes; a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], "name") == 0) name = a[1];
    }
    // Zeroed memory gives the initializer a known starting state. Ownership goes to the caller
    // only on success: if initialization fails the block is freed here, and a failed allocation
    // skips that branch and returns null as well.
    auto *object = static_cast<DDS_XMLObject *>(std::calloc(1, sizeof(DDS_XMLObject)));
    if (object != nullptr && !DDS_XMLObject_initialize(object, parent, "holder", name)) {
        std::free(object);
        return nullptr;
    }
    return object;
}

// Undoes holder_new in reverse: the object's contents are finalized while its memory still exists,
// then the block from calloc goes back through free.
void holder_delete(DDS_XMLObject *object)
{
    DDS_XMLObject_finalize(object);
    std::free(object);
}

// Saves the element of the given full name, or the whole tree for "", into a stack buffer and
// returns a copy. The checks are EXPECT, so a wrong result marks the test failed but the caller
// still gets the text and goes on.
std::string save(const char *name, DDS_ReturnCode_t expected = DDS_RETCODE_OK)
{
    char text[16384];
    QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
    context.buffer = text;
    context.capacity = sizeof text;
    QELXMLSaveContext_initialize(&context);
    EXPECT_EQ(DDS_DomainParticipantFactory_save_xml_element(factory(), &context, name), expected) << name;
    // Strictly less than the capacity, at most 16383 here, which leaves room for the terminating
    // null that the conversion to std::string below stops at.
    EXPECT_LT(context.length, sizeof text);
    return text;
}

// Gives each test the same small tree: types T and U, the participant h::a::p with the topic Top,
// the domain DL::D with the topic DT, and the participant PL::Base with a writer of DT. Tests add
// to and remove from this tree, then TearDown puts the factory back.
class XmlApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The class has to be registered before the document below is parsed, since <holder> is an
        // element only this class provides.
        holder_ = DDS_XMLExtensionClass_new("holder", nullptr, nullptr, nullptr, &holder_new, &holder_delete);
        ASSERT_TRUE(DDS_XMLParser_register_extension_class(DDS_DomainParticipantFactory_get_xml_parserI(factory()),
                                                           holder_));
        // Two copies of the QoS are read: saved_ stays untouched for TearDown, while the local one
        // gets the test's document.
        ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(factory(), &saved_), DDS_RETCODE_OK);
        DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(factory(), &qos), DDS_RETCODE_OK);
        // U has a member of type T, which later makes T impossible to unload before U. PL::Base
        // has no domain id of its own and names DL::D instead. Its participant name "ignored"
        // should never become the name of a participant made from a definition.
        const std::string text =
            "<dds><types>"
            "<struct name=\"T\"><member name=\"x\" type=\"int32\"/></struct>"
            "<struct name=\"U\"><member name=\"t\" type=\"nonBasic\" nonBasicTypeName=\"T\"/></struct>"
            "</types>"
            "<holder name=\"h\"><application name=\"a\">"
            "<domain_participant name=\"p\" domain_id=\"" + std::to_string(domain_) + "\">"
            "<register_type name=\"T\" type_ref=\"T\"/>"
            "<topic name=\"Top\" register_type_ref=\"T\"><registered_name>" + topic_ + "</registered_name></topic>"
            "</domain_participant></application></holder>"
            "<domain_library name=\"DL\"><domain name=\"D\" domain_id=\"" + std::to_string(domain_) + "\">"
            "<register_type name=\"T\" type_ref=\"T\"/>"
            "<topic name=\"DT\" register_type_ref=\"T\"><registered_name>" + topic_ + "D</registered_name></topic>"
            "</domain></domain_library>"
            "<participant_library name=\"PL\"><domain_participant name=\"Base\" domain_ref=\"DL::D\">"
            "<participant_qos><participant_name><name>ignored</name></participant_name></participant_qos>"
            "<publisher name=\"BasePub\"><data_writer name=\"BW\" topic_ref=\"DT\"/></publisher>"
            "</domain_participant></participant_library></dds>";
        // The whole document is one string of the profile sequence, so the sequence needs its
        // single slot before element 0 can be replaced.
        ASSERT_TRUE(DDS_StringSeq_ensure_length(&qos.profile.string_profile, 1, 1));
        ASSERT_NE(DDS_String_replace(&qos.profile.string_profile._contiguous_buffer[0], text.c_str()), nullptr);
        ASSERT_EQ(DDS_DomainParticipantFactory_set_qos(factory(), &qos), DDS_RETCODE_OK);
        DDS_DomainParticipantFactoryQos_finalize(&qos);
        // Asking for the root here makes a document that fails to load stop the test in SetUp,
        // rather than show up as failed look-ups later.
        ASSERT_NE(DDS_DomainParticipantFactory_get_xml_rootI(factory()), nullptr);
    }

    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp or in the test, so the participant may
        // not exist. Its contained entities go first because DDS refuses to delete a participant
        // that still has some.
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(factory(), participant_);
        }
        // The order matters: the old QoS is back before the profiles are unloaded, and the tree
        // with its holder objects goes while their class is still registered, as the class carries
        // the holder_delete that frees them. Only then is the class unregistered and deleted.
        DDS_DomainParticipantFactory_set_qos(factory(), &saved_);
        DDS_DomainParticipantFactory_unload_profiles(factory());
        DDS_DomainParticipantFactoryQos_finalize(&saved_);
        DDS_XMLParser_unregister_extension_class(DDS_DomainParticipantFactory_get_xml_parserI(factory()), holder_);
        DDS_XMLExtensionClass_delete(holder_);
    }

    // Loads an element below the parent's full name ("" for the root), checks the result and
    // returns the full name the factory reports. A null name becomes "", which is what the callers
    // compare with after a refused load.
    std::string load(const char *parent, const std::string &text, DDS_ReturnCode_t expected)
    {
        char *loaded = nullptr;
        EXPECT_EQ(DDS_DomainParticipantFactory_load_xml_element(factory(), &loaded, parent, text.c_str()), expected)
            << parent << " <- " << text;
        // Copied before the factory's string is freed on the next line; the caller never owns that
        // string.
        std::string name = loaded != nullptr ? loaded : "";
        DDS_String_free(loaded);
        return name;
    }

    DDS_XMLExtensionClass *holder_ = nullptr;
    DDS_DomainParticipantFactoryQos saved_ = DDS_DomainParticipantFactoryQos_INITIALIZER;
    // Tests keep their participant here and not in a local variable, so that TearDown deletes it
    // even when an ASSERT leaves the test early.
    DDS_DomainParticipant *participant_ = nullptr;
    // This and topic_ are initialized when the fixture is constructed, before SetUp builds its
    // document from them. A fresh domain and topic name for each test keep its entities from
    // meeting those of another.
    int domain_ = testsupport::next_domain_id();
    std::string topic_ = testsupport::unique_topic_name("XmlApplication");
};

// Works through three stages that build on each other: a table of loads, checks by look-up and by
// saving, then a table of unloads. Entries of both tables depend on earlier ones, so their order
// can't be changed freely.
TEST_F(XmlApplicationTest, ElementsLoadUnderTheirParentsAndUnloadByFullName)
{
    const std::string application =
        "<application name=\"b\"><domain_participant name=\"q\" domain_id=\"" + std::to_string(domain_) +
        "\"><participant_qos><participant_name><name>from qos</name></participant_name></participant_qos>"
        "</domain_participant></application>";
    // The last field is the full name the load must report, "" for a refused one. RL::P2 needs the
    // row before it that loads RL, and "::h::a::p" shows that leading colons in a parent's name
    // are accepted but not given back.
    struct Case {
        const char *parent;
        std::string text;
        DDS_ReturnCode_t result;
        const char *loaded;
    } cases[] = {
        {"nowhere", "<application name=\"x\"/>", DDS_RETCODE_BAD_PARAMETER, ""},
        {"h", "<application name=\"a\"/>", DDS_RETCODE_ERROR, ""}, // exists
        {"h", "<application name=\"x\">", DDS_RETCODE_ERROR, ""},  // not XML
        {"h", "<application/>", DDS_RETCODE_ERROR, ""},            // no name
        {"h", "<!DOCTYPE application [<!ENTITY e \"x\">]><application name=\"&e;\"/>", DDS_RETCODE_ERROR, ""},
        {"", "<application name=\"x\"/>", DDS_RETCODE_ERROR, ""}, // nothing the root keeps
        {"h", application, DDS_RETCODE_OK, "h::b"},
        {"::h::a::p", "<publisher name=\"Pub\"><data_writer name=\"W\" topic_ref=\"Top\"/></publisher>", DDS_RETCODE_OK,
         "h::a::p::Pub"},
        {"", "<qos_library name=\"RL\"><qos_profile name=\"P\"/></qos_library>", DDS_RETCODE_OK, "RL"},
        {"RL", "<qos_profile name=\"P2\"><datawriter_qos><history><depth>7</depth></history></datawriter_qos>"
               "</qos_profile>", DDS_RETCODE_OK, "RL::P2"},
        {"types", "<types><struct name=\"V\"><member name=\"y\" type=\"int16\"/></struct></types>", DDS_RETCODE_OK,
         "types"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load(c.parent, c.text, c.result), c.loaded) << c.text;
    }

    // What was loaded is found, resolves and is saved with the rest.
    EXPECT_NE(DDS_DomainParticipantFactory_lookup_definitionI(factory(), "h::b::q"), nullptr);
    // Reading the QoS through the library and profile names proves that P2, added to RL after RL
    // itself was loaded, takes part in profile resolution: its depth of 7 arrives in the writer
    // QoS.
    DDS_DataWriterQos wqos = DDS_DataWriterQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_w_topic_name(factory(), &wqos, "RL", "P2", nullptr),
              DDS_RETCODE_OK);
    EXPECT_EQ(wqos.history.depth, 7);
    DDS_DataWriterQos_finalize(&wqos);
    EXPECT_NE(DDS_XMLParser_lookup_type_code(DDS_DomainParticipantFactory_get_xml_rootI(factory()), "V"), nullptr);
    const std::string all = save("");
    for (const char *part : {"<dds>", "<application name=\"b\">", "<qos_library name=\"RL\">",
                             "<qos_profile name=\"P2\">", "<struct name=\"V\">", "</dds>"}) {
        EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
    }
    // Saving by full name writes the one element with its children, here the publisher and its
    // writer.
    EXPECT_NE(save("h::a::p::Pub").find("<data_writer name=\"W\" topic_ref=\"Top\"/>"), std::string::npos);
    save("h::nowhere", DDS_RETCODE_BAD_PARAMETER);

    // The QoS element inside the loaded participant resolves like one from a file.
    participant_ = DDS_DomainParticipantFactory_create_participant_from_config(factory(), "h::b::q");
    ASSERT_NE(participant_, nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory(), "from qos"), nullptr)
        << "the definition's full name is the participant name";

    // Each row acts on what the rows above left. The second h::b finds nothing, RL::P2 has to go
    // before its library does, and types::T is refused while U still has a member of that type,
    // then accepted once U is gone, then unknown.
    struct Unload {
        const char *name;
        DDS_ReturnCode_t result;
    } unloads[] = {
        {"h::b", DDS_RETCODE_OK},        {"h::b", DDS_RETCODE_BAD_PARAMETER}, {"RL::P2", DDS_RETCODE_OK},
        {"RL", DDS_RETCODE_OK},          {"types::T", DDS_RETCODE_ERROR},    // U uses T
        {"types::U", DDS_RETCODE_OK},    {"types::T", DDS_RETCODE_OK},       {"types::T", DDS_RETCODE_BAD_PARAMETER},
        {"h::a::p::Pub", DDS_RETCODE_OK}, {"nowhere", DDS_RETCODE_BAD_PARAMETER},
    };
    for (const Unload &u : unloads) {
        EXPECT_EQ(DDS_DomainParticipantFactory_unload_xml_element(factory(), u.name), u.result) << u.name;
    }
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_definitionI(factory(), "h::b::q"), nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_definitionI(factory(), "h::a::p::Pub"), nullptr);
    EXPECT_EQ(DDS_XMLParser_lookup_type_code(DDS_DomainParticipantFactory_get_xml_rootI(factory()), "T"), nullptr);
    // The tree is saved again to see that unloaded elements leave the text too, and not just the
    // look-ups; application "a", which no row names, must still be there.
    const std::string rest = save("");
    for (const char *gone : {"name=\"b\"", "name=\"RL\"", "name=\"Pub\"", "<struct name=\"T\">"}) {
        EXPECT_EQ(rest.find(gone), std::string::npos) << gone << "\n" << rest;
    }
    EXPECT_NE(rest.find("<application name=\"a\">"), std::string::npos);
    // The participant made from the unloaded definition keeps running.
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory(), "h::b::q"), participant_);
}

// The middleware's log lines, at full verbosity, while alive.
class FailureLog {
public:
    // The old verbosity is read before it is raised, for the destructor to restore. The device is
    // filled in completely before the logger gets its address, since lines may arrive from then
    // on.
    FailureLog()
    {
        logger_ = VESK_Config_Logger_get_instance();
        previous_ = VESK_Config_Logger_get_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_MIDDLEWARE);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_MIDDLEWARE, QEL_LOG_VERBOSITY_ALL);
        device_.device_data = this;
        // A lambda without captures converts to the plain function pointer the device needs, so
        // the object is reached through device_data. The lock is there because the middleware may
        // log from its own threads while the test calls take().
        device_.write = [](VESK_Config_LoggerDevice *device, const VESK_Config_LogMessage *message) {
            auto *self = static_cast<FailureLog *>(device->device_data);
            std::lock_guard<std::mutex> g(self->mutex_);
            self->text_ += message->text != nullptr ? message->text : "";
            self->text_ += '\n';
        };
        VESK_Config_Logger_set_output_device(logger_, &device_);
    }
    // The device is detached first, because the logger holds a pointer to a member of this object;
    // the verbosity found at construction follows.
    ~FailureLog()
    {
        VESK_Config_Logger_set_output_device(logger_, nullptr);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_MIDDLEWARE, previous_);
    }
    // A copy would have a device whose device_data still points to the first object, while the
    // logger knows only the first object's device.
    FailureLog(const FailureLog &) = delete;
    FailureLog &operator=(const FailureLog &) = delete;
    // Hands over the lines gathered since the last call and leaves the buffer empty, so that each
    // load can be judged by its own lines.
    std::string take()
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::string text;
        text.swap(text_);
        return text;
    }

private:
    VESK_Config_Logger *logger_ = nullptr;
    DDS_UnsignedLong previous_ = 0;
    VESK_Config_LoggerDevice device_{};
    std::mutex mutex_;
    std::string text_;
};

// Covers a second element of the same tag and name, and one of another tag with the same name;
// both are refused, each with its own message. The rows rely on the fixture's DL, PL and h, and on
// the first row having loaded L.
TEST_F(XmlApplicationTest, ARootNameIsLoadedOnce)
{
    FailureLog log;
    struct Case {
        std::string text;
        DDS_ReturnCode_t result;
        const char *error; // a part of the failure logged, or "" when the load succeeds
    } cases[] = {
        {"<qos_library name=\"L\"><qos_profile name=\"P\"/></qos_library>", DDS_RETCODE_OK, ""},
        {"<qos_library name=\"L\"><qos_profile name=\"Q\"/></qos_library>", DDS_RETCODE_ERROR,
         "<qos_library name=\"L\"> already exists at the root"},
        {"<domain_library name=\"DL\"/>", DDS_RETCODE_ERROR, "<domain_library name=\"DL\"> already exists at the root"},
        {"<participant_library name=\"PL\"/>", DDS_RETCODE_ERROR,
         "<participant_library name=\"PL\"> already exists at the root"},
        {"<holder name=\"h\"/>", DDS_RETCODE_ERROR, "<holder name=\"h\"> already exists at the root"},
        // Another kind of the same name would take the name's look-ups over.
        {"<qos_library name=\"h\"/>", DDS_RETCODE_ERROR,
         "<qos_library name=\"h\">: the name is taken at the root by <holder name=\"h\">"},
        {"<domain_library name=\"L\"/>", DDS_RETCODE_ERROR,
         "<domain_library name=\"L\">: the name is taken at the root by <qos_library name=\"L\">"},
        {"<domain_library name=\"DL2\"/>", DDS_RETCODE_OK, ""},
        {"<holder name=\"h2\"/>", DDS_RETCODE_OK, ""},
    };
    // The log is taken after successful loads as well, although their text isn't checked;
    // otherwise their lines would be searched together with those of the next row.
    for (const Case &c : cases) {
        load("", c.text, c.result);
        const std::string logged = log.take();
        if (*c.error != '\0') {
            EXPECT_NE(logged.find(c.error), std::string::npos) << c.text << "\n" << logged;
        }
    }
    // The first definitions stay in place and keep their names.
    EXPECT_NE(DDS_DomainParticipantFactory_lookup_definitionI(factory(), "h::a::p"), nullptr);
    // L::P is found and L::Q is not: the refused second library neither replaced the first nor was
    // merged into it.
    EXPECT_NE(DDS_XMLObject_lookup(DDS_DomainParticipantFactory_get_xml_rootI(factory()), "L::P"), nullptr);
    EXPECT_EQ(DDS_XMLObject_lookup(DDS_DomainParticipantFactory_get_xml_rootI(factory()), "L::Q"), nullptr);
    EXPECT_EQ(load("h", "<application name=\"c\"/>", DDS_RETCODE_OK), "h::c");
    // Once unloaded, the name can be loaded again.
    EXPECT_EQ(DDS_DomainParticipantFactory_unload_xml_element(factory(), "L"), DDS_RETCODE_OK);
    EXPECT_EQ(load("", "<qos_library name=\"L\"><qos_profile name=\"Q\"/></qos_library>", DDS_RETCODE_OK), "L");
    EXPECT_NE(DDS_XMLObject_lookup(DDS_DomainParticipantFactory_get_xml_rootI(factory()), "L::Q"), nullptr);
    // Takes out what this test added and shows that elements loaded beside refused ones unload
    // normally. L is here the second library, the one loaded after the first was unloaded.
    for (const char *name : {"L", "DL2", "h2", "h::c"}) {
        EXPECT_EQ(DDS_DomainParticipantFactory_unload_xml_element(factory(), name), DDS_RETCODE_OK) << name;
    }
}

// The participant is made first, so everything loaded afterwards belongs to the definition of a
// running participant. Loading only extends the tree; the entities appear when a create call is
// given the element's full name.
TEST_F(XmlApplicationTest, EntitiesOfLoadedElementsAreMadeInTheirParticipant)
{
    participant_ = DDS_DomainParticipantFactory_create_participant_from_config(factory(), "h::a::p");
    ASSERT_NE(participant_, nullptr);
    DDS_DomainParticipant *p = participant_;

    ASSERT_EQ(load("h::a::p", "<publisher name=\"Pub\"><data_writer name=\"W\" topic_ref=\"Top\"/></publisher>",
                   DDS_RETCODE_OK), "h::a::p::Pub");
    // One call makes the publisher and the writers inside its element, which is why W can be
    // looked up at once.
    EXPECT_EQ(DDS_DomainParticipant_create_publishers_from_config(p, "h::a::p::Pub"), DDS_RETCODE_OK);
    DDS_Publisher *publisher = DDS_DomainParticipant_lookup_publisher_by_name(p, "Pub");
    ASSERT_NE(publisher, nullptr);
    EXPECT_NE(DDS_Publisher_lookup_datawriter_by_name(publisher, "W"), nullptr);

    // W2 is loaded when Pub already runs, so it is made through the publisher itself, still by the
    // full name from the root.
    ASSERT_EQ(load("h::a::p::Pub", "<data_writer name=\"W2\" topic_ref=\"Top\"/>", DDS_RETCODE_OK), "h::a::p::Pub::W2");
    EXPECT_EQ(DDS_Publisher_create_datawriters_from_config(publisher, "h::a::p::Pub::W2"), DDS_RETCODE_OK);
    EXPECT_NE(DDS_Publisher_lookup_datawriter_by_name(publisher, "W2"), nullptr);

    ASSERT_EQ(load("h::a::p", "<subscriber name=\"Sub\"><data_reader name=\"R\" topic_ref=\"Top\"/></subscriber>",
                   DDS_RETCODE_OK), "h::a::p::Sub");
    EXPECT_EQ(DDS_DomainParticipant_create_subscribers_from_config(p, "h::a::p::Sub"), DDS_RETCODE_OK);
    DDS_Subscriber *subscriber = DDS_DomainParticipant_lookup_subscriber_by_name(p, "Sub");
    ASSERT_NE(subscriber, nullptr);
    EXPECT_NE(DDS_Subscriber_lookup_datareader_by_name(subscriber, "R"), nullptr);

    // A registered type loaded under the participant is registered with it; a topic of it follows.
    const std::string second = testsupport::unique_topic_name("Second");
    ASSERT_EQ(load("h::a::p", "<register_type name=\"U\" type_ref=\"U\"/>", DDS_RETCODE_OK), "h::a::p::U");
    ASSERT_EQ(load("h::a::p", "<topic name=\"Top2\" register_type_ref=\"U\"><registered_name>" + second +
                                  "</registered_name></topic>",
                   DDS_RETCODE_OK),
              "h::a::p::Top2");
    EXPECT_NE(DDS_DomainParticipant_create_topic_from_config(p, "h::a::p::Top2"), nullptr);
    EXPECT_NE(DDS_DomainParticipant_find_topicI(p, second.c_str()), nullptr);

    // Built-in kinds need no type definition; other kinds are refused when loaded for a participant.
    for (const char *kind : {"builtin.string", "builtin.keyedString", "builtin.octets", "builtin.keyedOctets"}) {
        SCOPED_TRACE(kind);
        // The part after the dot keeps the names free of dots: "builtin.keyedString" gives the
        // type "K_keyedString" and below it the topic element "TK_keyedString".
        const std::string type = std::string("K_") + (std::strchr(kind, '.') + 1);
        const std::string topic = testsupport::unique_topic_name(type.c_str());
        load("h::a::p", "<register_type name=\"" + type + "\" kind=\"" + kind + "\"/>", DDS_RETCODE_OK);
        load("h::a::p", "<topic name=\"T" + type + "\" register_type_ref=\"" + type + "\"><registered_name>" + topic +
                            "</registered_name></topic>",
             DDS_RETCODE_OK);
        EXPECT_NE(DDS_DomainParticipant_create_topic_from_config(p, ("h::a::p::T" + type).c_str()), nullptr);
    }
    // The refused load reports no name and leaves no element behind, as the look-up on the next
    // line shows.
    EXPECT_EQ(load("h::a::p", "<register_type name=\"G\" kind=\"userGenerated\"/>", DDS_RETCODE_ERROR), "");
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_definitionI(factory(), "h::a::p::G"), nullptr);

    // Multiplicity makes numbered copies; a count out of range makes none.
    ASSERT_EQ(load("h::a::p::Pub", "<data_writer name=\"M\" topic_ref=\"Top\" multiplicity=\"3\"/>", DDS_RETCODE_OK),
              "h::a::p::Pub::M");
    EXPECT_EQ(DDS_Publisher_create_datawriters_from_config(publisher, "h::a::p::Pub::M"), DDS_RETCODE_OK);
    // A multiplicity of 3 gives M, M#1 and M#2: the first copy keeps the plain name and the
    // numbers start at 1, so M#3 does not exist.
    for (const char *name : {"M", "M#1", "M#2"}) {
        EXPECT_NE(DDS_Publisher_lookup_datawriter_by_name(publisher, name), nullptr) << name;
    }
    EXPECT_EQ(DDS_Publisher_lookup_datawriter_by_name(publisher, "M#3"), nullptr);
    ASSERT_EQ(load("h::a::p::Pub", "<data_writer name=\"Z\" topic_ref=\"Top\" multiplicity=\"0\"/>", DDS_RETCODE_OK),
              "h::a::p::Pub::Z");
    // The load of a multiplicity of 0 succeeded above; the range is enforced only when the writers
    // are made.
    EXPECT_EQ(DDS_Publisher_create_datawriters_from_config(publisher, "h::a::p::Pub::Z"), DDS_RETCODE_ERROR);

    // A publisher whose second writer fails is not left behind; wrong tags and names are refused.
    ASSERT_EQ(load("h::a::p",
                   "<publisher name=\"Bad\"><data_writer name=\"Ok\" topic_ref=\"Top\"/>"
                   "<data_writer name=\"X\" topic_ref=\"Nowhere\"/></publisher>",
                   DDS_RETCODE_OK), "h::a::p::Bad");
    // The unknown topic "Nowhere" passed the load and is noticed here. The writer Ok comes first
    // in the element, yet the publisher has to be gone afterwards, so the call is all or nothing.
    EXPECT_EQ(DDS_DomainParticipant_create_publishers_from_config(p, "h::a::p::Bad"), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_DomainParticipant_lookup_publisher_by_name(p, "Bad"), nullptr);
    // Pub exists but is a publisher, and for the group calls that is the same BAD_PARAMETER as a
    // name that isn't there. The topic call returns a pointer, so its refusal is null.
    EXPECT_EQ(DDS_DomainParticipant_create_subscribers_from_config(p, "h::a::p::Pub"), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipant_create_publishers_from_config(p, "h::a::p::None"), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipant_create_topic_from_config(p, "h::a::p::Pub"), nullptr);
}

// A name holding "::" (a type of an IDL module) stays one level of the full names the factory
// gives and takes: written with backslashes before its colons.
TEST_F(XmlApplicationTest, NamesHoldingSeparatorsAreOneLevelOfTheirFullNames)
{
    participant_ = DDS_DomainParticipantFactory_create_participant_from_config(factory(), "h::a::p");
    ASSERT_NE(participant_, nullptr);
    DDS_DomainParticipant *p = participant_;
    EXPECT_EQ(vesk::dds::full_name_level("bar::Tick"), "bar\\:\\:Tick");
    EXPECT_EQ(vesk::dds::split_full_name("::h::a\\:\\:b::c\\\\"),
              (std::vector<std::string>{"h", "a::b", "c\\"}));

    ASSERT_EQ(load("h::a::p", "<register_type name=\"bar::Tick\" type_ref=\"T\"/>", DDS_RETCODE_OK),
              "h::a::p::bar\\:\\:Tick");
    EXPECT_NE(DDS_DomainParticipantFactory_lookup_definitionI(factory(), "h::a::p::bar\\:\\:Tick"), nullptr);
    // Split at every "::", the name means something else: no element.
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_definitionI(factory(), "h::a::p::bar::Tick"), nullptr);
    const std::string topic = testsupport::unique_topic_name("Module");
    // register_type_ref takes the type's plain name, bar::Tick, because it is a reference by name
    // and not a full name. The slash in "rt/x" is an ordinary character and comes back unescaped.
    ASSERT_EQ(load("h::a::p", "<topic name=\"rt/x\" register_type_ref=\"bar::Tick\"><registered_name>" + topic +
                                  "</registered_name></topic>",
                   DDS_RETCODE_OK),
              "h::a::p::rt/x");
    EXPECT_NE(DDS_DomainParticipant_create_topic_from_config(p, "h::a::p::rt/x"), nullptr);

    // Groups and endpoints: loaded, made and looked up by their relative full names.
    ASSERT_EQ(load("h::a::p", "<publisher name=\"g::1\"><data_writer name=\"w::1\" topic_ref=\"Top\"/></publisher>",
                   DDS_RETCODE_OK),
              "h::a::p::g\\:\\:1");
    EXPECT_EQ(DDS_DomainParticipant_create_publishers_from_config(p, "h::a::p::g\\:\\:1"), DDS_RETCODE_OK);
    EXPECT_NE(DDS_DomainParticipant_lookup_datawriter_by_name(p, "g\\:\\:1::w\\:\\:1"), nullptr);
    // Unescaped, this splits into the publisher "g" and the writer "1::w::1", and there is no such
    // publisher.
    EXPECT_EQ(DDS_DomainParticipant_lookup_datawriter_by_name(p, "g::1::w::1"), nullptr);

    EXPECT_EQ(DDS_DomainParticipantFactory_unload_xml_element(factory(), "h::a::p::bar\\:\\:Tick"), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_definitionI(factory(), "h::a::p::bar\\:\\:Tick"), nullptr);
}

// Writers and readers by a name relative to the participant: split at the first "::", the rest
// being the endpoint's name whole; "\:" and "\\" are escapes (the form of a full name's level) and
// any other backslash is part of the name.
TEST_F(XmlApplicationTest, RelativeNamesSplitAtTheFirstSeparatorAndReadEscapes)
{
    // All elements are loaded before the participant is made, so making it creates them all. In
    // the C++ text "c\\d" is the name c\d with one backslash.
    ASSERT_EQ(load("h::a::p",
                   "<publisher name=\"pub\"><data_writer name=\"w::1\" topic_ref=\"Top\"/>"
                   "<data_writer name=\"c\\d\" topic_ref=\"Top\"/><data_writer name=\"e:\" topic_ref=\"Top\"/>"
                   "</publisher>",
                   DDS_RETCODE_OK),
              "h::a::p::pub");
    ASSERT_EQ(load("h::a::p", "<publisher name=\"g::1\"><data_writer name=\"w\" topic_ref=\"Top\"/></publisher>",
                   DDS_RETCODE_OK),
              "h::a::p::g\\:\\:1");
    // A single backslash in a name is doubled in the full name, so a\b is reported as a\\b;
    // otherwise it could be read as the start of an escape.
    ASSERT_EQ(load("h::a::p", "<publisher name=\"a\\b\"><data_writer name=\"w\" topic_ref=\"Top\"/></publisher>",
                   DDS_RETCODE_OK),
              "h::a::p::a\\\\b");
    // A writer placed directly in the participant has no publisher element; it ends up in the
    // implicit publisher, where the lambda below looks when its group is null.
    ASSERT_EQ(load("h::a::p", "<data_writer name=\"i::1\" topic_ref=\"Top\"/>", DDS_RETCODE_OK), "h::a::p::i\\:\\:1");
    ASSERT_EQ(load("h::a::p", "<subscriber name=\"sub\"><data_reader name=\"r::1\" topic_ref=\"Top\"/></subscriber>",
                   DDS_RETCODE_OK),
              "h::a::p::sub");
    participant_ = DDS_DomainParticipantFactory_create_participant_from_config(factory(), "h::a::p");
    ASSERT_NE(participant_, nullptr);
    DDS_DomainParticipant *p = participant_;
    // Finds the expected writer by the exact names of its group and itself, without the relative
    // form under test. The check inside matters: a writer missing here would give null, and a
    // relative look-up that also fails would then seem to match.
    const auto writer = [p](const char *group, const char *name) {
        DDS_Publisher *publisher = group != nullptr ? DDS_DomainParticipant_lookup_publisher_by_name(p, group)
                                                    : DDS_DomainParticipant_get_implicit_publisher(p);
        DDS_DataWriter *found = DDS_Publisher_lookup_datawriter_by_name(publisher, name);
        EXPECT_NE(found, nullptr) << (group != nullptr ? group : "(implicit)") << " / " << name;
        return found;
    };
    const struct {
        const char *relative;
        DDS_DataWriter *expected; // null: none
    } cases[] = {
        // Without escapes: the first "::" splits, as ever.
        {"pub::w::1", writer("pub", "w::1")},
        {"pub::c\\d", writer("pub", "c\\d")},
        {"pub::e:", writer("pub", "e:")},
        {"a\\b::w", writer("a\\b", "w")},
        {"g::1::w", nullptr}, // publisher "g", writer "1::w"
        {"i::1", nullptr},    // publisher "i", writer "1"
        {"pub::", nullptr},
        {"::w", nullptr},
        {"pub", nullptr},
        // With escapes: names written as levels of a full name.
        {"pub::w\\:\\:1", writer("pub", "w::1")},
        {"pub::c\\\\d", writer("pub", "c\\d")},
        {"pub::e\\:", writer("pub", "e:")},
        {"g\\:\\:1::w", writer("g::1", "w")},
        {"a\\\\b::w", writer("a\\b", "w")},
        {"i\\:\\:1", writer(nullptr, "i::1")},
        {"g\\:\\:1\\:\\:w", nullptr}, // one escaped name: an implicit writer "g::1::w"
    };
    // Pointers are compared, so a row passes only if the look-up finds that very writer, and not
    // another one such as the several named "w".
    for (const auto &c : cases) {
        EXPECT_EQ(DDS_DomainParticipant_lookup_datawriter_by_name(p, c.relative), c.expected) << c.relative;
    }
    // Readers are found by the same rule.
    DDS_DataReader *reader = DDS_Subscriber_lookup_datareader_by_name(
        DDS_DomainParticipant_lookup_subscriber_by_name(p, "sub"), "r::1");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_lookup_datareader_by_name(p, "sub::r::1"), reader);
    EXPECT_EQ(DDS_DomainParticipant_lookup_datareader_by_name(p, "sub::r\\:\\:1"), reader);
    // The escape covers only the first colon, which leaves a lone colon after it. The first real
    // separator is therefore the one before "1", so this asks for the reader "1" of a subscriber
    // "sub::r".
    EXPECT_EQ(DDS_DomainParticipant_lookup_datareader_by_name(p, "sub\\::r::1"), nullptr);
}

// The derived participant states neither a domain nor a topic. It reaches both through two links:
// base_name leads to PL::Base, whose domain_ref leads to DL::D, which holds the domain id and the
// topic DT its reader refers to.
TEST_F(XmlApplicationTest, ParticipantsTakeTheEntitiesOfTheirBaseAndDomain)
{
    ASSERT_EQ(load("h::a",
                   "<domain_participant name=\"derived\" base_name=\"PL::Base\"><subscriber name=\"S\">"
                   "<data_reader name=\"R\" topic_ref=\"DT\"/></subscriber></domain_participant>",
                   DDS_RETCODE_OK), "h::a::derived");
    participant_ = DDS_DomainParticipantFactory_create_participant_from_config(factory(), "h::a::derived");
    ASSERT_NE(participant_, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_get_domain_id(participant_), domain_) << "the domain's id";
    EXPECT_NE(DDS_DomainParticipant_find_topicI(participant_, (topic_ + "D").c_str()), nullptr);
    // BasePub and its writer are declared only in the base, S only in the derived definition; the
    // participant must have both.
    DDS_Publisher *base = DDS_DomainParticipant_lookup_publisher_by_name(participant_, "BasePub");
    ASSERT_NE(base, nullptr);
    EXPECT_NE(DDS_Publisher_lookup_datawriter_by_name(base, "BW"), nullptr);
    DDS_Subscriber *own = DDS_DomainParticipant_lookup_subscriber_by_name(participant_, "S");
    ASSERT_NE(own, nullptr);
    EXPECT_NE(DDS_Subscriber_lookup_datareader_by_name(own, "R"), nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory(), "h::a::derived"), participant_)
        << "the base's participant QoS applies, the name stays the definition's";

    // Three references that can't be followed: a participant that is its own base, a missing base
    // and a missing domain. All three load without error, since references are resolved only when
    // a participant is made.
    struct Case {
        const char *definition;
        const char *name;
    } refused[] = {
        {"<domain_participant name=\"cycle\" base_name=\"h::a::cycle\"/>", "h::a::cycle"},
        {"<domain_participant name=\"nobase\" base_name=\"PL::None\"/>", "h::a::nobase"},
        {"<domain_participant name=\"nodomain\" domain_ref=\"DL::None\"/>", "h::a::nodomain"},
    };
    for (const Case &c : refused) {
        load("h::a", c.definition, DDS_RETCODE_OK);
        EXPECT_EQ(DDS_DomainParticipantFactory_create_participant_from_config(factory(), c.name), nullptr) << c.name;
        // A refused definition must not leave a half-made participant registered under its name.
        EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory(), c.name), nullptr);
    }
    EXPECT_NE(save("").find("<domain_library name=\"DL\">"), std::string::npos) << "entity libraries are kept";
}

// Passed as the parameter of both callbacks. The counters are atomic because objects are made and
// destroyed on different threads; the name is written only while no object has been counted yet.
struct Counts {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::string worker_name;
};

// The name test has to come before the increment, as it picks out the first creation by a count of
// zero. The object is a heap int holding its own number, 1 for the first and 2 for the second.
void *count_create(void *param, REDAWorker *worker)
{
    auto *counts = static_cast<Counts *>(param);
    if (worker != nullptr && REDAWorker_getName(worker) != nullptr && counts->created == 0) {
        counts->worker_name = REDAWorker_getName(worker);
    }
    return new int(++counts->created);
}

// Counts the call and frees the int that count_create allocated; the store hands it the same
// Counts through its own parameter.
void count_destroy(void *object, void *param, REDAWorker *)
{
    ++static_cast<Counts *>(param)->destroyed;
    delete static_cast<int *>(object);
}

TEST(ObjectPerWorkerTest, OneObjectPerThreadDestroyedAtThreadEndAndWithTheStore)
{
    Counts counts;
    // This thread gets its named worker before the store makes an object for it, so that
    // count_create sees that name.
    ASSERT_NE(DDS_DomainParticipantFactory_create_worker_per_threadI(factory(), "RequestHandlerWorker"), nullptr);
    DDS_ObjectPerWorker *store = DDS_DomainParticipantFactory_create_object_per_workerI(
        factory(), "Counter", &count_create, &counts, &count_destroy, &counts);
    ASSERT_NE(store, nullptr);
    EXPECT_STREQ(DDS_ObjectPerWorker_get_nameI(store), "Counter");

    // The first request on a thread makes its object, and the second must return the same one
    // without another creation.
    void *mine = DDS_ObjectPerWorker_get_objectI(store);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(DDS_ObjectPerWorker_get_objectI(store), mine);
    EXPECT_EQ(counts.worker_name, "RequestHandlerWorker");

    void *theirs = nullptr;
    // The temporary thread is joined at once, so its object has been made and destroyed before the
    // next line. From then on "theirs" is only an address to compare and must not be read. It
    // differs from "mine" because that object was alive all along.
    std::thread([&] { theirs = DDS_ObjectPerWorker_get_objectI(store); }).join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(counts.created, 2);
    EXPECT_EQ(counts.destroyed, 1) << "the thread's object goes with the thread";

    // Destroying the store releases the object of this thread, which is still running, and brings
    // the count from 1 to 2. The callbacks write to the local Counts, so the store has to go
    // before it does.
    DDS_DomainParticipantFactory_destroy_object_per_workerI(
        factory(), store, DDS_DomainParticipantFactory_get_worker_per_threadI(factory()));
    EXPECT_EQ(counts.destroyed, 2);
}

} // namespace
