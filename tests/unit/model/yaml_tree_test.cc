#include "model/yaml_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace stratoweft::model::yaml {
namespace {

using ::testing::HasSubstr;

// The tree as text: every node with its kind, position, plainness and text, children indented,
// an alias as the position of the node it stands for.
void Dump(const Node* n, int depth, std::string* out) {
  static constexpr std::string_view kKinds[] = {"null", "scalar", "seq", "map", "alias"};
  *out += fmt::format("{:{}}{} {}:{}@{} plain={} '{}'", "", depth * 2,
                      kKinds[static_cast<int>(n->kind)], n->mark.line, n->mark.column,
                      n->mark.pos, n->plain, n->value);
  if (n->alias != nullptr) {
    *out += fmt::format(" -> {}:{}", n->alias->mark.line, n->alias->mark.column);
  }
  *out += '\n';
  for (const Node* child : n->children) Dump(child, depth + 1, out);
}

std::string Dump(const Tree& tree) {
  std::string out = fmt::format("count={}\n", tree.count);
  if (tree.root != nullptr) Dump(tree.root, 0, &out);
  return out;
}

// Documents libfyaml reads: its tree must be the one yaml-cpp builds, node for node, position
// for position, since messages quote both.
TEST(YamlTreeTest, BothReadersBuildTheSameTree) {
  const std::string_view docs[] = {
      "stacks:\n  - a\n  - {name: b, path: x/b, tags: [t1, t2]}\n",
      "a: 1\nb:\nc: ~\nd: null\ne: Null\nf: NULL\ng: ''\nh: \"\"\n",
      // Empty values and items, placed where the next token starts.
      "hooks:\n  -\n  - \n  - run: [a]\n    before:\n    after: true\n",
      "a:\n\n# comment\nb: {x: , y: }\nc: [~, null, '']\n",
      // Anchors, tags and aliases, placed on their indicator.
      "a: &x !!str b\nc: !foo &y [1]\nd: *x\ne: *y\nf: &z\ng: *z\nh: !!null\ni: !!null x\n",
      "base: &base {region: eu, env: dev}\ntargets:\n  dev:\n    <<: *base\n    env: prod\n",
      // Redefined anchors: an alias uses the latest complete one.
      "a: &x 1\nb: &x 2\nc: *x\n",
      // Block scalars, folding, escapes, multi-line plain scalars.
      "a: |\n  one\n  two\nb: >-\n  folded\n  text\nc: \"tab\\tq\\\"\"\nd: 'it''s'\ne: plain\n  more\n",
      // Multi-byte text: columns count bytes.
      "n\xC3\xA4me: w\xC3\xA9rt\nx: [\xE2\x82\xAC, y]\n",
      // Only the first document counts.
      "a: 1\n---\nb: 2\n",
      "--- \nstacks: [a]\n...\n",
      "? complex\n: value\n? [a, b]\n: c\n",
      "- a\n- - b\n  - c\n- {k: v}\n",
      "just text\n",
      "\xEF\xBB\xBF" "a: 1\n",
      "a: 1\r\nb: [x,\r\n  y]\r\n",
  };
  for (std::string_view doc : docs) {
    Tree fast;
    Tree exact;
    ASSERT_TRUE(ParseFast(doc, &fast)) << doc;
    ASSERT_FALSE(ParseExact(doc, "f", &exact)) << doc;
    EXPECT_EQ(Dump(fast), Dump(exact)) << doc;
  }
}

// Whatever libfyaml refuses or leaves to yaml-cpp is read again by yaml-cpp, whose finding is
// the one reported, in its words and at its position.
TEST(YamlTreeTest, RefusedDocumentsReportWhatYamlCppFinds) {
  struct Case {
    std::string_view doc;
    std::string_view want;
  };
  const Case cases[] = {
      {"stacks: [a, b\ntargets:\n  dev: {env: dev}\n",
       "f: line 2, column 8: end of sequence flow not found"},
      {"stacks:\n  - a\n - b\n", "f: line 3, column 2: end of map not found"},
      {"stacks: *nowhere\n", "f: line 1, column 9: the referenced anchor is not defined"},
      {"a: &s [1, *s]\n", "f: line 1, column 11: anchor 's' value contains itself"},
      // An anchor defined before and again on an open node: the alias means the open one.
      {"a: &s 1\nb: &s [*s]\n", "f: line 2, column 8: anchor 's' value contains itself"},
      {"image: \"abc\n", "f: line 1, column 8: found unexpected end of stream in a quoted scalar"},
      {"", "f: line 1, column 1: end of input, the file holds no YAML document"},
      {"# only a comment\n", "f: line 1, column 1: end of input, the file holds no YAML document"},
  };
  for (const Case& c : cases) {
    Tree tree;
    const Error err = Parse(c.doc, "f", &tree);
    ASSERT_TRUE(err) << c.doc;
    EXPECT_EQ(err.Message(), c.want) << c.doc;
  }
}

// libfyaml 0.7.12 frees a record twice when it destroys a parser that refused a tab before a
// block indicator after a value's ':' inside a complex key (found by the fuzzer). Such documents
// are still read, the refused ones reported by yaml-cpp, however many of them a process reads.
TEST(YamlTreeTest, TabsAfterAValueDoNotCrashTheFastReader) {
  struct Case {
    std::string_view doc;
    std::string_view want;  // empty: the document is read
  };
  const Case cases[] = {
      {"im:\n?  -\t g\t\td\t\t\tewhe\tn:\t:c", "f: line 2, column 20: illegal map value"},
      {"? a\n  b:\t- c\n", "f: line 2, column 4: illegal map value"},
      {"a:\t|\n  text\n", ""},
      {"a:\tb\nc: \t>\n  x\n", ""},
  };
  for (int round = 0; round < 300; ++round) {
    for (const Case& c : cases) {
      Tree tree;
      const Error err = Parse(c.doc, "f", &tree);
      if (c.want.empty()) {
        ASSERT_FALSE(err) << c.doc << ": " << err.Message();
      } else {
        ASSERT_TRUE(err) << c.doc;
        ASSERT_EQ(err.Message(), c.want) << c.doc;
      }
    }
  }
}

// libfyaml 0.7.12 draws the source lines of a refused token into a fixed buffer on the stack; a
// token over several lines, one of them very wide, overran it (found by the fuzzer). Such
// documents are refused in yaml-cpp's words like any other.
TEST(YamlTreeTest, WideTokensOverSeveralLinesDoNotCrashTheFastReader) {
  for (const int before : {10, 300, 2000}) {
    for (const int width : {100, 3000, 20000}) {
      std::string doc = "a: [";
      for (int i = 0; i < before; ++i) doc += "x, ";
      doc += "\"abc\n " + std::string(width, 'y');
      Tree tree;
      const Error err = Parse(doc, "f", &tree);
      ASSERT_TRUE(err) << before << " " << width;
      EXPECT_THAT(err.Message(), HasSubstr("f: line 2, column ")) << before << " " << width;
      doc += "\"]\n";  // closed, the same document is read
      ASSERT_FALSE(Parse(doc, "f", &tree)) << before << " " << width;
    }
  }
}

// libfyaml's time for a scalar's text grows with the square of a run of blank lines inside it.
// Scalars holding long runs are left to yaml-cpp, which reads them in one pass; short runs, and
// blank lines between entries, stay with libfyaml. Either way the tree is yaml-cpp's.
TEST(YamlTreeTest, LongRunsOfBlankLinesInScalarsAreLeftToYamlCpp) {
  struct Case {
    std::string doc;
    bool fast;  // read by libfyaml
  };
  const std::string run(50000, '\n');
  std::string spaces;
  for (int i = 0; i < 20000; ++i) spaces += "  \r\n";
  std::string short_runs = "a: |\n";
  for (int i = 0; i < 2000; ++i) short_runs += "  x\n\n\n";
  const Case cases[] = {
      {"a: |\n  x\n" + run + "b: 1\n", false},
      {"a: |\n  x\n" + run + "  y\nb: 1\n", false},
      {"a: |+\n  x\n" + run + "b: 1\n", false},
      {"a: >\n  x\n" + spaces + "  y\nb: 1\n", false},
      {"a: x\n" + run + "  y\nb: 1\n", false},
      {"a: \"x\n" + run + "  y\"\nb: 1\n", false},
      {"a: 'x\n" + run + "  y'\nb: 1\n", false},
      {"- [1, 'x\n" + run + " y']\n", false},
      {"a: 1\n" + run + "b: 2\n", true},
      {short_runs + "b: 1\n", true},
  };
  for (const Case& c : cases) {
    const std::string_view head = std::string_view(c.doc).substr(0, 12);
    Tree fast;
    EXPECT_EQ(ParseFast(c.doc, &fast), c.fast) << head;
    Tree tree;
    Tree exact;
    ASSERT_FALSE(Parse(c.doc, "f", &tree)) << head;
    ASSERT_FALSE(ParseExact(c.doc, "f", &exact)) << head;
    EXPECT_EQ(Dump(tree), Dump(exact)) << head;
  }
}

TEST(YamlTreeTest, DeepNestingIsLeftToYamlCpp) {
  std::string doc = "a: ";
  for (int i = 0; i < 3000; ++i) doc += '[';
  for (int i = 0; i < 3000; ++i) doc += ']';
  doc += '\n';
  Tree tree;
  EXPECT_FALSE(ParseFast(doc, &tree));
  const Error err = Parse(doc, "f", &tree);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("nesting is too deep"));
}

