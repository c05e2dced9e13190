// The red-black tree: the textbook insertion and removal repairs over a sentinel node, with
// nodes addressed by their offset from the header.
#include "common/memory/rbtree.h"

#include <cstring>
#include <string>

#include "common/memory/heap.h"
#include "platform/os/shared_memory.h"

namespace vcommon {

namespace {

// Keeps an ordered index of 32-bit keys in one heap allocation or one shared mapping. The node
// functions turn offsets into addresses through At, and free nodes are chained through the same
// records that carry the tree. Insertion descends from the root, takes a record off the free list
// and repairs colours upwards; removal splices a record out, repairs and pushes it back. The black
// sentinel at offset 0 lets the repairs read colours without testing for empty children. Nothing
// here locks the tree's contents; only opening and closing a mapping take a lock.
constexpr uint64_t kMagic = 0x31454552544252ull;  // "RBTREE1" marks a mapping that holds a tree
constexpr uint32_t kBlockNodes = 1000;
constexpr int kMaxNodes = 1 << 24;
constexpr size_t kNameMax = 200;

}  // namespace

struct RBTree {
  RBNode sentinel;        // offset 0: every empty child, and the root of an empty tree
  int64_t free_list;      // first free node (chained through `left`), 0 when none
  int64_t root;
  uint32_t count;
  uint32_t max_count;
  uint32_t flags;
  uint32_t pool_nodes;    // nodes of the initial pool, which follows the header
  int64_t blocks;         // heap tree: first node block allocated later (chained), 0 when none
  uint64_t magic;         // mapped tree: kMagic once set up
  uint64_t mapped_bytes;  // mapped tree: size of the mapping
  // Raised once for each successful open, also for a second open in the same process, and changed
  // while the shared memory lock is held on opening.
  uint32_t attached;      // mapped tree: processes that have it open
  // Holds the name as the creator gave it; CloseMapped derives the object's path from it again.
  char name[kNameMax + 2];
};

namespace {

// A heap block of nodes: a link word (offset of the next block) in front of the nodes.
struct NodeBlock {
  int64_t next;
  RBNode nodes[kBlockNodes];
};

// Rounded up to a multiple of 16; the initial pool starts at this offset, so no node in it can
// have offset 0, which means "none".
constexpr size_t kHeaderBytes = (sizeof(RBTree) + 15) / 16 * 16;

// A later heap block may lie below the header, which makes its offset negative. The unsigned
// addition wraps and still gives the right address.
inline RBNode* At(RBTree* t, int64_t offset) {
  return reinterpret_cast<RBNode*>(reinterpret_cast<uintptr_t>(t) + static_cast<uintptr_t>(offset));
}
inline int64_t OffsetOf(const RBTree* t, const void* p) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(t));
}
inline RBNode* Pool(RBTree* t) {
  return reinterpret_cast<RBNode*>(reinterpret_cast<unsigned char*>(t) + kHeaderBytes);
}

// Puts the record at the head of the list, so the node freed last is handed out first. The caller
// must have unlinked it from the tree, because its links are overwritten here.
void PushFree(RBTree* t, RBNode* n) {
  n->left = t->free_list;
  n->right = n->parent = 0;
  n->colour = RBT_BLACK;
  t->free_list = OffsetOf(t, n);
}

void SetUp(RBTree* t, uint32_t nodes, uint32_t flags) {
  // Zeroing also makes the sentinel black (RBT_BLACK is 0) and the root, counts and lists empty.
  // The pool must be threaded after this, since PushFree reads free_list.
  std::memset(t, 0, kHeaderBytes);
  t->flags = flags;
  t->pool_nodes = nodes;
  RBNode* pool = Pool(t);
  // Pushed from the last to the first, so that nodes are taken in ascending address order.
  for (uint32_t i = nodes; i > 0; --i) PushFree(t, &pool[i - 1]);
}

std::string ShmName(const char* name) {
  std::string path = "/";
  for (const char* p = name; *p; ++p) path += (*p == '/' || *p == '\\') ? '_' : *p;
  return path;
}

