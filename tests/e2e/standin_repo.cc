#include "e2e/standin_repo.h"

namespace stratoweft::e2e {

StandinRepo::StandinRepo(const std::string& config,
                         const std::map<std::string, std::string>& stacks) {
  dir_.Write("stratoweft.yml", config);
  for (const auto& [name, knobs] : stacks) {
    dir_.Write(name + "/main.tf", "resource \"terraform_data\" \"x\" {}\n");
    if (!knobs.empty()) dir_.Write(name + "/.standin", knobs);
  }
}

RunOptions StandinRepo::Options(std::vector<std::string> args) const {
  RunOptions options;
  options.args = std::move(args);
  options.cwd = dir_.path();
  options.env["NO_COLOR"] = "1";
  options.env["STANDIN_JOURNAL"] = journal().string();
  options.env["BUILD_URL"] = std::nullopt;
  options.path_prefix = {FixturesBinDir()};
  return options;
}

std::vector<standin::Record> StandinRepo::Journal() const {
  return standin::ReadJournal(journal().string());
}

std::vector<standin::Record> StandinRepo::Starts(const std::string& prog) const {
  std::vector<standin::Record> starts;
  for (const auto& r : Journal()) {
    if (r.kind == "start" && (prog.empty() || r.prog == prog)) starts.push_back(r);
  }
  return starts;
}

std::vector<standin::Record> StandinRepo::StartsIn(const std::string& stack) const {
  std::vector<standin::Record> starts;
  for (const auto& r : Starts()) {
    // Only the last component of the start's directory is compared, so stacks in different parents
    // that share a folder name are counted together.
    if (std::filesystem::path(r.cwd).filename() == stack) starts.push_back(r);
  }
  return starts;
}

std::map<std::string, std::string> StandinRepo::Logs() const {
  std::map<std::string, std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename();
    const std::string prefix = "stratoweft--";
    if (name.rfind(prefix, 0) != 0) continue;
    const auto end = name.find("--", prefix.size());
    // For "stratoweft--abc--plan.log" the key is "stratoweft--ID--plan.log". A name with no second
    // "--" keeps the whole name after the ID. Two files that reduce to the same key leave only one
    // entry.
    logs[prefix + "ID" + (end == std::string::npos ? name : name.substr(end))] =
        testing::TempDir::Read(entry.path());
  }
  return logs;
}

}  // namespace stratoweft::e2e
