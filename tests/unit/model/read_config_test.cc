/*
 * Tests ParseConfig, which turns YAML text into a Config record, and ReadConfig, which reads the
 * configuration file from a directory. Table-driven cases either parse to an exact record, built
 * by a callback from an empty Config, or must fail with a message that starts with the file name
 * and line, contains given fragments and comes with no partial record. Further tests check that
 * several type errors are collected up to a limit, and that deep nesting, alias blow-up and random
 * byte edits end in a line-numbered error. The file tests check system errors, the size cutoff and
 * the path in messages, and PrintTo overloads make mismatched records readable.
 */
#include "model/read_config.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace stratoweft::model {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

}  // namespace

// Readable failure output for whole records.
void PrintTo(const Stack& s, std::ostream* os) {
  *os << fmt::format("{{name: {}, path: {}, disabled: {}, tags: [{}]}}", s.Name, s.Path, s.Disabled,
                     fmt::join(s.Tags, ", "));
}

// Both PrintTo overloads sit in the model namespace itself, outside the unnamed one, so
// argument-dependent lookup finds them when gtest prints model types.
void PrintTo(const Config& c, std::ostream* os) {
  *os << fmt::format("image: {}\nattributes: [{}]\n", c.Image, fmt::join(c.Attributes, ", "));
  // Attribute maps print through Hash, so their keys appear in byte order.
  auto attrs = [&](const char* what, const Attributes& a) {
    *os << what << ": {" << a.Hash() << "}\n";
  };
  attrs("default", c.Default);
  attrs("backend", c.Backend);
  // The "stack " label is written before each stack record.
  for (const Stack& s : c.Stacks) PrintTo(s, &(*os << "stack "));
  for (const Target& t : c.Targets) attrs(("\ntarget " + t.Name).c_str(), t.Attributes);
  for (const Variable& v : c.Variables) {
    *os << fmt::format("\nvariable {{path: {}, root: {}, stack: [{}], required: {}, when: {}}}",
                       v.Path, v.Root, fmt::join(v.Stack, ", "), v.Required, v.When.Hash());
  }
  for (const Dependency& d : c.Dependencies) {
    *os << fmt::format("\ndependency {{stack: {}, needs: [{}]}}", d.Stack,
                       fmt::join(d.Needs, ", "));
  }
  *os << fmt::format("\n{} hooks", c.Hooks.size());
}