// Creates or attaches under the object's lock. Size 0 tells a creator from an opener; an opener's
// `nodes` and `flags` are ignored in favour of those stored in the header.
RBTree* OpenMapped(uint32_t nodes, uint32_t flags, const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > kNameMax) return nullptr;
  const std::string path = ShmName(name);
  int fd = vos::OpenSharedMemory(path, vos::SharedOpen::kCreateOrOpen, 0600);
  if (fd < 0) return nullptr;
  // The lock orders creators, openers and the last closer of one name.
  vos::LockSharedMemory(fd);
  RBTree* tree = nullptr;
  if (long long known = vos::SharedMemorySize(fd); known >= 0) {
    const size_t wanted = kHeaderBytes + size_t{nodes} * sizeof(RBNode);
    size_t size = static_cast<size_t>(known);
    const bool fresh = size == 0;
    // If resizing fails, size stays 0, the mapping is skipped, and the branch below removes the
    // empty object again.
    if (fresh && vos::ResizeSharedMemory(fd, wanted)) size = wanted;
    void* map = size >= kHeaderBytes ? vos::MapSharedMemory(fd, size, true) : nullptr;
    if (map != nullptr) {
      tree = static_cast<RBTree*>(map);
      if (fresh) {
        SetUp(tree, nodes, flags | RBT_MAPPED);
        // Must come after SetUp, which clears the whole header.
        tree->magic = kMagic;
        tree->mapped_bytes = size;
        std::strcpy(tree->name, name);
      } else if (tree->magic != kMagic || tree->mapped_bytes != size ||
                 kHeaderBytes + uint64_t{tree->pool_nodes} * sizeof(RBNode) > size) {
        vos::UnmapSharedMemory(map, size);  // something else lives under this name
        tree = nullptr;
      }
      if (tree != nullptr) ++tree->attached;
    } else if (fresh) {
      vos::RemoveSharedMemory(path);
    }
  }
  vos::UnlockSharedMemory(fd);
  vos::CloseSharedMemory(fd);
  return tree;
}

void CloseMapped(RBTree* tree) {
  // The path and size are copied out first because the header holding them disappears with the
  // unmapping. The count is likewise lowered while the header is still mapped.
  const std::string path = ShmName(tree->name);
  const size_t size = tree->mapped_bytes;
  int fd = vos::OpenSharedMemory(path, vos::SharedOpen::kExisting, 0600);
  if (fd >= 0) vos::LockSharedMemory(fd);
  if (tree->attached > 0 && --tree->attached == 0) vos::RemoveSharedMemory(path);
  vos::UnmapSharedMemory(tree, size);
  if (fd >= 0) {
    vos::UnlockSharedMemory(fd);
    vos::CloseSharedMemory(fd);
  }
}

// A free node: the free list, else (heap trees) a new block of nodes.
RBNode* TakeFree(RBTree* t) {
  if (t->free_list == 0) {
    if (t->flags & RBT_MAPPED) return nullptr;
    auto* block = static_cast<NodeBlock*>(_Calloc(1, sizeof(NodeBlock)));
    if (block == nullptr) return nullptr;
    block->next = t->blocks;
    t->blocks = OffsetOf(t, block);
    for (uint32_t i = kBlockNodes; i > 0; --i) PushFree(t, &block->nodes[i - 1]);
  }
  RBNode* n = At(t, t->free_list);
  t->free_list = n->left;
  return n;
}

// Lifts the right child y of x into x's place; y's left subtree becomes x's right one, which keeps
// the key order. x must have a right child.
void RotateLeft(RBTree* t, int64_t x) {
  RBNode* nx = At(t, x);
  const int64_t y = nx->right;
  RBNode* ny = At(t, y);
  nx->right = ny->left;
  // The sentinel's parent must not be touched here: during a removal it may stand for the node
  // under repair, and RemoveRepair reads its way up from it.
  if (ny->left != 0) At(t, ny->left)->parent = x;
  ny->parent = nx->parent;
  if (nx->parent == 0) {
    t->root = y;
  } else if (At(t, nx->parent)->left == x) {
    At(t, nx->parent)->left = y;
  } else {
    At(t, nx->parent)->right = y;
  }
  ny->left = x;
  nx->parent = y;
}

