// Writes the manual page and the shell completion scripts that the install step puts in place.
// They come from the same command tree as the program's --help and completion command, built
// with the built-in default concurrency so that the builder's environment never leaks in.
//
// usage: stratoweft_docs DIRECTORY
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/build_info.h"
#include "app/command_tree.h"
#include "app/manual.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "stratoweft_docs: cannot create %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "stratoweft_docs: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace stratoweft::app;
  if (argc != 2) {
    std::fprintf(stderr, "usage: stratoweft_docs DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  const CommandTree tree(1);
  // The commit's date, so that building the same commit twice gives the same page.
  const std::string date = buildInfo().time.substr(0, 10);
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"stratoweft.1", ManualPage(tree, version(), date)},
      {"stratoweft.bash", CompletionScript(tree, "bash")},
      {"_stratoweft", CompletionScript(tree, "zsh")},
      {"stratoweft.fish", CompletionScript(tree, "fish")},
  };
  for (const auto& file : files) {
    if (!WriteFile(dir + "/" + file.name, file.text)) return 1;
  }
  return 0;
}
