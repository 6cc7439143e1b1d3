#pragma once

// A YAML document as a small tree of our own, built from the parser's events so that the
// decoders see what a library's node API hides: repeated keys, plain versus quoted scalars, the
// position of every node, and aliases as references (never copies).

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace stratoweft::model::yaml {

// A position in the source, counted from zero; pos is a byte offset (negative when unknown).
struct Mark {
  int pos = -1;
  int line = 0;
  int column = 0;
};

enum class Kind { kNull, kScalar, kSequence, kMapping, kAlias };

struct Node {
  Kind kind = Kind::kNull;
  // Plain scalars can be null, booleans or merge keys; quoted ones are always text.
  bool plain = false;
  Mark mark;
  // Scalar text as written (after unquoting), in the tree's storage or in the parsed text.
  std::string_view value;
  const Node* alias = nullptr;
  // Sequence items, or mapping keys and values alternating, kept in the tree's storage.
  std::span<const Node* const> children;
};

// Memory blocks that grow with what is put in them and are freed together. Large blocks ask
// for huge pages: a document of many thousand stacks would otherwise spend a good part of its
// reading time on page faults.
class Blocks {
 public:
  Blocks() = default;
  Blocks(Blocks&& other) noexcept;
  Blocks& operator=(Blocks&& other) noexcept;
  ~Blocks();

  void* Allocate(size_t size, size_t align);

 private:
  struct Block {
    void* data;
    size_t size;
  };
  void Free();

  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  // The current block is mapped in up to here, `populate_` bytes at a time.
  std::byte* ready_ = nullptr;
  size_t populate_ = 1;
  size_t total_ = 0;
};

// Append-only storage for the texts and child lists of a tree: no allocation of its own per node.
class Storage {
 public:
  std::string_view Copy(std::string_view text);
  std::span<const Node* const> Copy(std::span<const Node* const> nodes);

 private:
  Blocks blocks_;
};

// The nodes of a tree; a node never moves once added.
class Nodes {
 public:
  Node& Add();
  size_t size() const { return size_; }

 private:
  Blocks blocks_;
  size_t size_ = 0;
};

// Owns the nodes; they never move, so the pointers between them stay valid.
struct Tree {
  Nodes nodes;
  Storage storage;
  const Node* root = nullptr;
  // Every node of the document, also those of values that were not kept (see Parse).
  size_t count = 0;
};

// The most nodes a document may have. Reading stops at the first node past it, so that a file
// of millions of tiny nodes is refused in a fraction of a second instead of being read whole;
// a configuration of 100,000 stacks has about 1.5 million. Reading costs about 0.24 µs a node
// here, so the limit is passed within half a second.
inline constexpr size_t kMaxNodes = 2'000'000;

// Says, for a key of the root mapping, whether its value is read at all.
using KeyFilter = std::function<bool(std::string_view key)>;

// Checks that `text` is UTF-8 without stray control characters and parses its first document
// into `tree`, which may point into `text` and must not outlive it. Messages are prefixed with `name` and carry the line and column. With `read`,
// the value of a root mapping key it refuses is not kept in the tree (an empty collection or a
// scalar stands in for it), except for anchored nodes inside it, which aliases may use. A
// document of more than `max_nodes` nodes is refused at the node that passes the limit.
stratoweft::Error Parse(std::string_view text, std::string_view name, Tree* tree,
                        const KeyFilter& read = {}, size_t max_nodes = kMaxNodes);

// The two readers Parse combines, each on its own, for tests that hold one against the other:
// libfyaml (true when it took the document; false too for one over the node limit) and
// yaml-cpp, whose findings Parse reports. Neither checks the text's encoding.
bool ParseFast(std::string_view text, Tree* tree, const KeyFilter& read = {},
               size_t max_nodes = kMaxNodes);
stratoweft::Error ParseExact(std::string_view text, std::string_view name, Tree* tree,
                             const KeyFilter& read = {}, size_t max_nodes = kMaxNodes);

// "line L, column C", counted from one.
std::string Position(const Mark& mark);

// How a value is named in a message: scalars by their text, collections by their kind.
std::string Describe(const Node* n);

// The number that YAML libraries of other languages print for a node kind; our own messages
// for misshapen tags and targets use it.
int KindNumber(const Node* n);

bool IsNull(const Node* n);
inline bool IsScalar(const Node* n) { return n->kind == Kind::kScalar || n->kind == Kind::kNull; }

}  // namespace stratoweft::model::yaml
