// The resource registry and the accessors the selector matcher walks it through.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "collector_test_support.hpp"
#include "collectortest/monitoring_samples.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/monitoring/collector/service/TypeMap.hpp"
#include "qel/monitoring/collector/utils/MetricTables.hpp"
#include "qel/monitoring/collector/utils/ResourceAccessorManager.hpp"

namespace {

using namespace qel::monitoring::collector;
using service::Label;
using service::Resource;
using service::ResourceMap;
using utils::MonitoringGuid;
using utils::ResourceAccessorManager;

// Gives the labels a resource has before it inherits from its parents. The tests rely on what is
// absent here: a writer has no domain_id or hostname of its own, so finding "7" on it later proves
// that the value came from the participant.
std::vector<Label> own_labels(const collectortest::SampleResource &r)
{
    const std::string guid = MonitoringGuid(r.guid).to_string();
    switch (r.class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
        return {{"guid", guid}, {"name", r.name}, {"hostname", "host1"}, {"process_id", "42"},
                {"controllability_url", ""}};
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        return {{"guid", guid},    {"owner_guid", "o"},       {"dds_guid", "d"}, {"domain_id", "7"},
                {"platform", "p"}, {"product_version", "v"}, {"name", r.name}};
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        return {{"guid", guid}, {"dds_guid", "d"}, {"owner_guid", "o"}, {"name", r.name}, {"topic_name", "t"},
                {"registered_type_name", "T"}};
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        return {{"guid", guid}, {"dds_guid", "d"}, {"owner_guid", "o"}, {"topic_name", "t"},
                {"registered_type_name", "T"}, {"name", r.name}};
    // Publishers, subscribers and types end up here and have no labels of their own, even in a
    // labelled registry.
    default:
        return {};
    }
}

// Registers the sample resources as the event processor does: linked to their parents, the
// application listed; labelled unless `labelled` is false.
class Registry : public ::testing::Test {
protected:
    // Needs the samples in an order where a parent precedes its children, because the parent is
    // looked up in the map and dereferenced at once. `plain_names` is passed on to the sample
    // source; `labelled` false leaves the label lists empty, which is how the tests get resources
    // that are not ready.
    void build(bool plain_names = true, bool labelled = true)
    {
        samples_ = collectortest::sample_resources(plain_names);
        for (const auto &s : samples_) {
            Resource r;
            r.guid = MonitoringGuid(s.guid);
            r.name = s.name;
            r.class_id = s.class_id;
            if (labelled) {
                r.labels = own_labels(s);
            }
            if (s.parent >= 0) {
                // The address of this entry is kept in r.parent while more resources are added, so
                // the tests depend on the map not moving its entries.
                Resource &parent = map_.find_resource(MonitoringGuid(samples_[s.parent].guid))->second;
                map_.add_child(parent, r.guid);
                r.parent = &parent;
                // Taken after add_child has appended the GUID, so the position is the index of the
                // last child: a parent's first child sees size 1 and gets 0, the second gets 1.
                r.sibling_position = parent.children.size() - 1;
            } else {
                map_.applications.push_back(r.guid);
            }
            map_.add_resource(MonitoringGuid(s.guid), std::move(r));
        }
    }
    Resource &resource(int index) { return entry(index).second; }
    // Dereferences the lookup without a check, so the index must belong to a resource that is
    // still registered. After a removal, tests call find_resource themselves.
    ResourceMap::Entry &entry(int index) { return *map_.find_resource(MonitoringGuid(samples_[index].guid)); }
    // Keeps the order of the labels, which the test of inherited labels compares along with the
    // names.
    static std::vector<std::string> names(const Resource &r)
    {
        std::vector<std::string> out;
        for (const auto &l : r.labels) {
            out.push_back(l.name);
        }
        return out;
    }
    static std::string label(const service::Resource &r, const std::string &name)
    {
        return collectortest::label_of(r, name);
    }

