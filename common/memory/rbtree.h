// A red-black tree of unsigned 32-bit keys with a 32-bit data word per node. Its nodes come from
// a pool: in the tracked heap (the initial pool, then blocks of 1,000 nodes as needed), or in a named
// shared memory mapping of fixed size that several processes may open.
//
// Nodes are linked by their offsets from the tree header, never by addresses, so that a mapped
// tree reads the same at whatever address each process maps it. The caller serialises all use
// of one tree (RBTreeLock/RBTreeUnLock do nothing).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcommon {

inline constexpr uint32_t RBT_UNIQUE = 0x1;  // a key may be held once only
inline constexpr uint32_t RBT_MAPPED = 0x2;  // the tree lives in a named shared mapping

inline constexpr uint32_t RBT_BLACK = 0;
inline constexpr uint32_t RBT_RED = 1;

// A node: the links are offsets from the tree header (0 is the sentinel, the stand-in for every
// empty child); read key and data, leave the links to the tree's functions.
struct RBNode {
  int64_t left, right, parent;
  uint32_t colour;
  uint32_t key;
  uint32_t data;
};

struct RBTree;

// A tree with room for `nodes` nodes in its initial pool. With RBT_MAPPED: creates the POSIX
// shared memory object `name` (a name of 1..200 characters; '/' and '\' in it are read as '_')
// with room for the header and the nodes, or opens it when it exists; a mapping that already holds
// a tree is returned as it is (its own size and flags). Otherwise the header and the nodes take
// one heap block. NULL on failure (no memory, a bad name, a mapping that holds something else).
RBTree* RBTreeInit(int nodes, uint32_t flags, const char* name);
// Frees the heap blocks and the header, or unmaps a mapped tree (the last process to leave it
// removes the shared memory object). 1; 0 for NULL.
int RBTreeDestroy(RBTree* tree);

// Inserts a node (equal keys go after the ones already present). NULL when the tree has unique
// keys and holds the key, when a mapped tree has no free node, or when memory runs out.
RBNode* RBTreeInsert(RBTree* tree, uint32_t key, uint32_t data);
// Removes the node (when it has two children, its in-order successor's key and data move into it
// and the successor's record is freed). 0 for NULL or the sentinel, else 1.
int RBTreeDelete(RBTree* tree, RBNode* node);
// Removes the first node found with the key; 0 when there is none.
int RBTreeDel(RBTree* tree, uint32_t key);

// A node with the key, NULL when none.
RBNode* RBTreeFind(RBTree* tree, uint32_t key);
// The data of a node with the key; 0 when none (or no tree).
uint32_t RBTreeFindData(RBTree* tree, uint32_t key);
// The data of the first node with the key, in key order, for which accept(data, argument) is
// nonzero; 0 when none.
uint32_t RBTreeFindDataEx(RBTree* tree, uint32_t key, int (*accept)(uint32_t data, void* argument),
                          void* argument);
// The node with the smallest key not below `key`; NULL when none.
RBNode* RBTreeNearestGE(RBTree* tree, uint32_t key);
// Calls visit(node, argument) for every node in key order until a result has bit 0 set. 1 when
// the walk completed, 0 when it was stopped.
int RBTreeWalk(RBTree* tree, int (*visit)(RBNode* node, void* argument), void* argument);

// Nodes in the tree, and the most it has held.
uint32_t RBTreeCount(const RBTree* tree);
uint32_t RBTreeMaxCount(const RBTree* tree);

// No operation: the caller serialises the use of a tree.
void RBTreeLock(RBTree* tree);
void RBTreeUnLock(RBTree* tree);

}  // namespace vcommon
