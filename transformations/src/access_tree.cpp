// Dynamic-data access tree: paths checked against the type code once, members reached at
// transform time by binding the inner members of a path.
#include "tolvane/access_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transformation_support.h"

namespace {

// Turns dotted member paths into a tree of named nodes and later walks those nodes to reach nested
// members of a sample. Adding a path splits it at the dots, then descends one name per recursive
// call, checking each name against the type code and reusing nodes already there. For an access,
// the root is given a sample, the inner names of a path are bound from the top down, and the last
// member is read or written through its parent's dynamic data. The bound flags record what is
// attached, so everything must be unbound before the root is given another sample.
void say(const char *text)
{
    std::printf("Razadur Evuruza Transformation: %s\n", text);
}

const char *const MEMORY = "Memory allocation error";

// The untyped dynamic data of an inner node only serves as a binding target: it never holds a
// sample of its own, so its buffer starts empty and is bounded.
const DDS_DynamicDataProperty_t BIND_TARGET_PROPERTY = {0, 65536, 1024, DDS_BOOLEAN_TRUE, 1, DDS_BOOLEAN_FALSE};

// Steps over one name and its terminating zero. In "a\0b\0\0" it goes from "a" to "b", and from
// "b" to the extra zero, whose empty string marks the end of the path.
const char *nextName(const char *name)
{
    return name + std::strlen(name) + 1;
}

// Linear search by exact, case-sensitive name. Only children are compared, so the root's null name
// is never passed to strcmp.
VOZUVIDynamicDataAccessTreeNode *findChild(const VOZUVIDynamicDataAccessTreeNode *node, const char *name)
{
    for (int i = 0; i < node->childCount; ++i) {
        if (std::strcmp(node->children[i]->name, name) == 0) {
            return node->children[i];
        }
    }
    return nullptr;
}

bool giveBindTarget(VOZUVIDynamicDataAccessTreeNode *node)
{
    // The data is created without a type; it gets its content only when bindBranch binds it to a
    // member. On failure the node's pointer stays null, which bindBranch checks for.
    node->dynamicData = DDS_DynamicData_new(nullptr, &BIND_TARGET_PROPERTY);
    if (node->dynamicData == nullptr) {
        say("Error creating dynamic data");
        say(MEMORY);
        return false;
    }
    return true;
}

// The type behind any number of aliases; null after printing the failure when the type code
// cannot be asked.
const DDS_TypeCode *followAliases(const DDS_TypeCode *type, DDS_TCKind *kind)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    *kind = DDS_TypeCode_kind(type, &ex);
    // Loops because an alias may name another alias. Any exception ends the loop, and the kind is
    // then reset to DDS_TK_NULL so that the caller sees no half-resolved result.
    while (ex == DDS_NO_EXCEPTION_CODE && *kind == DDS_TK_ALIAS) {
        type = DDS_TypeCode_content_type(type, &ex);
        if (ex == DDS_NO_EXCEPTION_CODE) {
            *kind = DDS_TypeCode_kind(type, &ex);
        }
    }
    if (ex != DDS_NO_EXCEPTION_CODE) {
        *kind = DDS_TK_NULL;
        return nullptr;
    }
    return type;
}

// Failed means the type code could not be read and a line has already been printed; Missing is
// silent here, and createBranch prints the line for it.
enum class Lookup { Found, Missing, Failed };

