/*
 * Checks the JSON schema returned by ConfigSchema against the keys the configuration reader
 * accepts, and against portability rules so that editors implementing draft-07 and tools reading
 * the declared 2020-12 draft validate the same way. Schema parses the text for each test, At and
 * Names navigate it, and Walk recurses through every keyword, checking descriptions, closed
 * records and $ref targets. The fixture writes the schema and a Python checker into a temporary
 * directory and runs it once over many YAML files, comparing the verdicts of both drafts.
 */
#include "model/config_schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/config_keys.h"
#include "support/json.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace stratoweft::model {
namespace {

using testing::Json;

// A parse failure is recorded as a test failure, but an empty Json is still returned so the checks
// that follow run on it.
Json Schema() {
  std::string error;
  auto schema = testing::ParseJson(ConfigSchema(), &error);
  if (!schema) ADD_FAILURE() << "the schema is no JSON: " << error;
  return schema ? *schema : Json{};
}

// The keywords whose meaning is the same in draft-07 and 2020-12; language servers that read
// only draft-07 then validate exactly what the schema says.
const std::set<std::string> kPortableKeywords = {
    "$schema", "$id",  "$ref",  "$defs",   "title",    "description", "default",
    "type",    "enum", "const", "oneOf",   "anyOf",    "properties",  "required",
    "items",   "pattern", "minItems", "additionalProperties"};

// Finds the member at a path of names; a name "object" in an oneOf/anyOf list picks the
// alternative whose type is "object".
const Json* At(const Json& root, const std::vector<std::string>& path) {
  // Returns null as soon as a step is missing. An object step applied to an array picks the
  // alternative whose type is object, the last one if several match, and null if none does.
  const Json* at = &root;
  for (const std::string& step : path) {
    if (at == nullptr) return nullptr;
    if (step == "object" && at->IsArray()) {
      const Json* found = nullptr;
      for (const Json& alternative : at->AsArray()) {
        const Json* type = alternative.Find("type");
        if (type != nullptr && type->IsString() && type->AsString() == "object") found = &alternative;
      }
      at = found;
      continue;
    }
    at = at->Find(step);
  }
  return at;
}

// An empty set for null or non-object input, so a missing schema path compares unequal to any
// non-empty key list.
std::set<std::string> Names(const Json* object) {
  std::set<std::string> names;
  if (object == nullptr || !object->IsObject()) return names;
  for (const auto& [name, member] : object->AsObject()) names.insert(name);
  return names;
}

TEST(ConfigSchemaTest, DeclaresDraft2020_12AndAVersionedId) {
  const Json schema = Schema();
  ASSERT_TRUE(schema.IsObject());
  ASSERT_NE(schema.Find("$schema"), nullptr);
  EXPECT_EQ(schema.Find("$schema")->AsString(), "https://json-schema.org/draft/2020-12/schema");
  ASSERT_NE(schema.Find("$id"), nullptr);
  // The id is only checked for containing :1.
  EXPECT_NE(schema.Find("$id")->AsString().find(":1"), std::string::npos);
}

TEST(ConfigSchemaTest, PropertiesAreExactlyTheKeysTheReaderAccepts) {
  const Json schema = Schema();
  // Where each kind of mapping the reader knows is described in the schema.
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> where = {
      {"config", {"properties"}},
      {"stack", {"$defs", "stack", "oneOf", "object", "properties"}},
      {"variable", {"$defs", "variable", "oneOf", "object", "properties"}},
      {"dependency", {"$defs", "dependency", "properties"}},
      {"hook", {"$defs", "hook", "properties"}},
  };
  // Both directions are checked: the counts must match so no record kind lacks a place, and each
  // record's property names must equal its accepted keys exactly, with none extra or missing.
  const std::vector<RecordKeys> accepted = AcceptedKeys();
  ASSERT_EQ(accepted.size(), where.size()) << "a kind of mapping has no place in the schema";
  for (const RecordKeys& record : accepted) {
    const auto it = std::find_if(where.begin(), where.end(),
                                 [&](const auto& w) { return w.first == record.record; });
    ASSERT_NE(it, where.end()) << record.record << " has no place in the schema";
    const std::set<std::string> reader(record.keys.begin(), record.keys.end());
    // For stack, At walks $defs, stack, oneOf, then the object-typed alternative, then its
    // properties.
    EXPECT_EQ(Names(At(schema, it->second)), reader) << record.record;
  }
}

// Every property says what it is for and what it holds.
void ExpectDescribedAndTyped(const Json& properties, const std::string& where) {
  // A property counts as typed by any one of type, $ref, enum, oneOf or anyOf, and its description
  // must be non-empty text with no line feed.
  for (const auto& [name, property] : properties.AsObject()) {
    const Json* description = property.Find("description");
    EXPECT_TRUE(description != nullptr && description->IsString() &&
                !description->AsString().empty() &&
                description->AsString().find('\n') == std::string::npos)
        << where << "." << name << " needs a one-line description";
    const bool typed = property.Find("type") || property.Find("$ref") || property.Find("enum") ||
                       property.Find("oneOf") || property.Find("anyOf");
    EXPECT_TRUE(typed) << where << "." << name << " says nothing of its type";
  }
}

// Recurses through arrays and objects, building a location such as #/$defs/stack[] for failure
// messages. Every object key is taken as a keyword, except that under properties and $defs the
// loop descends into each named subschema instead of checking the names. An ASSERT here returns
// only from the current call, so the rest of the schema is still walked.
void Walk(const Json& root, const Json& node, const std::string& where) {
  if (node.IsArray()) {
    for (const Json& item : node.AsArray()) Walk(root, item, where + "[]");
    return;
  }
  if (!node.IsObject()) return;
  for (const auto& [keyword, value] : node.AsObject()) {
    EXPECT_TRUE(kPortableKeywords.contains(keyword))
        << where << ": " << keyword << " means something else, or nothing, in draft-07";
    if (keyword == "properties" || keyword == "$defs") {
      ASSERT_TRUE(value.IsObject()) << where;
      if (keyword == "properties") {
        ExpectDescribedAndTyped(value, where);
        // Every properties object must sit beside additionalProperties set to the boolean false,
        // not to a schema.
        const Json* extra = node.Find("additionalProperties");
        EXPECT_TRUE(extra != nullptr && std::holds_alternative<bool>(extra->value) &&
                    !std::get<bool>(extra->value))
            << where << ": a known record must refuse unknown keys, which the reader ignores";
      }
      for (const auto& [name, sub] : value.AsObject()) Walk(root, sub, where + "/" + name);
    } else if (keyword == "$ref") {
      const std::string& ref = value.AsString();
      // Only local references into $defs are allowed; substr(8) drops the 8-character prefix
      // #/$defs/ to leave the definition name, which must exist.
      ASSERT_EQ(ref.rfind("#/$defs/", 0), 0u) << where << ": " << ref;
      EXPECT_NE(At(root, {"$defs", ref.substr(8)}), nullptr) << where << ": " << ref;
    } else if (keyword == "items") {
      // The array form of items means tuple validation in draft-07 but is not valid in 2020-12, so
      // only a single schema is allowed.
      EXPECT_TRUE(value.IsObject()) << where << ": items must be one schema";
      Walk(root, value, where + "/items");
    } else if (keyword != "enum" && keyword != "default" && keyword != "required" &&
               keyword != "const") {
      Walk(root, value, where + "/" + keyword);
    }
  }
}

TEST(ConfigSchemaTest, UsesOnlyPortableKeywordsAndResolvableReferences) {
  const Json schema = Schema();
  Walk(schema, schema, "#");
}

// What an editor would say: each file checked by python3-jsonschema, once as draft-07 (what
// YAML language servers implement) and once as 2020-12 (what the schema declares).
class ConfigSchemaValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe's exit status alone decides; its output is discarded.
    if (testing::RunShell("python3 -c 'import jsonschema, yaml' >/dev/null 2>&1").status != 0) {
      GTEST_SKIP() << "python3 with jsonschema and yaml is not installed";
    }
    schema_ = dir_.Write("schema.json", std::string(ConfigSchema()));
    // The checker prints one line per file: the path, then the draft-07 verdict and the 2020-12
    // verdict.
    script_ = dir_.Write("check.py", R"py(import json, sys, yaml
from jsonschema import Draft7Validator, Draft202012Validator
schema = json.load(open(sys.argv[1]))
for path in sys.argv[2:]:
    document = yaml.safe_load(open(path))
    verdicts = []
    for validator in (Draft7Validator, Draft202012Validator):
        verdicts.append("valid" if validator(schema).is_valid(document) else "invalid")
    print(path, *verdicts)
)py");
  }

  // For each file, in order: "valid valid", "invalid invalid", or whatever the two drafts
  // disagree on. One interpreter for all of them, since starting one is slow.
  std::vector<std::string> Verdicts(const std::vector<std::filesystem::path>& files) {
    // Each path is wrapped in single quotes for the shell, which holds only while no path contains
    // one; stderr is merged so a Python error shows in the failure message.
    std::string command = "python3 '" + script_.string() + "' '" + schema_.string() + "'";
    for (const auto& file : files) command += " '" + file.string() + "'";
    const testing::Shell shell = testing::RunShell(command + " 2>&1");
    EXPECT_EQ(shell.status, 0) << shell.out;
    std::vector<std::string> verdicts;
    // Lines are matched to files by position; the path prefix is stripped when present, and an
    // unexpected line is kept whole so the mismatch shows in the failure.
    std::size_t start = 0;
    for (const auto& file : files) {
      const std::size_t end = shell.out.find('\n', start);
      const std::string line = shell.out.substr(start, end - start);
      const std::string prefix = file.string() + " ";
      verdicts.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // When the output has fewer lines than there are files, the missing verdicts become empty
    // strings and fail any comparison.
    verdicts.resize(files.size());
    return verdicts;
  }

  testing::TempDir dir_;
  // schema_ and script_ are paths of files inside dir_, set in SetUp.
  std::filesystem::path schema_;
  std::filesystem::path script_;
};

