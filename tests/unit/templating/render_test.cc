/*
 * Checks renderString, which fills each placeholder written as {{ key }}, with exactly one space
 * on each side, from the attributes. It leaves unknown or differently spaced placeholders as
 * written and never expands a filled value again. RenderStacks is checked to make one record per
 * stack in input order, merging defaults, target attributes and the stack name, and rendering only
 * some fields of stacks, variables, hooks and the backend. The helpers keep the length and order
 * of their inputs.
 */
#include "templating/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stratoweft::templating {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct StringCase {
  std::string name;
  std::string text;
  std::string want;
};

class RenderStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(RenderStringTest, FillsKnownPlaceholdersOnly) {
  // x maps to its own placeholder, showing that a filled value is not scanned again.
  const model::Attributes attributes = {
      {"env", "prod"}, {"stack", "app"}, {"empty", ""}, {"a.b", "dotted"}, {"x", "{{ x }}"}};
  EXPECT_EQ(renderString(GetParam().text, attributes), GetParam().want);
}

// The name field becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(
    Texts, RenderStringTest,
    ::testing::Values(StringCase{"Plain", "no placeholders", "no placeholders"},
                      StringCase{"One", "state/{{ stack }}.tfstate", "state/app.tfstate"},
                      StringCase{"Two", "stacks/{{ stack }}/{{ env }}", "stacks/app/prod"},
                      StringCase{"Twice", "{{ env }}-{{ env }}", "prod-prod"},
                      StringCase{"Adjacent", "{{ env }}{{ env }}", "prodprod"},
                      StringCase{"Missing", "{{ missing }}/{{ env }}", "{{ missing }}/prod"},
                      StringCase{"NoSpaces", "{{env}}", "{{env}}"},
                      StringCase{"TwoSpaces", "{{  env  }}", "{{  env  }}"},
                      StringCase{"OneSideSpace", "{{ env}} {{env }}", "{{ env}} {{env }}"},
                      StringCase{"EmptyValue", "a{{ empty }}b", "ab"},
                      StringCase{"KeyWithDot", "{{ a.b }}", "dotted"},
                      StringCase{"CaseSensitive", "{{ ENV }}", "{{ ENV }}"},
                      // A value holding its own placeholder is not expanded again.
                      StringCase{"SelfReference", "{{ x }}!", "{{ x }}!"},
                      StringCase{"Empty", "", ""},
                      StringCase{"Unicode", "caf\xC3\xA9/{{ env }}", "caf\xC3\xA9/prod"}),
    [](const auto& p) { return p.param.name; });

TEST(RenderString, NoAttributes) { EXPECT_EQ(renderString("{{ env }}", {}), "{{ env }}"); }

// Puts placeholders in every string field, so the test below shows which ones RenderStacks fills
// and which it leaves as written.
model::Hook LintHook() {
  model::Hook h;
  h.Name = "lint-{{ stack }}";
  h.Before = true;
  h.After = false;
  h.Environment = {"STACK={{ stack }}", "ENV={{ env }}", "STACK=app"};
  h.Action = {"{{ env }}"};
  h.Stack = {"{{ stack }}"};
  h.Target = {"{{ env }}"};
  h.Run = {"terraform", "fmt", "{{ stack }}"};
  h.Image = "img:{{ env }}";
  h.Sensitive = true;
  h.Output = "out/{{ stack }}.txt";
  return h;
}

TEST(RenderStacks, MergesAttributesAndRendersTheNamedFields) {
  model::Stacks stacks = {{"app", "stacks/{{ stack }}/{{ env }}", true, {"{{ env }}"}}};
  model::Variable var;
  var.Path = "vars/{{ env }}.tfvars";
  var.Root = "config";
  var.Stack = {"{{ stack }}"};
  var.Required = true;
  var.When = {{"env", "{{ env }}"}};
  const model::Attributes defaults = {{"env", "dev"}, {"region", "eu"}};
  const model::Attributes target = {{"env", "prod"}};
  const model::Attributes backend = {{"key", "state/{{ stack }}-{{ region }}"}, {"{{ env }}", "v"}};

  // The arguments are, in order: stacks, variables, hooks, backend, defaults and target
  // attributes.
  Stacks got = RenderStacks(stacks, {var}, {LintHook()}, backend, defaults, target);
  ASSERT_EQ(got.size(), 1u);
  const Stack& s = got[0];
  // The target's env overrides the default dev, region comes from the defaults and stack comes
  // from the stack's name.
  EXPECT_EQ(s.Attributes, (model::Attributes{{"env", "prod"}, {"region", "eu"}, {"stack", "app"}}));
  // Backend values are rendered with the merged attributes; backend keys are left as written.
  EXPECT_EQ(s.Backend, (model::Attributes{{"key", "state/app-eu"}, {"{{ env }}", "v"}}));

  EXPECT_EQ(s.Stack.Name, "app");
  EXPECT_TRUE(s.Stack.Disabled);
  EXPECT_EQ(s.Stack.Path, "stacks/app/prod");

  ASSERT_EQ(s.Variables.size(), 1u);
  model::Variable want_var = var;
  want_var.Path = "vars/prod.tfvars";
  // Only Path changes; Root, Stack and the When values stay as written.
  EXPECT_EQ(s.Variables[0], want_var);

  ASSERT_EQ(s.Hooks.size(), 1u);
  const model::Hook& h = s.Hooks[0];
  // The hook's name, Action, Stack and Target are left as written, while Environment, Run, Image
  // and Output are filled.
  EXPECT_EQ(h.Name, "lint-{{ stack }}");
  EXPECT_TRUE(h.Before);
  EXPECT_FALSE(h.After);
  // Rendering may make two entries equal; both stay.
  EXPECT_THAT(h.Environment, ElementsAre("STACK=app", "ENV=prod", "STACK=app"));
  EXPECT_THAT(h.Action, ElementsAre("{{ env }}"));
  EXPECT_THAT(h.Stack, ElementsAre("{{ stack }}"));
  EXPECT_THAT(h.Target, ElementsAre("{{ env }}"));
  EXPECT_THAT(h.Run, ElementsAre("terraform", "fmt", "app"));
  EXPECT_EQ(h.Image, "img:prod");
  EXPECT_TRUE(h.Sensitive);
  EXPECT_EQ(h.Output, "out/app.txt");
  // The stack list stays unrendered, so it does not match the stack it names.
  EXPECT_FALSE(h.MatchStack("app"));

  // Inputs are left alone.
  EXPECT_EQ(stacks[0].Path, "stacks/{{ stack }}/{{ env }}");
  EXPECT_EQ(var.Path, "vars/{{ env }}.tfvars");
}

