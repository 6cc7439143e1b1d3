#pragma once

// A YAML document as a small tree of our own, built from the parser's events so that the
// decoders see what yaml-cpp's node API hides: repeated keys, plain versus quoted scalars, the
// position of every node, and aliases as references (never copies).

#include <cstddef>
#include <deque>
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
  Mark mark;
  // Scalar text as written (after unquoting).
  std::string value;
  // Plain scalars can be null, booleans or merge keys; quoted ones are always text.
  bool plain = false;
  const Node* alias = nullptr;
  // Sequence items, or mapping keys and values alternating.
  std::vector<const Node*> children;
};

// Owns the nodes; they never move, so the pointers between them stay valid.
struct Tree {
  std::deque<Node> nodes;
  const Node* root = nullptr;
};

// Checks that `text` is UTF-8 without stray control characters and parses its first document
// into `tree`. Messages are prefixed with `name` and carry the line and column.
stratoweft::Error Parse(std::string_view text, std::string_view name, Tree* tree);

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
