// The renderers of the run record, compared as whole texts, and the report flag's values.
#include "report/render.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "report/files.h"

namespace stratoweft::report {
namespace {

using namespace std::chrono_literals;

// A fixed start makes every timestamp in the expected texts deterministic. All other times in the
// record are offsets from it in milliseconds.
const Time kRenderStart = Time(std::chrono::seconds(1781695800));

// Two stacks: net planned a change at its second try; app failed.
RunRecord SmallRecord() {
  // Builds the record shared by the JSON, JUnit and Markdown tests. Each test takes its own copy
  // and changes only what it checks.
  RunRecord r;
  // This is a reference, so the fields set through it land in r.Meta.
  Meta& m = r.Meta;
  m.ToolVersion = "v1.2.3";
  m.ToolCommit = "abc";
  m.ExecutionId = "1781695800";
  m.Command = "plan";
  m.Action = "plan";
  m.Target = "prod";
  m.Arguments = {"plan", "prod"};
  m.Dependencies = true;
  m.Concurrency = 2;
  m.Retries = 1;
  m.StartedAt = kRenderStart;
  m.FinishedAt = kRenderStart + 1500ms;
  // With this offset every timestamp renders in local time with a "+02:00" suffix and millisecond
  // precision. For example, kRenderStart + 1500ms appears as ":01.500+02:00" in finished_at.
  m.UtcOffset = 2h;
  m.ExitCode = 6;
  // One top-level error wraps one nested error. JSON keeps them as a message and a list, and the
  // JUnit error property joins them with an encoded newline ("&#10;").
  m.Errors = {
      {"failed to plan one or more stacks", false, {Error::New("app has failed to plan!")}}};
  r.Outcome = "failed";
  // The values are positional, in the order the JSON lists totals: stacks 2, succeeded 1, failed
  // 1, aborted 0, not_started 0, disabled 0, previously_succeeded 0, with_changes 1, add 1, change
  // 0, destroy 0.
  r.Totals = {2, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0};
  // Positional as critical_path_ms, critical_path, work_ms and lower_bound_ms. In Markdown the
  // 1200 ms path shows as "00m 01s".
  r.Timing = {1200, {"net"}, 1500, 1200};

  StackRecord net;
  net.Name = "net";
  net.Path = "infra/net";
  net.Tags = {"core"};
  net.SelectedBecause = {"all-stacks"};
  net.Status = "succeeded";
  net.StartedAt = kRenderStart;
  net.FinishedAt = kRenderStart + 1200ms;
  net.DurationMs = 1200;
  // Each try is number, start, finish, exit code, result, log and output. An empty log renders as
  // JSON null, and the last try's output becomes the JUnit system-out.
  net.Tries = {
      {1, kRenderStart, kRenderStart + 500ms, 1, "error", "", "boom"},
      {2, kRenderStart + 600ms, kRenderStart + 1200ms, 0, "success", "", "Plan: 1 to add"}};
  // The first six fields appear in JSON as name, phase, result, exit_code, duration_ms and log,
  // with the empty log rendered as null.
  net.Hooks = {{"lint", "before", "success", 0, 20, "", ""}};
  // Positional as summary, has_changes, add, change, destroy, import, outputs_changed and kind.
  // The summary also becomes the JUnit "plan" property and the Markdown details heading.
  net.Changes =
      Changes{"Plan: 1 to add, 0 to change, 0 to destroy.", true, 1, 0, 0, 0, false, "plan"};
  // app has no tags and no Changes, so JSON shows "tags": [] and "changes": null.
  StackRecord app;
  app.Name = "app";
  app.Path = "app";
  app.Status = "failed";
  app.StartedAt = kRenderStart + 100ms;
  app.FinishedAt = kRenderStart + 400ms;
  app.DurationMs = 300;
  app.WaitedMs = 100;
  // The output holds angle brackets, an ampersand and quotes, so each renderer's escaping shows:
  // JSON escapes the quotes and newline, JUnit uses entities, and Markdown leaves it raw inside
  // the code fence.
  app.Tries = {{1, kRenderStart + 100ms, kRenderStart + 400ms, 1, "error", "",
                "Error: <bad> & \"worse\"\n"}};
  // Message, type and output. The output appears in JSON as output_tail, in JUnit as the failure
  // body, and in Markdown as the diff block.
  app.Error = StackError{"app has failed to plan!", "terraform", "Error: <bad> & \"worse\"\n"};
  // JSON and JUnit keep this order. The Markdown table lists app before net.
  r.Stacks = {net, app};
  return r;
}

// The whole text is compared, so key order, two-space indentation, "[]" for empty lists and null
// for absent optional fields are all fixed by this test.
TEST(RenderTest, JsonHasEveryKeyInItsFixedOrder) {
  const std::string want = R"({
  "format_version": 1,
  "tool": {
    "name": "stratoweft",
    "version": "v1.2.3",
    "commit": "abc"
  },
  "execution_id": "1781695800",
  "command": "plan",
  "action": "plan",
  "target": "prod",
  "arguments": [
    "plan",
    "prod"
  ],
  "selection": {
    "stacks": [],
    "any_tags": [],
    "all_tags": [],
    "dependencies": true,
    "dependants": false,
    "changed_since": null,
    "rerun_of": null
  },
  "concurrency": 2,
  "ordered": false,
  "retries": 1,
  "detailed_exitcode": false,
  "drift": false,
  "started_at": "2026-06-17T13:30:00.000+02:00",
  "finished_at": "2026-06-17T13:30:01.500+02:00",
  "duration_ms": 1500,
  "outcome": "failed",
  "exit_code": 6,
  "interrupted": false,
  "errors": [
    {
      "message": "failed to plan one or more stacks",
      "warning": false,
      "errors": [
        "app has failed to plan!"
      ]
    }
  ],
  "totals": {
    "stacks": 2,
    "succeeded": 1,
    "failed": 1,
    "aborted": 0,
    "not_started": 0,
    "disabled": 0,
    "previously_succeeded": 0,
    "with_changes": 1,
    "add": 1,
    "change": 0,
    "destroy": 0
  },
  "timing": {
    "critical_path_ms": 1200,
    "critical_path": [
      "net"
    ],
    "work_ms": 1500,
    "lower_bound_ms": 1200
  },
  "stacks": [
    {
      "name": "net",
      "path": "infra/net",
      "tags": [
        "core"
      ],
      "disabled": false,
      "selected_because": [
        "all-stacks"
      ],
      "needs": [],
      "deleted": false,
      "status": "succeeded",
      "reason": null,
      "started_at": "2026-06-17T13:30:00.000+02:00",
      "finished_at": "2026-06-17T13:30:01.200+02:00",
      "duration_ms": 1200,
      "waited_ms": 0,
      "from_execution_id": null,
      "tries": [
        {
          "number": 1,
          "started_at": "2026-06-17T13:30:00.000+02:00",
          "finished_at": "2026-06-17T13:30:00.500+02:00",
          "exit_code": 1,
          "result": "error",
          "log": null
        },
        {
          "number": 2,
          "started_at": "2026-06-17T13:30:00.600+02:00",
          "finished_at": "2026-06-17T13:30:01.200+02:00",
          "exit_code": 0,
          "result": "success",
          "log": null
        }
      ],
      "hooks": [
        {
          "name": "lint",
          "phase": "before",
          "result": "success",
          "exit_code": 0,
          "duration_ms": 20,
          "log": null
        }
      ],
      "changes": {
        "summary": "Plan: 1 to add, 0 to change, 0 to destroy.",
        "has_changes": true,
        "add": 1,
        "change": 0,
        "destroy": 0,
        "import": 0,
        "outputs_changed": false,
        "kind": "plan"
      },
      "error": null
    },
    {
      "name": "app",
      "path": "app",
      "tags": [],
      "disabled": false,
      "selected_because": [],
      "needs": [],
      "deleted": false,
      "status": "failed",
      "reason": null,
      "started_at": "2026-06-17T13:30:00.100+02:00",
      "finished_at": "2026-06-17T13:30:00.400+02:00",
      "duration_ms": 300,
      "waited_ms": 100,
      "from_execution_id": null,
      "tries": [
        {
          "number": 1,
          "started_at": "2026-06-17T13:30:00.100+02:00",
          "finished_at": "2026-06-17T13:30:00.400+02:00",
          "exit_code": 1,
          "result": "error",
          "log": null
        }
      ],
      "hooks": [],
      "changes": null,
      "error": {
        "message": "app has failed to plan!",
        "type": "terraform",
        "output_tail": "Error: <bad> & \"worse\"\n"
      }
    }
  ]
}
)";
  EXPECT_EQ(RenderJson(SmallRecord()), want);
}

