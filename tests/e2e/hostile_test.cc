// Hostile configuration files (tests/e2e/hostile/*.yml): broken syntax, wrong types, huge and
// deep documents, alias bombs, bad encodings, odd stack names, odd targets and attributes, and
// cyclic dependencies. Each must end with its command's exit code and a report that names the
// problem, with the line where the YAML reader knows it. Time and memory bounds are checked
// without sanitizers by tests/e2e/hostile/check-limits; here the harness's safety timeout only
// keeps a runaway from blocking the suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::hostile_test {
namespace {

namespace fs = std::filesystem;

struct HostileCase {
  std::string file;
  int code;
  // Texts the standard error must hold; none means the run succeeds without a report.
  std::vector<std::string> messages;
  // Stack directories to create, so that a case gets past the directory checks.
  std::vector<std::string> dirs = {};
  std::vector<std::string> args = {"validate"};
};

fs::path HostileDir() { return testing::SourceDir() / "tests" / "e2e" / "hostile"; }

std::string Line(int line, int column, std::string_view what) {
  return "stratoweft.yml: line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": " + std::string(what);
}

const std::vector<HostileCase>& Cases() {
  static const std::vector<HostileCase> cases = {
      // Syntax.
      {"syntax_unclosed_flow_sequence.yml", 2, {Line(2, 8, "end of sequence flow not found")}},
      {"syntax_unclosed_flow_mapping.yml", 2, {Line(3, 7, "end of map flow not found")}},
      {"syntax_bad_indentation.yml", 2, {Line(3, 2, "end of map not found")}},
      {"syntax_tab_indentation.yml", 2, {Line(2, 2, "illegal block entry")}},
      {"syntax_unterminated_quote.yml",
       2,
       {Line(2, 5, "found unexpected end of stream in a quoted scalar")}},
      {"syntax_unknown_alias.yml", 2, {Line(4, 8, "the referenced anchor is not defined")}},
      {"syntax_empty_file.yml", 2, {"end of input, the file holds no YAML document"}},
      {"syntax_only_comments.yml", 2, {"end of input, the file holds no YAML document"}},
      {"syntax_sequence_then_mapping.yml", 2, {Line(3, 3, "end of map not found")}},
      {"syntax_colon_in_plain_scalar.yml", 2, {Line(3, 11, "illegal map value")}},
      // Wrong types, everywhere a type is expected.
      {"type_root_sequence.yml",
       2,
       {Line(1, 1, "cannot read a sequence as the configuration, which must be a mapping")}},
      {"type_root_scalar.yml", 2, {Line(1, 1, "cannot read 'just a line of text' as the")}},
      {"type_stacks_mapping.yml",
       2,
       {Line(2, 3, "cannot read a mapping as a sequence of stacks in \"stacks\"")}},
      {"type_attributes_scalar.yml",
       2,
       {Line(1, 13, "cannot read 'env' as a sequence of texts in \"attributes\"")}},
      {"type_targets_sequence.yml", 2, {"phases must contain YAML mapping kind, has 2"}},
      {"type_targets_scalar.yml", 2, {"phases must contain YAML mapping kind, has 8"}},
      {"type_target_value_sequence.yml",
       2,
       {Line(3, 8, "cannot read a sequence as a mapping of attributes in \"targets.dev\"")}},
      {"type_tags_mapping.yml", 2, {"must be string or seq of strings, type is 4"}},
      {"type_disabled_not_boolean.yml",
       2,
       {Line(2, 25, "cannot read 'maybe' as a boolean in \"disabled\"")}},
      {"type_hook_run_scalar.yml",
       2,
       {Line(3, 37, "cannot read 'tflint' as a sequence of texts in \"run\"")}},
      {"type_hook_before_not_boolean.yml",
       2,
       {Line(3, 26, "cannot read 'sometimes' as a boolean in \"before\"")}},
      {"type_hook_name_sequence.yml",
       2,
       {Line(3, 12, "cannot read a sequence as text in \"name\"")}},
      {"type_default_nested_mapping.yml",
       2,
       {Line(4, 5, "cannot read a mapping as text in \"default.region\"")}},
      {"type_dependency_needs_mapping.yml", 2, {"must be string or seq of strings, type is 4"}},
      {"type_dependencies_mapping.yml",
       2,
       {Line(2, 15, "cannot read a mapping as a sequence of dependencies in \"dependencies\"")}},
      {"type_variable_required_not_boolean.yml",
       2,
       {Line(3, 32, "cannot read 'often' as a boolean in \"required\"")}},
      {"type_variable_when_sequence.yml",
       2,
       {Line(3, 28, "cannot read a sequence as a mapping of attributes in \"when\"")}},
      {"type_image_mapping.yml", 2, {Line(2, 8, "cannot read a mapping as text in \"image\"")}},
      {"type_backend_sequence.yml",
       2,
       {Line(2, 10, "cannot read a sequence as a mapping of attributes in \"backend\"")}},
      // Huge and deeply nested documents.
      {"deep_nested_flow_sequences.yml", 2, {"line 1, column", "nesting is too deep"}},
      {"deep_nested_flow_mappings.yml", 2, {"line 1, column", "nesting is too deep"}},
      {"deep_nested_block_mappings.yml", 2, {"nesting is too deep"}},
      {"huge_many_stacks.yml", 4, {"non existent path s04999 to s04999 stack"}},
      {"huge_long_scalar.yml", 4, {"cannot stat path xxxxxxxxxx", "File name too long"}},
      // 200,000 blank lines inside one scalar: read in one pass, not one pass per line.
      {"huge_blank_lines_in_scalar.yml", 2, {Line(3, 15, "cannot read '")}},
      // Anchors and aliases.
      {"alias_bomb_sequences.yml", 2, {Line(9, 5, "cannot read a sequence as text in \"tags\"")}},
      {"alias_bomb_nested_mappings.yml",
       2,
       {Line(29, 6, "cannot read a mapping as text in \"default.x\"")}},
      {"alias_bomb_merge_keys.yml", 2, {"document contains excessive aliasing"}},
      {"alias_merge_chain.yml", 2, {"merge keys nested too deeply"}},
      {"alias_self_reference.yml", 2, {Line(1, 16, "anchor 's' value contains itself")}},
      {"alias_many_references.yml", 0, {}, {"a"}},
      // Nine entries that are nested sequences: nine stacks without a name, each reported.
      {"alias_bomb_stack_entries.yml",
       4,
       {"stack at position 1 has no name\n", "stack at position 9 has no name\n"}},
      // Attribute values that double each other are left unexpanded past a bound, and the
      // resulting path is refused by the system.
      {"alias_placeholder_bomb.yml", 4, {"cannot stat path {{ k", "File name too long"}},
      // Encodings.
      {"encoding_invalid_utf8.yml", 2, {Line(2, 13, "invalid UTF-8 byte 0xff")}},
      {"encoding_latin1_name.yml", 2, {Line(2, 8, "invalid UTF-8 byte 0xe9")}},
      {"encoding_nul_byte.yml", 2, {Line(2, 6, "control character 0x00 is not allowed")}},
      {"encoding_utf16_with_bom.yml", 2, {Line(1, 1, "invalid UTF-8 byte 0xff")}},
      // Stack names. Names are free text: they are reported as written, and a stack's
      // directory decides whether it can run.
      {"name_with_slash.yml", 4, {"non existent path a/b to a/b stack"}},
      {"name_with_spaces.yml", 4, {"non existent path my stack to my stack stack"}},
      {"name_control_characters.yml", 4, {"non existent path a\ab\tc to a\ab\tc stack"}},
      {"name_with_newline.yml", 4, {"non existent path a\nb to a\nb stack"}},
      // An absolute path is joined under the working directory like any other.
      {"name_absolute_path.yml",
       4,
       {"non existent path nonexistent/stratoweft-hostile to abs stack"}},
      {"name_dotdot_inside.yml", 4, {"non existent path ../x-stratoweft-missing to x stack"}},
      // ".." is the folder above the working directory, which exists. A stack without a name
      // would run in the working directory itself, and a repeated name would run terraform
      // twice at once in one directory: both are refused before anything runs.
      {"name_dotdot.yml", 0, {}},
      {"name_empty.yml", 4, {"stack at position 1 has no name"}},
      {"name_sequence_entry.yml", 4, {"stack at position 1 has no name"}},
      {"name_repeated.yml", 4, {"a stack is defined 2 times"}, {"a"}},
      // Targets and attributes.
      {"target_empty_name.yml", 3, {"dev target does not exist"}, {"a"}, {"validate", "dev"}},
      {"target_empty_name.yml", 3, {"target is empty"}, {"a"}, {"validate", " "}},
      {"target_repeated.yml", 0, {}, {"a"}, {"validate", "dev"}},
      {"target_empty_value.yml", 0, {}, {"a"}, {"validate", "dev"}},
      {"attributes_repeated_key.yml",
       2,
       {Line(4, 3, "mapping key \"env\" already defined at line 3")}},
      {"attributes_empty_key.yml", 0, {}, {"a"}},
      {"config_repeated_top_level_key.yml",
       2,
       {Line(2, 1, "mapping key \"stacks\" already defined at line 1")}},
      {"hook_repeated_key.yml", 2, {Line(3, 15, "mapping key \"name\" already defined at line 3")}},
      {"hook_without_run.yml",
       4,
       {"lint hook has no run arguments", "hook at index 1 has no name"},
       {"a"}},
      {"variable_root_invalid.yml", 4, {"variable item 1 has invalid root"}, {"a"}},
      // Dependencies.
      {"dependency_self.yml", 4, {"cycle detected in graph: self-loop at a"}, {"a"}},
      {"dependency_cycle.yml",
       4,
       {"stacks have at least one dependency cycle involving: a, b, c"},
       {"a", "b", "c"}},
      {"dependency_long_cycle.yml",
       4,
       {"stacks have at least one dependency cycle involving: r0000, r0001"}},
      {"dependency_unknown_stack.yml",
       4,
       {"dependencies stated for unknown stack ghost", "a depends on unknown stack ghost"},
       {"a"}},
      {"dependency_disabled_stack.yml", 4, {"a depends on disabled stack b"}, {"a", "b"}},
  };
  return cases;
}

RunResult RunOn(const fs::path& repo, const std::vector<std::string>& args) {
  RunOptions options;
  options.args = args;
  options.cwd = repo;
  options.env["NO_COLOR"] = "1";
  options.path_prefix = {FixturesBinDir()};
  options.timeout = std::chrono::seconds(120);
  return RunStratoweft(options);
}

class HostileConfigTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileConfigTest, EndsWithItsCodeAndNamesTheProblem) {
  const HostileCase& c = GetParam();
  testing::TempDir dir;
  // The repository sits one level down, so that ".." is still inside the test's folder.
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  fs::copy_file(HostileDir() / c.file, repo / "stratoweft.yml");
  for (const std::string& d : c.dirs) fs::create_directories(repo / d);

