#include "model/target_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace stratoweft::model {
namespace {

namespace fs = std::filesystem;
using ::stratoweft::testing::TempDir;

TEST(TargetRecordTest, TextRoundTrips) {
  struct Case {
    TargetRecord record;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"dev", std::nullopt}, "generate dev\n"},
      {{std::nullopt, "prod"}, "init prod\n"},
      {{"dev", "prod"}, "generate dev\ninit prod\n"},
      // A target may hold anything a YAML key can, line breaks and backslashes included.
      {{"a b\\c\nd", ""}, "generate a b\\\\c\\nd\ninit \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTargetRecord(c.record), c.text);
    EXPECT_EQ(ParseTargetRecord(c.text), c.record) << c.text;
  }
  // Lines it does not know are left alone; the last of a repeated entry counts.
  EXPECT_EQ(ParseTargetRecord("# note\nother x\ngenerate a\ngenerate b\ninit"),
            (TargetRecord{"b", std::nullopt}));
}

TEST(TargetRecordTest, EntriesAreSetAndRemovedOneAtATime) {
  TempDir tmp;
  const std::string stack = (tmp.path() / "net").string();
  fs::create_directories(stack);
  const fs::path file = tmp.path() / "net" / kTargetRecordFile;

  auto [none, err] = ReadTargetRecord(stack);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(none, TargetRecord{});
  // Nothing to keep: no folder is created.
  ASSERT_FALSE(RecordInitialized(stack, ""));
  EXPECT_FALSE(fs::exists(tmp.path() / "net" / ".terraform"));

  ASSERT_FALSE(RecordGenerated(stack, "prod"));
  ASSERT_FALSE(RecordInitialized(stack, "prod"));
  EXPECT_EQ(TempDir::Read(file), "generate prod\ninit prod\n");
  ASSERT_FALSE(RecordGenerated(stack, "dev"));
  EXPECT_EQ(ReadTargetRecord(stack).value, (TargetRecord{"dev", "prod"}));
  ASSERT_FALSE(RecordGenerated(stack, ""));
  EXPECT_EQ(TempDir::Read(file), "init prod\n");
  ASSERT_FALSE(RecordInitialized(stack, ""));
  EXPECT_FALSE(fs::exists(file)) << "an empty record is removed";
  EXPECT_TRUE(fs::exists(tmp.path() / "net" / ".terraform")) << "terraform's folder stays";
  // No temporary file is left behind.
  EXPECT_TRUE(fs::is_empty(tmp.path() / "net" / ".terraform"));
}

TEST(TargetRecordTest, FailuresAreReported) {
  TempDir tmp;
  // ".terraform" is a file, so the record can be neither read nor written.
  tmp.Write("net/.terraform", "");
  const std::string stack = (tmp.path() / "net").string();
  EXPECT_EQ(ReadTargetRecord(stack).value, TargetRecord{});
  const Error err = RecordGenerated(stack, "dev");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(".terraform"), std::string::npos) << err.Message();
}

// Stacks that share a directory are initialised at once; each update must see the other's.
TEST(TargetRecordTest, ConcurrentUpdatesOfOneRecordKeepBothEntries) {
  TempDir tmp;
  const std::string stack = tmp.path().string();
  for (int round = 0; round < 20; ++round) {
    ASSERT_FALSE(RecordGenerated(stack, ""));
    ASSERT_FALSE(RecordInitialized(stack, ""));
    std::thread a([&] { EXPECT_FALSE(RecordGenerated(stack, "dev")); });
    std::thread b([&] { EXPECT_FALSE(RecordInitialized(stack, "prod")); });
    a.join();
    b.join();
    EXPECT_EQ(ReadTargetRecord(stack).value, (TargetRecord{"dev", "prod"}));
  }
}

}  // namespace
}  // namespace stratoweft::model