    // These two stand before the map, so verbosity and log capture are in place before the first
    // resource is registered and last until the map is gone.
    collectortest::Verbosity verbosity_{0xFF};
    testsupport::LogCapture log_;
    std::vector<collectortest::SampleResource> samples_;
    ResourceMap map_;
};

// Positions in samples_, which must follow the order of sample_resources(). The tree is APP, below
// it PARTICIPANT, below that TOPIC, TYPE, PUBLISHER and SUBSCRIBER in this order; WRITER hangs
// below PUBLISHER and READER below SUBSCRIBER.
constexpr int APP = 0, PARTICIPANT = 1, TOPIC = 2, TYPE = 3, PUBLISHER = 4, SUBSCRIBER = 5, WRITER = 6, READER = 7;

// Checks which labels a class inherits and in what order. Writer and reader get the participant's
// GUID as a label, the topic does not, and the participant takes hostname and process_id from the
// application.
TEST_F(Registry, InheritedLabelsAndFullyQualifiedNames)
{
    build();
    struct Case {
        int index;
        std::vector<std::string> appended;
        const char *path;
    };
    const Case cases[] = {
        {WRITER, {"domain_id", "participant_guid", "hostname", "application_guid"},
         "/applications/app/domain_participants/dp/publishers/p1/data_writers/w1"},
        {READER, {"domain_id", "participant_guid", "hostname", "application_guid"},
         "/applications/app/domain_participants/dp/subscribers/s1/data_readers/r1"},
        {TOPIC, {"domain_id", "hostname", "application_guid"}, "/applications/app/domain_participants/dp/topics/t1"},
        {PARTICIPANT, {"hostname", "process_id"}, "/applications/app/domain_participants/dp"},
    };
    for (const auto &c : cases) {
        Resource &r = resource(c.index);
        // Counted before the call, because inherited labels are appended to the same list. A
        // writer has 6 labels of its own, so the 4 inherited ones are expected at positions 6 to
        // 9.
        const std::size_t own = r.labels.size();
        EXPECT_TRUE(map_.add_labels_from_parents(entry(c.index))) << c.path;
        EXPECT_TRUE(r.labels_ready);
        const auto all = names(r);
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(own), all.end()), c.appended) << c.path;
        // Rewrites the value of the "name" label, while the name field stays as it was: the
        // writer's label turns from w1 into the whole path.
        map_.generate_fully_qualified_name(r);
        EXPECT_EQ(label(r, "name"), c.path);
    }
    EXPECT_EQ(label(resource(WRITER), "domain_id"), "7");
    EXPECT_EQ(label(resource(WRITER), "participant_guid"), MonitoringGuid(samples_[PARTICIPANT].guid).to_string());
    EXPECT_EQ(label(resource(WRITER), "application_guid"), MonitoringGuid(samples_[APP].guid).to_string());
    EXPECT_EQ(label(resource(PARTICIPANT), "process_id"), "42");
    // The application has no parent to inherit from, so its path is generated without a call to
    // add_labels_from_parents.
    map_.generate_fully_qualified_name(resource(APP));
    EXPECT_EQ(label(resource(APP), "name"), "/applications/app");
    // A resource is queued when its parents' labels are missing; here they were all present.
    EXPECT_TRUE(map_.unready_resources.empty());
}

// The participant has labels but its application has none, so inheriting fails. Both attempts log
// a line, yet the queue holds the GUID once.
TEST_F(Registry, UnreadyResourceIsQueuedOnceThenCompleted)
{
    build(true, false);
    resource(PARTICIPANT).labels = own_labels(samples_[PARTICIPANT]);
    EXPECT_FALSE(map_.add_labels_from_parents(entry(PARTICIPANT)));
    EXPECT_FALSE(map_.add_labels_from_parents(entry(PARTICIPANT)));
    EXPECT_EQ(map_.unready_resources.size(), 1U);
    EXPECT_EQ(log_.count_containing("had no labels."), 2U);
    // The application is still without labels, so this pass must leave the participant in the
    // queue instead of dropping it.
    map_.process_unready_resources();
    EXPECT_EQ(map_.unready_resources.size(), 1U);

    // With the application labelled, the next pass does the whole job for the participant: it
    // inherits the labels, marks them and the metrics as ready, and puts the full path into the
    // "name" label.
    resource(APP).labels = own_labels(samples_[APP]);
    map_.process_unready_resources();
    EXPECT_TRUE(map_.unready_resources.empty());
    EXPECT_TRUE(resource(PARTICIPANT).labels_ready);
    EXPECT_TRUE(resource(PARTICIPANT).metrics.export_ready);
    EXPECT_EQ(label(resource(PARTICIPANT), "name"), "/applications/app/domain_participants/dp");
}