  const RunResult result = RunOn(repo, c.args);
  ASSERT_FALSE(result.timed_out) << Describe(result);
  EXPECT_EQ(result.exit_code, c.code) << Describe(result);
  if (c.messages.empty()) {
    EXPECT_EQ(result.err, "") << Describe(result);
  }
  for (const std::string& message : c.messages) {
    EXPECT_THAT(result.err, ::testing::HasSubstr(message)) << Describe(result).substr(0, 4000);
  }
}

std::string CaseName(const ::testing::TestParamInfo<HostileCase>& info) {
  std::string name = fs::path(info.param.file).stem().string() + "_" + std::to_string(info.index);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileConfigTest, ::testing::ValuesIn(Cases()), CaseName);

TEST(HostileCorpus, EveryFileHasACase) {
  std::set<std::string> listed;
  for (const HostileCase& c : Cases()) listed.insert(c.file);
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(HostileDir())) {
    if (entry.path().extension() == ".yml") present.insert(entry.path().filename().string());
  }
  EXPECT_EQ(listed, present);
  EXPECT_GE(present.size(), 40u);
}

TEST(HostileCorpus, OversizedFileIsRefusedBeforeReading) {
  testing::TempDir dir;
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  {
    std::ofstream out(repo / "stratoweft.yml", std::ios::binary);
    out << "stacks:\n";
    const std::string line = "  - " + std::string(1000, 'x') + "\n";
    for (std::size_t written = 0; written <= (16u << 20); written += line.size()) out << line;
  }
  const RunResult result = RunOn(repo, {"validate"});
  EXPECT_EQ(result.exit_code, 2) << Describe(result).substr(0, 4000);
  EXPECT_THAT(result.err, ::testing::HasSubstr("file is larger than 16 MiB"));
}

// Eight million numbers just under the size limit: refused for their number before all of them
// are read.
TEST(HostileCorpus, DocumentOfTooManyNodesIsRefused) {
  testing::TempDir dir;
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  {
    std::ofstream out(repo / "stratoweft.yml", std::ios::binary);
    out << "x: [";
    std::string items;
    for (std::size_t i = 0; i < (16u << 20) / 2 - 8; ++i) items += "1,";
    out << items << "1]\n";
  }
  const RunResult result = RunOn(repo, {"validate"});
  ASSERT_FALSE(result.timed_out) << Describe(result).substr(0, 4000);
  EXPECT_EQ(result.exit_code, 2) << Describe(result).substr(0, 4000);
  EXPECT_THAT(result.err, ::testing::ContainsRegex("stratoweft.yml: line 1, column [0-9]+: the "
                                                   "document holds more than [0-9]+ YAML nodes"))
      << Describe(result).substr(0, 4000);
}

}  // namespace
}  // namespace stratoweft::e2e::hostile_test