// The output is 5000 bytes of 'x', one invalid byte and "end". Only a tail survives, and the
// invalid byte is replaced rather than copied.
TEST(RenderTest, JsonStaysValidUtf8AndKeepsOnlyTheTailOfLongOutput) {
  RunRecord r = SmallRecord();
  // The invalid byte is a separate literal because "\xffend" would read "e" and "d" as more hex
  // digits of the escape.
  r.Stacks[1].Error->Output = std::string(5000, 'x') + "\xff" + "end";
  const std::string json = RenderJson(r);
  // The split is needed for the same reason: "\xBD" directly followed by "end" would swallow the
  // "e" into the hex escape.
  EXPECT_THAT(json, ::testing::HasSubstr("x\xEF\xBF\xBD"
                                         "end\""));
  // No run of 4097 'x' may remain, so the kept tail is shorter than that.
  EXPECT_EQ(json.find(std::string(4097, 'x')), std::string::npos);
}

// Five markup characters become entities. Tab, LF and CR stay. Other control bytes, including ESC,
// DEL and NUL, are dropped. Each byte of malformed UTF-8 becomes one U+FFFD, so the cut sequence
// gives two, the overlong form two and the surrogate three.
TEST(RenderTest, XmlEscapeKeepsOnlyWhatXmlAllows) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"markup", "<a href='x'>&\"</a>", "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;"},
      {"white space kept", "a\tb\nc\r\n", "a\tb\nc\r\n"},
      {"other control characters dropped", std::string("a\x01\x1b[1mb\x7f", 8) + "c", "a[1mbc"},
      {"NUL dropped", std::string("a\0b", 3), "ab"},
      {"valid UTF-8 kept", "→ ✓ 😀", "→ ✓ 😀"},
      {"invalid byte replaced", "a\xffz", "a\xEF\xBF\xBDz"},
      {"cut sequence replaced", "a\xE2\x86", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong form replaced", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate replaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"CDATA end is just text", "]]>", "]]&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(XmlEscape(c.in), c.want);
  }
}

