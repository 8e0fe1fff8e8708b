// The class API against the function API it wraps, a native Cyclone program built by idlc in
// another process, and a second process of this platform.
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>

#include "fixture.hpp"
#include "vesk/cpp/config_logger.hpp"

using namespace cpptest;

namespace {

// ---- Factory ----------------------------------------------------------------------------------------

TEST_F(ClassTest, FactoryIsOneObjectAndFindsParticipantsByName)
{
    EXPECT_EQ(DDSDomainParticipantFactory::get_instance(), factory);
    // The class object is a wrapper: behind it is the same C factory that the function API hands
    // out, so both APIs act on one set of participants.
    EXPECT_EQ(factory->get_c_factoryI(), DDS_DomainParticipantFactory_get_instance());

    const std::string name = testsupport::unique_topic_name("Named");
    DDSDomainParticipant *p = make_participant(name.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(factory->lookup_participant_by_name(name.c_str()), p);
    // Goes from the object to its C handle and back. Getting p again shows that from_c finds the
    // existing object and does not build a second one.
    EXPECT_EQ(DDSDomainParticipant::from_c(p->get_c_participantI()), p);
    EXPECT_EQ(DDSEntity::from_c(p->get_c_entityI()), static_cast<DDSEntity *>(p));
    EXPECT_EQ(p->get_domain_id(), domain);

    DDSDomainParticipantSeq all;
    ASSERT_EQ(factory->get_participants(all), DDS_RETCODE_OK);
    EXPECT_NE(std::find(all.begin(), all.end(), p), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), participant), all.end());

    // Takes the newest entry off the fixture's list before the delete below, so the list no longer
    // holds the pointer once p is gone. This relies on p being the last one added.
    participants.pop_back();
    ASSERT_EQ(factory->delete_participant(p), DDS_RETCODE_OK);
    EXPECT_EQ(factory->lookup_participant_by_name(name.c_str()), nullptr);
    ASSERT_EQ(factory->get_participants(all), DDS_RETCODE_OK);
    // The sequence was filled again after the delete. Here p is only an address to search for; it
    // must not be dereferenced any more.
    EXPECT_EQ(std::find(all.begin(), all.end(), p), all.end());
}

TEST_F(ClassTest, FactoryServiceKindReachesAnotherProcess)
{
    // Two copies of the factory QoS are read: saved stays untouched for the restore, while q
    // carries the changed kind.
    DDS_DomainParticipantFactoryQos saved = DDS_DomainParticipantFactoryQos_INITIALIZER;
    ASSERT_EQ(factory->get_qos(saved), DDS_RETCODE_OK);
    DDS_DomainParticipantFactoryQos q = DDS_DomainParticipantFactoryQos_INITIALIZER;
    ASSERT_EQ(factory->get_qos(q), DDS_RETCODE_OK);
    q.service.kind = DDS_WEB_INTEGRATION_SERVICE_QOS;
    ASSERT_EQ(factory->set_qos(q), DDS_RETCODE_OK);
    const std::string name = testsupport::unique_topic_name("Web");
    DDSDomainParticipant *p = make_participant(name.c_str());
    // Restored right after the creation and before p is checked. The factory is one object for the
    // whole process, so a kind left behind would also reach participants created by later tests.
    ASSERT_EQ(factory->set_qos(saved), DDS_RETCODE_OK);
    // Both copies are finalized before the check of p, since a failing ASSERT returns from the
    // test and would skip them.
    DDS_DomainParticipantFactoryQos_finalize(&saved);
    DDS_DomainParticipantFactoryQos_finalize(&q);
    ASSERT_NE(p, nullptr);

    DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(p->get_qos(pq), DDS_RETCODE_OK);
    // Checks within this process that the kind went from the factory's QoS into the participant's
    // own. If this holds and the probe below still fails, the fault lies on the way to the other
    // process.
    EXPECT_EQ(pq.service.kind, DDS_WEB_INTEGRATION_SERVICE_QOS);
    DDS_DomainParticipantQos_finalize(&pq);

    Peer probe(std::string(VESKCPP_PROBE_PEER) + " " + std::to_string(domain) + " " + name + " 20");
    // wait_for is given the start of a line and returns the line it found, so the comparison also
    // covers the number after the word.
    EXPECT_EQ(probe.wait_for("KIND"), "KIND 7");
}

// ---- Entities, look-ups, one object per entity --------------------------------------------------------

