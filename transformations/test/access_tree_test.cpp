// The dynamic-data access tree: shared prefixes, base types and aliases in the type walk, the
// diagnostics of refused paths, and binding a path into a real sample.
#include <gtest/gtest.h>

#include "tolvane/access_tree.h"
#include "type_fixtures.h"

namespace {

using tolvane_test::newSample;
using tolvane_test::Types;

// Checks how dotted member paths become a tree of nodes and leaves, and how that tree is then
// bound to a sample. The fixture gives each test a set of type codes and an empty tree, which this
// deleter hands back to the library. Tests add paths with addBranch and compare the returned
// leaves, their kinds or the printed diagnostics. The last test goes the whole way: it attaches a
// sample to the root, binds the branch of a leaf, writes through the leaf's container, unbinds,
// and reads the value back without the tree.
struct TreeDeleter {
    void operator()(VOZUVIDynamicDataAccessTree *t) const { VOZUVIDynamicDataAccessTree_delete(t); }
};
using TreePtr = std::unique_ptr<VOZUVIDynamicDataAccessTree, TreeDeleter>;

class AccessTreeTest : public ::testing::Test {
protected:
    // Declared before the tree so that it is destroyed after it: the type codes outlive the tree
    // that was built from them.
    Types types_;
    TreePtr tree_{VOZUVIDynamicDataAccessTree_new()};
};

TEST_F(AccessTreeTest, PathsWithACommonPrefixShareItsNodeAndLeavesKeepTheirOrder)
{
    ASSERT_NE(tree_, nullptr);
    VOZUVIDynamicDataAccessTreeLeaf *x = VOZUVIDynamicDataAccessTree_addBranch(tree_.get(), "position.x", types_.in.get());
    VOZUVIDynamicDataAccessTreeLeaf *y = VOZUVIDynamicDataAccessTree_addBranch(tree_.get(), "position.y", types_.in.get());
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // Two paths were added, but the root has one child, since both go through the same "position"
    // node.
    ASSERT_EQ(tree_->root->childCount, 1);
    VOZUVIDynamicDataAccessTreeNode *position = tree_->root->children[0];
    EXPECT_STREQ(position->name, "position");
    EXPECT_EQ(position->kind, DDS_TK_STRUCT);
    ASSERT_EQ(position->childCount, 2);
    ASSERT_EQ(tree_->leafCount, 2);
    EXPECT_EQ(tree_->leaves[0], x);
    EXPECT_EQ(tree_->leaves[1], y);
    EXPECT_EQ(x->node, position->children[0]);
    EXPECT_EQ(y->node, position->children[1]);
    EXPECT_STREQ(x->node->name, "x");
    EXPECT_EQ(x->node->kind, DDS_TK_LONG);
    // The stored path is split in place: the dot becomes a NUL, and a second NUL follows the last
    // name. sizeof "position.x" is 11 with its terminator, so 12 bytes are compared. Both strings
    // are built with an explicit length because the usual constructor would stop at the first NUL,
    // after "position".
    EXPECT_EQ(std::string(x->path, sizeof "position.x" + 1), std::string("position\0x\0\0", sizeof "position.x" + 1));
    EXPECT_NE(position->dynamicData, nullptr) << "an inner node has a binding target";
    EXPECT_EQ(x->node->dynamicData, nullptr) << "a last element has none";
}

TEST_F(AccessTreeTest, TheWalkFollowsBaseTypesAndAliases)
{
    const struct {
        const DDS_TypeCode *type;
        const char *path;
        DDS_TCKind kind;
    } cases[] = {
        {types_.derived.get(), "inherited", DDS_TK_LONG}, // a member of the base type
        {types_.derived.get(), "own", DDS_TK_LONG},
        {types_.in.get(), "counted", DDS_TK_LONG},        // an alias member takes the aliased kind
        {types_.in.get(), "where.y", DDS_TK_LONG},        // through a member whose type is an alias of a structure
        {types_.in.get(), "color", DDS_TK_ENUM},
        {types_.in.get(), "list", DDS_TK_SEQUENCE},
    };
    // All rows go into one tree, although they come from two different structure types; the type
    // passed to addBranch decides where the names are looked up.
    for (const auto &c : cases) {
        VOZUVIDynamicDataAccessTreeLeaf *leaf = VOZUVIDynamicDataAccessTree_addBranch(tree_.get(), c.path, c.type);
        ASSERT_NE(leaf, nullptr) << c.path;
        EXPECT_EQ(leaf->node->kind, c.kind) << c.path;
    }
}

TEST_F(AccessTreeTest, RefusedPathsPrintWhyAndAddNoLeaf)
{
    // Each failure within the walk prints its own cause first and then the line with the full path
    // as given. The empty path has no element to look up, so only the second line appears.
    const struct {
        const char *path;
        std::string printed;
    } cases[] = {
        {"nothing", "Razadur Evuruza Transformation: Member 'nothing' not found\n"
                    "Razadur Evuruza Transformation: Error accessing nothing\n"},
        {"position.z", "Razadur Evuruza Transformation: Member 'z' not found\n"
                       "Razadur Evuruza Transformation: Error accessing position.z\n"},
        // A sequence has no members to search: paths have no index syntax.
        {"list.x", "Razadur Evuruza Transformation: Exception getting type code member count\n"
                   "Razadur Evuruza Transformation: Error accessing list.x\n"},
        {"", "Razadur Evuruza Transformation: Error accessing \n"},
    };
    for (const auto &c : cases) {
        // The capture is opened and closed within each pass, since the framework allows one stdout
        // capture at a time and each row is compared with its own output.
        testing::internal::CaptureStdout();
        EXPECT_EQ(VOZUVIDynamicDataAccessTree_addBranch(tree_.get(), c.path, types_.in.get()), nullptr) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.path;
    }
    // The four refused paths went into the same tree, so a leaf left behind by one of them would
    // show in this count.
    EXPECT_EQ(tree_->leafCount, 0);
}

TEST_F(AccessTreeTest, ALastElementLaterPassedThroughGetsABindingTargetAndBindingReachesTheMember)
{
    // "position" first as a whole member, then passed through by "position.y".
    ASSERT_NE(VOZUVIDynamicDataAccessTree_addBranch(tree_.get(), "position", types_.in.get()), nullptr);
    VOZUVIDynamicDataAccessTreeLeaf *y = VOZUVIDynamicDataAccessTree_addBranch(tree_.get(), "position.y", types_.in.get());
    VOZUVIDynamicDataAccessTreeLeaf *alias = VOZUVIDynamicDataAccessTree_addBranch(tree_.get(), "where.x", types_.in.get());
    ASSERT_NE(y, nullptr);
    ASSERT_NE(alias, nullptr);
    // The children are "position" and "where": the second path reused the node that the first one
    // had created as a last element.
    ASSERT_EQ(tree_->root->childCount, 2);

    auto sample = newSample(types_.in.get());
    // Binding starts at the root, so the root needs the sample before bindBranch is called.
    tree_->root->dynamicData = sample.get();
    for (auto *leaf : {y, alias}) {
        ASSERT_TRUE(VOZUVIDynamicDataAccessTreeLeaf_isNested(leaf));
        // bindBranch gets the leaf's split path. Afterwards the parent node's container stands for
        // the inner structure, so the write below needs only the last name, "y" or "x".
        ASSERT_TRUE(VOZUVIDynamicDataAccessTreeNode_bindBranch(tree_->root, leaf->path));
        EXPECT_TRUE(leaf->node->parent->bound);
        EXPECT_EQ(DDS_DynamicData_set_long(VOZUVIDynamicDataAccessTreeLeaf_container(leaf),
                                           VOZUVIDynamicDataAccessTreeLeaf_memberName(leaf), 0, 42),
                  DDS_RETCODE_OK);
        // Unbinding ends each pass, so the next leaf starts from a tree with nothing bound.
        ASSERT_TRUE(VOZUVIDynamicDataAccessTree_unbindAll(tree_.get()));
        EXPECT_FALSE(leaf->node->parent->bound);
    }
    // The values are read back through a separate object bound straight to the sample, which
    // proves that the writes reached the sample itself. The same object serves "position" and
    // "where" in turn, so it is unbound in between.
    DDS_DynamicData *position = DDS_DynamicData_new(nullptr, nullptr);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(sample.get(), position, "position", 0), DDS_RETCODE_OK);
    DDS_Long value = 0;
    EXPECT_EQ(DDS_DynamicData_get_long(position, &value, "y", 0), DDS_RETCODE_OK);
    EXPECT_EQ(value, 42);
    DDS_DynamicData_unbind_complex_member(sample.get(), position);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(sample.get(), position, "where", 0), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_get_long(position, &value, "x", 0), DDS_RETCODE_OK);
    EXPECT_EQ(value, 42);
    DDS_DynamicData_unbind_complex_member(sample.get(), position);
    DDS_DynamicData_delete(position);
}

}  // namespace