// Three stacks are added to the two of SmallRecord. The not-started and disabled stacks count as
// skipped (2), the aborted one as an error rather than a failure (1), and app as the one failure,
// for tests=5.
TEST(RenderTest, JUnitOneTestcasePerStack) {
  RunRecord r = SmallRecord();
  StackRecord waiting;
  waiting.Name = "web";
  waiting.Path = "web";
  waiting.Status = "not_started";
  waiting.Reason = "stopped: app failed";
  StackRecord off;
  off.Name = "old";
  off.Path = "old";
  off.Status = "disabled";
  StackRecord aborted;
  aborted.Name = "db";
  aborted.Path = "db";
  aborted.Status = "aborted";
  // 12345 ms checks the three-decimal seconds format: the testcase time reads "12.345".
  aborted.DurationMs = 12345;
  aborted.Error = StackError{"db plan aborted!", "aborted", "Interrupt received."};
  r.Stacks.push_back(waiting);
  r.Stacks.push_back(off);
  r.Stacks.push_back(aborted);
  // Suite times come from the run (1500 ms gives "1.500"), and each testcase time comes from
  // DurationMs. classname joins the tool name, command and target with dots. A not-started skip
  // prefixes its reason with "not started: ".
  const std::string want = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="stratoweft plan prod" tests="5" failures="1" errors="1" skipped="2" time="1.500" timestamp="2026-06-17T13:30:00.000+02:00">
  <testsuite name="stratoweft plan prod" tests="5" failures="1" errors="1" skipped="2" time="1.500" timestamp="2026-06-17T13:30:00.000+02:00">
    <properties>
      <property name="stratoweft.execution_id" value="1781695800"/>
      <property name="stratoweft.version" value="v1.2.3"/>
      <property name="stratoweft.outcome" value="failed"/>
      <property name="stratoweft.exit_code" value="6"/>
      <property name="stratoweft.error" value="failed to plan one or more stacks&#10;app has failed to plan!"/>
    </properties>
    <testcase classname="stratoweft.plan.prod" name="net" file="infra/net" time="1.200">
      <properties><property name="plan" value="Plan: 1 to add, 0 to change, 0 to destroy."/><property name="tries" value="2"/></properties>
      <system-out>Plan: 1 to add</system-out>
    </testcase>
    <testcase classname="stratoweft.plan.prod" name="app" file="app" time="0.300">
      <properties><property name="tries" value="1"/></properties>
      <failure type="terraform" message="app has failed to plan!">Error: &lt;bad&gt; &amp; &quot;worse&quot;
</failure>
    </testcase>
    <testcase classname="stratoweft.plan.prod" name="web" file="web" time="0.000">
      <skipped message="not started: stopped: app failed"/>
    </testcase>
    <testcase classname="stratoweft.plan.prod" name="old" file="old" time="0.000">
      <skipped message="disabled"/>
    </testcase>
    <testcase classname="stratoweft.plan.prod" name="db" file="db" time="12.345">
      <error type="aborted" message="db plan aborted!">Interrupt received.</error>
    </testcase>
  </testsuite>
</testsuites>
)";
  EXPECT_EQ(RenderJUnit(r), want);
}