TEST_F(ClassTest, LookupsByNameGiveOneObjectPerEntityAndNullAfterDelete)
{
    const std::string tn = testsupport::unique_topic_name("L");
    // The entities are created through the function API and looked up through the classes below,
    // so the class objects have to be found from C entities that the class API did not create.
    DDS_Publisher *cpub = publisher("Pub");
    DDS_Subscriber *csub = subscriber("Sub");
    DDS_DataWriter *cw = writer(cpub, tn, "Writer");
    DDS_DataReader *cr = reader(csub, tn, "Reader");
    ASSERT_TRUE(cpub && csub && cw && cr);

    DDSPublisher *pub = participant->lookup_publisher_by_name("Pub");
    DDSSubscriber *sub = participant->lookup_subscriber_by_name("Sub");
    ASSERT_NE(pub, nullptr);
    ASSERT_NE(sub, nullptr);
    // Compares the C handles first, then the reverse direction with from_c: one entity, one
    // object, whichever way it is reached.
    EXPECT_EQ(pub->get_c_publisherI(), cpub);
    EXPECT_EQ(sub->get_c_subscriberI(), csub);
    EXPECT_EQ(DDSPublisher::from_c(cpub), pub);
    EXPECT_EQ(pub->get_participant(), participant);

    // From the participant the name has two parts, the group's name and the entity's name joined
    // by "::". From the publisher or subscriber itself, as further down, the bare entity name is
    // enough.
    DDSDataWriter *w = participant->lookup_datawriter_by_name("Pub::Writer");
    DDSDataReader *r = participant->lookup_datareader_by_name("Sub::Reader");
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(w->get_c_datawriterI(), cw);
    EXPECT_EQ(r->get_c_datareaderI(), cr);
    EXPECT_EQ(pub->lookup_datawriter_by_name("Writer"), w);
    EXPECT_EQ(sub->lookup_datareader_by_name("Reader"), r);
    EXPECT_EQ(w->get_publisher(), pub);
    EXPECT_EQ(r->get_subscriber(), sub);

    // Names that do not exist, or exist one level off, give null.
    for (const char *bad : {"Pub::Reader", "Sub::Writer", "Writer", "Pub::", "::Writer", "Nope::Writer", ""}) {
        // Each entry fails for its own reason: "Pub::Reader" has a real publisher but no writer of
        // that name, "Nope::Writer" has no such publisher, and a bare "Writer" is not searched for
        // in Pub although Pub holds one. The name is streamed so that a failure shows which entry
        // it was.
        EXPECT_EQ(participant->lookup_datawriter_by_name(bad), nullptr) << bad;
    }
    // The name exists but belongs to the other kind of group, so publishers and subscribers do not
    // share one name space in these look-ups.
    EXPECT_EQ(participant->lookup_publisher_by_name("Sub"), nullptr);
    EXPECT_EQ(participant->lookup_subscriber_by_name("Pub"), nullptr);

    // Topic, description and type name.
    DDSTopicDescription *d = participant->lookup_topicdescription(tn.c_str());
    ASSERT_NE(d, nullptr);
    // A topic is also a topic description, so narrow gives the topic for a description that is
    // one. The writer reports the topic and the reader the description, and both must lead to the
    // same objects.
    DDSTopic *t = DDSTopic::narrow(d);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(w->get_topic(), t);
    EXPECT_EQ(r->get_topicdescription(), d);
    EXPECT_STREQ(d->get_name(), tn.c_str());
    EXPECT_STREQ(w->get_type_name(), "VeskCpp::Sample");
    EXPECT_STREQ(r->get_type_name(), "VeskCpp::Sample");
    EXPECT_EQ(d->get_participant(), participant);

    // Deleting through the class or the function API destroys the object with the entity.
    ASSERT_EQ(sub->delete_datareader(r), DDS_RETCODE_OK);
    EXPECT_EQ(participant->lookup_datareader_by_name("Sub::Reader"), nullptr);
    // The writer goes through the C call although a class object exists for it. From here on w is
    // dangling, which is why the check asks by name and does not touch w.
    ASSERT_EQ(DDS_Publisher_delete_datawriter(cpub, cw), DDS_RETCODE_OK);
    EXPECT_EQ(participant->lookup_datawriter_by_name("Pub::Writer"), nullptr);
    // The order matters: DDS refuses to delete a publisher or subscriber that still has endpoints,
    // and a topic that is still in use. So the endpoints go first, then their groups, and the
    // topic last.
    ASSERT_EQ(participant->delete_publisher(pub), DDS_RETCODE_OK);
    EXPECT_EQ(participant->lookup_publisher_by_name("Pub"), nullptr);
    ASSERT_EQ(participant->delete_subscriber(sub), DDS_RETCODE_OK);
    ASSERT_EQ(participant->delete_topic(t), DDS_RETCODE_OK);
    EXPECT_EQ(participant->lookup_topicdescription(tn.c_str()), nullptr);
}

TEST_F(ClassTest, RelativeNameWithoutGroupUsesTheImplicitPublisherAndSubscriber)
{
    const std::string tn = testsupport::unique_topic_name("I");
    // These are the groups that a name without "::" refers to. The look-ups by "W" and "R" below
    // find the endpoints only because they are created in these two.
    DDSPublisher *pub = participant->get_implicit_publisher();
    DDSSubscriber *sub = participant->get_implicit_subscriber();
    ASSERT_TRUE(pub && sub);
    ASSERT_NE(writer(pub->get_c_publisherI(), tn, "W"), nullptr);
    ASSERT_NE(reader(sub->get_c_subscriberI(), tn, "R"), nullptr);
    EXPECT_EQ(participant->lookup_datawriter_by_name("W"), pub->lookup_datawriter_by_name("W"));
    // The comparison above would also hold if both look-ups gave null; this rules that out.
    EXPECT_NE(participant->lookup_datawriter_by_name("W"), nullptr);
    EXPECT_EQ(participant->lookup_datareader_by_name("R"), sub->lookup_datareader_by_name("R"));
    EXPECT_NE(participant->lookup_datareader_by_name("R"), nullptr);
}