// Two resources are queued so that the test can tell removing one entry from clearing the list:
// the writer must still be there after the topic has gone.
TEST_F(Registry, RemovingAQueuedResourceUnlistsIt)
{
    build(true, false);
    EXPECT_FALSE(map_.add_labels_from_parents(entry(TOPIC)));
    EXPECT_FALSE(map_.add_labels_from_parents(entry(WRITER)));
    ASSERT_EQ(map_.unready_resources.size(), 2U);
    map_.remove_resource(entry(TOPIC));
    ASSERT_EQ(map_.unready_resources.size(), 1U);
    EXPECT_EQ(map_.unready_resources[0], MonitoringGuid(samples_[WRITER].guid));
    // Looked up directly, since the entry() helper would dereference the null pointer this
    // returns.
    EXPECT_EQ(map_.find_resource(MonitoringGuid(samples_[TOPIC].guid)), nullptr);
}

// A reader belongs below a subscriber. Hanging it below the topic makes the walk up the parents
// meet a class it does not accept, which is reported by an exception and not by the return value
// false.
TEST_F(Registry, ParentOfAnotherClassThrows)
{
    build();
    resource(READER).parent = &resource(TOPIC);
    const std::string what = testsupport::failure_of([&] { map_.add_labels_from_parents(entry(READER)); });
    // The message joins "type" and "Expected" without a space, and the searched text has to match
    // it literally.
    EXPECT_NE(what.find("found incorrect parent entity typeExpected values("), std::string::npos) << what;
}

TEST_F(Registry, AddResourceAndChildKeepWhatIsThere)
{
    build();
    Resource second;
    second.name = "other";
    // The GUID is already registered, so the call returns the entry that is there and the resource
    // called "other" is not stored.
    ResourceMap::Entry &e = map_.add_resource(MonitoringGuid(samples_[APP].guid), std::move(second));
    EXPECT_EQ(e.second.name, "app");
    const auto before = resource(APP).children;
    // The participant is already a child of the application; adding it again must not list it
    // twice, which would also spoil the sibling positions.
    map_.add_child(resource(APP), MonitoringGuid(samples_[PARTICIPANT].guid));
    EXPECT_EQ(resource(APP).children, before);

    std::vector<MonitoringGuid> all;
    // The mutex is recursive, so holding it here does not block a call on the same thread that
    // locks it again.
    std::lock_guard<std::recursive_mutex> lock(map_.mutex);
    map_.obtain_recursive_children(MonitoringGuid(samples_[APP].guid), all);
    // Eight sample resources less the application itself: the starting GUID is not part of its own
    // descendants.
    EXPECT_EQ(all.size(), 7U);
    // A writer's GUID is not on the application list, so the call logs one line and leaves the
    // single application listed.
    map_.remove_application_from_list(MonitoringGuid(samples_[WRITER].guid));
    EXPECT_EQ(log_.count_containing("resource on application list with guid"), 1U);
    EXPECT_EQ(map_.applications.size(), 1U);
}

TEST_F(Registry, GuidTextAndHash)
{
    EXPECT_EQ(MonitoringGuid::DEFAULT_GUID.to_string(), "00000000.00000000.00000000.00000000");
    EXPECT_EQ(MonitoringGuid(collectortest::sample_guid(1)).to_string(), "11111111.21212121.31313131.41414141");
    // GUIDs whose two halves add up to the same sum do not share one hash.
    std::set<std::size_t> hashes;
    // Octets 0 and 8 add up to 0xFF in each round: 0 and 255, 1 and 254, up to 63 and 192. A hash
    // that merely added the two halves would give a single value for all 64 GUIDs.
    for (std::uint8_t k = 0; k < 64; ++k) {
        DDS_Monitoring_GUID_t g{};
        g.value[0] = k;
        g.value[8] = static_cast<DDS_Octet>(0xFF - k);
        hashes.insert(utils::MonitoringGuidHash()(MonitoringGuid(g)));
    }
    // Allows up to three chance collisions among the 64 GUIDs.
    EXPECT_GT(hashes.size(), 60U);
    // Two objects built separately from the same octets must hash alike, or a lookup with a fresh
    // GUID would miss the stored entry.
    EXPECT_EQ(utils::MonitoringGuidHash()(MonitoringGuid(collectortest::sample_guid(3))),
              utils::MonitoringGuidHash()(MonitoringGuid(collectortest::sample_guid(3))));
}