void RotateRight(RBTree* t, int64_t x) {
  RBNode* nx = At(t, x);
  const int64_t y = nx->left;
  RBNode* ny = At(t, y);
  nx->left = ny->right;
  if (ny->right != 0) At(t, ny->right)->parent = x;
  ny->parent = nx->parent;
  if (nx->parent == 0) {
    t->root = y;
  } else if (At(t, nx->parent)->right == x) {
    At(t, nx->parent)->right = y;
  } else {
    At(t, nx->parent)->left = y;
  }
  ny->right = x;
  nx->parent = y;
}

// Restores the rule that a red node has no red child after z was linked in red. Inserting 10, 20,
// 30 gives a red 30 under a red 20 with an empty, thus black, uncle: 20 turns black, 10 red, and a
// left rotation about 10 makes 20 the root.
void InsertRepair(RBTree* t, int64_t z) {
  while (At(t, At(t, z)->parent)->colour == RBT_RED) {
    const int64_t p = At(t, z)->parent;
    const int64_t g = At(t, p)->parent;
    const bool left = At(t, g)->left == p;
    const int64_t uncle = left ? At(t, g)->right : At(t, g)->left;
    // With a red uncle, recolouring settles this level but may leave the grandparent in conflict
    // with its own parent, so the loop goes on from there.
    if (At(t, uncle)->colour == RBT_RED) {
      At(t, p)->colour = RBT_BLACK;
      At(t, uncle)->colour = RBT_BLACK;
      At(t, g)->colour = RBT_RED;
      z = g;
      continue;
    }
    // An inner grandchild is first turned into an outer one. For 10, 30, 20, the rotation about 30
    // puts 20 between them, and the step below then lifts 20.
    if (z == (left ? At(t, p)->right : At(t, p)->left)) {
      z = p;
      left ? RotateLeft(t, z) : RotateRight(t, z);
    }
    const int64_t p2 = At(t, z)->parent;
    const int64_t g2 = At(t, p2)->parent;
    At(t, p2)->colour = RBT_BLACK;
    At(t, g2)->colour = RBT_RED;
    left ? RotateRight(t, g2) : RotateLeft(t, g2);
  }
  // Recolouring may have reached the root and turned it red.
  At(t, t->root)->colour = RBT_BLACK;
}

// The path through x is one black node short. The loop either moves this shortage up or ends it by
// rotation; a red x, or the root, absorbs it by turning black. x may be the sentinel, whose parent
// the caller has set.
void RemoveRepair(RBTree* t, int64_t x) {
  while (x != t->root && At(t, x)->colour == RBT_BLACK) {
    const int64_t p = At(t, x)->parent;
    const bool left = At(t, p)->left == x;
    int64_t w = left ? At(t, p)->right : At(t, p)->left;
    // A red sibling is rotated above the parent, so that the new sibling is black and the cases
    // below apply.
    if (At(t, w)->colour == RBT_RED) {
      At(t, w)->colour = RBT_BLACK;
      At(t, p)->colour = RBT_RED;
      left ? RotateLeft(t, p) : RotateRight(t, p);
      w = left ? At(t, p)->right : At(t, p)->left;
    }
    RBNode* nw = At(t, w);
    const int64_t near = left ? nw->left : nw->right;
    const int64_t far = left ? nw->right : nw->left;
    // Turning the sibling red shortens its side as well, so the whole subtree of p is now one
    // short and the repair continues at p.
    if (At(t, near)->colour == RBT_BLACK && At(t, far)->colour == RBT_BLACK) {
      nw->colour = RBT_RED;
      x = p;
      continue;
    }
    // Only the near child is red: a rotation about the sibling brings a red node to the far side,
    // which the final rotation needs.
    if (At(t, far)->colour == RBT_BLACK) {
      At(t, near)->colour = RBT_BLACK;
      nw->colour = RBT_RED;
      left ? RotateRight(t, w) : RotateLeft(t, w);
      w = left ? At(t, p)->right : At(t, p)->left;
      nw = At(t, w);
    }
    nw->colour = At(t, p)->colour;
    At(t, p)->colour = RBT_BLACK;
    At(t, left ? nw->right : nw->left)->colour = RBT_BLACK;
    left ? RotateLeft(t, p) : RotateRight(t, p);
    // The shortage is gone; this ends the loop and lets the last line blacken the root.
    x = t->root;
  }
  At(t, x)->colour = RBT_BLACK;
}