namespace {

// Uses a fixed file name, so every error message must begin with "stratoweft.yml: line ".
Result<Config> Parse(std::string_view text) { return ParseConfig(text, "stratoweft.yml", "."); }

// ---- documents that read ----

struct ReadCase {
  std::string name;
  std::string yaml;
  std::function<void(Config&)> expect;  // fills the expected record, starting from an empty one
};

class ReadsTest : public ::testing::TestWithParam<ReadCase> {};

// The whole record is compared with ==, so any field the parser sets that the case does not expect
// also fails the test.
TEST_P(ReadsTest, GivesTheRecord) {
  const ReadCase& c = GetParam();
  Result<Config> got = Parse(c.yaml);
  ASSERT_FALSE(got.err) << got.err.Message();
  Config want;
  c.expect(want);
  EXPECT_EQ(got.value, want);
}

Stack MakeStack(std::string name, std::string path, bool disabled = false, StringSet tags = {}) {
  return Stack{std::move(name), std::move(path), disabled, std::move(tags)};
}

Variable MakeVariable(std::string path, std::string root = "stack", StringSet stacks = {}) {
  Variable v;
  v.Path = std::move(path);
  v.Root = std::move(root);
  v.Stack = std::move(stacks);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ReadsTest,
    ::testing::Values(
        ReadCase{"ScalarStacks", "stacks:\n  - a\n  - b\n",
                 [](Config& c) {
                   // A scalar item gives both the stack's name and its path.
                   c.Stacks = {MakeStack("a", "a"), MakeStack("b", "b")};
                 }},
        ReadCase{"MappingStackDefaultsPathToName",
                 "stacks:\n  - {name: app, tags: [web, eu]}\n  - {name: x, path: ''}\n",
                 [](Config& c) {
                   // A missing or empty path falls back to the name.
                   c.Stacks = {MakeStack("app", "app", false, {"web", "eu"}), MakeStack("x", "x")};
                 }},
        ReadCase{"PathsAreCleaned",
                 "stacks:\n  - {name: n, path: ./infra//net/}\n  - {name: d, path: .}\n"
                 "  - {name: up, path: a/../../b}\n",
                 [](Config& c) {
                   // Paths are cleaned after being joined with ".". So "a/../../b" becomes "../b",
                   // and "." stays ".".
                   c.Stacks = {MakeStack("n", "infra/net"), MakeStack("d", "."),
                               MakeStack("up", "../b")};
                 }},
        ReadCase{"SequenceStackIsEmpty", "stacks:\n  - [a, b]\n  - ~\n",
                 [](Config& c) {
                   // A sequence item or null item is read as a stack with an empty name and path
                   // ".", not as an error.
                   c.Stacks = {MakeStack("", "."), MakeStack("", ".")};
                 }},
        ReadCase{"TagForms",
                 "stacks:\n  - {name: a, tags: web}\n  - {name: b, tags: [web]}\n"
                 "  - {name: c, tags: [web, web]}\n  - {name: d, tags: [a, b, a]}\n"
                 "  - {name: e, tags: ~}\n",
                 [](Config& c) {
                   // Tags may be one scalar or a sequence. Repeats are dropped and first-seen
                   // order is kept, so d gets a, b. Null gives no tags.
                   c.Stacks = {MakeStack("a", "a", false, {"web"}),
                               MakeStack("b", "b", false, {"web"}),
                               MakeStack("c", "c", false, {"web"}),
                               MakeStack("d", "d", false, {"a", "b"}), MakeStack("e", "e")};
                 }},
        ReadCase{"TagItemsKeepLiteralText", "stacks:\n  - {name: a, tags: [1.10, yes, ~, '']}\n",
                 [](Config& c) {
                   // Tag items keep their literal text: "1.10" is not turned into a number, "~" in
                   // a list stays "~", and a quoted empty item stays empty.
                   c.Stacks = {MakeStack("a", "a", false, {"1.10", "yes", "~", ""})};
                 }},
        ReadCase{"DisabledForms",
                 "stacks:\n  - {name: a, disabled: true}\n  - {name: b, disabled: False}\n"
                 "  - {name: c, disabled: yes}\n  - {name: d, disabled: off}\n"
                 "  - {name: e, disabled: }\n",
                 [](Config& c) {
                   // Disabled accepts true, yes, false and off in any letter case, and an empty
                   // value reads as false.
                   c.Stacks = {MakeStack("a", "a", true), MakeStack("b", "b"),
                               MakeStack("c", "c", true), MakeStack("d", "d"), MakeStack("e", "e")};
                 }},
        // Stack entries read themselves pair by pair, so a repeat is read again.
        ReadCase{"RepeatedStackKeyLaterWins", "stacks:\n  - name: a\n    name: b\n",
                 [](Config& c) { c.Stacks = {MakeStack("b", "b")}; }},
        ReadCase{"AttributesKeepLiteralText",
                 "default:\n  version: 1.10\n  flag: yes\n  replicas: 3\n  debug: true\n"
                 "  empty: ~\n  quoted: \"x y\"\n  block: |\n    two\n    lines\n",
                 [](Config& c) {
                   // Attribute values keep their scalar text as written. Numbers and booleans are
                   // not converted, null becomes an empty string, and a literal block keeps its
                   // final newline.
                   c.Default = {{"version", "1.10"},      {"flag", "yes"}, {"replicas", "3"},
                                {"debug", "true"},        {"empty", ""},   {"quoted", "x y"},
                                {"block", "two\nlines\n"}};
                 }},
        ReadCase{
            "TargetsInFileOrderWithRepeats",
            "targets:\n  prod: {env: prod}\n  dev:\n  prod: {env: again}\n",
            [](Config& c) {
              // Targets form a list in file order, with repeated names kept. A target with no
              // value gets empty attributes.
              c.Targets = {{"prod", {{"env", "prod"}}}, {"dev", {}}, {"prod", {{"env", "again"}}}};
            }},
        ReadCase{"ScalarVariable", "variables:\n  - common.tfvars\n",
                 [](Config& c) { c.Variables = {MakeVariable("common.tfvars")}; }},
        ReadCase{
            "MappingVariable",
            "variables:\n  - {path: 'vars/{{ env }}.tfvars', root: config, stack: [app],"
            " required: true, when: {region: eu-west-1}}\n  - {path: p, stack: app}\n"
            "  - [odd]\n",
            [](Config& c) {
              // A scalar stack becomes a one-item set. A sequence item becomes an all-default
              // Variable whose root is empty, unlike MakeVariable's "stack".
              c.Variables = {
                  Variable{
                      "vars/{{ env }}.tfvars", "config", {"app"}, true, {{"region", "eu-west-1"}}},
                  MakeVariable("p", "stack", {"app"}),
                  Variable{},
              };
            }},
        ReadCase{"Dependencies",
                 "dependencies:\n  - {stack: app, needs: network}\n"
                 "  - {stack: web, needs: [app, dns, app], variables: {x: 1}}\n  -\n",
                 [](Config& c) {
                   // Needs may be a scalar or a sequence, with repeats dropped. The mapping under
                   // "variables" fills the third field, and an empty item gives an empty
                   // Dependency.
                   c.Dependencies = {
                       {"app", {"network"}, {}}, {"web", {"app", "dns"}, {{"x", "1"}}}, {}};
                 }},
        ReadCase{"Hooks",
                 "hooks:\n  - name: lint\n    before: true\n    after: no\n"
                 "    environment: [A=1, 'B={{ stack }}']\n    action: [plan, apply]\n"
                 "    stack: app\n    target: [prod]\n    run: [tflint, --recursive, '']\n"
                 "    image: img\n    sensitive: yes\n    output: out.txt\n",
                 [](Config& c) {
                   // "after: no" leaves After false. Environment and run items keep their text,
                   // placeholders and empty items included, and a scalar stack becomes a one-item
                   // set.
                   Hook h;
                   h.Name = "lint";
                   h.Before = true;
                   h.Environment = {"A=1", "B={{ stack }}"};
                   h.Action = {"plan", "apply"};
                   h.Stack = {"app"};
                   h.Target = {"prod"};
                   h.Run = {"tflint", "--recursive", ""};
                   h.Image = "img";
                   h.Sensitive = true;
                   h.Output = "out.txt";
                   c.Hooks = {h};
                 }},
        ReadCase{"RootFields",
                 "image: tf-runner:1.9\nattributes: [env, region]\nbackend:\n"
                 "  key: state/{{ stack }}.tfstate\n",
                 [](Config& c) {
                   // Placeholder text inside values is kept as written, not expanded.
                   c.Image = "tf-runner:1.9";
                   c.Attributes = {"env", "region"};
                   c.Backend = {{"key", "state/{{ stack }}.tfstate"}};
                 }},
        ReadCase{"UnknownAndOtherCaseKeysIgnored",
                 "Stacks: [x]\nextra: {deep: [1, 2]}\nstacks:\n  - {name: a, Name: b, other: 1}\n"
                 "hooks:\n  - {name: h, unknown: [1]}\n",
                 [](Config& c) {
                   // Keys match case-sensitively, so "Stacks" and "Name" are ignored like any
                   // unknown key. Unknown keys may hold any structure.
                   c.Stacks = {MakeStack("a", "a")};
                   Hook h;
                   h.Name = "h";
                   c.Hooks = {h};
                 }},
        ReadCase{"OnlyFirstDocument", "image: one\n---\nimage: two\n---\n: [ broken\n",
                 [](Config& c) { c.Image = "one"; }},
        ReadCase{"ExplicitEmptyDocument", "---\n", [](Config&) {}},
        ReadCase{"EmptyKeysGiveEmptyFields",
                 "default:\nstacks:\ntargets:\nvariables:\nhooks:\nimage:\n", [](Config&) {}},
        ReadCase{"AnchorsAndAliases",
                 "x-tags: &tags [web, eu]\nx-stack: &s {name: shared, tags: *tags}\n"
                 "stacks: [*s, {name: b, tags: *tags}]\n",
                 [](Config& c) {
                   // Aliases read as the nodes they point to, both for a whole stack entry and for
                   // a tag list.
                   c.Stacks = {MakeStack("shared", "shared", false, {"web", "eu"}),
                               MakeStack("b", "b", false, {"web", "eu"})};
                 }},
        ReadCase{"MergeKeysInAttributeMapsAndRecords",
                 "x: &base {env: dev, region: eu}\ntargets:\n"
                 "  prod: {<<: *base, env: prod}\n  multi: {<<: [{a: 1}, {a: 2, b: 2}]}\n"
                 "hooks:\n  - {<<: {name: h, before: true}, name: mine}\n",
                 [](Config& c) {
                   // Keys written in a mapping override merged ones, so env is prod. In a list of
                   // merge sources the earlier one wins, so a is 1. A hook's own name overrides
                   // the merged one too.
                   c.Targets = {{"prod", {{"env", "prod"}, {"region", "eu"}}},
                                {"multi", {{"a", "1"}, {"b", "2"}}}};
                   Hook h;
                   h.Name = "mine";
                   h.Before = true;
                   c.Hooks = {h};
                 }},
        ReadCase{"CrLfLineBreaks", "image: 'a''b'\r\nstacks:\r\n  - \"x\\\"y\"\r\n",
                 [](Config& c) {
                   // CRLF line ends are accepted, a doubled single quote reads as one quote, and
                   // backslash escapes work inside double quotes.
                   c.Image = "a'b";
                   c.Stacks = {MakeStack("x\"y", "x\"y")};
                 }},
        ReadCase{"Utf8AndBom", "\xEF\xBB\xBFstacks: [caf\xC3\xA9, \xF0\x9F\x9A\x80]\n",
                 [](Config& c) {
                   // Multi-byte names pass through as bytes, and the leading byte-order mark is
                   // not made part of the first key.
                   c.Stacks = {MakeStack("caf\xC3\xA9", "caf\xC3\xA9"),
                               MakeStack("\xF0\x9F\x9A\x80", "\xF0\x9F\x9A\x80")};
                 }}),
    [](const auto& p) { return p.param.name; });

// Stack paths are joined with "repo/" and cleaned. "../b" leaves the directory to give "b", and a
// sequence item with no path gives just "repo".
TEST(ParseConfig, JoinsStackPathsWithTheDirectory) {
  Result<Config> got = ParseConfig(
      "stacks: [a, {name: b, path: ../b}, {name: c, path: /abs//c/}, [x]]\n", "f", "repo/");
  ASSERT_FALSE(got.err) << got.err.Message();
  std::vector<std::string> paths;
  for (const Stack& s : got.value.Stacks) paths.push_back(s.Path);
  // An absolute path is joined like any other: nothing leaves the directory that way.
  EXPECT_THAT(paths, ElementsAre("repo/a", "b", "repo/abs/c", "repo"));
}

// ---- documents that fail ----

struct FailCase {
  std::string name;
  std::string yaml;
  std::vector<std::string> fragments;  // each must appear in the message
};

class FailsTest : public ::testing::TestWithParam<FailCase> {};

// For every failing case the record must equal a default Config, and the message must begin with
// the file name and line before any fragment is checked.
TEST_P(FailsTest, NamesFileLineAndProblem) {
  const FailCase& c = GetParam();
  Result<Config> got = Parse(c.yaml);
  ASSERT_TRUE(got.err) << "no error for:\n" << c.yaml;
  EXPECT_EQ(got.value, Config{}) << "a failed read must not hand out a partial record";
  EXPECT_THAT(got.err.Message(), StartsWith("stratoweft.yml: line "));
  for (const std::string& fragment : c.fragments) {
    EXPECT_THAT(got.err.Message(), HasSubstr(fragment));
  }
}

// Messages give line and column, the offending text in quotes and the key path, such as
// targets.dev.env. An empty or comment-only file fails, whereas "---" alone reads as empty. A
// repeated key fails at the root and in hooks, dependencies and attribute maps, but not inside a
// stack entry.
INSTANTIATE_TEST_SUITE_P(
    Documents, FailsTest,
    ::testing::Values(
        FailCase{"EmptyFile", "", {"line 1", "end of input"}},
        FailCase{"OnlyComments", "# nothing\n\n", {"end of input"}},
        FailCase{"BadBoolean",
                 "stacks:\n  - name: a\n    disabled: maybe\n",
                 {"line 3, column 15", "'maybe'", "boolean", "\"disabled\""}},
        FailCase{"QuotedEmptyBoolean", "hooks:\n  - {before: ''}\n", {"line 2", "boolean"}},
        FailCase{"TagsMapping",
                 "stacks:\n  - {name: a, tags: {x: 1}}\n",
                 {"line 2", "must be string or seq of strings, type is 4"}},
        FailCase{"TagItemMapping",
                 "stacks:\n  - {name: a, tags: [x, {y: 1}]}\n",
                 {"line 2", "a mapping", "\"tags\""}},
        FailCase{"TargetsSequence",
                 "targets: [dev, prod]\n",
                 {"line 1", "phases must contain YAML mapping kind, has 2"}},
        FailCase{
            "TargetsScalar", "targets: dev\n", {"phases must contain YAML mapping kind, has 8"}},
        FailCase{"TargetValueScalar", "targets:\n  dev: env\n", {"line 2", "'env'", "targets.dev"}},
        FailCase{"TargetAttributeSequence",
                 "targets:\n  dev: {env: [a]}\n",
                 {"line 2", "a sequence", "targets.dev.env"}},
        FailCase{"TargetNameMapping",
                 "targets:\n  ? {a: b}\n  : {env: dev}\n",
                 {"line 2", "a mapping", "\"targets\""}},
        FailCase{
            "AttributesScalar", "attributes: env\n", {"line 1, column 13", "'env'", "sequence"}},
        FailCase{
            "RunScalar", "hooks:\n  - {name: h, run: tflint}\n", {"line 2", "'tflint'", "\"run\""}},
        FailCase{"RunNestedItem", "hooks:\n  - {run: [a, [b]]}\n", {"a sequence", "\"run\""}},
        FailCase{"StacksMapping", "stacks: {a: 1}\n", {"line 1", "a mapping", "stacks"}},
        FailCase{"StacksScalar", "stacks: a\n", {"'a'", "stacks"}},
        FailCase{"VariablesScalar", "variables: x.tfvars\n", {"'x.tfvars'", "variables"}},
        FailCase{"VariableRequiredText",
                 "variables:\n  - {path: p, required: sure}\n",
                 {"line 2", "'sure'", "\"required\""}},
        FailCase{
            "VariableStackMapping", "variables:\n  - {path: p, stack: {a: 1}}\n", {"type is 4"}},
        FailCase{"VariableWhenSequence",
                 "variables:\n  - {path: p, when: [a]}\n",
                 {"a sequence", "\"when\""}},
        FailCase{"ImageMapping", "image: {name: x}\n", {"line 1", "a mapping", "\"image\""}},
        FailCase{"DefaultSequence", "default: [a]\n", {"line 1", "a sequence", "\"default\""}},
        FailCase{"BackendValueMapping",
                 "backend:\n  key: {a: b}\n",
                 {"line 2", "a mapping", "backend.key"}},
        FailCase{"DependencyScalarItem",
                 "dependencies:\n  - app\n",
                 {"line 2", "'app'", "dependencies"}},
        FailCase{"DependencyNeedsMapping",
                 "dependencies:\n  - {stack: a, needs: {b: 1}}\n",
                 {"type is 4"}},
        FailCase{"HookScalarItem", "hooks: [lint]\n", {"'lint'", "hooks"}},
        FailCase{"RootSequence", "- a\n- b\n", {"line 1", "a sequence", "configuration"}},
        FailCase{"RootScalar", "just text\n", {"'just text'"}},
        FailCase{"RepeatedRootKey",
                 "image: a\nstacks: []\nimage: b\n",
                 {"line 3, column 1", "\"image\" already defined at line 1"}},
        FailCase{"RepeatedDependencyKey",
                 "dependencies:\n  - {stack: a, stack: b}\n",
                 {"line 2", "\"stack\" already defined"}},
        FailCase{"RepeatedHookKey",
                 "hooks:\n  - name: a\n    run: [x]\n    name: b\n",
                 {"line 4", "\"name\" already defined at line 2"}},
        FailCase{"RepeatedAttributeKey",
                 "default:\n  env: a\n  env: b\n",
                 {"line 3", "\"env\" already defined at line 2"}},
        FailCase{"RepeatedTargetAttributeKey",
                 "targets:\n  dev: {a: 1, a: 2}\n",
                 {"\"a\" already defined"}},
        FailCase{"RepeatedWhenKey",
                 "variables:\n  - {path: p, when: {a: 1, a: 2}}\n",
                 {"\"a\" already defined"}},
        FailCase{"BadMergeSource", "default: {<<: scalar}\n", {"line 1", "map merge"}},
        // Syntax errors carry the parser's own words.
        FailCase{"UnclosedFlow", "stacks: [a, b\n", {"line 2", "end of sequence flow not found"}},
        FailCase{"BadIndentation", "stacks:\n  - a\n - b\n", {"line 3"}},
        FailCase{"TabIndentation", "stacks:\n\t- a\n", {"line 2"}},
        FailCase{"UnknownAlias", "stacks: *nowhere\n", {"line 1", "anchor is not defined"}},
        FailCase{"SelfContainingAnchor",
                 "stacks: &a [*a]\n",
                 {"line 1", "anchor 'a' value contains itself"}},
        FailCase{"UnclosedQuote", "image: \"abc\n", {"line 1, column 8", "end of stream"}},
        FailCase{"UnclosedSingleQuote", "stacks:\n  - 'it''s\n", {"line 2", "end of stream"}},
        FailCase{"InvalidUtf8", "stacks:\n  - ab\xFF\n", {"line 2, column 7", "0xff"}},
        FailCase{"TruncatedUtf8", "image: caf\xC3", {"line 1, column 11", "UTF-8"}},
        FailCase{"OverlongUtf8", "image: \xC0\xAF\n", {"line 1, column 8", "UTF-8"}},
        FailCase{"Surrogate", "image: \xED\xA0\x80\n", {"UTF-8"}},
        FailCase{"NulByte", std::string("image: a\n\0\n", 11), {"line 2, column 1", "0x00"}},
        FailCase{"Utf16", std::string("\xFF\xFEi\0m\0", 6), {"line 1, column 1"}}),
    [](const auto& p) { return p.param.name; });

// Errors from separate values are collected instead of stopping at the first. Here Causes has
// three entries: 'maybe', 'sure' and the sequence given for image.
TEST(ParseConfig, ReportsEveryTypeMismatchOfTheDocument) {
  Result<Config> got = Parse(
      "stacks:\n  - {name: a, disabled: maybe, tags: {x: 1}}\n  - {name: b, disabled: sure}\n"
      "image: [x]\n");
  ASSERT_TRUE(got.err);
  const std::string& m = got.err.Message();
  EXPECT_THAT(m, HasSubstr("line 2, column 25: cannot read 'maybe'"));
  // The first bad value ends its stack entry, so its tags are never looked at.
  EXPECT_THAT(m, ::testing::Not(HasSubstr("type is 4")));
  EXPECT_THAT(m, HasSubstr("line 3, column 25: cannot read 'sure'"));
  EXPECT_THAT(m, HasSubstr("line 4, column 8"));
  EXPECT_EQ(got.err.Causes().size(), 3u);
}

// A thousand bad entries would give a thousand causes. Collection stops at twenty, and the message
// says so.
TEST(ParseConfig, StopsCollectingAfterTwentyErrors) {
  std::string yaml = "stacks:\n";
  for (int i = 0; i < 1000; ++i) yaml += "  - {name: s, disabled: bad}\n";
  Result<Config> got = Parse(yaml);
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Causes().size(), 20u);
  EXPECT_THAT(got.err.Message(), HasSubstr("too many errors"));
}

