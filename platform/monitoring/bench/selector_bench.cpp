// Selector matching cost: "//data_writers/*" over a 10,000-resource tree given by callbacks,
// against a plain depth-first walk of the same tree through the same callbacks (reading every
// resource's information, as the matcher must) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vesk/monitoring/monitoring.h"

namespace {

// The links are plain pointers into Tree::nodes, which owns all nodes. Roots have no parent but
// are chained through next_sibling like other siblings.
struct Node {
    DDS_UnsignedLong class_id = 0;
    Node *parent = nullptr;
    Node *first_child = nullptr;
    Node *next_sibling = nullptr;
    DDS_Monitoring_GUID_t guid{};
    char name[16] = "";
};

// 10 applications x 10 participants x (10 topics + 1 publisher with 40 writers + 1 subscriber
// with 47 readers) + the owners: 10,010 resources, 4,000 of them writers.
struct Tree {
    std::vector<Node> nodes;
    std::vector<Node *> roots;
    Tree()
    {
        // The count is 10 * (1 + 10 * 100): each participant's subtree has 1 + 10 + 1 + 40 + 1 +
        // 47 = 100 nodes. Raise it together with the loops below, or growth would leave the stored
        // pointers dangling.
        nodes.reserve(10010);  // no reallocation: the nodes point at each other
        auto add = [&](Node *parent, DDS_UnsignedLong cls) {
            nodes.emplace_back();
            Node *n = &nodes.back();
            n->class_id = cls;
            n->parent = parent;
            // The vector already contains the new node, so numbering starts at 1 and the first
            // node is named "r1".
            std::snprintf(n->name, sizeof n->name, "r%zu", nodes.size());
            // The node's number goes into the last two GUID bytes, high byte first: node 300 gives
            // 1 and 44. Two bytes hold up to 65535, enough to keep 10,010 GUIDs distinct.
            n->guid.value[14] = static_cast<DDS_Octet>(nodes.size() >> 8);
            n->guid.value[15] = static_cast<DDS_Octet>(nodes.size());
            if (parent != nullptr) {
                // The slot is first the parent's first_child and then a next_sibling, so one loop
                // handles an empty and a filled list. Appending at the end keeps children in
                // creation order.
                Node **slot = &parent->first_child;
                while (*slot != nullptr) slot = &(*slot)->next_sibling;
                *slot = n;
            } else {
                // Roots are both listed in the vector and chained, so they can be reached by index
                // or through the sibling callback.
                if (!roots.empty()) roots.back()->next_sibling = n;
                roots.push_back(n);
            }
            return n;
        };
        for (int a = 0; a < 10; ++a) {
            Node *app = add(nullptr, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
            for (int p = 0; p < 10; ++p) {
                Node *dp = add(app, QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID);
                for (int t = 0; t < 10; ++t) add(dp, QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID);
                Node *pub = add(dp, QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID);
                for (int w = 0; w < 40; ++w) add(pub, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
                Node *sub = add(dp, QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID);
                for (int r = 0; r < 47; ++r) add(sub, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
            }
        }
    }
};

// These callbacks take the opaque handle to be a Node pointer, so only addresses from a Tree may
// be passed in. A null result marks the end of a chain, a leaf or a root's missing parent.
QEL_MonitoringOpaqueResource next_sibling(QEL_MonitoringOpaqueResource r) { return static_cast<Node *>(r)->next_sibling; }
QEL_MonitoringOpaqueResource first_child(QEL_MonitoringOpaqueResource r) { return static_cast<Node *>(r)->first_child; }
QEL_MonitoringOpaqueResource parent_of(QEL_MonitoringOpaqueResource r) { return static_cast<Node *>(r)->parent; }
// Finds nothing for any GUID; the selector measured here matches by class and wildcard.
QEL_MonitoringOpaqueResource by_guid(QEL_MonitoringOpaqueResource, const DDS_Octet *) { return nullptr; }
// Copies the name, GUID and class into the caller's record, a cost that both benchmarks pay for
// each resource they read.
void info_of(QEL_MonitoringOpaqueResource r, QEL_MonitoringOpaqueResourceInfo *info)
{
    const Node *n = static_cast<Node *>(r);
    std::snprintf(info->name, sizeof info->name, "%s", n->name);
    info->guid = n->guid;
    info->class_id = n->class_id;
}

// Both accessor sets get the same five callbacks, so the matcher meets the same tree through
// either one.
const QEL_MonitoringResourceAccessors k_accessors = {{next_sibling, first_child, parent_of, by_guid, info_of},
                                                     {next_sibling, first_child, parent_of, by_guid, info_of}};

// Tree, root sequence and selector are built before the timing loop, so only the matching itself
// is measured.
void BM_MatchDataWriters(benchmark::State &state)
{
    Tree tree;
    QEL_MonitoringOpaqueResourceSeq roots = DDS_SEQUENCE_INITIALIZER;
    QEL_MonitoringOpaqueResourceSeq result = DDS_SEQUENCE_INITIALIZER;
    // Length and maximum are set to the number of roots first, so that each index written below is
    // valid.
    QEL_MonitoringOpaqueResourceSeq_ensure_length(&roots, static_cast<DDS_Long>(tree.roots.size()),
                                                  static_cast<DDS_Long>(tree.roots.size()));
    for (size_t i = 0; i < tree.roots.size(); ++i) {
        *QEL_MonitoringOpaqueResourceSeq_get_reference(&roots, static_cast<DDS_Long>(i)) = tree.roots[i];
    }
    DDS_StringSeq selectors = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_ensure_length(&selectors, 1, 1);
    // The sequence owns this string, and DDS_StringSeq_finalize releases it at the end.
    DDS_String_replace(DDS_StringSeq_get_reference(&selectors, 0), "//data_writers/*");
    for (auto _ : state) {
        // The same result sequence is handed in each time, so storage it has kept can serve the
        // next iteration.
        if (!QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(&result, &selectors, &k_accessors, &roots)) {
            state.SkipWithError("matcher failed");
            break;
        }
        benchmark::DoNotOptimize(result._length);
    }
    state.counters["resources"] = static_cast<double>(tree.nodes.size());
    // Read after the loop, so it shows the last iteration's matches. It should agree with the
    // plain walk's count, which is 10 * 10 * 40 = 4000.
    state.counters["matched"] = static_cast<double>(QEL_MonitoringOpaqueResourceSeq_get_length(&result));
    DDS_StringSeq_finalize(&selectors);
    // These two sequences hold only pointers to nodes; the nodes themselves go with the tree.
    QEL_MonitoringOpaqueResourceSeq_finalize(&roots);
    QEL_MonitoringOpaqueResourceSeq_finalize(&result);
}
BENCHMARK(BM_MatchDataWriters)->Unit(benchmark::kMicrosecond);

// The reference: the same walk through the same callbacks, collecting the writers by class.
void BM_PlainWalkThroughCallbacks(benchmark::State &state)
{
    Tree tree;
    // Declared outside the loop so that their capacity is kept and later iterations need not
    // allocate again.
    std::vector<QEL_MonitoringOpaqueResource> found, stack;
    for (auto _ : state) {
        found.clear();
        // Pushed in reverse so that the first root is popped first. All roots are pushed here, so
        // the walk below need not follow a root's sibling links.
        for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.push_back(*it);
        while (!stack.empty()) {
            QEL_MonitoringOpaqueResource r = stack.back();
            stack.pop_back();
            QEL_MonitoringOpaqueResourceInfo info;
            k_accessors.telemetry.get_info(r, &info);
            if (info.class_id == QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID) found.push_back(r);
            // An index and not an iterator, because push_back may move the stack's storage.
            const size_t mark = stack.size();
            for (QEL_MonitoringOpaqueResource c = k_accessors.telemetry.get_first_child(r); c != nullptr;
                 c = k_accessors.telemetry.get_next_sibling(c)) {
                stack.push_back(c);
            }
            // Children are pushed first to last, which would pop the last one first. Turning over
            // just this part makes c1, c2, c3 pop in that order, so the walk is depth-first in
            // sibling order.
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
        }
        // Keeps the compiler from dropping a walk whose result is not otherwise used inside the
        // loop.
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["matched"] = static_cast<double>(found.size());
}
BENCHMARK(BM_PlainWalkThroughCallbacks)->Unit(benchmark::kMicrosecond);

}  // namespace
