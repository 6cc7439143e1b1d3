#include "changes/modules.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>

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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

const std::vector<std::string>& ModuleReader::Direct(const std::string& dir) {
  if (auto it = direct_.find(dir); it != direct_.end()) return it->second;
  std::vector<std::string> found;
  const std::string at = model::JoinPath(root_, dir);
  for (const std::string& name : TerraformFiles(at)) {
    const std::string text = ReadFile(model::JoinPath(at, name));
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
  return direct_.emplace(dir, std::move(found)).first->second;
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

}  // namespace stratoweft::changes