// ---- hostile documents: an error with a line, never a crash, a hang or a huge allocation ----

void ExpectLineError(const std::string& yaml, const std::string& fragment) {
  // A hostile input must fail with an ordinary line-numbered error that contains the given words.
  Result<Config> got = Parse(yaml);
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Message(), StartsWith("stratoweft.yml: line "));
  EXPECT_THAT(got.err.Message(), HasSubstr(fragment));
}

// Both a hundred thousand nested flow sequences and five thousand nested flow mappings must trip
// the depth limit.
TEST(HostileYaml, DeepFlowNesting) {
  ExpectLineError("stacks: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
                  "nesting is too deep");
  std::string maps;
  for (int i = 0; i < 5000; ++i) maps += "{a: ";
  ExpectLineError("x: " + maps + std::string(5000, '}') + "\n", "nesting is too deep");
}

// Each line indents one more space than the last, so two thousand block mappings nest inside one
// another.
TEST(HostileYaml, DeepBlockNesting) {
  std::string yaml;
  for (int i = 0; i < 2000; ++i) yaml += std::string(i, ' ') + "k:\n";
  ExpectLineError(yaml, "nesting is too deep");
}

TEST(HostileYaml, AliasAmplification) {
  // Few nodes in the file, millions of visits if every alias were walked in full.
  std::string yaml = "t: &t [";
  for (int i = 0; i < 2000; ++i) yaml += fmt::format("{}x{}", i ? "," : "", i);
  yaml += "]\ns: &s {name: s, tags: *t}\nstacks: [";
  for (int i = 0; i < 1000; ++i) yaml += i ? ", *s" : "*s";
  yaml += "]\n";
  ExpectLineError(yaml, "excessive aliasing");
}

