// The corpus under corpus/ holds variable files, typed-JSON values and locals maps together with
// the answers of HashiCorp's Go library (golden files made by corpus/regen.sh through the
// hcl-oracle). The golden tests need no Go; the differential tests run the oracle itself and
// skip only when it cannot be built.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hcl/read.h"
#include "support/typed_json.h"
#include "hcl/write.h"
#include "support/temp_dir.h"

namespace stratoweft::hcl {
namespace {

namespace fs = std::filesystem;
using stratoweft::testing::TempDir;

const char kTflintComment[] = "# tflint-ignore: terraform_unused_declarations";

fs::path CorpusDir() { return stratoweft::testing::SourceDir() / "tests/unit/hcl/corpus"; }

std::vector<std::string> CorpusFiles(std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(CorpusDir())) {
    std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

std::string ReadFile(const fs::path& p) { return TempDir::Read(p); }

// What `oracle read` prints: typed JSON and a newline, or one line per diagnostic.
std::string OurRead(const std::string& name) {
  ReadResult r = ReadVariables(ReadFile(CorpusDir() / name), name);
  if (!r.diagnostics.empty()) {
    std::string out;
    for (const auto& d : r.diagnostics) out += DiagnosticText(name, d) + "\n";
    return out;
  }
  return MarshalTypedJson(r.attributes) + "\n";
}

// What `oracle write-vars` prints for a readable file.
std::string OurWriteVars(const std::string& name) {
  ReadResult r = ReadVariables(ReadFile(CorpusDir() / name), name);
  return WriteAttributes(r.attributes);
}

std::string OurWriteVarsJson(const std::string& name) {
  auto values = ParseTypedJson(ReadFile(CorpusDir() / name));
  EXPECT_FALSE(values.err) << values.err.Message();
  return WriteAttributes(values.value);
}

// The locals inputs are plain JSON objects of strings; they are read as a typed map(string).
std::string OurWriteLocals(const std::string& name) {
  std::string json = ReadFile(CorpusDir() / name);
  auto parsed = ParseTypedJson("{\"x\":{\"type\":[\"map\",\"string\"],\"value\":" + json + "}}");
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  std::map<std::string, std::string> locals;
  for (const auto& [k, v] : parsed.value.at("x").attributes()) locals[k] = v.AsString();
  return WriteLocalsBlock(locals, kTflintComment);
}

class ReadCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadCorpus, MatchesGolden) {
  const std::string& name = GetParam();
  EXPECT_EQ(OurRead(name), ReadFile(CorpusDir() / (Stem(name) + ".read")));
  fs::path vars = CorpusDir() / (Stem(name) + ".vars");
  if (fs::exists(vars)) {
    EXPECT_EQ(OurWriteVars(name), ReadFile(vars));
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ReadCorpus, ::testing::ValuesIn(CorpusFiles("", ".tfvars")),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return Stem(param_info.param);
                         });

TEST(CorpusSize, CoversEnoughFiles) {
  EXPECT_GE(CorpusFiles("", ".tfvars").size(), 40u);
  size_t errors = 0;
  for (const auto& name : CorpusFiles("", ".tfvars"))
    errors += name.find("_err_") != std::string::npos;
  EXPECT_GE(errors, 20u);
}

TEST(TypedJsonCorpus, WriterMatchesGolden) {
  for (const auto& name : CorpusFiles("typed_", ".json")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OurWriteVarsJson(name), ReadFile(CorpusDir() / (Stem(name) + ".vars")));
  }
}

TEST(LocalsCorpus, WriterMatchesGolden) {
  for (const auto& name : CorpusFiles("locals_", ".json")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OurWriteLocals(name), ReadFile(CorpusDir() / (Stem(name) + ".locals")));
  }
}

// ---- live differential run against HashiCorp's library ----

struct Output {
  int status = -1;
  std::string out;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  return q + "'";
}

