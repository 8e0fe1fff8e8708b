// Selector matching over a resource tree given only by callbacks (as the collector gives its
// registry): two applications, each with a participant, a topic, a type, a publisher with two
// writers and a subscriber with a reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vesk/monitoring/monitoring.h"

namespace {

// Builds a small in-memory resource tree and checks which resources a selector text picks from it.
// The selector code sees the tree only through five callbacks, which cast the opaque handle back
// to a Node and, where they need the whole tree, read g_tree. The fixture fills the tree,
// publishes it through g_tree and registers the callbacks before a test body runs. Tests then call
// match, which turns texts into a DDS sequence, runs the matcher and renders the resulting handles
// as readable paths. Parent and child links are plain pointers; the Tree owns the nodes.
struct Node {
    std::string name;
    DDS_Monitoring_GUID_t guid{};
    DDS_UnsignedLong class_id = 0;
    Node *parent = nullptr;
    std::vector<Node *> children;
};

// Nodes are held by unique_ptr so that their addresses stay valid when the vector grows; the links
// and the opaque handles depend on that.
struct Tree {
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<Node *> roots;
    // Appends a node under parent, or to the roots when parent is null. Insertion order is sibling
    // order, and so the order the tests expect in results.
    Node *add(Node *parent, const std::string &name, DDS_UnsignedLong class_id)
    {
        nodes.push_back(std::make_unique<Node>());
        Node *n = nodes.back().get();
        n->name = name;
        n->class_id = class_id;
        n->parent = parent;
        // Taken after the push, so ids start at 1. The low 16 bits go into the last two GUID
        // bytes: id 300 (0x012C) gives 01 and 2C. GUIDs stay unique up to 65535 nodes.
        const size_t id = nodes.size();
        n->guid.value[0] = 0xAB;
        n->guid.value[14] = static_cast<DDS_Octet>(id >> 8);
        n->guid.value[15] = static_cast<DDS_Octet>(id);
        (parent ? parent->children : roots).push_back(n);
        return n;
    }
};

// The callbacks get no context argument, so next_sibling and by_guid find the tree here. Set in
// SetUp and cleared in TearDown.
Tree *g_tree = nullptr;

QEL_MonitoringOpaqueResource next_sibling(QEL_MonitoringOpaqueResource r)
{
    Node *n = static_cast<Node *>(r);
    const std::vector<Node *> &list = n->parent ? n->parent->children : g_tree->roots;
    // Stops one short of the end, so the last sibling falls through to null. Writing i + 1 < size
    // also avoids unsigned wrap-around on an empty list.
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] == n) return list[i + 1];
    }
    return nullptr;
}
QEL_MonitoringOpaqueResource first_child(QEL_MonitoringOpaqueResource r)
{
    Node *n = static_cast<Node *>(r);
    return n->children.empty() ? nullptr : n->children.front();
}
QEL_MonitoringOpaqueResource parent_of(QEL_MonitoringOpaqueResource r) { return static_cast<Node *>(r)->parent; }
// Ignores the handle it is given and searches the whole tree linearly, comparing all 16 bytes;
// null means no such GUID.
QEL_MonitoringOpaqueResource by_guid(QEL_MonitoringOpaqueResource, const DDS_Octet *guid)
{
    for (auto &n : g_tree->nodes) {
        if (std::memcmp(n->guid.value, guid, 16) == 0) return n.get();
    }
    return nullptr;
}
void info_of(QEL_MonitoringOpaqueResource r, QEL_MonitoringOpaqueResourceInfo *info)
{
    Node *n = static_cast<Node *>(r);
    // Copies into the fixed-size name field; a longer name would be cut off but still terminated.
    std::snprintf(info->name, sizeof info->name, "%s", n->name.c_str());
    info->guid = n->guid;
    info->class_id = n->class_id;
}

std::string guid_text(const DDS_Monitoring_GUID_t &g)
{
    // 32 hex digits, 3 dots and the terminating null make exactly 36. The first node prints as
    // AB000000.00000000.00000000.00000001.
    char buf[36];
    const DDS_Octet *v = g.value;
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X", v[0], v[1],
                  v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
    return buf;
}

class SelectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each pass adds ten nodes, so app1 has id 1 and app2 id 11. Only the Circle topic's name
        // differs between the applications; the other names repeat, which lets one selector match
        // in both.
        for (const char *app_name : {"app1", "app2"}) {
            Node *app = tree.add(nullptr, app_name, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
            apps.push_back(app);
            Node *dp = tree.add(app, "dp", QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID);
            tree.add(dp, "square", QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID);
            tree.add(dp, std::string("Circle_") + app_name, QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID);
            tree.add(dp, "ShapeType", QEL_MONITORING_TYPE_RESOURCE_CLASS_ID);
            Node *pub = tree.add(dp, "pub", QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID);
            tree.add(pub, "w1", QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
            tree.add(pub, "w2", QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
            Node *sub = tree.add(dp, "sub", QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID);
            tree.add(sub, "r1", QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
        }
        g_tree = &tree;
        // Positional initialisation: the callbacks must stay in the order in which the struct
        // declares its fields.
        accessors.telemetry = {next_sibling, first_child, parent_of, by_guid, info_of};
        accessors.websocket = accessors.telemetry;
        QEL_MonitoringOpaqueResourceSeq_initialize(&roots);
        QEL_MonitoringOpaqueResourceSeq_initialize(&result);
        // The length must be set before the two references below are taken, since they point at
        // existing elements.
        ASSERT_TRUE(QEL_MonitoringOpaqueResourceSeq_ensure_length(&roots, 2, 2));
        *QEL_MonitoringOpaqueResourceSeq_get_reference(&roots, 0) = apps[0];
        *QEL_MonitoringOpaqueResourceSeq_get_reference(&roots, 1) = apps[1];
    }
    void TearDown() override
    {
        QEL_MonitoringOpaqueResourceSeq_finalize(&roots);
        QEL_MonitoringOpaqueResourceSeq_finalize(&result);
        g_tree = nullptr;
    }

    // Matches the selector texts; on success the matched resources as "app/name" paths in order.
    bool match(const std::vector<std::string> &texts, std::vector<std::string> &out)
    {
        DDS_StringSeq seq;
        DDS_StringSeq_initialize(&seq);
        EXPECT_TRUE(DDS_StringSeq_ensure_length(&seq, static_cast<DDS_Long>(texts.size()),
                                                static_cast<DDS_Long>(texts.size())));
        for (size_t i = 0; i < texts.size(); ++i) {
            DDS_String_replace(DDS_StringSeq_get_reference(&seq, static_cast<DDS_Long>(i)), texts[i].c_str());
        }
        // The result sequence is reused between calls, so a test with several cases also relies on
        // each call replacing the earlier content.
        const bool ok = QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(&result, &seq, &accessors,
                                                                                        &roots) != DDS_BOOLEAN_FALSE;
        DDS_StringSeq_finalize(&seq);
        out.clear();
        for (DDS_Long i = 0; i < QEL_MonitoringOpaqueResourceSeq_get_length(&result); ++i) {
            Node *n = static_cast<Node *>(*QEL_MonitoringOpaqueResourceSeq_get_reference(&result, i));
            // Climbs to the root to prefix the application name, since names such as w1 occur in
            // both trees. A root is its own application and is printed without a prefix.
            Node *app = n;
            while (app->parent) app = app->parent;
            out.push_back(app == n ? n->name : app->name + "/" + n->name);
        }
        return ok;
    }

    Tree tree;
    std::vector<Node *> apps;
    QEL_MonitoringResourceAccessors accessors{};
    QEL_MonitoringOpaqueResourceSeq roots = DDS_SEQUENCE_INITIALIZER;
    QEL_MonitoringOpaqueResourceSeq result = DDS_SEQUENCE_INITIALIZER;
};

TEST_F(SelectorTest, SelectorsMatchTheResourcesTheyName)
{
    const std::string app1 = "GUID(" + guid_text(apps[0]->guid) + ")";
    std::string app1_lower = app1;
    for (char &c : app1_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The loop above lowered the keyword too. Restoring it leaves only the hex digits in lower
    // case, so the case checks that digits match in either case.
    app1_lower.replace(0, 4, "GUID");
    struct Case {
        std::vector<std::string> selectors;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"//applications/*"}, {"app1", "app2"}},
        {{"/applications/*"}, {"app1", "app2"}},
        {{"//data_writers/*"}, {"app1/w1", "app1/w2", "app2/w1", "app2/w2"}},
        {{"//applications/" + app1 + "//topics/*"}, {"app1/square", "app1/Circle_app1"}},
        {{"//applications/" + app1_lower}, {"app1"}},
        {{"/applications/app2/domain_participants/dp/publishers/pub/data_writers/w2"}, {"app2/w2"}},
        {{"/applications/app2/domain_participants/dp/topics/square"}, {"app2/square"}},
        {{"//topics/sq*"}, {"app1/square", "app2/square"}},
        {{"//topics/Sq*"}, {}},  // patterns are case-sensitive
        {{"//topics/Circle_app?"}, {"app1/Circle_app1", "app2/Circle_app2"}},
        {{"//registered_types/*"}, {"app1/ShapeType", "app2/ShapeType"}},
        {{"//types/Shape*"}, {"app1/ShapeType", "app2/ShapeType"}},
        {{"//subscribers/*/data_readers/*"}, {"app1/r1", "app2/r1"}},
        {{"//publishers/*//data_readers/*"}, {}},
        {{"/data_writers/*"}, {}},  // a writer is no root
        {{"//applications/app3"}, {}},
        // Several selectors: the union, each resource once.
        {{"//applications/app1//data_writers/w1", "//data_writers/w1"}, {"app1/w1", "app2/w1"}},
        {{"//domain_participants/*", "//domain_participants/dp"}, {"app1/dp", "app2/dp"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        EXPECT_TRUE(match(c.selectors, got)) << c.selectors.front();
        // Compares order as well as content: results come in tree order, with app1's resources
        // before app2's.
        EXPECT_EQ(got, c.expected) << c.selectors.front();
    }
}

TEST_F(SelectorTest, MalformedSelectorsFail)
{
    // 15 characters of prefix plus 4100 make a selector of 4115 characters.
    const std::string too_long = "//applications/" + std::string(4100, 'a');
    std::string too_many;
    // 65 segments, one more than the 64 accepted below.
    for (int i = 0; i < 65; ++i) too_many += "//topics/*";
    for (const std::string &bad :
         {std::string("//applications/GUID(zz"), std::string("////"), std::string(""), std::string("applications/*"),
          std::string("//applications"), std::string("//applications/"), std::string("//widgets/*"),
          std::string("//applications/GUID(0102)"), std::string("//applications/GUID(AB000000.00000000.00000000.000001)x"),
          too_long, too_many}) {
        std::vector<std::string> got;
        // The valid first selector alone would match both applications, so an empty result shows
        // that one bad selector discards the matches of the others too.
        EXPECT_FALSE(match({"//applications/*", bad}, got)) << bad;
        EXPECT_TRUE(got.empty()) << bad;
    }
    // Exactly 64 segments are accepted.
    std::string sixty_four;
    for (int i = 0; i < 64; ++i) sixty_four += "//topics/*";
    std::vector<std::string> got;
    EXPECT_TRUE(match({sixty_four}, got));
}

TEST_F(SelectorTest, EmptyRootsGiveNothingAndMissingArgumentsFail)
{
    std::vector<std::string> got;
    // Only the length drops to zero; the sequence is still finalized in TearDown.
    ASSERT_TRUE(QEL_MonitoringOpaqueResourceSeq_set_length(&roots, 0));
    EXPECT_TRUE(match({"//applications/*"}, got));
    EXPECT_TRUE(got.empty());

    // An empty selector list is valid in itself, as the last call here succeeds with it. The two
    // failures therefore come from the accessors: first a null pointer, then a struct whose
    // callbacks are all null.
    DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
    EXPECT_FALSE(QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(&result, &none, nullptr, &roots));
    QEL_MonitoringResourceAccessors missing{};
    EXPECT_FALSE(QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(&result, &none, &missing, &roots));
    // Only the websocket set given: it serves as well.
    missing.websocket = accessors.telemetry;
    EXPECT_TRUE(QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(&result, &none, &missing, &roots));
}

TEST_F(SelectorTest, DeepTreeIsWalkedWithoutRecursion)
{
    // A chain of 20,000 participants below app1 (deeper than a recursive walk would survive on a
    // small stack) with one topic at the bottom.
    Node *n = apps[0];
    // Each new node becomes the parent of the next. With the 20 fixture nodes and the final topic
    // the tree reaches 20021 nodes, still within the 16-bit id range, so GUIDs stay unique.
    for (int i = 0; i < 20000; ++i) n = tree.add(n, "p", QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID);
    tree.add(n, "deep", QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID);
    std::vector<std::string> got;
    EXPECT_TRUE(match({"//topics/deep"}, got));
    // The path shows only application and resource, so the 20,000 levels between them do not
    // appear; match climbs them in a loop, not by recursion.
    EXPECT_EQ(got, std::vector<std::string>{"app1/deep"});
}

}  // namespace