// Each level merges ten aliases of the level below, so a29 would expand to ten to the 29th power
// copies of the base map.
TEST(HostileYaml, ExponentialMergeKeys) {
  std::string yaml = "a0: &a0 {x: y}\n";
  for (int i = 1; i < 30; ++i) {
    yaml += fmt::format("a{}: &a{} {{<<: [", i, i);
    for (int k = 0; k < 10; ++k) yaml += fmt::format("{}*a{}", k ? ", " : "", i - 1);
    yaml += "]}\n";
  }
  yaml += "default: *a29\n";
  ExpectLineError(yaml, "excessive aliasing");
}

// Each of the 499 levels merges just one alias, so the total work stays small. It is the depth of
// the chain that must be refused.
TEST(HostileYaml, LongMergeChain) {
  std::string yaml = "a0: &a0 {x: y}\n";
  for (int i = 1; i < 500; ++i) yaml += fmt::format("a{}: &a{} {{<<: *a{}}}\n", i, i, i - 1);
  yaml += "default: *a499\n";
  ExpectLineError(yaml, "merge keys nested too deeply");
}

// Five hundred aliases of a three-item list, 1500 tag reads in all, stay under the alias limit and
// must still parse.
TEST(HostileYaml, ModerateAliasUseReads) {
  std::string yaml = "t: &t [a, b, c]\nstacks:\n";
  for (int i = 0; i < 500; ++i) yaml += fmt::format("  - {{name: s{}, tags: *t}}\n", i);
  Result<Config> got = Parse(yaml);
  ASSERT_FALSE(got.err) << got.err.Message();
  ASSERT_EQ(got.value.Stacks.size(), 500u);
  EXPECT_THAT(got.value.Stacks[499].Tags, ElementsAre("a", "b", "c"));
}