// Looks for member `name` in `type` and then in its base types; on a match *memberType is the
// member's type code.
Lookup findMember(const DDS_TypeCode *type, const char *name, const DDS_TypeCode **memberType)
{
    // Each pass searches one level of the inheritance chain, starting with the type itself, so a
    // member declared there is found before one of the same name in a base.
    while (type != nullptr) {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        const DDS_UnsignedLong count = DDS_TypeCode_member_count(type, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) {
            say("Exception getting type code member count");
            return Lookup::Failed;
        }
        for (DDS_UnsignedLong i = 0; i < count; ++i) {
            const char *memberName = DDS_TypeCode_member_name(type, i, &ex);
            if (ex != DDS_NO_EXCEPTION_CODE) {
                say("Exception getting type code member name");
                return Lookup::Failed;
            }
            if (memberName != nullptr && std::strcmp(memberName, name) == 0) {
                *memberType = DDS_TypeCode_member_type(type, i, &ex);
                if (ex != DDS_NO_EXCEPTION_CODE || *memberType == nullptr) {
                    say("Exception getting type code member type");
                    return Lookup::Failed;
                }
                return Lookup::Found;
            }
        }
        const DDS_TypeCode *base = DDS_TypeCode_concrete_base_type(type, &ex);
        // An exception from the base type query is taken as the end of the chain, not as a
        // failure, so the result is Missing.
        if (ex != DDS_NO_EXCEPTION_CODE || base == nullptr) {
            break;
        }
        DDS_TCKind kind = DDS_TK_NULL;
        // A base may itself be an alias. If it cannot be resolved, type becomes null, the loop
        // ends and the member counts as missing.
        type = followAliases(base, &kind);
    }
    return Lookup::Missing;
}

}  // namespace

