#include "pipeline/live.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "output/colour.h"
#include "pipeline/glyphs.h"
#include "sync/wait.h"

namespace stratoweft::pipeline {

namespace {

constexpr std::size_t kMaxCell = 30;
// A newest line with fewer columns than this behind its row goes on a line of its own.
constexpr std::size_t kMinTail = 20;
// The columns before a name: a space, the glyph (two columns) and a space.
constexpr std::size_t kLead = 4;
constexpr std::string_view kHideCursor = "\033[?25l";
constexpr std::string_view kShowCursor = "\033[?25h";

class TailWriter final : public output::Writer {
 public:
  TailWriter(std::shared_ptr<Tails> tails, std::string stack)
      : tails_(std::move(tails)), stack_(std::move(stack)) {}
  Error Write(std::string_view data) override {
    tails_->Write(stack_, data);
    return {};
  }

 private:
  std::shared_ptr<Tails> tails_;
  std::string stack_;
};

std::string padded(std::string_view text, std::size_t width) {
  std::string out = output::FitToWidth(text, width);
  const std::size_t w = output::DisplayWidth(out);
  if (w < width) out.append(width - w, ' ');
  return out;
}

}  // namespace

void Tails::Reset(const std::string& stack) {
  std::lock_guard<std::mutex> lock(mu_);
  tails_[stack] = Tail{};
}

void Tails::Write(const std::string& stack, std::string_view chunk) {
  std::lock_guard<std::mutex> lock(mu_);
  Tail& t = tails_[stack];
  while (!chunk.empty()) {
    const std::size_t nl = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, nl);
    if (t.line.size() < kMaxLine) t.line.append(piece.substr(0, kMaxLine - t.line.size()));
    if (nl == std::string_view::npos) break;
    std::string printable = output::PrintableLine(t.line);
    if (printable.find_first_not_of(' ') != std::string::npos) t.newest = std::move(printable);
    t.line.clear();
    chunk.remove_prefix(nl + 1);
  }
}

std::string Tails::Newest(const std::string& stack) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tails_.find(stack);
  if (it == tails_.end()) return {};
  // An unfinished line is the newest news once it shows something, such as a prompt or a
  // progress display that redraws its line.
  std::string partial = output::PrintableLine(it->second.line);
  if (partial.find_first_not_of(' ') != std::string::npos) return partial;
  return it->second.newest;
}

std::shared_ptr<output::Writer> WatchStack(const std::shared_ptr<Tails>& tails,
                                           const std::string& stack) {
  if (!tails) return nullptr;
  tails->Reset(stack);
  return std::make_shared<TailWriter>(tails, stack);
}

void Classify(BoardRow& row) {
  const std::string_view g = row.glyph;
  const std::string_view status = row.cells.empty() ? std::string_view() : row.cells.front();
  row.running = g == kGlyphRunning || g == kGlyphCommand || g == kGlyphRunningFestive ||
                g == kGlyphBeforeHooks || status == "aborting" || status.starts_with("running");
  row.failed = g == kGlyphFailed || g == kGlyphAborted;
  if (g == kGlyphBeforeHooks && status == "not started") row.running = false;
}