// The base must parse cleanly. Then 1500 copies each get one to six random edits, and any copy
// that fails must name a line and return an empty record. The fixed seed makes every run apply the
// same edits.
TEST(HostileYaml, RandomMutationsNeverCrashAndAlwaysNameALine) {
  const std::string base = R"(image: tf:1
default: &d
  region: eu-west-1
attributes: [env]
targets:
  dev: {env: dev}
  prod: {<<: *d, env: prod, region: eu-central-1}
stacks:
  - network
  - {name: app, path: services/app, tags: [web, eu]}
  - {name: legacy, disabled: true, tags: old}
dependencies:
  - {stack: app, needs: network}
variables:
  - common.tfvars
  - {path: "vars/{{ env }}.tfvars", root: config, stack: [app], required: true, when: {a: b}}
backend:
  key: state/{{ stack }}.tfstate
hooks:
  - {name: lint, before: true, action: [plan, apply], run: [tflint, --recursive]}
)";
  ASSERT_FALSE(Parse(base).err);
  const std::vector<std::string> pieces = {"[",  "]",  "{",  "}",  ":",   "-",    " ",    "\n",
                                           "&a", "*a", "<<", "'",  "\"",  "|",    ">",    "?",
                                           "!!", "#",  ",",  "\t", "---", "\xff", "\xc3", "%"};
  std::mt19937 rng(20261215);
  int failures = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < edits; ++k) {
      // The position may equal the text size, so an insert can append at the end. A delete, chosen
      // one time in three, removes one to five bytes and only happens inside the text.
      const size_t pos = rng() % (text.size() + 1);
      if (rng() % 3 == 0 && pos < text.size()) {
        text.erase(pos, 1 + rng() % 5);
      } else {
        text.insert(pos, pieces[rng() % pieces.size()]);
      }
    }
    Result<Config> got = Parse(text);
    if (!got.err) continue;
    ++failures;
    EXPECT_THAT(got.err.Message(), StartsWith("stratoweft.yml: line ")) << text;
    EXPECT_EQ(got.value, Config{});
  }
  EXPECT_GT(failures, 100);  // the mutations do reach the error paths
}