// The snapshot is collected from the application list downwards. Ten resources are registered, but
// the two extra topics have no parent and are not listed, so 8 are expected.
TEST_F(Registry, SnapshotHoldsOnlyResourcesBelowListedApplications)
{
    build(false);
    // Two resources below no listed application.
    for (std::uint8_t k = 20; k < 22; ++k) {
        Resource r;
        r.guid = MonitoringGuid(collectortest::sample_guid(k));
        r.class_id = QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID;
        map_.add_resource(r.guid, std::move(r));
    }
    // Longer than a snapshot record takes: 255 characters are expected to be left. The name field
    // is changed here, not the label, as the snapshot reads the field.
    resource(WRITER).name = std::string(300, 'n');
    // Built from an empty list, so the resources counted below come from the snapshot.
    collectortest::RegistrySample sample(std::vector<collectortest::SampleResource>{});
    DDS_Monitoring_ResourceRegistry &registry = sample.get();
    ASSERT_TRUE(map_.generate_resource_snapshot(registry));
    ASSERT_EQ(DDS_Monitoring_ResourceSeq_get_length(&registry.resources), 8);
    const DDS_Monitoring_Resource &first = *DDS_Monitoring_ResourceSeq_get_reference(&registry.resources, 0);
    EXPECT_EQ(MonitoringGuid(first.guid), MonitoringGuid(samples_[APP].guid));
    EXPECT_EQ(std::string(first.name), samples_[APP].name);
    // Children are direct ones: the application lists its participant, not the six resources
    // further down.
    EXPECT_EQ(DDS_Monitoring_GUID_tSeq_get_length(&first.children), 1);
    for (DDS_Long i = 0; i < 8; ++i) {
        const DDS_Monitoring_Resource &e = *DDS_Monitoring_ResourceSeq_get_reference(&registry.resources, i);
        if (e.class_id == QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID) {
            EXPECT_EQ(std::string(e.name), std::string(255, 'n'));
            // The owner comes from the link to the parent. The "owner_guid" label of the sample
            // writer is just "o" and plays no part.
            EXPECT_EQ(MonitoringGuid(e.owner_guid), MonitoringGuid(samples_[PUBLISHER].guid));
        }
    }
}

// A GUID can be listed as a child or as unready while no resource is registered for it. The
// snapshot, the queue and the child accessor must each pass over it without failing.
TEST_F(Registry, ListedButUnregisteredGuidsAreSkippedWithALogLine)
{
    build();
    const MonitoringGuid ghost(collectortest::sample_guid(30));
    map_.add_child(resource(WRITER), ghost);
    map_.unready_resources.push_back(ghost);

    collectortest::RegistrySample sample(std::vector<collectortest::SampleResource>{});
    EXPECT_TRUE(map_.generate_resource_snapshot(sample.get()));
    EXPECT_EQ(DDS_Monitoring_ResourceSeq_get_length(&sample.get().resources), 8);
    // Counted before the queue is processed, so the one line belongs to the snapshot.
    EXPECT_EQ(log_.count_containing("resource not found"), 1U);

    EXPECT_NO_THROW(map_.process_unready_resources());
    // An unregistered GUID is dropped from the queue; kept there, it would be looked up again in
    // each later pass.
    EXPECT_TRUE(map_.unready_resources.empty());

    // The writer's one listed child is the unregistered GUID, so the answer is null, as for a
    // resource without children, but with a log line naming the GUID.
    EXPECT_EQ(ResourceAccessorManager::get_first_child(map_, resource(WRITER)), nullptr);
    EXPECT_EQ(log_.count_containing("resource on map with guid " + ghost.to_string()), 1U);
}

