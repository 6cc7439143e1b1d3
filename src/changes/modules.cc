#include "changes/modules.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "hcl/blocks.h"
#include "model/paths.h"

namespace stratoweft::changes {
namespace {

// The names of the .tf files directly in `dir`, sorted; none when it cannot be listed.
std::vector<std::string> TerraformFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() > 3 && name.ends_with(".tf")) names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The file's bytes; as much as could be read when reading fails part way, none when it cannot
// be opened. Thousands of small files are read per run, so without a stream's set-up per file.
std::string ReadFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16 * 1024];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

bool MayUseLocalModule(std::string_view text) {
  // A block type, an attribute name and the start of a literal path are written as these bytes
  // whatever surrounds them: identifiers have no escapes, and a source with an escape is not
  // read as a path.
  return text.find("module") != std::string_view::npos &&
         text.find("source") != std::string_view::npos && text.find("./") != std::string_view::npos;
}

std::vector<std::string> DirectModules(const std::string& root, const std::string& dir) {
  std::vector<std::string> found;
  const std::string at = model::JoinPath(root, dir);
  for (const std::string& name : TerraformFiles(at)) {
    const std::string text = ReadFile(model::JoinPath(at, name));
    if (!MayUseLocalModule(text)) continue;
    for (const std::string& source : hcl::BlockStrings(text, "module", "source")) {
      if (!source.starts_with("./") && !source.starts_with("../")) continue;
      // "./modules/net//sub" names a folder inside the module package; the package is what
      // the stack depends on.
      std::string package = source;
      if (const std::size_t sub = package.find("//"); sub != std::string::npos) {
        package.resize(sub);
      }
      found.push_back(model::CleanPath(model::JoinPath(dir, package)));
    }
  }
  return found;
}

void ModuleReader::Learn(const std::string& dir, std::vector<std::string> direct) {
  direct_.emplace(dir, std::move(direct));
}

const std::vector<std::string>& ModuleReader::Direct(const std::string& dir) {
  if (auto it = direct_.find(dir); it != direct_.end()) return it->second;
  return direct_.emplace(dir, DirectModules(root_, dir)).first->second;
}

const std::set<std::string>& ModuleReader::Modules(const std::string& dir) {
  if (auto it = closure_.find(dir); it != closure_.end()) return it->second;
  std::set<std::string> seen;
  std::vector<std::string> pending(Direct(dir).begin(), Direct(dir).end());
  while (!pending.empty()) {
    std::string next = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(next).second) continue;
    // A closure already known for a module is taken whole.
    if (auto known = closure_.find(next); known != closure_.end()) {
      seen.insert(known->second.begin(), known->second.end());
      continue;
    }
    for (const std::string& inner : Direct(next)) pending.push_back(inner);
  }
  return closure_.emplace(dir, std::move(seen)).first->second;
}

namespace {
// Below this many directories per worker a thread costs more than it saves.
constexpr std::size_t kDirsPerWorker = 64;
}  // namespace

std::size_t ModuleScan::DefaultWorkers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

ModuleScan::ModuleScan(std::string root, std::vector<std::string> dirs, const sync::Context& ctx,
                       std::size_t max_workers)
    : root_(std::move(root)), dirs_(std::move(dirs)), ctx_(ctx), found_(dirs_.size()) {
  const std::size_t workers = std::min(max_workers, dirs_.size() / kDirsPerWorker);
  for (std::size_t i = 0; i < workers; ++i) {
    // A system that refuses another thread leaves the rest to Finish.
    auto [thread, err] = sync::TryStartThread([this] { Work(); });
    if (err) break;
    workers_.push_back(std::move(thread));
  }
}

ModuleScan::~ModuleScan() {
  abandoned_ = true;
  for (sync::Thread& worker : workers_) {
    if (worker.Joinable()) worker.Join();
  }
}

void ModuleScan::Work() {
  while (!abandoned_ && !ctx_.Canceled()) {
    const std::size_t i = next_.fetch_add(1);
    if (i >= dirs_.size()) return;
    found_[i] = DirectModules(root_, dirs_[i]);
  }
}

bool ModuleScan::Finish(ModuleReader& reader) {
  Work();
  for (sync::Thread& worker : workers_) worker.Join();
  workers_.clear();
  // A cancelled worker may have left its claimed directory unread.
  if (ctx_.Canceled()) return false;
  for (std::size_t i = 0; i < dirs_.size(); ++i) reader.Learn(dirs_[i], std::move(found_[i]));
  return true;
}

}  // namespace stratoweft::changes