// A document of more nodes than the limit is refused at the first node past it, whichever
// reader gets there; one of exactly as many is read. A document left to yaml-cpp is still
// counted by libfyaml to its end, so that a huge one is not read at yaml-cpp's pace.
TEST(YamlTreeTest, DocumentsOverTheNodeLimitAreRefused) {
  const std::string block = "stacks:\n  - a\n  - {name: b}\n";  // 7 nodes
  std::string deep = "a: ";                                      // 305 nodes, 300 levels deep
  for (int i = 0; i < 300; ++i) deep += '[';
  deep += "1, 2, 3";
  for (int i = 0; i < 300; ++i) deep += ']';
  deep += '\n';
  const std::string self = "a: &s [*s, 1, 2]\n";  // 6 nodes, an alias inside its own anchor
  struct Case {
    std::string_view what;
    std::string doc;
    bool exact_only;
    size_t limit;
    std::string want;  // empty: read, with `limit` nodes counted
  };
  const Case cases[] = {
      {"flow sequence at the limit", "x: [1, 2, 3]\n", false, 6, ""},
      {"flow sequence past it", "x: [1, 2, 3]\n", false, 5,
       "f: line 1, column 11: the document holds more than 5 YAML nodes"},
      {"block mapping at the limit", block, false, 7, ""},
      {"block mapping past it", block, false, 6,
       "f: line 3, column 12: the document holds more than 6 YAML nodes"},
      {"yaml-cpp alone at the limit", block, true, 7, ""},
      {"yaml-cpp alone past it", block, true, 6,
       "f: line 3, column 12: the document holds more than 6 YAML nodes"},
      {"deep nesting at the limit", deep, false, 305, ""},
      {"deep nesting past it", deep, false, 304,
       "f: line 1, column 310: the document holds more than 304 YAML nodes"},
      {"deep nesting past it, yaml-cpp alone", deep, true, 304,
       "f: line 1, column 310: the document holds more than 304 YAML nodes"},
      {"self-reference within the limit", self, false, 6,
       "f: line 1, column 8: anchor 's' value contains itself"},
      {"self-reference past the limit", self, false, 5,
       "f: line 1, column 15: the document holds more than 5 YAML nodes"},
  };
  for (const Case& c : cases) {
    Tree tree;
    const Error err = c.exact_only ? ParseExact(c.doc, "f", &tree, {}, c.limit)
                                   : Parse(c.doc, "f", &tree, {}, c.limit);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.what << ": " << err.Message();
      EXPECT_EQ(tree.count, c.limit) << c.what;
    } else {
      ASSERT_TRUE(err) << c.what;
      EXPECT_EQ(err.Message(), c.want) << c.what;
    }
  }
}