// Runs the selectors through the matcher with the listed applications as roots. The handles it
// passes round are plain Resource addresses, so the caller can compare the result with entries of
// the map. A matcher that reports failure gives an empty vector, the same as one that finds
// nothing.
std::vector<const Resource *> match(ResourceMap &map, const std::vector<std::string> &selectors)
{
    std::lock_guard<std::recursive_mutex> lock(map.mutex);
    // The accessor callbacks take no map argument, so they find it through this static pointer. It
    // has to be set before the matcher runs.
    ResourceAccessorManager::resource_map_ = &map;
    DDS_StringSeq texts;
    DDS_StringSeq_initialize(&texts);
    DDS_StringSeq_ensure_length(&texts, static_cast<DDS_Long>(selectors.size()), static_cast<DDS_Long>(selectors.size()));
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        DDS_String_replace(DDS_StringSeq_get_reference(&texts, static_cast<DDS_Long>(i)), selectors[i].c_str());
    }
    QEL_MonitoringOpaqueResourceSeq roots = DDS_SEQUENCE_INITIALIZER;
    QEL_MonitoringOpaqueResourceSeq result = DDS_SEQUENCE_INITIALIZER;
    std::vector<QEL_MonitoringOpaqueResource> root_handles;
    for (const auto &guid : map.applications) {
        // Dereferenced unchecked: an application on the list must also be registered.
        root_handles.push_back(&map.find_resource(guid)->second);
    }
    QEL_MonitoringOpaqueResourceSeq_from_array(&roots, root_handles.data(), static_cast<DDS_Long>(root_handles.size()));
    std::vector<const Resource *> out;
    if (QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(&result, &texts,
                                                                        &ResourceAccessorManager::accessors(), &roots)) {
        for (DDS_Long i = 0; i < QEL_MonitoringOpaqueResourceSeq_get_length(&result); ++i) {
            // The pointers are copied out before the result sequence is finalized; they refer to
            // entries of the map and stay valid afterwards.
            out.push_back(static_cast<const Resource *>(*QEL_MonitoringOpaqueResourceSeq_get_reference(&result, i)));
        }
    }
    QEL_MonitoringOpaqueResourceSeq_finalize(&result);
    QEL_MonitoringOpaqueResourceSeq_finalize(&roots);
    DDS_StringSeq_finalize(&texts);
    return out;
}

// A collection with `//` is found at any depth: the writer is three levels below the application.
// The GUID case combines a selected application with a search below it.
TEST_F(Registry, SelectorsMatchThroughTheAccessors)
{
    build();
    struct Case {
        std::string selector;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"//applications/*", {APP}},
        {"//data_writers/*", {WRITER}},
        {"/applications/app/domain_participants/dp/topics/t1", {TOPIC}},
        {"//applications/GUID(" + MonitoringGuid(samples_[APP].guid).to_string() + ")//data_readers/*", {READER}},
        {"//types/*", {TYPE}},
    };
    for (const auto &c : cases) {
        std::vector<const Resource *> expected;
        for (int i : c.expected) {
            expected.push_back(&resource(i));
        }
        // Compares vectors, so the number and order of the matches count as well as the addresses.
        EXPECT_EQ(match(map_, {c.selector}), expected) << c.selector;
    }
}

TEST_F(Registry, AccessorEdgesAndBothCallbackSetsAgree)
{
    build(false);
    ResourceAccessorManager::resource_map_ = &map_;
    const auto &sets = ResourceAccessorManager::accessors();
    // Both callback sets get the same questions, so a difference between them shows up as a
    // failure in one of the two rounds.
    for (const QEL_MonitoringResourceAccessorSet *set : {&sets.telemetry, &sets.websocket}) {
        EXPECT_EQ(set->get_first_child(&resource(WRITER)), nullptr);
        EXPECT_EQ(set->get_first_child(&resource(PARTICIPANT)), &resource(TOPIC));
        EXPECT_EQ(set->get_next_sibling(&resource(TOPIC)), &resource(TYPE));
        EXPECT_EQ(set->get_next_sibling(&resource(SUBSCRIBER)), nullptr);
        EXPECT_EQ(set->get_parent(&resource(WRITER)), &resource(PUBLISHER));
        // The first argument may be null here, as the lookup goes through resource_map_.
        EXPECT_EQ(set->get_resource_by_guid(nullptr, samples_[READER].guid.value), &resource(READER));
        EXPECT_EQ(set->get_resource_by_guid(nullptr, collectortest::sample_guid(40).value), nullptr);
        // Asked before this round's own call on the application, which logs the line. So the first
        // round expects 0 and the second 1, left over from the first.
        EXPECT_EQ(log_.count_containing("resource parent not found"), set == &sets.telemetry ? 0U : 1U);
        // Siblings are found through the parent; an application has none, so the answer is null
        // and a line is logged.
        EXPECT_EQ(set->get_next_sibling(&resource(APP)), nullptr);
        QEL_MonitoringOpaqueResourceInfo info{};
        set->get_info(&resource(WRITER), &info);
        EXPECT_EQ(std::string(info.name), samples_[WRITER].name);
        EXPECT_EQ(info.class_id, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
        EXPECT_EQ(MonitoringGuid(info.guid), MonitoringGuid(samples_[WRITER].guid));
    }
    EXPECT_EQ(log_.count_containing("resource parent not found"), 2U);
    // One line per round, from the lookup of the GUID that is not registered.
    EXPECT_EQ(log_.count_containing("resource on map with guid"), 2U);
    // A name longer than the record's buffer is cut, terminated.
    resource(WRITER).name = std::string(400, 'x');
    QEL_MonitoringOpaqueResourceInfo info{};
    ResourceAccessorManager::get_info(&resource(WRITER), &info);
    EXPECT_EQ(std::string(info.name), std::string(QEL_MONITORING_RESOURCE_NAME_SIZE - 1, 'x'));
}

}  // namespace