TEST_F(ClassTest, NarrowToTheWrongKindGivesNull)
{
    const std::string tn = testsupport::unique_topic_name("N");
    // The C result goes straight into from_c, and the single check below covers both the creation
    // and the conversion.
    DDSDataWriter *w = DDSDataWriter::from_c(writer(publisher("P"), tn, "W"));
    DDSDataReader *r = DDSDataReader::from_c(reader(subscriber("S"), tn, "R"));
    ASSERT_TRUE(w && r);
    EXPECT_EQ(DDSDynamicDataWriter::narrow(w), w);
    EXPECT_EQ(DDSDynamicDataReader::narrow(r), r);
    // The reader carries the test's own type, so narrowing it to a builtin record type has to
    // fail. The kind is checked at run time and not just cast.
    EXPECT_EQ(DDSPublicationBuiltinTopicDataDataReader::narrow(r), nullptr);
    EXPECT_EQ(DDSParticipantBuiltinTopicDataDataReader::narrow(r), nullptr);
    // Null in gives null out, so a look-up that finds nothing can be passed to narrow without a
    // check in between.
    EXPECT_EQ(DDSDynamicDataWriter::narrow(nullptr), nullptr);

    DDSSubscriber *bs = participant->get_builtin_subscriber();
    ASSERT_NE(bs, nullptr);
    DDSDataReader *pubs = bs->lookup_datareader(DDS_PUBLICATION_TOPIC_NAME);
    ASSERT_NE(pubs, nullptr);
    EXPECT_NE(DDSPublicationBuiltinTopicDataDataReader::narrow(pubs), nullptr);
    // A builtin reader is not accepted for just any builtin type: the publication reader narrows
    // to the publication class, but not to the subscription class or the dynamic-data class.
    EXPECT_EQ(DDSSubscriptionBuiltinTopicDataDataReader::narrow(pubs), nullptr);
    EXPECT_EQ(DDSDynamicDataReader::narrow(pubs), nullptr);

    // The topic behind a reader's description is the writer's topic object.
    EXPECT_EQ(DDSTopic::narrow(r->get_topicdescription()), w->get_topic());

    // A status condition is not a read condition, nor the reverse.
    DDSStatusCondition *sc = r->get_statuscondition();
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(DDSReadCondition::narrow(sc), nullptr);
    EXPECT_EQ(sc->get_entity(), r);
    // Asking a second time gives the same object, so a handler or a status mask set through one
    // pointer is seen through the other.
    EXPECT_EQ(r->get_statuscondition(), sc);
    DDSReadCondition *rc = r->create_readcondition(DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(DDSStatusCondition::narrow(rc), nullptr);
    // A read condition made without a query is no query condition, although a query condition is a
    // kind of read condition. The relation holds in one direction only.
    EXPECT_EQ(DDSQueryCondition::narrow(rc), nullptr);
    EXPECT_EQ(rc->get_datareader(), r);
    EXPECT_EQ(r->delete_readcondition(rc), DDS_RETCODE_OK);
}

// The slot under the class objects: the destroy function runs exactly once, when the C entity
// or condition is freed, whichever API deletes it.
std::atomic<int> g_destroyed{0};
// The pointer is ignored on purpose: the objects put in the slots below are ints on the test's
// stack, so the function may count but must not free them.
void count_destroy(void *) { g_destroyed++; }

TEST_F(ClassTest, ClassObjectSlotIsReleasedOnceWithItsEntityOrCondition)
{
    const std::string tn = testsupport::unique_topic_name("S");
    DDS_Subscriber *s = subscriber("S");
    DDS_DataReader *r = reader(s, tn, "R");
    DDS_ReadCondition *rc = DDS_DataReader_create_readcondition(r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                                DDS_ANY_INSTANCE_STATE);
    ASSERT_TRUE(s && r && rc);
    int a = 0, b = 0, c = 0;
    // The counter is global to the process and is set back here, so the totals below hold even
    // when the test runs again in the same process.
    g_destroyed = 0;
    // The call returns the object that is in the slot afterwards. With the slot empty that is &a;
    // the next call, with &b, gives &a again, which tells the caller that its own object was not
    // taken.
    EXPECT_EQ(DDS_Entity_set_class_objectI(DDS_DataReader_as_entity(r), &a, count_destroy), &a);
    // A second object is refused: the first stays.
    EXPECT_EQ(DDS_Entity_set_class_objectI(DDS_DataReader_as_entity(r), &b, count_destroy), &a);
    // A condition has a slot of its own, separate from that of the reader it belongs to, so &c
    // fits although &a already sits in the reader's slot.
    EXPECT_EQ(DDS_Condition_set_class_objectI(DDS_ReadCondition_as_condition(rc), &c, count_destroy), &c);
    // A cleared slot is not released.
    EXPECT_EQ(DDS_Entity_set_class_objectI(DDS_Subscriber_as_entity(s), &b, count_destroy), &b);
    DDS_Entity_clear_class_objectI(DDS_Subscriber_as_entity(s), &b);
    EXPECT_EQ(DDS_Entity_get_class_objectI(DDS_Subscriber_as_entity(s)), nullptr);

    ASSERT_EQ(DDS_DataReader_delete_readcondition(r, rc), DDS_RETCODE_OK);
    // Expected count: 1 for &c with the condition, then 2 for &a with the reader. Polled, so the
    // test also allows the release to come a little after the delete call returns.
    EXPECT_TRUE(wait_until([] { return g_destroyed.load() == 1; }));
    ASSERT_EQ(DDS_Subscriber_delete_datareader(s, r), DDS_RETCODE_OK);
    EXPECT_TRUE(wait_until([] { return g_destroyed.load() == 2; }));
    ASSERT_EQ(DDS_DomainParticipant_delete_subscriber(participant->get_c_participantI(), s), DDS_RETCODE_OK);
    // The subscriber's slot was cleared, so its deletion must not add to the count. Something that
    // should not happen cannot be polled for; the pause gives a late call time to show up before
    // the total is compared with 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_destroyed.load(), 2);
}

TEST_F(ClassTest, ParticipantDeletesContainedEntitiesAndUnregistersTypes)
{
    const std::string tn = testsupport::unique_topic_name("D");
    ASSERT_NE(writer(publisher("P"), tn, "W"), nullptr);
    EXPECT_NE(participant->get_typecode("VeskCpp::Sample"), nullptr);
    EXPECT_EQ(participant->get_typecode("No::Such"), nullptr);
    // The topic still uses the type.
    EXPECT_EQ(participant->unregister_type("VeskCpp::Sample"), DDS_RETCODE_PRECONDITION_NOT_MET);
    // Removes the writer, the publisher and the topic in one call. With the topic gone nothing
    // uses the type any more, so the unregister_type refused above succeeds below.
    ASSERT_EQ(participant->delete_contained_entities(), DDS_RETCODE_OK);
    EXPECT_EQ(participant->lookup_datawriter_by_name("P::W"), nullptr);
    EXPECT_EQ(participant->lookup_publisher_by_name("P"), nullptr);
    EXPECT_EQ(participant->unregister_type("VeskCpp::Sample"), DDS_RETCODE_OK);
    EXPECT_EQ(participant->get_typecode("VeskCpp::Sample"), nullptr);
}

// ---- Dynamic-data writer to a native reader -----------------------------------------------------------

TEST_F(ClassTest, DynamicDataWriterWritesDisposesAndUnregistersToANativeReader)
{
    const std::string tn = testsupport::unique_topic_name("W");
    Peer peer(native("sub " + std::to_string(domain) + " " + tn + " 30"));
    ASSERT_EQ(peer.wait_for("READY"), "READY");
    DDSDynamicDataWriter *w =
        DDSDynamicDataWriter::narrow(DDSDataWriter::from_c(writer(publisher("P"), tn, "W", false)));
    ASSERT_NE(w, nullptr);
    // Waits until this side has matched. Discovery finishes separately on each side, so this says
    // nothing yet about the native reader, which is asked next.
    ASSERT_TRUE(wait_until([&] {
        DDS_PublicationMatchedStatus st{};
        return w->get_publication_matched_status(st) == DDS_RETCODE_OK && st.current_count > 0;
    }));
    // The native reader is volatile: it must have matched the writer on its side too.
    ASSERT_EQ(peer.wait_for("MATCHED"), "MATCHED");
    // One data object serves all five operations; each fill overwrites it before the next call.
    DDS_DynamicData *d = DDS_DynamicDataTypeSupport_create_data(type.support);
    fill(d, 1, 11, "one");
    // A nil handle leaves it to the writer to find the instance from the key in the data.
    ASSERT_EQ(w->write(*d, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    fill(d, 2, 22, "two");
    // 10 seconds and 5 nanoseconds, a source time no clock would give here. The native reader
    // prints it back as the "10 5" in its line for id 2.
    const DDS_Time_t stamp{10, 5};
    ASSERT_EQ(w->write_w_timestamp(*d, DDS_HANDLE_NIL, stamp), DDS_RETCODE_OK);
    fill(d, 1, 0, "");
    // Only the key counts for a dispose or an unregister, so the other fields are filled with 0
    // and an empty text.
    ASSERT_EQ(w->dispose(*d, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    fill(d, 2, 0, "");
    // Takes the other route, with an explicit handle from lookup_instance. As this is the only
    // writer of id 2, the reader then reports the instance as having no writers.
    ASSERT_EQ(w->unregister_instance(*d, w->lookup_instance(*d)), DDS_RETCODE_OK);
    fill(d, 3, 0, "END");
    ASSERT_EQ(w->write(*d, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    DDS_DynamicDataTypeSupport_delete_data(type.support, d);

    // The states show on each instance's last sample (a separate line either way), so only
    // the order per instance is fixed.
    std::vector<std::string> lines;
    std::string all;
    // An empty line marks the end of the peer's output. Repeated MATCHED lines are left out of the
    // checked list but kept in the text shown on a failure.
    for (std::string l = peer.line(); !l.empty(); l = peer.line()) {
        if (l != "MATCHED") lines.push_back(l);
        all += l + "\n";
    }
    auto at = [&](const std::string &prefix) {
        for (size_t i = 0; i < lines.size(); i++) {
            // Searching backwards from position 0 can only match at the very start of the line, so
            // this is a prefix test. The index of the first such line is returned, or -1 when
            // there is none.
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        }
        return -1;
    };
    // Three DATA lines for ids 1, 2 and 3, one DISPOSED for 1 and one NOWRITERS for 2 make five.
    EXPECT_EQ(lines.size(), 5u) << all;
    // This check is needed for the next one: if the DATA line were missing, at would give -1, and
    // a DISPOSED line at index 0 would still pass as the later one.
    EXPECT_GE(at("DATA 1 11 one "), 0) << all;
    EXPECT_GT(at("DISPOSED 1"), at("DATA 1 11 one ")) << all;
    EXPECT_GE(at("DATA 2 22 two 10 5"), 0) << all;
    EXPECT_GT(at("NOWRITERS 2"), at("DATA 2 22 two 10 5")) << all;
    // Index 4 is the last of the five lines, so the END sample came after everything else.
    EXPECT_EQ(at("DATA 3 0 END "), 4) << all;
    EXPECT_EQ(peer.finish(), 0);
}

// ---- Dynamic-data reader from a native writer ---------------------------------------------------------

TEST_F(ClassTest, TakeWithQueryAndReadConditionsIntoLoanedSequences)
{
    const std::string tn = testsupport::unique_topic_name("R");
    DDSSubscriber *sub = DDSSubscriber::from_c(subscriber("S"));
    DDSDynamicDataReader *r = DDSDynamicDataReader::narrow(DDSDataReader::from_c(reader(sub->get_c_subscriberI(), tn, "R")));
    ASSERT_NE(r, nullptr);
    const testsupport::GoFile go;
    Peer peer(native("pub " + std::to_string(domain) + " " + tn + " 10 20000 30 " + go.path()));
    ASSERT_EQ(peer.wait_for("MATCHED"), "MATCHED");
    ASSERT_TRUE(testsupport::reader_matched(r->get_c_datareaderI()));
    // The path was given to the native writer at its start, and the file appears only after both
    // sides have matched. So the samples begin when the reader is there to receive all ten.
    go.create();
    ASSERT_EQ(peer.wait_for("WRITTEN"), "WRITTEN 10");

    // The expression has no parameters to fill in, so the parameter sequence stays empty.
    DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
    DDSQueryCondition *qc = r->create_querycondition(DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                                     "x > 5", none);
    DDSReadCondition *all = r->create_readcondition(DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    ASSERT_TRUE(qc && all);
    EXPECT_STREQ(qc->get_query_expression(), "x > 5");
    // WRITTEN says that the samples were sent, not that they have arrived. This polls with read,
    // which leaves the samples in the reader for the takes below, and the conditions accept
    // samples already read.
    ASSERT_TRUE(wait_until([&] {
        DDS_DynamicDataSeq s = DDS_DynamicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq i = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        // Without an OK there is no loan to give back, so returning early is fine. Once it is OK,
        // the loan is returned before the count is reported, whatever the count is.
        if (r->read_w_condition(s, i, DDS_LENGTH_UNLIMITED, all) != DDS_RETCODE_OK) return false;
        const bool ten = DDS_DynamicDataSeq_get_length(&s) == 10;
        r->return_loan(s, i);
        return ten;
    }));

    // A multiset keeps duplicates, so a sample delivered by two takes would make the final
    // comparison fail and not go unnoticed.
    std::multiset<int> taken;
    DDS_DynamicDataSeq samples = DDS_DynamicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    ASSERT_EQ(r->take_w_condition(samples, infos, DDS_LENGTH_UNLIMITED, qc), DDS_RETCODE_OK);
    // A loaned sequence points into the reader's own memory, so the data may be used only until
    // return_loan.
    EXPECT_FALSE(DDS_DynamicDataSeq_has_ownership(&samples));
    ASSERT_EQ(DDS_DynamicDataSeq_get_length(&samples), DDS_SampleInfoSeq_get_length(&infos));
    for (DDS_Long i = 0; i < DDS_DynamicDataSeq_get_length(&samples); i++) {
        ASSERT_TRUE(DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data);
        const DDS_DynamicData *d = DDS_DynamicDataSeq_get_reference(&samples, i);
        EXPECT_GT(get_long(d, "x"), 5);
        taken.insert(get_long(d, "id"));
    }
    // The query lets through half of the ten samples. The other five stay in the reader for the
    // takes further down.
    EXPECT_EQ(taken.size(), 5u);

    // A second read into sequences that still hold a loan is refused, and so is deleting the
    // reader: nothing changes.
    DDS_DynamicDataSeq other = DDS_DynamicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    EXPECT_EQ(r->take_w_condition(samples, infos, DDS_LENGTH_UNLIMITED, all), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(sub->delete_datareader(r), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(sub->lookup_datareader_by_name("R"), r);
    // Finalizing fails while the loan is out; it would otherwise lose the only reference with
    // which the loan can be given back.
    EXPECT_FALSE(DDS_DynamicDataSeq_finalize(&samples));
    ASSERT_EQ(r->return_loan(samples, infos), DDS_RETCODE_OK);
    // Once returned, the pair is empty and owns itself again, which is the state the next take
    // needs. That is why the same two sequences can be used for each round below.
    EXPECT_TRUE(DDS_DynamicDataSeq_has_ownership(&samples));
    EXPECT_EQ(DDS_DynamicDataSeq_get_length(&samples), 0);

    // Limited to a maximum, then the rest through the read condition (all states).
    ASSERT_EQ(r->take_w_condition(samples, infos, 2, all), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicDataSeq_get_length(&samples), 2);
    for (DDS_Long i = 0; i < DDS_DynamicDataSeq_get_length(&samples); i++) {
        taken.insert(get_long(DDS_DynamicDataSeq_get_reference(&samples, i), "id"));
    }
    ASSERT_EQ(r->return_loan(samples, infos), DDS_RETCODE_OK);
    // The last round gets what is left: five went with the query, two with the limited take, so
    // three remain and the ids add up to 1 to 10.
    ASSERT_EQ(r->take_w_condition(samples, infos, DDS_LENGTH_UNLIMITED, all), DDS_RETCODE_OK);
    for (DDS_Long i = 0; i < DDS_DynamicDataSeq_get_length(&samples); i++) {
        // An entry may only report a change of the instance's state and carry no data; its id must
        // not be read as a sample.
        if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
            taken.insert(get_long(DDS_DynamicDataSeq_get_reference(&samples, i), "id"));
        }
    }
    ASSERT_EQ(r->return_loan(samples, infos), DDS_RETCODE_OK);
    EXPECT_EQ(taken, (std::multiset<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(r->take_w_condition(samples, infos, DDS_LENGTH_UNLIMITED, all), DDS_RETCODE_NO_DATA);
    // Returning the pair after a take that found nothing is accepted too, so a caller can return
    // it without looking at the result first.
    EXPECT_EQ(r->return_loan(samples, infos), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DynamicDataSeq_finalize(&other));

    // The query condition goes through the call for read conditions, as it is one of them. Both
    // are deleted before the reader, which DDS does not delete while it still has conditions.
    EXPECT_EQ(r->delete_readcondition(qc), DDS_RETCODE_OK);
    EXPECT_EQ(r->delete_readcondition(all), DDS_RETCODE_OK);
    EXPECT_EQ(sub->delete_datareader(r), DDS_RETCODE_OK);
    EXPECT_EQ(sub->lookup_datareader_by_name("R"), nullptr);
    EXPECT_EQ(peer.finish(), 0); // the native writer leaves once our reader is gone
}

TEST_F(ClassTest, PublicationBuiltinReaderSeesTheNativePublication)
{
    const std::string tn = testsupport::unique_topic_name("B");
    DDSDataReader *user = DDSDataReader::from_c(reader(subscriber("S"), tn, "R"));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(DDSPublicationBuiltinTopicDataDataReader::narrow(user), nullptr);
    DDSPublicationBuiltinTopicDataDataReader *pubs = DDSPublicationBuiltinTopicDataDataReader::narrow(
        participant->get_builtin_subscriber()->lookup_datareader(DDS_PUBLICATION_TOPIC_NAME));
    ASSERT_NE(pubs, nullptr);
    DDSReadCondition *alive = pubs->create_readcondition(DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                         DDS_ALIVE_INSTANCE_STATE);
    EXPECT_EQ(alive->get_instance_state_mask(), DDS_ALIVE_INSTANCE_STATE);
    ASSERT_NE(alive, nullptr);

    // The native writer stays while our reader is matched (until the reader is deleted below).
    Peer peer(native("pub " + std::to_string(domain) + " " + tn + " 1 30000 30"));
    ASSERT_EQ(peer.wait_for("READY"), "READY");
    // A wait on the builtin reader's condition ends when the discovery data arrives.
    DDSWaitSet ws;
    ASSERT_EQ(ws.attach_condition(alive), DDS_RETCODE_OK);
    DDSConditionSeq active;
    // Ends as soon as the condition is true and waits 30 seconds at most. The condition may have
    // been set off by another publication, so the topic name is still searched for below.
    EXPECT_EQ(ws.wait(active, DDS_Duration_t{30, 0}), DDS_RETCODE_OK);
    EXPECT_EQ(active.size(), 1u);
    EXPECT_EQ(ws.detach_condition(alive), DDS_RETCODE_OK);
    std::string type_name;
    ASSERT_TRUE(wait_until([&] {
        DDS_PublicationBuiltinTopicDataSeq s = DDS_PublicationBuiltinTopicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq i = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        // Read, not take, so records seen in one round are still there in the next if the wanted
        // topic has not arrived yet.
        if (pubs->read_w_condition(s, i, DDS_LENGTH_UNLIMITED, alive) != DDS_RETCODE_OK) return false;
        for (DDS_Long k = 0; k < DDS_PublicationBuiltinTopicDataSeq_get_length(&s); k++) {
            const DDS_PublicationBuiltinTopicData *d = DDS_PublicationBuiltinTopicDataSeq_get_reference(&s, k);
            // Copied into a std::string here because the record belongs to the reader and may not
            // be used after the loan is returned. Records of other topics are skipped.
            if (d != nullptr && d->topic_name != nullptr && tn == d->topic_name) type_name = d->type_name;
        }
        EXPECT_EQ(pubs->return_loan(s, i), DDS_RETCODE_OK);
        return !type_name.empty();
    }));
    EXPECT_EQ(type_name, "VeskCpp::Sample");

    // A dynamic-data sequence cannot take builtin records.
    DDS_DynamicDataSeq wrong = DDS_DynamicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq i = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    EXPECT_EQ(DDS_DynamicDataReader_read_w_condition(pubs->get_c_datareaderI(), &wrong, &i, DDS_LENGTH_UNLIMITED,
                                                     static_cast<DDS_ReadCondition *>(alive->get_c_conditionI())),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    // The condition has been detached from the wait-set above, so nothing refers to it any more
    // when it is deleted.
    EXPECT_EQ(pubs->delete_readcondition(alive), DDS_RETCODE_OK);
    // The native writer leaves once it has written to our reader and the reader is gone.
    EXPECT_EQ(peer.wait_for("WRITTEN"), "WRITTEN 1");
    EXPECT_EQ(user->get_subscriber()->delete_datareader(user), DDS_RETCODE_OK);
    EXPECT_EQ(peer.finish(), 0);
}

// ---- Wait-sets and conditions -------------------------------------------------------------------------

TEST_F(ClassTest, GuardConditionEndsAWaitFromAnotherThread)
{
    DDSWaitSet ws;
    DDSGuardCondition guard;
    ASSERT_NE(guard.get_c_conditionI(), nullptr);
    ASSERT_EQ(ws.attach_condition(&guard), DDS_RETCODE_OK);
    DDSConditionSeq attached;
    ASSERT_EQ(ws.get_conditions(attached), DDS_RETCODE_OK);
    ASSERT_EQ(attached.size(), 1u);
    // The sequence holds the caller's own guard object, not a second wrapper around its C
    // condition.
    EXPECT_EQ(attached[0], &guard);
    EXPECT_EQ(DDSCondition::from_c(guard.get_c_conditionI()), &guard);

    DDSConditionSeq active;
    // The limit is 1,000,000 nanoseconds, or 1 millisecond. Nothing has triggered the guard yet,
    // so the wait must time out with an empty list.
    EXPECT_EQ(ws.wait(active, DDS_Duration_t{0, 1000000}), DDS_RETCODE_TIMEOUT);
    EXPECT_TRUE(active.empty());
    std::thread t([&] {
        // The pause lets the main thread get into the wait first. If it is late, the test still
        // passes: the trigger value stays true, so a wait that begins afterwards ends at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        guard.set_trigger_value(DDS_BOOLEAN_TRUE);
    });
    const DDS_ReturnCode_t rc = ws.wait(active, DDS_Duration_t{60, 0});
    // Joined before the result is checked. An ASSERT that returned while the thread was still
    // joinable would destroy it in that state, and that ends the program.
    t.join();
    EXPECT_EQ(rc, DDS_RETCODE_OK);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0], &guard);
    // Locals are destroyed in reverse order, so guard goes before ws; it is detached while both
    // still exist.
    EXPECT_EQ(ws.detach_condition(&guard), DDS_RETCODE_OK);
}

// Takes every sample of its reader on each trigger; throws (before taking) on its first call.
class TakingHandler : public DDSConditionHandler {
public:
    explicit TakingHandler(DDSDynamicDataReader *r) : reader_(r) {}
    void on_condition_triggered(DDSCondition *condition) override
    {
        // Stored ahead of the throw, so the condition is known even from the call that fails.
        last_condition = condition;
        // calls++ gives the old value, so only the first call throws. It has taken nothing by
        // then, so all samples are left for the later calls.
        if (calls++ == 0) throw std::runtime_error("first call fails on purpose");
        DDS_DynamicDataSeq s = DDS_DynamicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq i = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (reader_->take(s, i, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                          DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        {
            // The lock covers only the copying of the ids, which the test thread reads through
            // count(). It is released before the loan is returned.
            std::lock_guard<std::mutex> g(mutex);
            for (DDS_Long k = 0; k < DDS_DynamicDataSeq_get_length(&s); k++) {
                if (DDS_SampleInfoSeq_get_reference(&i, k)->valid_data) {
                    ids.push_back(get_long(DDS_DynamicDataSeq_get_reference(&s, k), "id"));
                }
            }
        }
        reader_->return_loan(s, i);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return ids.size();
    }
    // Not owned: the reader has to exist for as long as the handler can be called.
    DDSDynamicDataReader *reader_;
    std::atomic<int> calls{0};
    std::atomic<DDSCondition *> last_condition{nullptr};
    std::mutex mutex;
    std::vector<int> ids;
};

// Keeps the lines the logger writes.
class CapturingDevice : public VESKConfigLoggerDevice {
public:
    void write(const VESK_Config_LogMessage &m) override
    {
        // Lines can come from a wait-set's thread while the test thread searches them, so both
        // methods take the same mutex.
        std::lock_guard<std::mutex> g(mutex);
        lines.emplace_back(m.text);
    }
    bool saw(const std::string &part)
    {
        std::lock_guard<std::mutex> g(mutex);
        for (const auto &l : lines) {
            // Looks for the part anywhere in the line, so the test does not depend on what the
            // logger puts around the message.
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(ClassTest, AsyncWaitSetHandlesEveryNativeSampleOnceAndOutlivesAThrowingHandler)
{
    CapturingDevice device;
    VESKConfigLogger *logger = VESKConfigLogger::get_instance();
    struct Reset {
        ~Reset() { VESKConfigLogger::get_instance()->set_output_device(nullptr); }
    } reset; // standard error again before the device goes, whatever happens below
    ASSERT_TRUE(logger->set_output_device(&device));

    const std::string tn = testsupport::unique_topic_name("A");
    DDSDynamicDataReader *r = DDSDynamicDataReader::narrow(DDSDataReader::from_c(reader(subscriber("S"), tn, "R")));
    ASSERT_NE(r, nullptr);
    DDSStatusCondition *sc = r->get_statuscondition();
    // Limits the condition to arriving data. Other status changes of the reader, such as a match,
    // then do not call the handler.
    ASSERT_EQ(sc->set_enabled_statuses(DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
    EXPECT_EQ(sc->get_enabled_statuses(), DDS_DATA_AVAILABLE_STATUS);
    TakingHandler handler(r);
    ASSERT_EQ(sc->set_handler(&handler), DDS_RETCODE_OK);
    EXPECT_EQ(sc->get_handler(), &handler);

    // Declared after the handler and so destroyed before it, which also holds when a failing
    // ASSERT leaves the test early.
    DDSAsyncWaitSet aws;
    ASSERT_NE(aws.get_c_async_waitsetI(), nullptr);
    ASSERT_EQ(aws.attach_condition(sc), DDS_RETCODE_OK);
    ASSERT_EQ(aws.start(), DDS_RETCODE_OK);
    DDSConditionSeq attached;
    ASSERT_EQ(aws.get_conditions(attached), DDS_RETCODE_OK);
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0], sc);

    const int count = 200;
    const testsupport::GoFile go;
    Peer peer(native("pub " + std::to_string(domain) + " " + tn + " " + std::to_string(count) + " 20000 30 " +
                     go.path()));
    ASSERT_EQ(peer.wait_for("MATCHED"), "MATCHED");
    ASSERT_TRUE(testsupport::reader_matched(r->get_c_datareaderI()));
    go.create();
    ASSERT_EQ(peer.wait_for("WRITTEN"), "WRITTEN " + std::to_string(count));
    // Waits for at least the full count, so samples handled twice would end the wait as well; the
    // exact comparison follows after the stop.
    EXPECT_TRUE(wait_until([&] { return handler.count() >= static_cast<size_t>(count); }));
    ASSERT_EQ(aws.stop(), DDS_RETCODE_OK);
    EXPECT_EQ(handler.last_condition.load(), sc);
    {
        std::lock_guard<std::mutex> g(handler.mutex);
        EXPECT_EQ(handler.ids.size(), static_cast<size_t>(count));
        // The two sizes belong together: 200 entries in the list and 200 different ids mean that
        // none was lost and none was handled twice.
        EXPECT_EQ(std::set<int>(handler.ids.begin(), handler.ids.end()).size(), static_cast<size_t>(count));
    }
    // One call that threw and at least one that took samples. The number can be far below 200, as
    // one take may bring many samples.
    EXPECT_GE(handler.calls.load(), 2);
    // This is the line log_user_exception builds: the callback's name, " threw: " and the text of
    // the exception.
    EXPECT_TRUE(device.saw("on_condition_triggered threw: first call fails on purpose"));

    // Stopping keeps the handler on the condition; detaching from the wait-set, just below,
    // removes it.
    EXPECT_EQ(sc->get_handler(), &handler);
    ASSERT_EQ(aws.detach_condition(sc), DDS_RETCODE_OK);
    EXPECT_EQ(sc->get_handler(), nullptr);
    ASSERT_TRUE(logger->set_output_device(nullptr));
    EXPECT_EQ(r->get_subscriber()->delete_datareader(r), DDS_RETCODE_OK);
    EXPECT_EQ(peer.finish(), 0);
}

// Sleeps in the handler, so that stop and detach meet a running dispatch.
class SlowHandler : public DDSConditionHandler {
public:
    void on_condition_triggered(DDSCondition *c) override
    {
        // Set before the sleep, so the test can tell that a call is under way and act while it
        // runs.
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A guard stays triggered until it is reset; left true, it would set off the handler
        // again. The cast holds because this handler is only given to guard conditions.
        static_cast<DDSGuardCondition *>(c)->set_trigger_value(DDS_BOOLEAN_FALSE);
        // Counted as the very last step, so a value of 1 means the whole call is over and not just
        // begun.
        finished++;
    }
    std::atomic<bool> started{false};
    std::atomic<int> finished{0};
};

TEST_F(ClassTest, AsyncWaitSetStopAndDetachWaitForARunningHandler)
{
    // Both ways of ending the dispatch run the same scene, each with fresh objects so nothing
    // carries over.
    for (const bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "detach" : "stop");
        SlowHandler handler;
        DDSGuardCondition guard;
        DDSAsyncWaitSet aws; // destroyed first: no handler runs once the others go
        ASSERT_EQ(guard.set_handler(&handler), DDS_RETCODE_OK);
        ASSERT_EQ(aws.attach_condition(&guard), DDS_RETCODE_OK);
        ASSERT_EQ(aws.start(), DDS_RETCODE_OK);
        ASSERT_EQ(guard.set_trigger_value(DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
        // Without this, stop or detach could come before the handler was called at all, and
        // finished would be 0.
        ASSERT_TRUE(wait_until([&] { return handler.started.load(); }));
        if (detach) {
            ASSERT_EQ(aws.detach_condition(&guard), DDS_RETCODE_OK);
            // Deliberately not polled: the handler sleeps for 200 milliseconds, so a detach that
            // returned without waiting for it would find 0 here.
            EXPECT_EQ(handler.finished.load(), 1);
            EXPECT_EQ(guard.get_handler(), nullptr);
            ASSERT_EQ(aws.stop(), DDS_RETCODE_OK);
        } else {
            ASSERT_EQ(aws.stop(), DDS_RETCODE_OK);
            EXPECT_EQ(handler.finished.load(), 1);
            EXPECT_EQ(guard.get_handler(), &handler);
        }
    }
}

// ---- Participant listener ---------------------------------------------------------------------------

class MatchListener : public DDSDomainParticipantListener {
public:
    void on_publication_matched(DDSDataWriter *w, const DDS_PublicationMatchedStatus &s) override
    {
        // The status is also reported when a reader goes away, with a negative change; only new
        // matches are counted.
        if (s.current_count_change > 0) {
            // The pointer is stored before the counter goes up, so a test that has seen the
            // counter above 0 finds the writer already set. The reader callback keeps the same
            // order.
            matched_writer = w;
            publication_matched++;
        }
    }
    void on_liveliness_changed(DDSDataReader *r, const DDS_LivelinessChangedStatus &s) override
    {
        if (s.alive_count_change < 0) {
            changed_reader = r;
            writer_gone++;
        }
        // Thrown on every call, after the values are recorded. The test can only go on if the
        // exception does not leave the callback layer.
        throw std::runtime_error("listeners may throw");
    }
    // Counts calls that should not come, so that the test can check for 0.
    void on_data_available(DDSDataReader *) override { data_available++; }
    std::atomic<DDSDataWriter *> matched_writer{nullptr};
    std::atomic<DDSDataReader *> changed_reader{nullptr};
    std::atomic<int> publication_matched{0}, writer_gone{0}, data_available{0};
};

TEST_F(ClassTest, ParticipantListenerWithMask7800SeesNativeMatchesAndLiveliness)
{
    MatchListener listener;
    struct Reset {
        DDSDomainParticipant *p;
        ~Reset() { p->set_listener(nullptr, 0); }
    } reset{participant}; // no callback reaches the listener once the test body ends
    // Set before any endpoint exists, so no match can happen unseen. The mask 0x7800 is four
    // neighbouring bits, 0x800 + 0x1000 + 0x2000 + 0x4000.
    ASSERT_EQ(participant->set_listener(&listener, 0x7800), DDS_RETCODE_OK);
    EXPECT_EQ(participant->get_listener(), &listener);

    const std::string wt = testsupport::unique_topic_name("M");
    DDSDataWriter *w = DDSDataWriter::from_c(writer(publisher("P"), wt, "W"));
    ASSERT_NE(w, nullptr);
    Peer sub(native("sub " + std::to_string(domain) + " " + wt + " 30"));
    EXPECT_TRUE(wait_until([&] { return listener.publication_matched.load() > 0; }));
    // The native reader is volatile: the END sample below reaches it only once it matched too.
    ASSERT_EQ(sub.wait_for("MATCHED"), "MATCHED");
    EXPECT_EQ(listener.matched_writer.load(), w);
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    ASSERT_EQ(w->get_matched_subscriptions(handles), DDS_RETCODE_OK);
    // The topic name is unique to this test, so the native reader is the only possible match.
    ASSERT_EQ(DDS_InstanceHandleSeq_get_length(&handles), 1);
    DDS_SubscriptionBuiltinTopicData sd;
    DDS_SubscriptionBuiltinTopicData_initialize(&sd);
    // The handle is read out of the sequence, so handles is finalized only after this call.
    ASSERT_EQ(w->get_matched_subscription_data(sd, *DDS_InstanceHandleSeq_get_reference(&handles, 0)), DDS_RETCODE_OK);
    EXPECT_STREQ(sd.topic_name, wt.c_str());
    DDS_SubscriptionBuiltinTopicData_finalize(&sd);
    DDS_InstanceHandleSeq_finalize(&handles);
    {
        // Ends the native reader.
        DDS_DynamicData *d = DDS_DynamicDataTypeSupport_create_data(type.support);
        fill(d, 1, 0, "END");
        EXPECT_EQ(DDSDynamicDataWriter::narrow(w)->write(*d, DDS_HANDLE_NIL), DDS_RETCODE_OK);
        DDS_DynamicDataTypeSupport_delete_data(type.support, d);
        EXPECT_NE(sub.wait_for("DATA 1 0 END"), "");
        EXPECT_EQ(sub.finish(), 0);
    }

    const std::string rt = testsupport::unique_topic_name("V");
    DDSDataReader *r = DDSDataReader::from_c(reader(subscriber("S"), rt, "R"));
    ASSERT_NE(r, nullptr);
    {
        Peer pub(native("pub " + std::to_string(domain) + " " + rt + " 1 0 30"));
        ASSERT_EQ(pub.wait_for("WRITTEN"), "WRITTEN 1");
        DDS_InstanceHandleSeq ph;
        DDS_InstanceHandleSeq_initialize(&ph);
        // A plain condition and not an ASSERT: the native writer may already have left after its
        // sample, and then there is no match to look up. The data is compared only if it is still
        // there.
        if (r->get_matched_publications(ph) == DDS_RETCODE_OK && DDS_InstanceHandleSeq_get_length(&ph) == 1) {
            DDS_PublicationBuiltinTopicData pd;
            DDS_PublicationBuiltinTopicData_initialize(&pd);
            if (r->get_matched_publication_data(pd, *DDS_InstanceHandleSeq_get_reference(&ph, 0)) == DDS_RETCODE_OK) {
                EXPECT_STREQ(pd.topic_name, rt.c_str());
            }
            DDS_PublicationBuiltinTopicData_finalize(&pd);
        }
        DDS_InstanceHandleSeq_finalize(&ph);
        EXPECT_EQ(pub.finish(), 0);
    }
    // The native writer has ended by now, so the reader's count of live writers drops and the
    // negative change reaches the listener.
    EXPECT_TRUE(wait_until([&] { return listener.writer_gone.load() > 0; }));
    EXPECT_EQ(listener.changed_reader.load(), r);
    // Data available is outside the mask.
    EXPECT_EQ(listener.data_available.load(), 0);
    ASSERT_EQ(participant->set_listener(nullptr, 0), DDS_RETCODE_OK);
    EXPECT_EQ(participant->get_listener(), nullptr);
}

} // namespace
