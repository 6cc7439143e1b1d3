/*
 * Checks BlockStrings against a table of HCL snippets: each call asks for the literal "source"
 * strings of top-level "module" blocks and must return exactly the listed values, in source order.
 */
#include "hcl/blocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stratoweft::hcl {
namespace {

TEST(BlockStringsTest, ModuleSources) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> want;
  };
  // The cases fix the rules: only top-level blocks of the named type count, only plain quoted
  // literals count, a parse error later in the file still leaves earlier matches, and heredoc text
  // yields nothing.
  const Case cases[] = {
      {"one module", "module \"a\" {\n  source = \"./a\"\n}\n", {"./a"}},
      {"several, in order",
       "module \"a\" {\n  source = \"../a\"\n}\n# c\nmodule b {\n  source  = \"./b\" # why\n}\n",
       {"../a", "./b"}},
      {"nested blocks are not the module's",
       "module \"a\" {\n  source = \"./a\"\n  x {\n    source = \"./no\"\n  }\n}\n",
       {"./a"}},
      {"other block types",
       "resource \"t\" \"n\" {\n  source = \"./no\"\n}\nlocals {\n  source = \"./no\"\n}\n",
       {}},
      {"a nested block of the type",
       "terraform {\n  module \"x\" {\n    source = \"./no\"\n  }\n}\n",
       {}},
      {"interpolations are not paths",
       "module \"a\" {\n  source = \"./${var.x}\"\n}\nmodule \"b\" {\n  source = var.s\n}\n",
       {}},
      {"attribute named like the block", "module = \"./no\"\n", {}},
      {"errors elsewhere", "module \"a\" {\n  source = \"./a\"\n}\nresource {{{\n", {"./a"}},
      {"heredoc text",
       "locals {\n  t = <<EOT\nmodule \"x\" {\n  source = \"./no\"\n}\nEOT\n}\n",
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockStrings(c.source, "module", "source"), c.want) << c.name;
  }
}

}  // namespace
}  // namespace stratoweft::hcl