Board sprintBoard(const std::vector<BoardRow>& rows, output::TerminalSize size) {
  Board board;
  if (rows.empty()) return board;
  // A line as wide as the terminal leaves the cursor waiting to wrap, which terminals handle
  // differently; one column less never wraps.
  const std::size_t avail = size.Columns > 1 ? static_cast<std::size_t>(size.Columns) - 1 : 1;
  const std::size_t max_lines = size.Rows > 1 ? static_cast<std::size_t>(size.Rows) - 1 : 1;

  // Which rows are shown: all of them when they fit, else the running and failed ones first.
  // A running row may need a second line for its output, so that is counted as well.
  auto lines_of = [](const BoardRow& r) -> std::size_t {
    return r.running && !r.tail.empty() ? 2 : 1;
  };
  std::size_t all_lines = 0;
  for (const BoardRow& r : rows) all_lines += lines_of(r);
  std::vector<const BoardRow*> shown;
  std::size_t hidden = 0;
  if (all_lines <= max_lines) {
    for (const BoardRow& r : rows) shown.push_back(&r);
  } else {
    std::vector<const BoardRow*> order;
    for (const BoardRow& r : rows) {
      if (r.running || r.failed) order.push_back(&r);
    }
    for (const BoardRow& r : rows) {
      if (!r.running && !r.failed) order.push_back(&r);
    }
    // One line stays for the count.
    const std::size_t budget = max_lines > 1 ? max_lines - 1 : 0;
    std::size_t used = 0;
    for (const BoardRow* r : order) {
      if (used + lines_of(*r) > budget) break;
      used += lines_of(*r);
      shown.push_back(r);
    }
    hidden = rows.size() - shown.size();
  }

  std::size_t name_w = 0;
  std::size_t ncells = 0;
  for (const BoardRow* r : shown) {
    name_w = std::max(name_w, output::DisplayWidth(r->name));
    ncells = std::max(ncells, r->cells.size());
  }
  std::vector<std::size_t> cell_w(ncells, 0);
  for (const BoardRow* r : shown) {
    for (std::size_t i = 0; i < r->cells.size(); ++i) {
      cell_w[i] = std::max(cell_w[i], std::min(kMaxCell, output::DisplayWidth(r->cells[i])));
    }
  }
  // The name and two spaces, then each non-empty column behind a space (the first behind the
  // two spaces already counted).
  auto row_width = [&] {
    std::size_t w = kLead + name_w + 2;
    bool first = true;
    for (std::size_t c : cell_w) {
      if (c == 0) continue;
      w += c + (first ? 0 : 1);
      first = false;
    }
    return w;
  };
  // Shrink from the last column; the status keeps a readable minimum as long as it can.
  constexpr std::size_t kMinStatus = 12;
  for (std::size_t i = ncells; i-- > 0 && row_width() > avail;) {
    const std::size_t floor = i == 0 ? std::min(kMinStatus, cell_w[0]) : 0;
    const std::size_t over = row_width() - avail;
    const std::size_t can = cell_w[i] > floor ? cell_w[i] - floor : 0;
    cell_w[i] -= std::min(over, can);
  }
  if (row_width() > avail && !cell_w.empty()) cell_w[0] = 0;

  const output::Colour faint(output::Attribute::kFaint);
  auto add_line = [&](std::string text, std::size_t width, std::string_view styled_tail = {}) {
    board.text += text;
    board.text += styled_tail;
    board.text += '\n';
    board.widths.push_back(width);
  };
  for (const BoardRow* r : shown) {
    std::string line = " ";
    line += r->glyph;
    // Glyphs are two columns wide; one that a terminal draws narrower gets the space back.
    const std::size_t gw = output::DisplayWidth(r->glyph);
    line.append(gw < 2 ? 3 - gw : 1, ' ');
    line += padded(r->name, name_w);
    line += "  ";
    bool first = true;
    for (std::size_t i = 0; i < ncells; ++i) {
      if (cell_w[i] == 0) continue;
      if (!first) line += ' ';
      first = false;
      line += padded(i < r->cells.size() ? std::string_view(r->cells[i]) : "", cell_w[i]);
    }
    // Trailing blanks of the last column are not needed on screen.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::size_t width = output::DisplayWidth(line);
    if (width > avail) {
      // Only a name wider than the terminal gets here.
      line = output::FitToWidth(line, avail);
      width = output::DisplayWidth(line);
    }
    if (!(r->running && !r->tail.empty())) {
      add_line(std::move(line), width);
      continue;
    }
    const std::size_t behind = row_width();
    if (avail > behind + 2 && avail - behind - 2 >= kMinTail) {
      // Behind the columns, aligned for every running row.
      line.append(behind - width + 2, ' ');
      const std::string tail = output::FitToWidth(r->tail, avail - behind - 2);
      const std::size_t total = behind + 2 + output::DisplayWidth(tail);
      add_line(std::move(line), total, faint.Sprint(tail));
    } else {
      add_line(std::move(line), width);
      const std::string indent(kLead, ' ');
      const std::string tail = output::FitToWidth(r->tail, avail > kLead ? avail - kLead : 0);
      add_line(indent, kLead + output::DisplayWidth(tail), faint.Sprint(tail));
    }
  }
  if (hidden > 0) {
    std::string more = output::FitToWidth(fmt::format("    and {} more", hidden), avail);
    add_line(more, output::DisplayWidth(more));
  }
  return board;
}

LiveConsole::LiveConsole(output::Writer& out, int fd, RowsFunc rows, const WallClock& clock)
    : out_(out), fd_(fd), rows_(std::move(rows)), clock_(clock) {}

LiveConsole::~LiveConsole() { Close(""); }

void LiveConsole::Add(std::string_view text) { pending_ += text; }

std::string LiveConsole::eraseBoard(int columns) const {
  if (widths_.empty()) return "\r";
  // A terminal that became narrower may have wrapped the old lines.
  const std::size_t cols = columns > 0 ? static_cast<std::size_t>(columns) : 1;
  std::size_t up = 0;
  for (std::size_t w : widths_) up += w == 0 ? 1 : (w + cols - 1) / cols;
  return fmt::format("\r\033[{}A\033[J", up);
}

void LiveConsole::Draw() {
  if (closed_) return;
  const output::TerminalSize size = output::SizeOf(fd_).value_or(output::TerminalSize{80, 24});
  Board board = sprintBoard(rows_(clock_.Now()), size);
  last_draw_ = std::chrono::steady_clock::now();
  if (pending_.empty() && board.text == board_ && size == size_) return;
  std::string text;
  if (!hidden_) {
    text += kHideCursor;
    hidden_ = true;
  }
  text += eraseBoard(size.Columns);
  text += pending_;
  text += board.text;
  pending_.clear();
  board_ = std::move(board.text);
  widths_ = std::move(board.widths);
  size_ = size;
  (void)out_.Write(text);
}

void LiveConsole::Close(std::string_view final_text) {
  if (closed_) return;
  closed_ = true;
  std::string text;
  if (!widths_.empty()) {
    const output::TerminalSize size = output::SizeOf(fd_).value_or(size_);
    text += eraseBoard(size.Columns);
  }
  text += pending_;
  text += final_text;
  if (hidden_) text += kShowCursor;
  pending_.clear();
  widths_.clear();
  (void)out_.Write(text);
}

std::string LiveConsole::FinalTable(std::vector<BoardRow> rows) const {
  for (BoardRow& r : rows) r.tail.clear();
  output::TerminalSize size = output::SizeOf(fd_).value_or(output::TerminalSize{80, 24});
  // As many rows as it takes: it scrolls like any other text.
  size.Rows = static_cast<int>(rows.size()) + 2;
  return sprintBoard(rows, size).text + "\n";
}

void LiveConsole::Follow(const std::shared_ptr<sync::Channel<console::Update>>& updates,
                         const std::function<void(const console::Update&)>& take) {
  Draw();
  while (true) {
    std::optional<console::Update> u;
    enum class Woke { kUpdate, kDue };
    const auto due = last_draw_ + kInterval;
    if (sync::WaitAny<Woke>(sync::OnReceive(updates, u), sync::OnDeadline(due)) == Woke::kUpdate) {
      if (!u) return;
      take(*u);
      if (std::chrono::steady_clock::now() < due) continue;
    }
    Draw();
  }
}

}  // namespace stratoweft::pipeline