// 70 KiB of 'x' plus the 9 bytes of "last line" is 71689 bytes. Keeping the last 65536 leaves 6153
// bytes cut, the number in the marker.
TEST(RenderTest, JUnitCutsLongOutputToItsTailAndNamesTheLog) {
  RunRecord r = SmallRecord();
  // The cut marker names the log of the stack's last try.
  r.Stacks[1].Tries.back().Log = "stratoweft--1--plan--app--1.txt";
  r.Stacks[1].Error->Output = std::string(70 * 1024, 'x') + "last line";
  const std::string xml = RenderJUnit(r);
  // 70 KiB and 9 bytes, of which the last 64 KiB stay.
  EXPECT_NE(xml.find("\">[… 6153 bytes cut; full log: stratoweft--1--plan--app--1.txt]\nxxx"),
            std::string::npos);
  // The kept tail ends right at the closing failure tag, with "last line" intact.
  EXPECT_NE(xml.find("xlast line</failure>"), std::string::npos);
  // The 65536 kept bytes are 65527 'x' plus "last line". A run of 65528 'x' would mean more than
  // the tail was kept.
  EXPECT_EQ(xml.find(std::string(64 * 1024 - 8, 'x')), std::string::npos);
}

// With DetailedExitcode, a stack with changes becomes a failure of type "changes". Its summary is
// the message and its last try's output is the body, so net and app give failures=2 of tests=2.
TEST(RenderTest, JUnitChangesFailUnderDetailedExitcode) {
  RunRecord r = SmallRecord();
  r.Meta.DetailedExitcode = true;
  const std::string xml = RenderJUnit(r);
  EXPECT_THAT(xml, ::testing::HasSubstr(
                       "<failure type=\"changes\" message=\"Plan: 1 to add, 0 to change, 0 to "
                       "destroy.\">Plan: 1 to add</failure>"));
  EXPECT_THAT(xml, ::testing::HasSubstr("tests=\"2\" failures=\"2\""));
}

