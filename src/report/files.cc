/*
 * Parses where a run's reports go, checks before any work that each file can be created, and
 * writes each rendered report in place. ReportEntries picks the command-line or environment
 * entries. ParseReports splits them into format and path pairs and collects every problem, and
 * CheckPaths tests the directories. At the end RenderFile produces the text and WriteAtomically
 * stores it.
 */
#include "report/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "report/render.h"

namespace stratoweft::report {
namespace {

// 'report.json' gives '.', '/r.json' gives '/', and 'out/r.json' gives 'out'.
std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Empty pieces are kept: 'a,,b' gives a, an empty piece and b, and an empty string gives one empty
// piece, which ParseReports then reports as invalid.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

ParsedReports ParseReports(const std::vector<std::string>& entries) {
  ParsedReports parsed;
  for (const std::string& entry : entries) {
    for (const std::string& one : Split(entry)) {
      const std::size_t eq = one.find('=');
      const std::string format = one.substr(0, eq);
      // A missing '=' or an empty path is an error; an empty format fails the next check.
      if (eq == std::string::npos || eq + 1 == one.size()) {
        parsed.Errors.push_back(Errorf("invalid report \"{}\": want FORMAT=PATH", one));
        continue;
      }
      if (format != "json" && format != "junit" && format != "markdown") {
        parsed.Errors.push_back(
            Errorf("invalid report \"{}\": format must be json, junit or markdown", one));
        continue;
      }
      parsed.Files.push_back({format, one.substr(eq + 1)});
    }
  }
  // Two reports into one file would leave only the last; say so now rather than at the end.
  for (std::size_t i = 0; i < parsed.Files.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Each later file that repeats an earlier path gets one error, so three reports on one path
      // give two errors.
      if (parsed.Files[i].Path == parsed.Files[j].Path) {
        parsed.Errors.push_back(
            Errorf("invalid report \"{}\": two reports name this path", parsed.Files[i].Path));
        break;
      }
    }
  }
  return parsed;
}

std::vector<std::string> ReportEntries(const std::vector<std::string>& flags, const char* env) {
  // Flags win even when the environment is set; an empty variable counts as unset.
  if (!flags.empty() || env == nullptr || *env == '\0') return flags;
  return {std::string(env)};
}

std::vector<Error> CheckPaths(const std::vector<ReportFile>& files) {
  std::vector<Error> errs;
  for (const ReportFile& f : files) {
    const std::string dir = Directory(f.Path);
    struct stat st {};
    // The directory must exist, be a directory and allow writing and searching, which creating a
    // file in it needs. An existing regular file at the path passes because it is replaced.
    if (stat(dir.c_str(), &st) != 0) {
      errs.push_back(Errorf("report {}: directory {}: {}", f.Path, dir, std::strerror(errno)));
    } else if (!S_ISDIR(st.st_mode)) {
      errs.push_back(Errorf("report {}: {} is not a directory", f.Path, dir));
    } else if (access(dir.c_str(), W_OK | X_OK) != 0) {
      errs.push_back(Errorf("report {}: directory {} is not writable", f.Path, dir));
    } else if (stat(f.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      errs.push_back(Errorf("report {}: is a directory", f.Path));
    }
  }
  return errs;
}

Error WriteAtomically(const std::string& path, std::string_view text) {
  std::string tmp = path + ".XXXXXX";
  // mkostemp replaces the six X in place with a unique suffix and opens the file; O_CLOEXEC keeps
  // it out of child processes.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Errorf("{}: {}", tmp, std::strerror(errno));
  // mkstemp creates 0600; a report is an ordinary file for the CI to pick up.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);
  std::size_t done = 0;
  // write may write less than asked or be interrupted; the loop continues until every byte is out,
  // retrying on EINTR.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      close(fd);
      unlink(tmp.c_str());
      return Errorf("{}: {}", tmp, std::strerror(saved));
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a failed write; the temporary file is then removed and the error names it.
  if (close(fd) != 0) {
    const int saved = errno;
    unlink(tmp.c_str());
    return Errorf("{}: {}", tmp, std::strerror(saved));
  }
  // The temporary file sits in path's directory, so the rename replaces path in one step on the
  // same file system.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(tmp.c_str());
    return Errorf("{}: {}", path, std::strerror(saved));
  }
  // A default Error means success.
  return {};
}

std::string RenderFile(const ReportFile& file, const RunRecord& record,
                       std::size_t markdown_limit) {
  if (file.Format == "junit") return RenderJUnit(record);
  if (file.Format == "markdown") return RenderMarkdown(record, markdown_limit);
  // Every other format renders JSON; ParseReports admits only these three.
  return RenderJson(record);
}

}  // namespace stratoweft::report