Output RunCommand(const std::string& command) {
  Output o;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int status = pclose(p);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

fs::path OraclePath() {
  const char* src = std::getenv("STRATOWEFT_SOURCE_DIR");
  fs::path root = src != nullptr ? fs::path(src) : stratoweft::testing::SourceDir();
  return root / ".." / "shared" / "hcl-oracle" / "oracle";
}

class Oracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path oracle = OraclePath();
    if (!fs::exists(oracle)) {
      skip_reason_ = "hcl oracle not found at " + oracle.string();
      return;
    }
    Output setup = RunCommand(Quote(oracle.string()) + " setup 2>&1");
    if (setup.status != 0) {
      skip_reason_ =
          "hcl oracle cannot be built (needs Go and the Debian HCL packages): " + setup.out;
      return;
    }
    // `setup` builds the Go helper into $HCL_ORACLE_BUILD (default ${TMPDIR:-/tmp}/hcl-oracle);
    // calling it directly saves a shell per question.
    const char* build = std::getenv("HCL_ORACLE_BUILD");
    const char* tmp = std::getenv("TMPDIR");
    fs::path helper =
        build != nullptr && *build != '\0'
            ? fs::path(build) / "hclref"
            : fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "hcl-oracle" / "hclref";
    oracle_ = fs::exists(helper) ? helper.string() : oracle.string();
  }
  void SetUp() override {
    if (oracle_.empty()) GTEST_SKIP() << skip_reason_;
  }
  // Runs the oracle in the corpus folder, so diagnostics name the file as our reader does.
  static Output Ask(const std::string& command, const fs::path& file) {
    return RunCommand("cd " + Quote(file.parent_path().string()) + " && " + Quote(oracle_) + " " +
                      command + " " + Quote(file.filename().string()) + " 2>/dev/null");
  }
  static std::string oracle_;
  static std::string skip_reason_;
};
std::string Oracle::oracle_;
std::string Oracle::skip_reason_;

TEST_F(Oracle, ReadAndWriteVarsMatchByteForByte) {
  for (const auto& name : CorpusFiles("", ".tfvars")) {
    SCOPED_TRACE(name);
    fs::path file = CorpusDir() / name;
    Output read = Ask("read", file);
    std::string ours = OurRead(name);
    EXPECT_EQ(ours, read.out);
    bool readable = ReadVariables(ReadFile(file), name).diagnostics.empty();
    EXPECT_EQ(read.status, readable ? 0 : 1);
    if (!readable) continue;
    Output write = Ask("write-vars", file);
    EXPECT_EQ(OurWriteVars(name), write.out);
  }
}

TEST_F(Oracle, TypedJsonAndLocalsWritersMatch) {
  for (const auto& name : CorpusFiles("typed_", ".json")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OurWriteVarsJson(name), Ask("write-vars-json", CorpusDir() / name).out);
  }
  for (const auto& name : CorpusFiles("locals_", ".json")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OurWriteLocals(name), Ask("write-locals", CorpusDir() / name).out);
  }
}

TEST_F(Oracle, OurOutputIsStableUnderFormat) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> outputs;
  for (const auto& name : CorpusFiles("", ".tfvars")) {
    if (ReadVariables(ReadFile(CorpusDir() / name), name).diagnostics.empty()) {
      outputs.emplace_back(name, OurWriteVars(name));
    }
  }
  for (const auto& name : CorpusFiles("typed_", ".json")) {
    outputs.emplace_back(name, OurWriteVarsJson(name));
  }
  for (const auto& name : CorpusFiles("locals_", ".json")) {
    outputs.emplace_back(name, OurWriteLocals(name));
  }
  for (const auto& [name, text] : outputs) {
    SCOPED_TRACE(name);
    fs::path file = dir.Write(name + ".hcl", text);
    EXPECT_EQ(Ask("format", file).out, text);
  }
}

TEST_F(Oracle, OurOutputReadsBackToTheSameValues) {
  // Writing and reading again gives the same typed values (lists and maps come back as
  // tuples and objects, as they do with HCL itself).
  TempDir dir;
  for (const auto& name : CorpusFiles("", ".tfvars")) {
    ReadResult first = ReadVariables(ReadFile(CorpusDir() / name), name);
    if (!first.diagnostics.empty()) continue;
    SCOPED_TRACE(name);
    std::string written = WriteAttributes(first.attributes);
    fs::path file = dir.Write(Stem(name) + ".tfvars", written);
    ReadResult second = ReadVariables(written, file.filename().string());
    Output oracle = Ask("read", file);
    if (second.diagnostics.empty()) {
      EXPECT_EQ(MarshalTypedJson(second.attributes) + "\n", oracle.out);
      EXPECT_EQ(MarshalTypedJson(second.attributes), MarshalTypedJson(first.attributes));
    } else {
      // Only an object whose first key is `for` cannot be read back, by HCL either.
      EXPECT_EQ(oracle.status, 1);
    }
  }
}

}  // namespace
}  // namespace stratoweft::hcl