extern "C" {

VOZUVIDynamicDataAccessTree *VOZUVIDynamicDataAccessTree_new(void)
{
    // Zeroed memory is the valid empty state for both records: no leaves, no children, no sample
    // and nothing bound.
    auto *tree = static_cast<VOZUVIDynamicDataAccessTree *>(std::calloc(1, sizeof(VOZUVIDynamicDataAccessTree)));
    if (tree == nullptr) {
        say(MEMORY);
        return nullptr;
    }
    tree->root = static_cast<VOZUVIDynamicDataAccessTreeNode *>(std::calloc(1, sizeof(VOZUVIDynamicDataAccessTreeNode)));
    if (tree->root == nullptr) {
        say(MEMORY);
        say("Error creating root node");
        std::free(tree);
        return nullptr;
    }
    return tree;
}

// Adding the same path twice gives two leaves that share one node, each with its own split copy of
// the path.
VOZUVIDynamicDataAccessTreeLeaf *VOZUVIDynamicDataAccessTree_addBranch(VOZUVIDynamicDataAccessTree *self,
                                                                       const char *path, const DDS_TypeCode *type)
{
    if (self == nullptr || path == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(path);
    // Two bytes more than the length, for the two closing zeros: "a.b" has length 3 and takes 5
    // bytes.
    char *split = static_cast<char *>(std::malloc(length + 2));
    if (split == nullptr) {
        say(MEMORY);
        return nullptr;
    }
    std::memcpy(split, path, length);
    split[length] = '\0';
    split[length + 1] = '\0';
    for (size_t i = 0; i < length; ++i) {
        if (split[i] == '.') {
            split[i] = '\0';
        }
    }
    VOZUVIDynamicDataAccessTreeNode *last = nullptr;
    // An empty path makes createBranch succeed without setting last, so the null test is what
    // rejects it. The result must be tested too, because last may already be set when a later name
    // fails.
    if (VOZUVIDynamicDataAccessTree_createBranch(self->root, &last, split, type) && last != nullptr) {
        auto *leaf = static_cast<VOZUVIDynamicDataAccessTreeLeaf *>(std::calloc(1, sizeof(VOZUVIDynamicDataAccessTreeLeaf)));
        if (leaf == nullptr || !tolvane::append(self->leaves, self->leafCount, self->leafCapacity, leaf)) {
            say(MEMORY);
            say("Error creating VOZUVIDynamicDataAccessTreeLeaf");
            std::free(leaf);
            std::free(split);
            return nullptr;
        }
        // From here the leaf owns the split path, which is freed with the tree; the node belongs
        // to the tree and is only pointed to.
        leaf->node = last;
        leaf->path = split;
        return leaf;
    }
    // Prints the caller's path, since the split copy would end at its first name.
    std::printf("Razadur Evuruza Transformation: Error accessing %s\n", path);
    std::free(split);
    return nullptr;
}

DDS_Boolean VOZUVIDynamicDataAccessTree_createBranch(VOZUVIDynamicDataAccessTreeNode *node,
                                                     VOZUVIDynamicDataAccessTreeNode **lastNode, const char *name,
                                                     const DDS_TypeCode *type)
{
    DDS_TCKind kind = DDS_TK_NULL;
    const DDS_TypeCode *resolved = followAliases(type, &kind);
    // Each call records the kind of the node it is given, so a child's kind is filled in by the
    // recursive call made for it.
    node->kind = kind;
    if (resolved == nullptr || kind == DDS_TK_NULL) {
        say("Exception getting type code kind");
        return DDS_BOOLEAN_FALSE;
    }
    // End of the path. For "a.b" the calls see "a", "b" and then "", and this last one only
    // records the kind of "b" and leaves *lastNode as it is.
    if (name[0] == '\0') {
        return DDS_BOOLEAN_TRUE;
    }
    // True when another name follows, which means this member must be bound to reach the next one.
    // In "a.b", "a" is inner and "b" is not.
    const bool inner = nextName(name)[0] != '\0';
    VOZUVIDynamicDataAccessTreeNode *child = findChild(node, name);
    if (child == nullptr) {
        child = static_cast<VOZUVIDynamicDataAccessTreeNode *>(std::calloc(1, sizeof(VOZUVIDynamicDataAccessTreeNode)));
        if (child == nullptr) {
            say(MEMORY);
            return DDS_BOOLEAN_FALSE;
        }
        if (inner && !giveBindTarget(child)) {
            std::free(child);
            return DDS_BOOLEAN_FALSE;
        }
        const size_t n = std::strlen(name);
        child->name = static_cast<char *>(std::malloc(n + 1));
        // When the append fails the child is not in the parent's list, so it must be deleted here
        // along with its name and binding target.
        if (child->name == nullptr || !tolvane::append(node->children, node->childCount, node->childCapacity, child)) {
            say(MEMORY);
            VOZUVIDynamicDataAccessTreeNode_delete(child);
            return DDS_BOOLEAN_FALSE;
        }
        std::memcpy(child->name, name, n + 1);
        child->parent = node;
    } else if (inner && child->dynamicData == nullptr && !giveBindTarget(child)) {
        // The last element of an earlier path, now passed through by a longer one: it gets its
        // binding target now.
        return DDS_BOOLEAN_FALSE;
    }
    *lastNode = child;

    // Members are looked up in the type behind aliases, so that a path may pass through a
    // member whose type is an alias of a structure.
    const DDS_TypeCode *memberType = nullptr;
    // The child is already attached at this point. If the lookup fails, the node stays in the tree
    // without a leaf and is freed with the tree.
    switch (findMember(resolved, name, &memberType)) {
    case Lookup::Found:
        return VOZUVIDynamicDataAccessTree_createBranch(child, lastNode, nextName(name), memberType);
    case Lookup::Failed:
        return DDS_BOOLEAN_FALSE;
    case Lookup::Missing:
        break;
    }
    std::printf("Razadur Evuruza Transformation: Member '%s' not found\n", name);
    return DDS_BOOLEAN_FALSE;
}

// Needs two names or more because the loop looks one name ahead after each bind; isNested tells
// whether a path qualifies.
DDS_Boolean VOZUVIDynamicDataAccessTreeNode_bindBranch(VOZUVIDynamicDataAccessTreeNode *node, const char *path)
{
    const char *name = path;
    while (true) {
        VOZUVIDynamicDataAccessTreeNode *child = node != nullptr ? findChild(node, name) : nullptr;
        if (child == nullptr || child->dynamicData == nullptr) {
            say("Tree not created properly");
            return DDS_BOOLEAN_FALSE;
        }
        // A prefix shared with an earlier path is bound only once: after "a.b", binding "a.c"
        // finds "a" bound and leaves it alone.
        if (!child->bound) {
            if (DDS_DynamicData_bind_complex_member(node->dynamicData, child->dynamicData, name,
                                                    DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED) != DDS_RETCODE_OK) {
                say("Dynamic data bind complex member error");
                return DDS_BOOLEAN_FALSE;
            }
            child->bound = DDS_BOOLEAN_TRUE;
        }
        name = nextName(name);
        // Stops when the current name is the last. For "a.b.c" it binds "a" in the root and "b" in
        // "a", then returns with "c" left to be accessed by name.
        if (nextName(name)[0] == '\0') {
            return DDS_BOOLEAN_TRUE;
        }
        node = child;
    }
}

DDS_Boolean VOZUVIDynamicDataAccessTree_unbindChildren(VOZUVIDynamicDataAccessTreeNode *node)
{
    for (int i = 0; i < node->childCount; ++i) {
        VOZUVIDynamicDataAccessTreeNode *child = node->children[i];
        // Binding runs from the top down, so a node that is not bound has no bound descendants and
        // its whole subtree can be skipped.
        if (!child->bound) {
            continue;
        }
        if (!VOZUVIDynamicDataAccessTree_unbindChildren(child)) {
            say("Error unbinding");
            return DDS_BOOLEAN_FALSE;
        }
        if (DDS_DynamicData_unbind_complex_member(node->dynamicData, child->dynamicData) != DDS_RETCODE_OK) {
            say("Dynamic data unbind complex member error");
            return DDS_BOOLEAN_FALSE;
        }
        // Cleared only after the unbinding succeeded, so after a failure the flags still show
        // which nodes remain bound.
        child->bound = DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Does the same walk as unbindChildren on the root and differs only in the failure lines it
// prints.
DDS_Boolean VOZUVIDynamicDataAccessTree_unbindAll(VOZUVIDynamicDataAccessTree *self)
{
    VOZUVIDynamicDataAccessTreeNode *root = self->root;
    for (int i = 0; i < root->childCount; ++i) {
        VOZUVIDynamicDataAccessTreeNode *child = root->children[i];
        if (!child->bound) {
            continue;
        }
        if (!VOZUVIDynamicDataAccessTree_unbindChildren(child)) {
            say("Error unbinding");
            say("Error unbinding");
            return DDS_BOOLEAN_FALSE;
        }
        if (DDS_DynamicData_unbind_complex_member(root->dynamicData, child->dynamicData) != DDS_RETCODE_OK) {
            say("Dynamic data unbind complex member error");
            say("Error unbinding");
            return DDS_BOOLEAN_FALSE;
        }
        child->bound = DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Frees the subtree before the node itself. The parent's child list is not updated, so the node
// must not be in a list that will still be used.
void VOZUVIDynamicDataAccessTreeNode_delete(VOZUVIDynamicDataAccessTreeNode *node)
{
    if (node == nullptr) {
        return;
    }
    for (int i = 0; i < node->childCount; ++i) {
        VOZUVIDynamicDataAccessTreeNode_delete(node->children[i]);
    }
    std::free(node->children);
    DDS_DynamicData_delete(node->dynamicData);
    std::free(node->name);
    std::free(node);
}

void VOZUVIDynamicDataAccessTree_delete(VOZUVIDynamicDataAccessTree *self)
{
    if (self == nullptr) {
        return;
    }
    for (int i = 0; i < self->leafCount; ++i) {
        std::free(self->leaves[i]->path);
        std::free(self->leaves[i]);
    }
    std::free(self->leaves);
    // The root is taken apart by hand because the node delete function would also delete its
    // dynamic data.
    if (self->root != nullptr) {
        self->root->dynamicData = nullptr; // the sample is the user's
        for (int i = 0; i < self->root->childCount; ++i) {
            VOZUVIDynamicDataAccessTreeNode_delete(self->root->children[i]);
        }
        std::free(self->root->children);
        std::free(self->root);
    }
    std::free(self);
}

DDS_Boolean VOZUVIDynamicDataAccessTreeLeaf_isNested(const VOZUVIDynamicDataAccessTreeLeaf *leaf)
{
    // For "a" the string after the first name is the extra zero, so the result is false; for "a.b"
    // it is "b".
    return nextName(leaf->path)[0] != '\0';
}

const char *VOZUVIDynamicDataAccessTreeLeaf_memberName(const VOZUVIDynamicDataAccessTreeLeaf *leaf)
{
    // The string belongs to the node and is valid until the tree is deleted.
    return leaf->node->name;
}

DDS_DynamicData *VOZUVIDynamicDataAccessTreeLeaf_container(const VOZUVIDynamicDataAccessTreeLeaf *leaf)
{
    // For a path of one name this is the root's sample, so it must be set first; for a nested path
    // it refers to the current sample only after bindBranch has succeeded.
    return leaf->node->parent->dynamicData;
}

}  // extern "C"