// Each entry is split on commas, and each piece on its first '=' into format and path. Bad pieces
// add errors without discarding good ones: "json=a," keeps json=a, and a path named twice keeps
// both files plus one error quoting the path.
TEST(ReportFilesTest, ParseReportsTakesRepeatedAndCommaSeparatedValues) {
  struct Case {
    std::string name;
    std::vector<std::string> entries;
    std::vector<ReportFile> files;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"one", {"json=a.json"}, {{"json", "a.json"}}, {}},
      {"commas and repeats",
       {"json=a.json,junit=b.xml", "json=c/d.json"},
       {{"json", "a.json"}, {"junit", "b.xml"}, {"json", "c/d.json"}},
       {}},
      {"an equals sign in the path", {"json=a=b.json"}, {{"json", "a=b.json"}}, {}},
      {"unknown format",
       {"yaml=a"},
       {},
       {"invalid report \"yaml=a\": format must be json, junit or markdown"}},
      {"no path", {"json"}, {}, {"invalid report \"json\": want FORMAT=PATH"}},
      {"empty entry", {"json=a,"}, {{"json", "a"}}, {"invalid report \"\": want FORMAT=PATH"}},
      {"one path twice",
       {"json=a", "junit=a"},
       {{"json", "a"}, {"junit", "a"}},
       {"invalid report \"a\": two reports name this path"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedReports parsed = ParseReports(c.entries);
    EXPECT_EQ(parsed.Files, c.files);
    std::vector<std::string> errors;
    // Errors are compared by their message text only.
    for (const Error& e : parsed.Errors) errors.push_back(e.Message());
    EXPECT_EQ(errors, c.errors);
  }
}

// Command-line entries, when there are any, replace the environment value entirely. Otherwise a
// non-empty environment value becomes one entry, and an empty or null one gives none.
TEST(ReportFilesTest, TheCommandLineReplacesTheEnvironment) {
  EXPECT_EQ(ReportEntries({"json=a"}, "junit=b"), (std::vector<std::string>{"json=a"}));
  EXPECT_EQ(ReportEntries({}, "junit=b"), (std::vector<std::string>{"junit=b"}));
  EXPECT_EQ(ReportEntries({}, ""), (std::vector<std::string>{}));
  EXPECT_EQ(ReportEntries({}, nullptr), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace stratoweft::report

namespace stratoweft::report {
namespace {

// The first line is a hidden HTML marker keyed by command and target. Then come a count heading, a
// table of only failed, changed and not-started stacks, and one "No changes" line with its count.
// Details follow only for failures and changes.
TEST(MarkdownTest, TableFirstThenDetailsOfFailuresAndChanges) {
  RunRecord r = SmallRecord();
  r.Stacks[0].Tries.back().Output =
      "Terraform will perform the following actions:\n\n  # a will be created\n  + resource "
      "\"a\" {\n      ~ x = 1\n    }\n\nPlan: 1 to add, 0 to change, 0 to destroy.\n";
  // dns is succeeded with no Changes, so it lands in the "No changes" line rather than the table.
  StackRecord same;
  same.Name = "dns";
  same.Status = "succeeded";
  StackRecord waiting;
  waiting.Name = "web";
  waiting.Status = "not_started";
  waiting.Reason = "stopped: app failed";
  r.Stacks.push_back(same);
  r.Stacks.push_back(waiting);
  // In the diff, a plan marker moves to column 0 and keeps the line's width. "  + resource" (4
  // columns before the word) becomes "+   resource", and "      ~ x = 1" becomes "!" plus 7
  // spaces, so "~" maps to "!". Durations show as "00m 00s" for 300 ms and "00m 01s" for 1200 and
  // 1500 ms.
  const std::string want = R"(<!-- stratoweft-report: plan prod -->
### stratoweft plan prod: 1 failed, 1 with changes, 1 unchanged, 1 not started
Execution 1781695800 · 00m 01s · critical path net 00m 01s

| Stack | Result | Add | Change | Destroy | Time |
|---|---|---:|---:|---:|---:|
| app | ❌ failed: app has failed to plan! |  |  |  | 00m 00s |
| net | changes | 1 | 0 | 0 | 00m 01s |
| web | not started (stopped: app failed) |  |  |  |  |

No changes: dns (1)

<details><summary><b>app</b>: app has failed to plan!</summary>

```diff
Error: <bad> & "worse"
```
</details>

<details><summary><b>net</b>: Plan: 1 to add, 0 to change, 0 to destroy.</summary>

```diff
Terraform will perform the following actions:

  # a will be created
+   resource "a" {
!       x = 1
    }

Plan: 1 to add, 0 to change, 0 to destroy.
```
</details>
)";
  EXPECT_EQ(RenderMarkdown(r), want);
}

// In a table cell, '|' and backticks get a backslash and angle brackets become entities. The
// output holds a run of four backticks, so the fence uses five and the block cannot close early.
TEST(MarkdownTest, NamesAreEscapedAndFencesOutgrowTheirContent) {
  RunRecord r = SmallRecord();
  r.Stacks[1].Name = "a|b<c>`d`";
  r.Stacks[1].Error->Output = "text with ```` inside\n";
  const std::string md = RenderMarkdown(r);
  EXPECT_NE(md.find("| a\\|b&lt;c&gt;\\`d\\` | ❌ failed"), std::string::npos) << md;
  EXPECT_NE(md.find("\n`````diff\ntext with ```` inside\n`````\n"), std::string::npos) << md;
}

// net's last try gets a 400-line plan, so the limit has something to cut.
TEST(MarkdownTest, ALimitCutsDetailsBeforeTheTable) {
  RunRecord r = SmallRecord();
  std::string big = "Terraform will perform the following actions:\n";
  for (int i = 0; i < 400; ++i) big += fmt::format("  + line {} of the plan\n", i);
  r.Stacks[0].Tries.back().Output = big + "Plan: 1 to add, 0 to change, 0 to destroy.\n";
  struct Case {
    std::size_t limit;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // A limit drops detail text before table rows. At 2600 the plan keeps its first and last lines
  // and loses its middle. At 1200 the details keep only summaries and no row is lost.
  const Case cases[] = {
      // Roomy: everything.
      {100000, {"line 200 of", "| app |", "| net |"}, {"Cut to fit"}},
      // The plan's ends survive; its middle goes.
      {2600,
       {"line 399 of", "line 0 of", "| app |", "lines cut", "1 blocks shortened, 0 left out"},
       {"line 200 of"}},
      // No room for any text: the blocks keep only their summaries; the table stays whole.
      {1200,
       {"| app |", "| net |", "output omitted (limit)", "left out, 0 rows not shown"},
       {"line 399 of"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string md = RenderMarkdown(r, c.limit);
    for (const std::string& p : c.present)
      EXPECT_NE(md.find(p), std::string::npos) << p << "\n" << md;
    for (const std::string& a : c.absent)
      EXPECT_EQ(md.find(a), std::string::npos) << a << "\n" << md;
    // Only the limited cases must fit. 100000 stands for no practical limit.
    if (c.limit < 100000) {
      EXPECT_LE(md.size(), c.limit) << md;
    }
  }
}

}  // namespace
}  // namespace stratoweft::report
