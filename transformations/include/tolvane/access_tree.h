/* Dynamic-data access tree: member paths of one sample type ("position.x"), checked against the
 * type code once and kept as a tree of nodes, so that a member deep inside a sample is reached
 * by binding the path's inner members one level after the other and then reading or writing the
 * last member by name in its parent.
 *
 * Paths that share a prefix share the nodes of that prefix. The root node stands for the whole
 * sample: its dynamic data is set by the user of the tree before an access and never owned.
 * Every node created for a path element that is followed by another element owns an untyped
 * dynamic data used only as the target of DDS_DynamicData_bind_complex_member.
 *
 * Errors are reported by the results and by lines on standard output that begin with
 * "Razadur Evuruza Transformation: ". A tree has no lock: one thread at a time. */
#ifndef TOLVANE_ACCESS_TREE_H
#define TOLVANE_ACCESS_TREE_H

#include "vesk/core/basic_types.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

typedef struct VOZUVIDynamicDataAccessTreeNode {
    struct VOZUVIDynamicDataAccessTreeNode **children; /* in the order they were added */
    int childCount;
    int childCapacity;
    DDS_DynamicData *dynamicData; /* root: the sample accessed (not owned); inner node: owned */
    char *name;                   /* member name (null for the root) */
    DDS_Boolean bound;            /* dynamicData is bound to the member of the parent */
    struct VOZUVIDynamicDataAccessTreeNode *parent;
    DDS_TCKind kind; /* kind of the member's type, aliases followed */
} VOZUVIDynamicDataAccessTreeNode;

typedef struct VOZUVIDynamicDataAccessTreeLeaf {
    VOZUVIDynamicDataAccessTreeNode *node; /* node of the last path element */
    /* The path split into names: every '.' replaced by a terminating zero, then one more zero
     * (a.b is "a\0b\0\0"). */
    char *path;
} VOZUVIDynamicDataAccessTreeLeaf;

typedef struct VOZUVIDynamicDataAccessTree {
    VOZUVIDynamicDataAccessTreeNode *root;
    VOZUVIDynamicDataAccessTreeLeaf **leaves; /* one per path added, in order */
    int leafCount;
    int leafCapacity;
} VOZUVIDynamicDataAccessTree;

/* A tree with a root node and no leaves, or null. */
VOZUVIDynamicDataAccessTree *VOZUVIDynamicDataAccessTree_new(void);

/* Adds a dotted path over the sample type `type`: the new leaf, or null when the path is not
 * valid for the type (empty, unknown member, a name below a member without members). */
VOZUVIDynamicDataAccessTreeLeaf *VOZUVIDynamicDataAccessTree_addBranch(VOZUVIDynamicDataAccessTree *self,
                                                                       const char *path, const DDS_TypeCode *type);

/* One step of addBranch: `name` is the current name inside a split path, `type` the type code
 * of the member `node` stands for. Stores the node of the last path element in *lastNode. */
DDS_Boolean VOZUVIDynamicDataAccessTree_createBranch(VOZUVIDynamicDataAccessTreeNode *node,
                                                     VOZUVIDynamicDataAccessTreeNode **lastNode, const char *name,
                                                     const DDS_TypeCode *type);

/* Binds every member of the split path but the last, starting at `node` (the root, whose
 * dynamic data is the sample). For paths of at least two names. */
DDS_Boolean VOZUVIDynamicDataAccessTreeNode_bindBranch(VOZUVIDynamicDataAccessTreeNode *node, const char *path);

/* Unbinds every bound descendant of `node`, deepest first. */
DDS_Boolean VOZUVIDynamicDataAccessTree_unbindChildren(VOZUVIDynamicDataAccessTreeNode *node);

/* Unbinds every bound node of the tree (each child of the root with its subtree). Prints the
 * failure lines and returns false when an unbinding fails. */
DDS_Boolean VOZUVIDynamicDataAccessTree_unbindAll(VOZUVIDynamicDataAccessTree *self);

void VOZUVIDynamicDataAccessTree_delete(VOZUVIDynamicDataAccessTree *self);
void VOZUVIDynamicDataAccessTreeNode_delete(VOZUVIDynamicDataAccessTreeNode *node);

/* Whether the split path holds at least two names. */
DDS_Boolean VOZUVIDynamicDataAccessTreeLeaf_isNested(const VOZUVIDynamicDataAccessTreeLeaf *leaf);

/* The name of the last path element (what is read or written in the parent). */
const char *VOZUVIDynamicDataAccessTreeLeaf_memberName(const VOZUVIDynamicDataAccessTreeLeaf *leaf);

/* The dynamic data that holds the last path element: the parent node's. */
DDS_DynamicData *VOZUVIDynamicDataAccessTreeLeaf_container(const VOZUVIDynamicDataAccessTreeLeaf *leaf);

VESK_EXTERN_C_END

#endif
