// The red-black tree: against std::multimap under random insertions and removals (with the
// red-black rules checked on the way), in the heap and in a shared mapping opened at several
// addresses and by another process.
#include "common/memory/rbtree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vcommon;

namespace {

// Nodes are linked by byte offsets from the tree's own address instead of pointers, so the same
// links hold wherever a mapping lies.
RBNode* NodeAt(RBTree* t, int64_t offset) {
  return reinterpret_cast<RBNode*>(reinterpret_cast<uintptr_t>(t) + static_cast<uintptr_t>(offset));
}

int64_t OffsetOf(RBTree* t, RBNode* n) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(n) - reinterpret_cast<uintptr_t>(t));
}

// Checks the subtree at x (parent links, order, no red node with a red child) and returns its
// black height.
int CheckSubtree(RBTree* t, int64_t x, int64_t parent, uint32_t lo, uint32_t hi) {
  // An empty subtree has black height 1, so a red leaf yields 1 and a black leaf 2.
  if (x == 0) return 1;
  RBNode* n = NodeAt(t, x);
  EXPECT_EQ(n->parent, parent);
  EXPECT_GE(n->key, lo);
  EXPECT_LE(n->key, hi);
  if (n->colour == RBT_RED) {
    EXPECT_TRUE(n->left == 0 || NodeAt(t, n->left)->colour == RBT_BLACK);
    EXPECT_TRUE(n->right == 0 || NodeAt(t, n->right)->colour == RBT_BLACK);
  }
  // The node's own key becomes the upper bound on the left and the lower bound on the right, which
  // checks the order against all ancestors and not only the parent.
  const int left = CheckSubtree(t, n->left, x, lo, n->key);
  const int right = CheckSubtree(t, n->right, x, n->key, hi);
  EXPECT_EQ(left, right) << "black heights differ below key " << n->key;
  return left + (n->colour == RBT_BLACK ? 1 : 0);
}

