// Intrusive doubly linked lists of the engine's objects: each node carries `next` and a link to
// the one before it (its name differs by struct, so it is given as a member pointer); the owner
// keeps head, tail and count.
#pragma once

namespace vozuvi_list {

// Appends `node` at the tail.
template <typename Node, typename Count>
inline void append(Node *&head, Node *&tail, Count &count, Node *node, Node *Node::*previous)
{
    node->next = nullptr;
    node->*previous = tail;
    if (tail != nullptr) {
        tail->next = node;
    } else {
        head = node;
    }
    tail = node;
    ++count;
}

// Takes `node` out of the list and clears its links.
template <typename Node, typename Count>
inline void unlink(Node *&head, Node *&tail, Count &count, Node *node, Node *Node::*previous)
{
    if (node->*previous != nullptr) {
        (node->*previous)->next = node->next;
    } else {
        head = node->next;
    }
    if (node->next != nullptr) {
        node->next->*previous = node->*previous;
    } else {
        tail = node->*previous;
    }
    node->next = nullptr;
    node->*previous = nullptr;
    --count;
}

}  // namespace vozuvi_list