int64_t Minimum(RBTree* t, int64_t x) {
  while (At(t, x)->left != 0) x = At(t, x)->left;
  return x;
}

// Without a right subtree, the next node is the first ancestor reached from its left side; 0 after
// the last node.
int64_t Successor(RBTree* t, int64_t x) {
  if (At(t, x)->right != 0) return Minimum(t, At(t, x)->right);
  int64_t p = At(t, x)->parent;
  while (p != 0 && At(t, p)->right == x) {
    x = p;
    p = At(t, p)->parent;
  }
  return p;
}

// Returns the topmost node with the key, which with duplicates need not be the first in key order.
int64_t FindOffset(RBTree* t, uint32_t key) {
  int64_t x = t->root;
  while (x != 0 && At(t, x)->key != key) x = key < At(t, x)->key ? At(t, x)->left : At(t, x)->right;
  return x;
}

}  // namespace

RBTree* RBTreeInit(int nodes, uint32_t flags, const char* name) {
  // Checked before the cast to unsigned, where a negative count would become a huge one.
  if (nodes < 0 || nodes > kMaxNodes) return nullptr;
  if (flags & RBT_MAPPED) return OpenMapped(static_cast<uint32_t>(nodes), flags, name);
  auto* tree = static_cast<RBTree*>(_Malloc(kHeaderBytes + size_t(nodes) * sizeof(RBNode)));
  if (tree == nullptr) return nullptr;
  SetUp(tree, static_cast<uint32_t>(nodes), flags);
  return tree;
}

int RBTreeDestroy(RBTree* tree) {
  if (tree == nullptr) return 0;
  for (int64_t b = tree->blocks; b != 0;) {
    auto* block = reinterpret_cast<NodeBlock*>(At(tree, b));
    // Read before the block is freed. The header has to go last, because the block offsets are
    // relative to it.
    b = block->next;
    Free(block);
  }
  if (tree->flags & RBT_MAPPED) {
    CloseMapped(tree);
  } else {
    Free(tree);
  }
  return 1;
}

RBNode* RBTreeInsert(RBTree* tree, uint32_t key, uint32_t data) {
  if (tree == nullptr) return nullptr;
  int64_t parent = 0;
  for (int64_t x = tree->root; x != 0;) {
    parent = x;
    const uint32_t k = At(tree, x)->key;
    // Refused before a free node is taken, so a duplicate costs nothing.
    if (k == key && (tree->flags & RBT_UNIQUE)) return nullptr;
    x = key < k ? At(tree, x)->left : At(tree, x)->right;
  }
  RBNode* n = TakeFree(tree);
  if (n == nullptr) return nullptr;
  const int64_t z = OffsetOf(tree, n);
  *n = RBNode{0, 0, parent, RBT_RED, key, data};
  if (parent == 0) {
    tree->root = z;
  } else if (key < At(tree, parent)->key) {
    At(tree, parent)->left = z;
  } else {
    At(tree, parent)->right = z;
  }
  if (++tree->count > tree->max_count) tree->max_count = tree->count;
  InsertRepair(tree, z);
  return n;
}

