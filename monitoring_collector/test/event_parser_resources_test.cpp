// The event parser's resource operations: registries, resource updates and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "collector_test_support.hpp"
#include "collectortest/monitoring_samples.hpp"
#include "qel/monitoring/collector/adapters/ConnectionResourceMap.hpp"
#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"
#include "qel/monitoring/collector/service/ObservableEntities.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace {

using namespace qel::monitoring::collector;
using adapters::MonitoringEventParser;
using collectortest::SampleResource;
using service::ResourceMap;
using utils::MonitoringGuid;

// Positions in samples_, used both by guid() and as indexes into the registry's resource sequence.
// The order matters to the parser as well: a registry whose first element is not the application
// is refused as a whole.
constexpr int APP = 0, PARTICIPANT = 1, TOPIC = 2, TYPE = 3, PUBLISHER = 4, SUBSCRIBER = 5, WRITER = 6, READER = 7;

// Owns one DDS update for the length of a test step. The GUID goes into the creation, deletion and
// metric selection parts alike, so the kind alone decides which part the parser reads and a test
// adds just what that kind needs beyond it.
class ResourceUpdate {
public:
    explicit ResourceUpdate(DDS_Long kind, const DDS_Monitoring_GUID_t &guid)
    {
        // Has to come before the assignments and before a test fills a sequence such as
        // enabled_metrics, as DDS sequences must be initialized before use. The destructor's
        // finalize is the counterpart.
        DDS_Monitoring_ResourceUpdate_initialize(&update_);
        update_.kind = kind;
        update_.creation.guid = guid;
        update_.creation.user_resource_guid = guid;
        update_.deletion.guid = guid;
        update_.metric_selection.guid = guid;
    }
    ~ResourceUpdate() { DDS_Monitoring_ResourceUpdate_finalize(&update_); }
    DDS_Monitoring_ResourceUpdate &get() { return update_; }

private:
    DDS_Monitoring_ResourceUpdate update_;
};

class EventParserResources : public ::testing::Test {
public:
    MonitoringGuid guid(int index) const { return MonitoringGuid(samples_[index].guid); }
    bool registered(int index) { return map_.find_resource(guid(index)) != nullptr; }
    // Dereferences the lookup without a check, so the resource must be registered. Tests ask
    // registered() first where it may be gone.
    service::Resource &resource(int index) { return map_.find_resource(guid(index))->second; }
    bool apply(const std::vector<SampleResource> &resources, bool websocket = false)
    {
        // The registry sample is destroyed when this returns, so what a test later reads from the
        // map has to be the map's own data.
        collectortest::RegistrySample registry(resources);
        return MonitoringEventParser::resource_registry(map_, registry.get(), websocket);
    }
    // Leaves out the listed entries and nothing below them: without({PUBLISHER}) still lists the
    // writer.
    std::vector<SampleResource> without(std::vector<int> indexes) const
    {
        std::vector<SampleResource> out;
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            if (std::find(indexes.begin(), indexes.end(), static_cast<int>(i)) == indexes.end()) {
                out.push_back(samples_[i]);
            }
        }
        return out;
    }

    collectortest::Verbosity verbosity_{0xFF};
    testsupport::LogCapture log_;
    std::vector<SampleResource> samples_ = collectortest::sample_resources(true);
    ResourceMap map_;
};

TEST_F(EventParserResources, ARegistryCreatesTheTreeUnderItsApplication)
{
    ASSERT_TRUE(apply(samples_, true));
    EXPECT_EQ(map_.resources.size(), samples_.size());
    EXPECT_EQ(map_.applications, std::vector<MonitoringGuid>{guid(APP)});
    // Compared by address: parent points at the map's own entry, so entries have to keep their
    // place while later resources are added.
    EXPECT_EQ(resource(WRITER).parent, &resource(PUBLISHER));
    // The eight samples less the application, the participant itself, the writer and the reader
    // leave topic, type, publisher and subscriber.
    EXPECT_EQ(resource(PARTICIPANT).children.size(), 4U);
    // Positions count from zero in the parent's list of children, so the last of the four has 3.
    EXPECT_EQ(resource(SUBSCRIBER).sibling_position, 3U);
    EXPECT_EQ(resource(READER).observable->entity_kind, service::ObservableDataReader::KIND);
    EXPECT_EQ(log_.count_containing("New resource with with GUID: " + guid(READER).to_string()), 1U);
}