TEST_F(ConfigSchemaValidationTest, TheBundledExampleIsValid) {
  // The example shipped with the sources must pass under both drafts.
  EXPECT_EQ(Verdicts({testing::SourceDir() / "examples/stratoweft.yml"}),
            std::vector<std::string>{"valid valid"});
}

TEST_F(ConfigSchemaValidationTest, SnippetsAsTheReaderTakesThem) {
  const struct {
    const char* name;
    const char* yaml;
    bool valid;
  } cases[] = {
      {"empty document", "", true},
      {"stacks as names and records", "stacks: [net, {name: db, path: data/db, tags: core}]\n",
       true},
      {"numeric stack name", "stacks: [42]\n", true},
      {"tags as a list", "stacks: [{name: a, tags: [x, y], disabled: true}]\n", true},
      {"misspelt top-level key", "stack: [a]\n", false},
      {"key in the wrong case", "stacks: [{Name: a}]\n", false},
      {"stack record without a name", "stacks: [{path: a}]\n", false},
      {"disabled as text", "stacks: [{name: a, disabled: maybe}]\n", false},
      {"targets of attributes", "targets: {dev: {env: dev, size: 1}, empty: }\n", true},
      {"target value that is a list", "targets: {dev: [a]}\n", false},
      {"variable as a path", "variables: [settings.tfvars]\n", true},
      {"variable record", "variables: [{path: x, root: config, required: true, stack: [a], "
                          "when: {env: prod}}]\n",
       true},
      {"variable root outside the two", "variables: [{path: x, root: repo}]\n", false},
      {"dependency", "dependencies: [{stack: b, needs: a}, {stack: c, needs: [a, b]}]\n", true},
      {"dependency without its stack", "dependencies: [{needs: a}]\n", false},
      {"hook", "hooks: [{name: h, before: true, run: [echo, hi], action: [plan, apply], "
               "environment: A=1, sensitive: false, output: out.txt}]\n",
       true},
      {"hook with an unknown action", "hooks: [{name: h, after: true, run: [x], action: deploy}]\n",
       false},
      {"hook with an empty command", "hooks: [{name: h, before: true, run: []}]\n", false},
      {"hook command as one text", "hooks: [{name: h, before: true, run: echo}]\n", false},
      {"environment entry without =", "hooks: [{name: h, before: true, run: [x], "
                                      "environment: [NAME]}]\n",
       false},
      {"backend and image", "backend: {bucket: b, key: \"{{ stack }}\"}\nimage: tf:1\n", true},
      {"attributes as one text", "attributes: env\n", false},
  };
  std::vector<std::filesystem::path> files;
  for (const auto& c : cases) {
    // Each file is named after the count so far, so case0.yml, case1.yml and so on line up with
    // cases by index.
    files.push_back(dir_.Write("case" + std::to_string(files.size()) + ".yml", c.yaml));
  }
  // All files go through one Verdicts call, so the interpreter starts only once.
  const std::vector<std::string> verdicts = Verdicts(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(verdicts[i], cases[i].valid ? "valid valid" : "invalid invalid") << cases[i].name;
  }
}

}  // namespace
}  // namespace stratoweft::model