void CheckRedBlack(RBTree* t) {
  // Every key is at least 0, so this finds some node unless the tree is empty. The loop below
  // climbs from it to the root, the node whose parent offset is 0.
  RBNode* any = RBTreeNearestGE(t, 0);
  if (any == nullptr) return;
  int64_t root = OffsetOf(t, any);
  while (NodeAt(t, root)->parent != 0) root = NodeAt(t, root)->parent;
  EXPECT_EQ(NodeAt(t, root)->colour, RBT_BLACK);
  CheckSubtree(t, root, 0, 0, 0xFFFFFFFFu);
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

Pairs Walked(RBTree* t) {
  Pairs out;
  // The callback returns 0 to go on. The walk's result of 1 means that it reached the end without
  // being stopped.
  EXPECT_EQ(RBTreeWalk(t, [](RBNode* n, void* arg) {
    static_cast<Pairs*>(arg)->emplace_back(n->key, n->data);
    return 0;
  }, &out), 1);
  return out;
}

// A multimap keeps equal keys in insertion order, so comparing with it also checks the tree's
// order among duplicates.
Pairs Expected(const std::multimap<uint32_t, uint32_t>& m) { return Pairs(m.begin(), m.end()); }

// Random insertions and removals mirrored in a multimap; `capacity` > 0 is a fixed pool.
void RandomRun(RBTree* t, uint32_t capacity, unsigned seed) {
  // A fixed seed makes a failing run repeatable.
  std::mt19937 rng(seed);
  std::multimap<uint32_t, uint32_t> mirror;
  // Gives each insertion its own data value, which later identifies a node among those with equal
  // keys.
  uint32_t serial = 0;
  // The two extreme keys come up about once in 21 draws each. The others fall within 1 to 400, so
  // duplicates are frequent over 30000 steps.
  auto random_key = [&] {
    const int kind = std::uniform_int_distribution<int>(0, 20)(rng);
    if (kind == 0) return 0u;
    if (kind == 1) return 0xFFFFFFFFu;
    return std::uniform_int_distribution<uint32_t>(1, 400)(rng);
  };
  for (int step = 0; step < 30000; ++step) {
    // Six insertions to four removals add about 0.2 nodes a step, some 6000 over the run, enough
    // to fill a pool of 3000 and test its refusals.
    const bool insert = mirror.empty() || std::uniform_int_distribution<int>(0, 9)(rng) < 6;
    if (insert) {
      const uint32_t key = random_key();
      RBNode* n = RBTreeInsert(t, key, ++serial);
      if (capacity > 0 && mirror.size() == capacity) {
        ASSERT_EQ(n, nullptr) << "a full mapped pool must refuse";
        // The refused node is not mirrored, so the counts still have to agree at the next step.
        continue;
      }
      ASSERT_NE(n, nullptr);
      ASSERT_EQ(n->key, key);
      mirror.emplace(key, serial);
    } else {
      auto it = mirror.begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, mirror.size() - 1)(rng));
      const uint32_t key = it->first;
      // Removal by key is used only when the key is unique, because the mirror could not tell
      // which of several equal nodes went. The other cases delete a node found first, whose data
      // is known.
      if (mirror.count(key) == 1 && step % 2 == 0) {
        ASSERT_EQ(RBTreeDel(t, key), 1);
        mirror.erase(key);
      } else {
        RBNode* n = RBTreeFind(t, key);
        ASSERT_NE(n, nullptr);
        // Read before the deletion, after which the node no longer belongs to the caller.
        const uint32_t data = n->data;
        ASSERT_EQ(RBTreeDelete(t, n), 1);
        auto range = mirror.equal_range(key);
        auto match = range.first;
        while (match != range.second && match->second != data) ++match;
        ASSERT_NE(match, range.second) << "removed a node the mirror does not hold";
        mirror.erase(match);
      }
    }
    ASSERT_EQ(RBTreeCount(t), mirror.size());
    // The full walk and the check of the colour rules visit every node, so they run once in 1000
    // steps; the count is compared after each completed step.
    if (step % 1000 == 0) {
      ASSERT_EQ(Walked(t), Expected(mirror)) << step;
      CheckRedBlack(t);
      // CheckRedBlack uses expectations that do not stop the test, so the run ends here instead of
      // going on with a broken tree.
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_EQ(Walked(t), Expected(mirror));
  CheckRedBlack(t);
}

std::string MappingName(const char* tag) {
  return std::string("volmora_rbtree_") + tag + "_" + std::to_string(getpid());
}

bool MappingExists(const std::string& name) {
  int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
  // Only ENOENT shows that the name is absent; with another error, such as missing permission, the
  // object may well exist.
  if (fd < 0) return errno != ENOENT;
  close(fd);
  return true;
}

TEST(RBTree, EmptyTree) {
  RBTree* t = RBTreeInit(10, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(RBTreeFind(t, 5), nullptr);
  EXPECT_EQ(RBTreeNearestGE(t, 0), nullptr);
  // Data 0 stands for not found, so the tests that look data up store nonzero values for the keys
  // they check.
  EXPECT_EQ(RBTreeFindData(t, 5), 0u);
  int visits = 0;
  EXPECT_EQ(RBTreeWalk(t, [](RBNode*, void* v) { ++*static_cast<int*>(v); return 0; }, &visits), 1);
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(RBTreeDel(t, 5), 0);
  EXPECT_EQ(RBTreeDelete(t, nullptr), 0);
  EXPECT_EQ(RBTreeDelete(t, NodeAt(t, 0)), 0);  // the sentinel
  EXPECT_EQ(RBTreeDestroy(t), 1);
  EXPECT_EQ(RBTreeDestroy(nullptr), 0);
  EXPECT_EQ(RBTreeFindData(nullptr, 5), 0u);
}

TEST(RBTree, UniqueKeysAndInsertionOrderOfEqualKeys) {
  RBTree* unique = RBTreeInit(10, RBT_UNIQUE, nullptr);
  EXPECT_NE(RBTreeInsert(unique, 7, 1), nullptr);
  EXPECT_EQ(RBTreeInsert(unique, 7, 2), nullptr);
  // The refused insertion left the first node's data in place.
  EXPECT_EQ(RBTreeFindData(unique, 7), 1u);
  EXPECT_EQ(RBTreeCount(unique), 1u);
  RBTreeDestroy(unique);

  RBTree* t = RBTreeInit(10, 0, nullptr);
  for (uint32_t d = 1; d <= 6; ++d) RBTreeInsert(t, 7, d);
  RBTreeInsert(t, 0xFFFFFFFFu, 100);
  RBTreeInsert(t, 0, 200);
  EXPECT_EQ(Walked(t), (Pairs{{0, 200}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6},
                              {0xFFFFFFFFu, 100}}));
  EXPECT_EQ(RBTreeNearestGE(t, 1)->key, 7u);
  EXPECT_EQ(RBTreeNearestGE(t, 8)->key, 0xFFFFFFFFu);
  // The first accepted data in key order among the equal keys.
  auto above = [](uint32_t data, void* arg) { return data > *static_cast<uint32_t*>(arg) ? 1 : 0; };
  // Of the data 1 to 6 under key 7, the first above 3 is 4. With a limit of 6 none is accepted,
  // and key 8 has no node at all; both give 0.
  uint32_t limit = 3;
  EXPECT_EQ(RBTreeFindDataEx(t, 7, above, &limit), 4u);
  limit = 6;
  EXPECT_EQ(RBTreeFindDataEx(t, 7, above, &limit), 0u);
  limit = 0;
  EXPECT_EQ(RBTreeFindDataEx(t, 8, above, &limit), 0u);
  // A walk stops at a result with bit 0 set.
  int visits = 0;
  // The first two visits return 2, whose bit 0 is clear, so the walk goes on. The third returns 3
  // and stops it, which the walk reports as 0.
  EXPECT_EQ(RBTreeWalk(t, [](RBNode*, void* v) { return ++*static_cast<int*>(v) == 3 ? 3 : 2; }, &visits), 0);
  EXPECT_EQ(visits, 3);
  EXPECT_EQ(RBTreeMaxCount(t), 8u);
  // Removes one of the six nodes with key 7, not all of them. The count falls from 8 to 7 while
  // the maximum stays at its peak.
  RBTreeDel(t, 7);
  EXPECT_EQ(RBTreeCount(t), 7u);
  EXPECT_EQ(RBTreeMaxCount(t), 8u);
  RBTreeDestroy(t);
}

TEST(RBTree, HeapPoolGrowsAndMappedPoolDoesNot) {
  RBTree* heap = RBTreeInit(10, 0, nullptr);
  for (uint32_t k = 0; k < 10; ++k) ASSERT_NE(RBTreeInsert(heap, k, k), nullptr);
  // One node more than the initial 10, so the heap tree has to add a block here.
  EXPECT_NE(RBTreeInsert(heap, 10, 10), nullptr);
  for (uint32_t k = 11; k < 2500; ++k) ASSERT_NE(RBTreeInsert(heap, k, k), nullptr);
  EXPECT_EQ(RBTreeFindData(heap, 2499), 2499u);
  RBTreeDestroy(heap);  // frees the blocks (the sanitizer checks for leaks)

  const std::string name = MappingName("full");
  RBTree* mapped = RBTreeInit(10, RBT_MAPPED, name.c_str());
  ASSERT_NE(mapped, nullptr);
  for (uint32_t k = 0; k < 10; ++k) ASSERT_NE(RBTreeInsert(mapped, k, k), nullptr);
  EXPECT_EQ(RBTreeInsert(mapped, 10, 10), nullptr);
  // Makes room in the full pool: the next insertion succeeds only because the freed node can be
  // used again.
  RBTreeDel(mapped, 3);
  EXPECT_NE(RBTreeInsert(mapped, 10, 10), nullptr);
  RBTreeDestroy(mapped);
  EXPECT_FALSE(MappingExists(name));
}

TEST(RBTree, HeapTreeMatchesAMultimap) {
  RBTree* t = RBTreeInit(100, 0, nullptr);
  // Capacity 0 tells RandomRun that no insertion may be refused.
  RandomRun(t, 0, 1);
  RBTreeDestroy(t);
}

TEST(RBTree, MappedTreeMatchesAMultimap) {
  const std::string name = MappingName("random");
  RBTree* t = RBTreeInit(3000, RBT_MAPPED, name.c_str());
  ASSERT_NE(t, nullptr);
  RandomRun(t, 3000, 2);
  RBTreeDestroy(t);
}

// Two mappings of one tree in this process lie at different addresses, and a child process maps
// it once more: all of them read and change the same tree.
TEST(RBTree, MappedTreeIsSharedAtAnyAddress) {
  const std::string name = MappingName("shared");
  RBTree* a = RBTreeInit(500, RBT_MAPPED | RBT_UNIQUE, name.c_str());
  ASSERT_NE(a, nullptr);
  // The keys are the multiples of 3 from 0 to 597, each with a third of its key as data, so 597
  // holds 199.
  for (uint32_t k = 0; k < 200; ++k) RBTreeInsert(a, k * 3, k);
  RBTree* b = RBTreeInit(10, RBT_MAPPED, name.c_str());  // opens the same tree as it is
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  EXPECT_EQ(RBTreeCount(b), 200u);
  EXPECT_EQ(RBTreeInsert(b, 3, 9), nullptr) << "the tree keeps its unique flag";
  EXPECT_EQ(RBTreeFindData(b, 597), 199u);
  EXPECT_EQ(RBTreeDel(b, 300), 1);
  EXPECT_EQ(RBTreeFind(a, 300), nullptr);

  pid_t child = fork();
  if (child == 0) {
    // Opening an existing tree takes the size from the tree, so 0 will do here.
    RBTree* c = RBTreeInit(0, RBT_MAPPED, name.c_str());
    int code = 0;
    // The child still has the parent's mappings `a` and `b`, so its own one has to lie at a third
    // address.
    if (c == nullptr || c == a || c == b) code = 1;
    else if (RBTreeFindData(c, 597) != 199) code = 2;
    else if (RBTreeInsert(c, 1000000, 77) == nullptr) code = 3;
    else if (RBTreeDel(c, 0) != 1) code = 4;
    // Released after a failed check as well, otherwise the child's use would keep the mapping
    // alive and upset the removal check at the end.
    if (c != nullptr) RBTreeDestroy(c);
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(RBTreeFindData(a, 1000000), 77u);
  EXPECT_EQ(RBTreeFind(b, 0), nullptr);
  // 200 keys, less 300 removed through `b`, plus 1000000 and less 0 from the child.
  EXPECT_EQ(RBTreeCount(a), 199u);
  CheckRedBlack(a);
  CheckRedBlack(b);

  RBTreeDestroy(a);
  EXPECT_TRUE(MappingExists(name)) << "b still has it open";
  RBTreeDestroy(b);
  EXPECT_FALSE(MappingExists(name));
}

TEST(RBTree, MappingNames) {
  // Both kinds of slash become underscores in the name of the shared object.
  const std::string slashed = "volmora/rbtree\\names_" + std::to_string(getpid());
  RBTree* t = RBTreeInit(5, RBT_MAPPED, slashed.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(MappingExists("volmora_rbtree_names_" + std::to_string(getpid())));
  RBTreeDestroy(t);
  // A name of 201 characters is refused, as are an empty and a null one for a mapped tree.
  EXPECT_EQ(RBTreeInit(5, RBT_MAPPED, std::string(201, 'n').c_str()), nullptr);
  EXPECT_EQ(RBTreeInit(5, RBT_MAPPED, ""), nullptr);
  EXPECT_EQ(RBTreeInit(5, RBT_MAPPED, nullptr), nullptr);
  EXPECT_EQ(RBTreeInit(-1, 0, nullptr), nullptr);

  // Something else under the name: refused, and left alone.
  const std::string foreign = MappingName("foreign");
  int fd = shm_open(("/" + foreign).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  // Gives the object contents that are not a tree's, so opening it must fail without taking it
  // over or removing it.
  ASSERT_EQ(write(fd, "not a tree", 10), 10);
  close(fd);
  EXPECT_EQ(RBTreeInit(5, RBT_MAPPED, foreign.c_str()), nullptr);
  EXPECT_TRUE(MappingExists(foreign));
  shm_unlink(("/" + foreign).c_str());
}

}  // namespace