TEST_F(EventParserResources, RegistriesAndUpdatesAsTheyCome)
{
    // One step applied to the shared fixture. The input gets the fixture as an argument, and a
    // null logged text means that no log line is looked for.
    struct Case {
        const char *name;
        std::vector<SampleResource> first;  // applied before the input (empty: nothing)
        std::function<bool(EventParserResources &)> input;
        bool result;
        std::vector<int> registered;
        const char *logged;
    };
    // Swaps application and participant, so the list holds the right resources with the wrong one
    // in front.
    auto participant_first = [this] {
        std::vector<SampleResource> v = samples_;
        std::swap(v[0], v[1]);
        return v;
    };
    // Also the order in which the loop below collects what is registered, so the expected lists
    // must rise by index to compare equal.
    const std::vector<int> all = {APP, PARTICIPANT, TOPIC, TYPE, PUBLISHER, SUBSCRIBER, WRITER, READER};
    const Case cases[] = {
        {"first element a participant", {},
         [&](EventParserResources &t) { return t.apply(participant_first()); }, false, {},
         "Received resource registry with bad format. Discarding sample."},
        {"second registry without the writer", samples_,
         [](EventParserResources &t) { return t.apply(t.without({WRITER})); }, true,
         {APP, PARTICIPANT, TOPIC, TYPE, PUBLISHER, SUBSCRIBER, READER}, nullptr},
        {"second registry without the publisher", samples_,
         [](EventParserResources &t) { return t.apply(t.without({PUBLISHER})); }, true,
         {APP, PARTICIPANT, TOPIC, TYPE, SUBSCRIBER, READER}, nullptr},
        {"creation before the registry", {},
         [](EventParserResources &t) {
             ResourceUpdate u(DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND, t.samples_[WRITER].guid);
             u.get().creation.owner_guid = t.samples_[PUBLISHER].guid;
             return MonitoringEventParser::resource_update(t.map_, u.get(), false);
         },
         false, {}, "as the initial resource registry hasn't been processed yet."},
        {"deletion of an unknown GUID", samples_,
         [](EventParserResources &t) {
             // No sample has this GUID. The update still counts as handled: the result is true, a
             // line is logged and the tree stays as it was.
             ResourceUpdate u(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, collectortest::sample_guid(99));
             return MonitoringEventParser::resource_update(t.map_, u.get(), false);
         },
         true, all, "Entity not found, the delete process can't be handle. Discarding sample"},
        {"deletion of the participant", samples_,
         [](EventParserResources &t) {
             // Deleting a resource takes everything below it along, so of the eight only the
             // application is left.
             ResourceUpdate u(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, t.samples_[PARTICIPANT].guid);
             return MonitoringEventParser::resource_update(t.map_, u.get(), false);
         },
         true, {APP}, nullptr},
        {"deletion of the application", samples_,
         [](EventParserResources &t) {
             ResourceUpdate u(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, t.samples_[APP].guid);
             return MonitoringEventParser::resource_update(t.map_, u.get(), false);
         },
         true, {}, nullptr},
        {"creation of a second writer", samples_,
         [](EventParserResources &t) {
             ResourceUpdate u(DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND, collectortest::sample_guid(9));
             // The new writer needs a registered owner to hang under. Its own GUID is not among
             // the samples, which is why the registered list stays the same and the size check
             // further down adds one.
             u.get().creation.owner_guid = t.samples_[PUBLISHER].guid;
             u.get().creation.class_id = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
             // The child count is joined to the result here because the table has no column for
             // it: the first writer and the new one make two.
             return MonitoringEventParser::resource_update(t.map_, u.get(), false) &&
                    t.resource(PUBLISHER).children.size() == 2;
         },
         true, all, "New resource with with GUID: 19191919"},
        {"creation of a registered GUID under another owner", samples_,
         [](EventParserResources &t) {
             // The reader already lives under the subscriber. The creation is refused and must not
             // add a second entry.
             ResourceUpdate u(DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND, t.samples_[READER].guid);
             u.get().creation.owner_guid = t.samples_[PUBLISHER].guid;
             return MonitoringEventParser::resource_update(t.map_, u.get(), false);
         },
         false, all, "as the entity was already processed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one map, so the previous tree has to go first. Applications are listed
        // apart from the resources and need their own clear; otherwise the creation before the
        // registry would find an earlier one.
        map_.resources.clear();
        map_.applications.clear();
        if (!c.first.empty()) {
            ASSERT_TRUE(apply(c.first));
        }
        // The capture keeps growing over all cases. Remembering its length limits the search below
        // to lines written by this input.
        const std::size_t lines = log_.lines().size();
        EXPECT_EQ(c.input(*this), c.result);
        std::vector<int> now;
        for (int i : all) {
            if (registered(i)) {
                now.push_back(i);
            }
        }
        EXPECT_EQ(now, c.registered);
        // The comparison adds 1 for the second writer and 0 otherwise, so that case expects 8 + 1
        // = 9 entries.
        EXPECT_EQ(map_.resources.size(), c.registered.size() + (std::string(c.name) == "creation of a second writer"));
        if (c.logged != nullptr) {
            const auto all_lines = log_.lines();
            bool found = false;
            for (std::size_t i = lines; i < all_lines.size(); ++i) {
                found = found || all_lines[i].find(c.logged) != std::string::npos;
            }
            EXPECT_TRUE(found) << c.logged;
        }
    }
}

TEST_F(EventParserResources, ResourcesThatStayKeepTheirLabelsMetricsAndEntries)
{
    ASSERT_TRUE(apply(samples_));
    // Marks the reader with things that no registry carries. They survive only if the next
    // registry keeps the entry instead of building it anew.
    resource(READER).labels.emplace_back("guid", "kept");
    resource(READER).metrics.add_value(0x00782DED, 5, true);
    ASSERT_TRUE(apply(without({WRITER})));
    // Exactly the label added above, so neither registry put labels of its own on the reader.
    EXPECT_EQ(resource(READER).labels.size(), 1U);
    EXPECT_EQ(resource(READER).metrics.int64_instruments.count(0x00782DED), 1U);
    // The publisher's list must lose the writer's GUID too, not only the map its entry.
    EXPECT_EQ(resource(PUBLISHER).children, std::vector<MonitoringGuid>{});

    ResourceUpdate deletion(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, samples_[PARTICIPANT].guid);
    ASSERT_TRUE(MonitoringEventParser::resource_update(map_, deletion.get(), false));
    EXPECT_TRUE(resource(APP).children.empty());
    EXPECT_EQ(map_.applications, std::vector<MonitoringGuid>{guid(APP)});
}

TEST_F(EventParserResources, MadeUpTreesAreAppliedWithoutThrowing)
{
    // A child listed before its parent, an owner nobody registered, children that never arrive
    // and a participant that lists its application as a child.
    std::vector<SampleResource> odd = samples_;
    // Puts the writer at place 4 and its publisher at place 6. The participant stays at place 1,
    // so the lookup below still finds it.
    std::swap(odd[PUBLISHER], odd[WRITER]);
    collectortest::RegistrySample first(odd);
    DDS_Monitoring_Resource &participant = *DDS_Monitoring_ResourceSeq_get_reference(&first.get().resources, PARTICIPANT);
    // Besides the unknown GUID, the list names the participant's parent and the participant
    // itself. Both close a cycle, so the snapshot and the deletion below can only end if walking
    // the children copes with one.
    const DDS_Monitoring_GUID_t extra[] = {samples_[PUBLISHER].guid, samples_[SUBSCRIBER].guid,
                                           collectortest::sample_guid(50), samples_[APP].guid,
                                           samples_[PARTICIPANT].guid};
    DDS_Monitoring_GUID_tSeq_from_array(&participant.children, extra, 5);
    ASSERT_TRUE(MonitoringEventParser::resource_registry(map_, first.get(), true));
    // The publisher was not registered yet when the writer's turn came, and the link is not made
    // up for later.
    EXPECT_EQ(resource(WRITER).parent, nullptr);

    collectortest::RegistrySample second(samples_);
    DDS_Monitoring_Resource &reader = *DDS_Monitoring_ResourceSeq_get_reference(&second.get().resources, READER);
    reader.owner_guid = collectortest::sample_guid(60);
    // Without the entry, the second registry has to create the reader again, now with an owner
    // that is not registered.
    map_.resources.erase(guid(READER));
    EXPECT_NO_THROW(MonitoringEventParser::resource_registry(map_, second.get(), true));
    EXPECT_TRUE(registered(READER));
    EXPECT_EQ(resource(READER).parent, nullptr);

    DDS_Monitoring_EventSeq snapshot = DDS_SEQUENCE_INITIALIZER;
    adapters::ConnectionResourceMap connection;
    EXPECT_TRUE(map_.generate_observable_snapshot(snapshot, connection));
    DDS_Monitoring_EventSeq_finalize(&snapshot);

    ResourceUpdate deletion(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, samples_[PARTICIPANT].guid);
    EXPECT_NO_THROW(MonitoringEventParser::resource_update(map_, deletion.get(), false));
    EXPECT_FALSE(registered(PARTICIPANT));
    // The application goes as well, since the participant listed it as a child, and its GUID
    // leaves the list of applications too.
    EXPECT_FALSE(registered(APP));
    EXPECT_TRUE(map_.applications.empty());

    // An application that names an owner is still a root, and listed.
    ASSERT_TRUE(apply(samples_));
    std::vector<SampleResource> other = {{collectortest::sample_guid(70), -1, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID, "b"}};
    collectortest::RegistrySample owned(other);
    // The owner named here is registered, so the missing parent below comes from the class of the
    // resource and not from a failed lookup.
    DDS_Monitoring_ResourceSeq_get_reference(&owned.get().resources, 0)->owner_guid = samples_[WRITER].guid;
    ASSERT_TRUE(MonitoringEventParser::resource_registry(map_, owned.get(), false));
    // The first application stays although this registry does not mention it: a registry for one
    // application leaves the tree of another alone.
    EXPECT_EQ(map_.applications.size(), 2U);
    EXPECT_EQ(map_.find_resource(MonitoringGuid(other[0].guid))->second.parent, nullptr);
}

TEST_F(EventParserResources, MetricSelectionReplacesTheAllowedIds)
{
    ASSERT_TRUE(apply(samples_));
    ResourceUpdate u(DDS_Monitoring_RESOURCE_UPDATE_METRIC_SELECTION_KIND, samples_[READER].guid);
    // Only the first of the two ids reaches the filter; the second is dropped without making the
    // update fail.
    const DDS_UnsignedLong ids[] = {0x00782DED, 0x12345};
    DDS_UnsignedLongSeq_from_array(&u.get().metric_selection.enabled_metrics, ids, 2);
    ASSERT_TRUE(MonitoringEventParser::resource_update(map_, u.get(), false));
    EXPECT_EQ(resource(READER).metrics.metric_filter.allowed, (std::unordered_set<std::uint32_t>{0x00782DED}));

    // A kind outside those the parser handles throws, where a refused creation merely returns
    // false.
    ResourceUpdate bad(7, samples_[READER].guid);
    EXPECT_THROW(MonitoringEventParser::resource_update(map_, bad.get(), false), qel::rodidave::ServiceException);
}

}  // namespace