int RBTreeDelete(RBTree* tree, RBNode* node) {
  if (tree == nullptr || node == nullptr || node == &tree->sentinel) return 0;
  const int64_t z = OffsetOf(tree, node);
  // y is the record that really leaves the tree: the node itself if it has an empty child, else
  // its successor, which has no left child. In the second case a pointer held to the successor
  // becomes stale, while `node` stays in use with the successor's contents.
  const int64_t y = (node->left == 0 || node->right == 0) ? z : Successor(tree, z);
  RBNode* ny = At(tree, y);
  const int64_t x = ny->left != 0 ? ny->left : ny->right;
  At(tree, x)->parent = ny->parent;  // also on the sentinel, which the repair starts from
  if (ny->parent == 0) {
    tree->root = x;
  } else if (At(tree, ny->parent)->left == y) {
    At(tree, ny->parent)->left = x;
  } else {
    At(tree, ny->parent)->right = x;
  }
  if (y != z) {
    node->key = ny->key;
    node->data = ny->data;
  }
  if (ny->colour == RBT_BLACK) RemoveRepair(tree, x);
  tree->sentinel.parent = 0;
  PushFree(tree, ny);
  --tree->count;
  return 1;
}

int RBTreeDel(RBTree* tree, uint32_t key) { return RBTreeDelete(tree, RBTreeFind(tree, key)); }

RBNode* RBTreeFind(RBTree* tree, uint32_t key) {
  if (tree == nullptr) return nullptr;
  const int64_t x = FindOffset(tree, key);
  return x == 0 ? nullptr : At(tree, x);
}

// A stored data word of 0 cannot be told from a missing key; use RBTreeFind where that matters.
uint32_t RBTreeFindData(RBTree* tree, uint32_t key) {
  RBNode* n = RBTreeFind(tree, key);
  return n == nullptr ? 0 : n->data;
}

uint32_t RBTreeFindDataEx(RBTree* tree, uint32_t key, int (*accept)(uint32_t, void*),
                          void* argument) {
  if (tree == nullptr || accept == nullptr) return 0;
  const int64_t top = FindOffset(tree, key);
  if (top == 0) return 0;
  // Every node with the key lies below the first one found on the way down: walk that subtree
  // in key order.
  const int64_t stop = Successor(tree, [&] {
    int64_t last = top;
    while (At(tree, last)->right != 0) last = At(tree, last)->right;
    return last;
  }());
  for (int64_t x = Minimum(tree, top); x != stop; x = Successor(tree, x)) {
    const RBNode* n = At(tree, x);
    if (n->key == key && accept(n->data, argument)) return n->data;
  }
  return 0;
}

RBNode* RBTreeNearestGE(RBTree* tree, uint32_t key) {
  if (tree == nullptr) return nullptr;
  int64_t best = 0;
  for (int64_t x = tree->root; x != 0;) {
    // Going left on an equal key too yields the first of several duplicates. With 20 above 10 and
    // 30, key 15 notes 20, goes on to 10, finds nothing to its right and returns 20.
    if (At(tree, x)->key >= key) {
      best = x;
      x = At(tree, x)->left;
    } else {
      x = At(tree, x)->right;
    }
  }
  return best == 0 ? nullptr : At(tree, best);
}

int RBTreeWalk(RBTree* tree, int (*visit)(RBNode*, void*), void* argument) {
  if (tree == nullptr || visit == nullptr) return 0;
  for (int64_t x = tree->root == 0 ? 0 : Minimum(tree, tree->root); x != 0;
       x = Successor(tree, x)) {
    // The successor is computed after the call, so `visit` must not delete nodes: a freed record
    // has lost its links.
    if (visit(At(tree, x), argument) & 1) return 0;
  }
  return 1;
}

uint32_t RBTreeCount(const RBTree* tree) { return tree == nullptr ? 0 : tree->count; }
uint32_t RBTreeMaxCount(const RBTree* tree) { return tree == nullptr ? 0 : tree->max_count; }

void RBTreeLock(RBTree*) {}
void RBTreeUnLock(RBTree*) {}

}  // namespace vcommon