const Node* Value(const Node* mapping, std::string_view key) {
  for (size_t i = 0; i + 1 < mapping->children.size(); i += 2) {
    if (mapping->children[i]->value == key) return mapping->children[i + 1];
  }
  return nullptr;
}

// Values of root keys nobody reads are not kept, except what an alias may need; every node
// still counts, so that the allowance for aliases stays what the whole document earns.
TEST(YamlTreeTest, UnreadRootValuesAreNotKept) {
  const KeyFilter read = [](std::string_view key) { return key == "stacks" || key == "<<"; };
  const std::string_view doc =
      "x: [1, 2, {k: &keep [a, b]}, 3]\n"
      "stacks: *keep\n"
      "y: &whole {p: [q]}\n"
      "<<: *whole\n"
      "z: plain\n";
  for (bool fast : {true, false}) {
    Tree tree;
    if (fast) {
      ASSERT_TRUE(ParseFast(doc, &tree, read));
    } else {
      ASSERT_FALSE(ParseExact(doc, "f", &tree, read));
    }
    Tree full;
    ASSERT_TRUE(ParseFast(doc, &full));
    EXPECT_EQ(tree.count, full.count) << "fast=" << fast;
    EXPECT_LT(tree.nodes.size(), full.nodes.size()) << "fast=" << fast;
    const Node* root = tree.root;
    ASSERT_EQ(root->children.size(), 10u);
    // The unread sequence stands in empty; the anchored one inside it is whole.
    const Node* x = Value(root, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->kind, Kind::kSequence);
    EXPECT_TRUE(x->children.empty());
    const Node* stacks = Value(root, "stacks");
    ASSERT_EQ(stacks->kind, Kind::kAlias);
    ASSERT_EQ(stacks->alias->children.size(), 2u);
    EXPECT_EQ(stacks->alias->children[1]->value, "b");
    // An anchored unread value is kept whole: a merge key or an alias may use it.
    const Node* y = Value(root, "y");
    ASSERT_EQ(y->children.size(), 2u);
    EXPECT_EQ(y->children[1]->children[0]->value, "q");
    EXPECT_EQ(Value(root, "z")->value, "plain");
  }
}

}  // namespace
}  // namespace stratoweft::model::yaml

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

namespace stratoweft::model::yaml {
namespace {

// The blocks are mapped memory, which AddressSanitizer would take as usable throughout: what no
// allocation has handed out yet must read as poisoned, and stay so across a new block.
TEST(YamlTreeTest, BlocksHandOutOnlyWhatWasAllocated) {
  Blocks blocks;
  auto* first = static_cast<const char*>(blocks.Allocate(10, 1));
  EXPECT_FALSE(__asan_address_is_poisoned(first));
  EXPECT_FALSE(__asan_address_is_poisoned(first + 9));
  EXPECT_TRUE(__asan_address_is_poisoned(first + 10));
  auto* second = static_cast<const char*>(blocks.Allocate(3, 8));
  EXPECT_EQ(second, first + 16);
  EXPECT_FALSE(__asan_address_is_poisoned(second + 2));
  EXPECT_TRUE(__asan_address_is_poisoned(second + 3));
  auto* big = static_cast<const char*>(blocks.Allocate(1 << 20, 16));
  EXPECT_FALSE(__asan_address_is_poisoned(big + (1 << 20) - 1));
  EXPECT_TRUE(__asan_address_is_poisoned(big + (1 << 20)));
}
}  // namespace
}  // namespace stratoweft::model::yaml
#endif