TEST(RenderStacks, StackNameBeatsDefaultAndTargetAttributes) {
  // The stack attribute taken from the stack name wins over the same key in both the defaults and
  // the target.
  Stacks got = RenderStacks({{"net", "{{ stack }}", false, {}}}, {}, {}, {},
                            {{"stack", "from-default"}}, {{"stack", "from-target"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Attributes.at("stack"), "net");
  EXPECT_EQ(got[0].Stack.Path, "net");
}

TEST(RenderStacks, AnAttributeThatFillsInAnAbsolutePathStaysUnderTheWorkingDirectory) {
  struct Case {
    std::string path;
    std::string dir;
    std::string want;
  };
  // An absolute path that comes only from a filled-in value loses its leading slash, so
  // /tmp/outside becomes tmp/outside. A slash written in the path itself stays.
  const Case cases[] = {
      {"{{ dir }}", "/tmp/outside", "tmp/outside"},
      {"{{ dir }}/net", "/srv", "srv/net"},
      {"{{ dir }}", "infra/net", "infra/net"},
      // Only a configuration read from an absolute folder gives an absolute path; it stays.
      {"/repo/{{ dir }}", "net", "/repo/net"},
  };
  for (const Case& c : cases) {
    Stacks got = RenderStacks({{"s", c.path, false, {}}}, {}, {}, {}, {{"dir", c.dir}}, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Stack.Path, c.want) << c.path << " with " << c.dir;
  }
}

TEST(RenderStacks, OneRecordPerStackInOrder) {
  // The duplicate name b gives two records. Output follows input order, and each record's variable
  // path uses its own stack name.
  model::Stacks stacks = {{"b", "x/{{ stack }}", false, {}},
                          {"a", "y/{{ stack }}", true, {}},
                          {"b", "z/{{ stack }}", false, {}}};
  model::Variable v;
  v.Path = "{{ stack }}.tfvars";
  Stacks got = RenderStacks(stacks, {v}, {}, {}, {}, {});
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::string> paths;
  std::vector<std::string> var_paths;
  for (const Stack& s : got) {
    paths.push_back(s.Stack.Path);
    var_paths.push_back(s.Variables.at(0).Path);
  }
  EXPECT_THAT(paths, ElementsAre("x/b", "y/a", "z/b"));
  EXPECT_THAT(var_paths, ElementsAre("b.tfvars", "a.tfvars", "b.tfvars"));
}

TEST(RenderStacks, EmptyInputs) {
  EXPECT_THAT(RenderStacks({}, {}, {}, {}, {}, {}), IsEmpty());
  // A stack given nothing else still gets the stack attribute, with an empty backend, variables
  // and hooks.
  Stacks got = RenderStacks({{"a", "a", false, {}}}, {}, {}, {}, {}, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0].Backend, IsEmpty());
  EXPECT_THAT(got[0].Variables, IsEmpty());
  EXPECT_THAT(got[0].Hooks, IsEmpty());
  EXPECT_EQ(got[0].Attributes, (model::Attributes{{"stack", "a"}}));
}

TEST(RenderHelpers, KeepShapeAndLength) {
  const model::Attributes attrs = {{"env", "dev"}};
  EXPECT_THAT(renderStrings({"{{ env }}", "", "{{ env }}"}, attrs), ElementsAre("dev", "", "dev"));
  // renderStringSet keeps both entries even though they render to the same string.
  EXPECT_THAT(renderStringSet({"a-{{ env }}", "a-dev"}, attrs), ElementsAre("a-dev", "a-dev"));
  EXPECT_THAT(renderStrings({}, attrs), IsEmpty());
  // renderBackend fills values with the attributes, so tf-{{ env }} becomes tf-dev.
  model::Attributes backend = renderBackend({{"bucket", "tf-{{ env }}"}, {"region", "eu"}}, attrs);
  EXPECT_EQ(backend, (model::Attributes{{"bucket", "tf-dev"}, {"region", "eu"}}));
}

}  // namespace
}  // namespace stratoweft::templating
