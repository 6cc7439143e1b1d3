#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/update.h"
#include "output/stream.h"
#include "output/terminal.h"
#include "pipeline/render.h"
#include "sync/channel.h"

// The live console: at a terminal, progress lines and finished output scroll above a status
// board that is drawn again in place at the bottom of the screen.
namespace stratoweft::pipeline {

// The newest line of output of each stack while its commands run. Output copiers write into it
// from their own threads; the printing thread reads it.
class Tails {
 public:
  // Forgets what `stack` showed so far: a new command of it starts.
  void Reset(const std::string& stack);
  // The newest line of `stack` that holds something printable, without escape sequences; empty
  // when there is none.
  std::string Newest(const std::string& stack) const;
  // Keeps `chunk` as the stack's newest output. At most this many bytes of an unfinished line
  // are kept: enough for any terminal's width.
  static constexpr std::size_t kMaxLine = 4096;
  void Write(const std::string& stack, std::string_view chunk);

 private:
  struct Tail {
    std::string line;    // the line being written, not finished yet
    std::string newest;  // the last finished line with something printable in it
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Tail> tails_;
};

// A writer whose text becomes the newest output of `stack` in `tails`, which forget what the
// stack showed before; null when there are no tails.
std::shared_ptr<output::Writer> WatchStack(const std::shared_ptr<Tails>& tails,
                                           const std::string& stack);

// One stack's row of the board: the same glyph and texts as its row of the status table.
struct BoardRow {
  std::string glyph;
  std::string name;
  // The status, then the pipeline's other columns (the hook columns of the terraform table).
  std::vector<std::string> cells;
  // A command of the stack runs: the row shows its newest output line.
  bool running = false;
  // It failed or was aborted; shown first, with the running ones, when rows run out.
  bool failed = false;
  // The newest output line, shown while running.
  std::string tail;
};

// Whether a row of `glyph` and `status` is running or failed, as the tables draw them.
void Classify(BoardRow& row);

// The board as lines for a terminal of `size`. Each line ends in a line feed and takes fewer
// columns than the terminal has, so none wraps; there are fewer lines than the terminal has
// rows, so the whole board can be reached to draw it again. The name column is as wide as the
// longest name shown and is never cut; the other columns are at most 30 wide, shrink from the
// last when the width runs out, and drop when empty. A running row shows its newest output line
// behind its columns, or on a line of its own below when little room is left. When the rows do
// not fit, the running and failed stacks come first and a last line counts the others.
struct Board {
  std::string text;
  // The columns each line takes.
  std::vector<std::size_t> widths;
};
Board sprintBoard(const std::vector<BoardRow>& rows, output::TerminalSize size);

// Draws text and the board on a terminal. Text given with Add is printed above the board, the
// board below it, both in one write at most every kInterval; the cursor is hidden while the board
// is shown and shown again by Close, which the destructor calls if nobody did.
class LiveConsole {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};
  using RowsFunc = std::function<std::vector<BoardRow>(Time now)>;

  // `fd` is the terminal behind `out`, asked for its size at each drawing.
  LiveConsole(output::Writer& out, int fd, RowsFunc rows, const WallClock& clock);
  LiveConsole(const LiveConsole&) = delete;
  LiveConsole& operator=(const LiveConsole&) = delete;
  ~LiveConsole();

  // Text to print above the board at the next drawing.
  void Add(std::string_view text);
  // Prints the added text and the board, unless nothing changed since the last drawing.
  void Draw();
  // The board goes, `text` takes its place and the cursor is shown. Once; later calls do nothing.
  void Close(std::string_view text);
  // `rows` as the final table: the board at the terminal's present width with every row and no
  // output lines, then an empty line.
  std::string FinalTable(std::vector<BoardRow> rows) const;

  // Receives every update until the queue is closed, hands each to `take` (which Adds its text)
  // and draws at most every kInterval: after updates, and in between for the clock and the
  // newest output lines. Returns once the queue is closed, with the board still shown.
  void Follow(const std::shared_ptr<sync::Channel<console::Update>>& updates,
              const std::function<void(const console::Update&)>& take);

 private:
  // The cursor's way back to the first line of the board drawn last, at the present width.
  std::string eraseBoard(int columns) const;

  output::Writer& out_;
  const int fd_;
  const RowsFunc rows_;
  const WallClock& clock_;
  std::string pending_;
  std::string board_;
  std::vector<std::size_t> widths_;
  output::TerminalSize size_{};
  bool hidden_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace stratoweft::pipeline