namespace {

using qel::monitoring::collector::service::RegisteredType;
using qel::monitoring::collector::service::TypeMap;
using qel::monitoring::collector::utils::TypeIdentifier;

// Holds the same bytes as two sequence types, because TypeIdentifier takes the one and
// RegisteredType the other. The sequences copy the bytes out of the local vector, and the
// destructor releases both copies.
struct Octets {
    DDS_UInt8Seq seq = DDS_SEQUENCE_INITIALIZER;
    DDS_OctetSeq octets = DDS_SEQUENCE_INITIALIZER;
    explicit Octets(std::size_t n, DDS_UInt8 fill = 0xAB)
    {
        std::vector<DDS_UInt8> bytes(n, fill);
        DDS_UInt8Seq_from_array(&seq, bytes.data(), static_cast<DDS_Long>(n));
        DDS_OctetSeq_from_array(&octets, bytes.data(), static_cast<DDS_Long>(n));
    }
    ~Octets()
    {
        DDS_UInt8Seq_finalize(&seq);
        DDS_OctetSeq_finalize(&octets);
    }
    const DDS_OctetSeq &as_octets() const { return octets; }
};

// An identifier has 16 octets. Shorter input is filled up with zeros, so 14 octets of AB end in
// ABAB0000 and empty input gives zeros throughout; 17 octets do not fit and raise an exception.
TEST(TypeRegistry, IdentifiersArePaddedAndBounded)
{
    EXPECT_EQ(TypeIdentifier(Octets(14).seq).to_string(), "ABABABAB.ABABABAB.ABABABAB.ABAB0000");
    EXPECT_EQ(TypeIdentifier(Octets(0).seq).to_string(), "00000000.00000000.00000000.00000000");
    const std::string what = testsupport::failure_of([] { TypeIdentifier(Octets(17).seq); });
    EXPECT_NE(what.find("Input type identifier sequence length exceeds internal buffer size"), std::string::npos);
    EXPECT_EQ(TypeIdentifier(Octets(16).seq), TypeIdentifier(Octets(16).seq));
    // The 14-octet identifier differs from the full one in its last two octets, which are 00
    // instead of AB.
    EXPECT_FALSE(TypeIdentifier(Octets(16).seq) == TypeIdentifier(Octets(14).seq));
}

TEST(TypeRegistry, RegisteredTypesKeepCopiesOfTheirTypeObjects)
{
    TypeMap map;
    Octets v1(5, 1);
    Octets none(0);
    {
        // The map's own mutex guards `types`, so additions are made while holding it.
        std::lock_guard<std::recursive_mutex> lock(map.mutex);
        map.types.emplace(TypeIdentifier(Octets(16).seq), RegisteredType("T", v1.as_octets(), none.as_octets()));
    }
    // Found with a newly built identifier, so the lookup works by content and not by object.
    const RegisteredType &t = map.types.at(TypeIdentifier(Octets(16).seq));
    EXPECT_EQ(t.name, "T");
    ASSERT_NE(t.type_object_v1, nullptr);
    EXPECT_EQ(DDS_OctetSeq_get_length(t.type_object_v1), 5);
    // An empty type object is kept as a null pointer, not as a sequence of length 0, so users must
    // test the pointer before reading it.
    EXPECT_EQ(t.type_object_v2, nullptr);
}

}  // namespace