// ---- the file itself ----

TEST(ReadConfig, ReadsTheFileInTheDirectory) {
  // ReadConfig reads stratoweft.yml from the given directory and joins stack paths with that
  // directory.
  testing::TempDir dir;
  dir.Write("stratoweft.yml", "stacks:\n  - {name: net, path: ./infra//net/}\n");
  Result<Config> got = ReadConfig(dir.path().string());
  ASSERT_FALSE(got.err) << got.err.Message();
  ASSERT_EQ(got.value.Stacks.size(), 1u);
  EXPECT_EQ(got.value.Stacks[0].Path, (dir.path() / "infra/net").string());
}

// The message has the form "open <path>: <system error text>".
TEST(ReadConfig, MissingFileGivesTheSystemErrorWithTheName) {
  testing::TempDir dir;
  Result<Config> got = ReadConfig(dir.path().string());
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Message(),
            "open " + (dir.path() / "stratoweft.yml").string() + ": " + std::strerror(ENOENT));
}

// A directory in place of the file must fail with the system's is-a-directory text, and the file
// name must be in the message.
TEST(ReadConfig, DirectoryInsteadOfFile) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "stratoweft.yml");
  Result<Config> got = ReadConfig(dir.path().string());
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Message(), HasSubstr(std::strerror(EISDIR)));
  EXPECT_THAT(got.err.Message(), HasSubstr("stratoweft.yml"));
}

// The file never ends, so reading must stop at the size limit rather than load it all.
TEST(ReadConfig, EndlessFileIsCutOff) {
  testing::TempDir dir;
  std::filesystem::create_symlink("/dev/zero", dir.path() / "stratoweft.yml");
  Result<Config> got = ReadConfig(dir.path().string());
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Message(), HasSubstr("larger than 16 MiB"));
}

// Through ReadConfig, messages begin with the full file path instead of the bare name.
TEST(ReadConfig, ErrorsNameTheFile) {
  testing::TempDir dir;
  dir.Write("stratoweft.yml", "stacks: [a\n");
  Result<Config> got = ReadConfig(dir.path().string());
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Message(), StartsWith((dir.path() / "stratoweft.yml").string() + ": line 2"));
}

// The marshalled text, indented under "targets:", must parse back to equal Targets. This covers
// repeated names, empty attributes and a value containing ": ". An empty list marshals as "{}".
TEST(Targets, MarshalYAMLReadsBackTheSameTargets) {
  Targets targets = {{"prod", {{"env", "prod"}, {"zone", "a: b"}}}, {"dev", {}}, {"prod", {}}};
  Result<std::string> text = targets.MarshalYAML();
  ASSERT_FALSE(text.err) << text.err.Message();
  std::string doc = "targets:\n";
  // Indents each line by two spaces; a last line without a newline is taken up to the end of the
  // text.
  for (size_t start = 0; start < text.value.size();) {
    size_t end = text.value.find('\n', start);
    if (end == std::string::npos) end = text.value.size();
    doc += "  " + text.value.substr(start, end - start) + "\n";
    start = end + 1;
  }
  Result<Config> got = Parse(doc);
  ASSERT_FALSE(got.err) << got.err.Message() << "\n" << doc;
  EXPECT_EQ(got.value.Targets, targets);
  EXPECT_EQ(Targets{}.MarshalYAML().value, "{}");
}

}  // namespace
}  // namespace stratoweft::model
