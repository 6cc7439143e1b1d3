// The only place that knows the YAML libraries: libfyaml reads a document into our own tree;
// yaml-cpp reads again a document libfyaml refuses, so that every finding is worded and placed
// as the program has always reported it, and writes targets.

#include "model/yaml_tree.h"

#include <fmt/format.h>
#include <libfyaml.h>
#include <sys/mman.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/emitter.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/target.h"

// The tree's blocks are mapped, not allocated, so AddressSanitizer knows nothing of them by
// itself: every block is poisoned when mapped and each allocation unpoisoned, so that a read past
// a node or a text into the rest of its block is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define STRATOWEFT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STRATOWEFT_ASAN 1
#endif
#endif
#if defined(STRATOWEFT_ASAN)
#include <sanitizer/asan_interface.h>
#define STRATOWEFT_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define STRATOWEFT_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define STRATOWEFT_POISON(at, size) ((void)(at), (void)(size))
#define STRATOWEFT_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace stratoweft::model {
namespace yaml {
namespace {

// The parser reports "~", "null", "Null", "NULL" and missing values alike; a list item keeps
// its literal text, so the word is recovered from the source.
std::string_view NullWord(std::string_view source, long pos) {
  if (pos < 0 || static_cast<size_t>(pos) >= source.size()) return {};
  std::string_view rest = source.substr(static_cast<size_t>(pos));
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (!rest.starts_with(word)) continue;
    if (rest.size() == word.size()) return word;
    const char next = rest[word.size()];
    if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == ',' || next == ']' ||
        next == '}' || next == '#') {
      return word;
    }
  }
  return {};
}

std::string NullText(std::string_view source, const YAML::Mark& mark) {
  return std::string(NullWord(source, mark.pos));
}

// yaml-cpp accepts a quoted scalar that runs to the end of the input; we do not.
bool QuoteClosed(std::string_view source, const YAML::Mark& mark) {
  if (mark.pos < 0 || static_cast<size_t>(mark.pos) >= source.size()) return true;
  const size_t start = static_cast<size_t>(mark.pos);
  const char quote = source[start];
  if (quote != '"' && quote != '\'') return true;
  for (size_t i = start + 1; i < source.size(); ++i) {
    if (quote == '"' && source[i] == '\\') {
      ++i;
    } else if (source[i] == quote) {
      if (quote == '\'' && i + 1 < source.size() && source[i + 1] == '\'') {
        ++i;
      } else {
        return true;
      }
    }
  }
  return false;
}

Mark From(const YAML::Mark& mark) { return {mark.pos, mark.line, mark.column}; }

// Thrown by either reader at the first node past the limit; Parse turns it into the message.
struct TooManyNodes {
  Mark mark;
};

std::string TooManyNodesMessage(std::string_view name, size_t max_nodes, const Mark& mark) {
  return fmt::format("{}: {}: the document holds more than {} YAML nodes", name, Position(mark),
                     max_nodes);
}

// Turns the events of either reader into the tree: each node where it belongs, each collection's
// children copied into the tree's storage once the collection ends.
class Assembler {
 public:
  Assembler(Tree* tree, const KeyFilter& read, size_t max_nodes, std::string_view source = {})
      : tree_(tree), read_(read), max_nodes_(max_nodes), source_(source) {}

  size_t depth() const { return frames_.size(); }

  // A node counted but not built, at `mark`.
  void Count(Mark mark) {
    if (tree_->count >= max_nodes_) throw TooManyNodes{mark};
    ++tree_->count;
  }

  // A scalar, null or alias node; null when it is not kept.
  Node* Leaf(Kind kind, Mark mark, bool anchored, std::string_view value = {}, bool plain = false) {
    Node* n = Begin(kind, mark, anchored);
    if (n != nullptr && !value.empty()) {
      n->value = InSource(value) ? value : tree_->storage.Copy(value);
    }
    if (n != nullptr) n->plain = plain;
    NoteKey(kind, value);
    return n;
  }

  // The start of a collection; null when it is not kept.
  Node* Open(Kind kind, Mark mark, bool anchored) {
    const bool unread = UnreadValue();
    Node* n = Begin(kind, mark, anchored);
    NoteKey(kind, {});
    frames_.push_back({n, pending_.size(), n != nullptr && !(unread && !anchored),
                       frames_.empty() && kind == Kind::kMapping});
    return n;
  }

  // The end of the innermost open collection: that collection, or null when it is not kept.
  Node* Close() {
    if (frames_.empty()) return nullptr;
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.node != nullptr) {
      frame.node->children =
          tree_->storage.Copy(std::span<const Node* const>(pending_).subspan(frame.pending));
    }
    pending_.resize(frame.pending);
    return frame.node;
  }

 private:
  struct Frame {
    Node* node;
    size_t pending;      // where its children start in pending_
    bool keep_children;  // false inside a value nobody reads (anchored nodes aside)
    bool root_mapping;
    size_t seen = 0;  // children so far, kept or not
    bool read_value = true;
  };

  // Text the parser hands out straight from the source (most scalars are written as they
  // read) needs no copy of its own: the tree never outlives its source.
  bool InSource(std::string_view value) const {
    const auto start = reinterpret_cast<uintptr_t>(source_.data());
    const auto at = reinterpret_cast<uintptr_t>(value.data());
    return at >= start && at - start <= source_.size() &&
           value.size() <= source_.size() - (at - start);
  }

  // The next node is the value of a root mapping key that is not read.
  bool UnreadValue() const {
    if (frames_.empty()) return false;
    const Frame& f = frames_.back();
    return f.root_mapping && f.seen % 2 == 1 && !f.read_value;
  }

  Node* Begin(Kind kind, Mark mark, bool anchored) {
    Count(mark);
    Frame* parent = frames_.empty() ? nullptr : &frames_.back();
    const bool keep = parent == nullptr || parent->keep_children || anchored;
    Node* n = nullptr;
    if (keep) {
      n = &tree_->nodes.Add();
      n->kind = kind;
      n->mark = mark;
      if (parent == nullptr) {
        if (tree_->root == nullptr) tree_->root = n;
      } else if (parent->keep_children) {
        pending_.push_back(n);
      }
    }
    return n;
  }

  // After a child of the root mapping: a scalar key decides whether its value is kept.
  void NoteKey(Kind kind, std::string_view value) {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (f.root_mapping && f.seen % 2 == 0) {
      f.read_value = !read_ || (kind != Kind::kScalar && kind != Kind::kNull) || read_(value);
    }
    ++f.seen;
  }

  Tree* tree_;
  const KeyFilter& read_;
  size_t max_nodes_;
  std::string_view source_;
  std::vector<Frame> frames_;
  std::vector<const Node*> pending_;
};

class TreeBuilder : public YAML::EventHandler {
 public:
  TreeBuilder(std::string_view source, Tree* tree, const KeyFilter& read, size_t max_nodes)
      : source_(source), nodes_(tree, read, max_nodes) {}

  bool started() const { return started_; }

  void OnDocumentStart(const YAML::Mark&) override { started_ = true; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const std::string word = NullText(source_, mark);
    Finish(nodes_.Leaf(Kind::kNull, From(mark), anchor != YAML::NullAnchor, word), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) {
      // The parser knows the anchor, so its node is still open: the alias sits inside it.
      throw YAML::ParserException(
          mark, fmt::format("anchor '{}' value contains itself", anchor_names_[anchor]));
    }
    if (Node* n = nodes_.Leaf(Kind::kAlias, From(mark), false)) n->alias = found->second;
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (tag != "?" && !QuoteClosed(source_, mark)) {
      throw YAML::ParserException(mark, "found unexpected end of stream in a quoted scalar");
    }
    const Kind kind = tag == "tag:yaml.org,2002:null" ? Kind::kNull : Kind::kScalar;
    Finish(nodes_.Leaf(kind, From(mark), anchor != YAML::NullAnchor, value, tag == "?"), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(Kind::kSequence, mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(Kind::kMapping, mark, anchor);
  }
  void OnMapEnd() override { Close(); }

  void OnAnchor(const YAML::Mark&, const std::string& name) override { next_anchor_ = name; }

 private:
  void Open(Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    nodes_.Open(kind, From(mark), anchor != YAML::NullAnchor);
    if (anchor != YAML::NullAnchor) anchor_names_[anchor] = std::move(next_anchor_);
    next_anchor_.clear();
    open_.push_back(anchor);
  }

  void Close() {
    if (open_.empty()) return;
    const YAML::anchor_t anchor = open_.back();
    open_.pop_back();
    Finish(nodes_.Close(), anchor);
  }

  // An anchor becomes usable only once its node is complete, so the tree never has cycles.
  void Finish(const Node* n, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = n;
    next_anchor_.clear();
  }

  std::string_view source_;
  Assembler nodes_;
  std::vector<YAML::anchor_t> open_;
  std::unordered_map<YAML::anchor_t, const Node*> anchors_;
  std::unordered_map<YAML::anchor_t, std::string> anchor_names_;
  std::string next_anchor_;
  bool started_ = false;
};

// Line and column of byte offsets, counted the way yaml-cpp counts them (bytes, '\n' ends a
// line). Offsets mostly come in increasing order, so each is found from the one before.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  Mark At(size_t pos) {
    pos = std::min(pos, text_.size());
    if (pos < pos_) {
      // A step back, never far: over the indicator or header of a node.
      const auto lines_back = std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos),
                                         text_.begin() + static_cast<std::ptrdiff_t>(pos_), '\n');
      if (lines_back > 0) {
        line_ -= static_cast<int>(lines_back);
        const size_t newline = text_.substr(0, pos).rfind('\n');
        line_start_ = newline == std::string_view::npos ? 0 : newline + 1;
      }
      pos_ = pos;
    }
    while (true) {
      const void* found = std::memchr(text_.data() + pos_, '\n', pos - pos_);
      if (found == nullptr) break;
      ++line_;
      pos_ = static_cast<size_t>(static_cast<const char*>(found) - text_.data()) + 1;
      line_start_ = pos_;
    }
    pos_ = pos;
    return {static_cast<int>(pos), line_, static_cast<int>(pos - line_start_)};
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 0;
  size_t line_start_ = 0;
};

// Where yaml-cpp places a node that has no text of its own (an empty value or item): at the
// token after it. From the end of what came before, past one ':', '-' or '?' indicator, past
// spaces, line breaks and comments.
size_t EmptyNodePos(std::string_view text, size_t from) {
  auto skip_blank = [&](size_t i) {
    while (i < text.size()) {
      const char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
      } else if (c == '#') {
        while (i < text.size() && text[i] != '\n') ++i;
      } else {
        break;
      }
    }
    return i;
  };
  size_t i = skip_blank(from);
  if (i < text.size() && (text[i] == ':' || text[i] == '-' || text[i] == '?') &&
      (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t' || text[i + 1] == '\n' ||
       text[i + 1] == '\r' || text[i + 1] == ',' || text[i + 1] == '}' || text[i + 1] == ']')) {
    i = skip_blank(i + 1);
  }
  return i;
}

// libfyaml places a quoted scalar after its quote and a block scalar at its first line of text;
// yaml-cpp on the quote and on the '|' or '>' indicator.
size_t ScalarStart(std::string_view text, size_t pos, fy_scalar_style style) {
  if (pos == 0 || pos > text.size()) return pos;
  switch (style) {
    case FYSS_SINGLE_QUOTED:
      return text[pos - 1] == '\'' ? pos - 1 : pos;
    case FYSS_DOUBLE_QUOTED:
      return text[pos - 1] == '"' ? pos - 1 : pos;
    case FYSS_LITERAL:
    case FYSS_FOLDED: {
      // Back over the line break and the header's chomping and indentation signs only.
      const char indicator = style == FYSS_LITERAL ? '|' : '>';
      size_t i = pos;
      while (i > 0 &&
             std::string_view(" \t\r\n+-0123456789").find(text[i - 1]) != std::string_view::npos) {
        --i;
      }
      return i > 0 && text[i - 1] == indicator ? i - 1 : pos;
    }
    default:
      return pos;
  }
}

// libfyaml 0.7.12 hands one of its simple-key records back to its free list twice when, after a
// value's ':', a tab in the white space before one of "?:|>" or a "-" entry makes it refuse the
// document: destroying that parser frees the record twice. The trigger always has that shape in
// the text.
bool MayDoubleFree(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) return false;
  for (size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    size_t i = colon + 1;
    bool tab = false;
    for (; i < text.size() && (text[i] == ' ' || text[i] == '\t'); ++i) tab |= text[i] == '\t';
    if (!tab || i == text.size()) continue;
    const char c = text[i];
    if (c == '?' || c == ':' || c == '|' || c == '>') return true;
    if (c == '-' && (i + 1 == text.size() || std::strchr(" \t\r\n", text[i + 1]) != nullptr)) {
      return true;
    }
  }
  return false;
}

// Parsers that may hold that twice-listed record are kept for the life of the process instead of
// destroyed, one per read of such a document (rare: the program reads its file once or twice).
// Past the cap (a fuzzer's millions of documents) such documents go straight to the exact reader.
class KeptParsers {
 public:
  static constexpr size_t kCap = 256;

  bool Full() {
    std::lock_guard<std::mutex> lock(mu_);
    return kept_.size() >= kCap;
  }
  void Keep(fy_parser* parser, fy_diag* diag) {
    std::lock_guard<std::mutex> lock(mu_);
    kept_.emplace_back(parser, diag);
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<fy_parser*, fy_diag*>> kept_;
};

KeptParsers& Kept() {
  static KeptParsers* kept = new KeptParsers;  // never destroyed: what it holds must stay
  return *kept;
}

// Nesting deeper than this goes to yaml-cpp, whose limit and message the program has always
// had; none of the program's own files come near it.
constexpr size_t kFastDepth = 256;

// libfyaml builds a scalar's text by looking, from each line, over the blank lines that follow
// it: a run of L blank lines holding B bytes costs it about B x L steps (40,000 empty lines in a
// block scalar take seconds, a 16 MiB file of them days). yaml-cpp reads them in one pass, so a
// document whose scalars would cost libfyaml more than this in all is left to yaml-cpp.
constexpr uint64_t kBlankRunBudget = uint64_t{1} << 24;

// What libfyaml's text of the scalar written as `raw` costs in those steps: the sum over its runs
// of lines holding only spaces, tabs and carriage returns of the run's bytes times its lines.
uint64_t BlankRunCost(std::string_view raw) {
  if (raw.find('\n') == std::string_view::npos) return 0;
  uint64_t cost = 0;
  uint64_t run_lines = 0;
  uint64_t run_bytes = 0;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = raw.size();
    const std::string_view line = raw.substr(pos, end - pos);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      ++run_lines;
      run_bytes += line.size() + 1;
    } else {
      cost += run_bytes * run_lines;
      run_lines = run_bytes = 0;
    }
    pos = end + 1;
  }
  return cost + run_bytes * run_lines;
}

// Reads the first document with libfyaml. False when libfyaml refuses it, or when it holds what
// only the exact reader reports in the program's words (an alias without its anchor complete,
// very deep nesting); the tree is then incomplete and must be dropped. Throws TooManyNodes
// past `max_nodes`, also in a document left to the exact reader: libfyaml still counts the
// rest of it, so that a huge one is refused at libfyaml's pace, not yaml-cpp's.
bool ReadFast(std::string_view text, Tree* tree, const KeyFilter& read, size_t max_nodes,
              bool* started) {
  const bool may_double_free = MayDoubleFree(text);
  if (may_double_free && Kept().Full()) return false;
  struct Parser {
    fy_diag* diag = nullptr;
    fy_parser* parser = nullptr;
    bool may_double_free = false;
    ~Parser() {
      if (parser != nullptr && may_double_free) {
        Kept().Keep(parser, diag);
        return;
      }
      if (parser != nullptr) fy_parser_destroy(parser);
      if (diag != nullptr) fy_diag_destroy(diag);
    }
  } p;
  p.may_double_free = may_double_free;
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_cfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
  p.diag = fy_diag_create(&diag_cfg);
  if (p.diag == nullptr) return false;
  // Collected, a refusal is never drawn: libfyaml 0.7.12 draws the source lines of the refused
  // token into a fixed stack buffer, which a token over several lines, one of them wide, overruns.
  // The messages are not wanted anyway (yaml-cpp words every refusal).
  fy_diag_set_collect_errors(p.diag, true);
  fy_parse_cfg cfg{};
  cfg.flags =
      static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = p.diag;
  p.parser = fy_parser_create(&cfg);
  if (p.parser == nullptr) return false;
  if (fy_parser_set_string(p.parser, text.data(), text.size()) != 0) return false;

  Assembler nodes(tree, read, max_nodes, text);
  Lines lines(text);
  std::unordered_map<std::string, const Node*> anchors;
  std::vector<std::string> open_anchors;  // per open collection, empty when it has none
  size_t last_end = 0;

  auto text_of = [](fy_token* token) {
    size_t length = 0;
    const char* data = token == nullptr ? nullptr : fy_token_get_text(token, &length);
    return data == nullptr ? std::string_view() : std::string_view(data, length);
  };
  // A node's position is that of its first token, its anchor or tag included.
  auto start_of = [&](fy_event* e, fy_token* anchor, fy_token* tag, bool* empty,
                      fy_scalar_style style = FYSS_ANY) {
    size_t pos = SIZE_MAX;
    for (fy_token* token : {anchor, tag}) {
      if (token == nullptr) continue;
      if (const fy_mark* m = fy_token_start_mark(token)) pos = std::min(pos, m->input_pos);
    }
    const fy_mark* m = fy_event_start_mark(e);
    *empty = m == nullptr || m->line < 0;
    if (!*empty) pos = std::min(pos, ScalarStart(text, m->input_pos, style));
    if (pos == SIZE_MAX) {
      pos = EmptyNodePos(text, last_end);
      last_end = pos;
    } else if (pos > 0 && pos <= text.size() && (text[pos - 1] == '&' || text[pos - 1] == '*')) {
      // libfyaml places anchors and aliases after their indicator, yaml-cpp on it.
      --pos;
    }
    return lines.At(pos);
  };
  auto note_end = [&](fy_event* e) {
    if (const fy_mark* m = fy_event_end_mark(e); m != nullptr && m->line >= 0) {
      last_end = std::max(last_end, m->input_pos);
    }
  };

  bool left_to_exact = false;
  uint64_t blank_cost = 0;
  while (true) {
    fy_event* e = fy_parser_parse(p.parser);
    if (e == nullptr) return false;
    struct Free {
      fy_parser* parser;
      fy_event* e;
      ~Free() { fy_parser_event_free(parser, e); }
    } free_event{p.parser, e};
    if (left_to_exact) {
      switch (e->type) {
        case FYET_MAPPING_START:
        case FYET_SEQUENCE_START:
        case FYET_SCALAR:
        case FYET_ALIAS: {
          const fy_mark* m = fy_event_start_mark(e);
          nodes.Count(lines.At(m != nullptr && m->line >= 0 ? m->input_pos : last_end));
          note_end(e);
          break;
        }
        case FYET_NONE:
        case FYET_DOCUMENT_END:
        case FYET_STREAM_END:
          return false;
        default:
          break;
      }
      continue;
    }
    bool empty = false;
    switch (e->type) {
      case FYET_NONE:
        return false;
      case FYET_STREAM_START:
        break;
      case FYET_STREAM_END:
        return fy_parser_get_stream_error(p.parser) == 0;
      case FYET_DOCUMENT_START:
        *started = true;
        break;
      case FYET_DOCUMENT_END:
        // Only the first document counts; later ones are never even read.
        return fy_parser_get_stream_error(p.parser) == 0;
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        const bool mapping = e->type == FYET_MAPPING_START;
        fy_token* anchor = mapping ? e->mapping_start.anchor : e->sequence_start.anchor;
        fy_token* tag = mapping ? e->mapping_start.tag : e->sequence_start.tag;
        const Mark mark = start_of(e, anchor, tag, &empty);
        if (nodes.depth() >= kFastDepth) {
          left_to_exact = true;
          nodes.Count(mark);
          break;
        }
        nodes.Open(mapping ? Kind::kMapping : Kind::kSequence, mark, anchor != nullptr);
        open_anchors.emplace_back(text_of(anchor));
        // An alias inside the node to its own anchor is the exact reader's to report.
        if (anchor != nullptr) anchors.erase(open_anchors.back());
        note_end(e);
        break;
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END: {
        const Node* n = nodes.Close();
        if (open_anchors.empty()) return false;
        if (!open_anchors.back().empty()) anchors[std::move(open_anchors.back())] = n;
        open_anchors.pop_back();
        note_end(e);
        break;
      }
      case FYET_SCALAR: {
        fy_token* anchor = e->scalar.anchor;
        fy_token* tag = e->scalar.tag;
        const fy_scalar_style style =
            e->scalar.value == nullptr ? FYSS_PLAIN : fy_token_scalar_style(e->scalar.value);
        const Mark mark = start_of(e, anchor, tag, &empty, style);
        if (const fy_mark *from = fy_event_start_mark(e), *to = fy_event_end_mark(e);
            from != nullptr && to != nullptr && from->line >= 0 && to->input_pos > from->input_pos &&
            to->input_pos <= text.size()) {
          blank_cost += BlankRunCost(text.substr(from->input_pos, to->input_pos - from->input_pos));
          if (blank_cost > kBlankRunBudget) {
            left_to_exact = true;
            nodes.Count(mark);
            break;
          }
        }
        const std::string_view value = text_of(e->scalar.value);
        const std::string_view tag_text = text_of(tag);
        const bool plain = tag == nullptr && style == FYSS_PLAIN;
        Kind kind = Kind::kScalar;
        if (tag_text == "tag:yaml.org,2002:null") {
          kind = Kind::kNull;
        } else if (plain && (value.empty() || value == "~" || value == "null" || value == "Null" ||
                             value == "NULL")) {
          kind = Kind::kNull;
        }
        // yaml-cpp calls these null, not plain, and keeps the word only when one was written.
        const bool null_word = kind == Kind::kNull && plain;
        std::string_view kept = value;
        if (null_word && empty) kept = NullWord(text, static_cast<size_t>(mark.pos));
        const Node* n = nodes.Leaf(kind, mark, anchor != nullptr, kept, plain && !null_word);
        if (anchor != nullptr) anchors[std::string(text_of(anchor))] = n;
        note_end(e);
        break;
      }
      case FYET_ALIAS: {
        auto found = anchors.find(std::string(text_of(e->alias.anchor)));
        const Mark mark = start_of(e, nullptr, nullptr, &empty);
        if (found == anchors.end()) {
          left_to_exact = true;
          nodes.Count(mark);
          break;
        }
        if (Node* n = nodes.Leaf(Kind::kAlias, mark, false)) n->alias = found->second;
        note_end(e);
        break;
      }
    }
  }
}

// YAML text must be UTF-8 without control characters other than tab and line breaks; the
// parser would otherwise guess another encoding or pass the bytes through.
std::string CheckText(std::string_view text) {
  int line = 1;
  int column = 1;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
        return fmt::format("line {}, column {}: control character 0x{:02x} is not allowed", line,
                           column, byte);
      }
    } else {
      char32_t min = 0;
      if ((byte & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
      } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
      } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
      } else {
        length = 0;
      }
      char32_t code = length == 0 ? 0 : byte & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
          length = 0;
          break;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      if (length == 0 || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return fmt::format("line {}, column {}: invalid UTF-8 byte 0x{:02x}", line, column, byte);
      }
    }
    if (byte == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += length;
  }
  return {};
}

stratoweft::Error NoDocument(std::string_view name) {
  return stratoweft::Error::New(
      fmt::format("{}: line 1, column 1: end of input, the file holds no YAML document", name));
}

}  // namespace

std::string Position(const Mark& mark) {
  return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

std::string Describe(const Node* n) {
  switch (n->kind) {
    case Kind::kSequence:
      return "a sequence";
    case Kind::kMapping:
      return "a mapping";
    case Kind::kAlias:
      return "an alias";
    case Kind::kNull:
      return "an empty value";
    case Kind::kScalar:
      break;
  }
  constexpr size_t kShown = 60;
  if (n->value.size() <= kShown) return fmt::format("'{}'", n->value);
  // Cut on a character boundary so the message stays valid UTF-8.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(n->value[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("'{}...'", n->value.substr(0, cut));
}

int KindNumber(const Node* n) {
  switch (n->kind) {
    case Kind::kSequence:
      return 2;
    case Kind::kMapping:
      return 4;
    case Kind::kAlias:
      return 16;
    default:
      return 8;
  }
}

bool IsNull(const Node* n) {
  if (n->kind == Kind::kNull) return true;
  return n->kind == Kind::kScalar && n->plain &&
         (n->value == "~" || n->value == "null" || n->value == "Null" || n->value == "NULL");
}

Blocks::Blocks(Blocks&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      next_(std::exchange(other.next_, nullptr)),
      left_(std::exchange(other.left_, 0)),
      ready_(std::exchange(other.ready_, nullptr)),
      populate_(other.populate_),
      total_(std::exchange(other.total_, 0)) {
  other.blocks_.clear();
}

Blocks& Blocks::operator=(Blocks&& other) noexcept {
  if (this != &other) {
    Free();
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    ready_ = std::exchange(other.ready_, nullptr);
    populate_ = other.populate_;
    total_ = std::exchange(other.total_, 0);
  }
  return *this;
}

Blocks::~Blocks() { Free(); }

void Blocks::Free() {
  for (const Block& block : blocks_) {
    // The addresses may be mapped again, for memory AddressSanitizer must see as usable.
    STRATOWEFT_UNPOISON(block.data, block.size);
    ::munmap(block.data, block.size);
  }
  blocks_.clear();
}

void* Blocks::Allocate(size_t size, size_t align) {
  size_t skip = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || skip + size > left_) {
    constexpr size_t kFirst = 64 << 10;
    constexpr size_t kLargest = 32 << 20;
    constexpr size_t kPage = 4 << 10;
    constexpr size_t kHugePage = 2 << 20;
    constexpr size_t kPopulated = 256 << 10;
    auto round_up = [](size_t n, size_t unit) { return (n + unit - 1) / unit * unit; };
    // Each block as large as all before it: few blocks, and little waste for a small file.
    size_t bytes = std::clamp(total_, kFirst, kLargest);
    bytes = std::max(bytes, round_up(size + align, kPage));
    const bool huge = bytes >= kHugePage;
    if (huge) bytes = round_up(bytes, kHugePage);
    // Huge pages need an aligned range: map one more and start at its first boundary.
    const size_t mapped = huge ? bytes + kHugePage : bytes;
    void* data =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    STRATOWEFT_POISON(data, mapped);
    blocks_.push_back({data, mapped});
    auto* start = static_cast<std::byte*>(data);
    if (huge) {
      start += round_up(reinterpret_cast<uintptr_t>(start), kHugePage) -
               reinterpret_cast<uintptr_t>(start);
      ::madvise(start, bytes, MADV_HUGEPAGE);
    }
    next_ = start;
    left_ = bytes;
    ready_ = start;
    populate_ = huge ? kHugePage : kPopulated;
    total_ += bytes;
    skip = 0;
  }
  void* at = next_ + skip;
  next_ += skip + size;
  left_ -= skip + size;
  if (next_ > ready_) {
    // One call maps a stretch of pages ahead of use: a page fault per page costs several times
    // as much on a virtual machine. Where the kernel cannot, the pages still fault in one by one.
    const auto end = reinterpret_cast<uintptr_t>(next_ + left_);
    const auto upto =
        std::min(end, (reinterpret_cast<uintptr_t>(next_) + populate_ - 1) / populate_ * populate_);
    const auto from = reinterpret_cast<uintptr_t>(ready_);
    ::madvise(ready_, upto - from, MADV_POPULATE_WRITE);
    ready_ += upto - from;
  }
  STRATOWEFT_UNPOISON(at, size);
  return at;
}

// Blocks are unmapped without running destructors.
static_assert(std::is_trivially_destructible_v<Node>);

Node& Nodes::Add() {
  ++size_;
  return *new (blocks_.Allocate(sizeof(Node), alignof(Node))) Node();
}

std::string_view Storage::Copy(std::string_view text) {
  if (text.empty()) return {};
  auto* at = static_cast<char*>(blocks_.Allocate(text.size(), 1));
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

std::span<const Node* const> Storage::Copy(std::span<const Node* const> nodes) {
  if (nodes.empty()) return {};
  auto* at = static_cast<const Node**>(blocks_.Allocate(nodes.size_bytes(), alignof(const Node*)));
  std::copy(nodes.begin(), nodes.end(), at);
  return {at, nodes.size()};
}

namespace {

// The first document read by yaml-cpp.
stratoweft::Error ReadExact(std::string_view text, std::string_view name, Tree* tree,
                            const KeyFilter& read, size_t max_nodes) {
  std::istringstream in{std::string(text)};
  TreeBuilder builder(text, tree, read, max_nodes);
  try {
    YAML::Parser parser(in);
    // Only the first document counts; later ones are never even scanned.
    parser.HandleNextDocument(builder);
  } catch (const TooManyNodes& e) {
    return stratoweft::Error::New(TooManyNodesMessage(name, max_nodes, e.mark));
  } catch (const YAML::DeepRecursion& e) {
    return stratoweft::Error::New(
        fmt::format("{}: {}: nesting is too deep ({})", name, Position(From(e.mark)), e.msg));
  } catch (const YAML::Exception& e) {
    std::string where = e.mark.is_null() ? std::string("line 1") : Position(From(e.mark));
    return stratoweft::Error::New(fmt::format("{}: {}: {}", name, where, e.msg));
  } catch (const std::exception& e) {
    return stratoweft::Error::New(fmt::format("{}: line 1: {}", name, e.what()));
  }
  if (!builder.started() || tree->root == nullptr) return NoDocument(name);
  return {};
}

}  // namespace

bool ParseFast(std::string_view text, Tree* tree, const KeyFilter& read, size_t max_nodes) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool started = false;
  try {
    return ReadFast(text, tree, read, max_nodes, &started) && started && tree->root != nullptr;
  } catch (const TooManyNodes&) {
    return false;
  }
}

stratoweft::Error ParseExact(std::string_view text, std::string_view name, Tree* tree,
                             const KeyFilter& read, size_t max_nodes) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return ReadExact(text, name, tree, read, max_nodes);
}

stratoweft::Error Parse(std::string_view text, std::string_view name, Tree* tree,
                        const KeyFilter& read, size_t max_nodes) {
  if (std::string problem = CheckText(text); !problem.empty()) {
    return stratoweft::Error::New(fmt::format("{}: {}", name, problem));
  }
  // Positions count from after a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool started = false;
  try {
    if (ReadFast(text, tree, read, max_nodes, &started)) {
      if (!started || tree->root == nullptr) return NoDocument(name);
      return {};
    }
  } catch (const TooManyNodes& e) {
    *tree = Tree{};
    return stratoweft::Error::New(TooManyNodesMessage(name, max_nodes, e.mark));
  }
  // libfyaml refused the document or left it to the exact reader: read it again from scratch,
  // so that what is reported is what yaml-cpp finds, where it finds it.
  *tree = Tree{};
  return ReadExact(text, name, tree, read, max_nodes);
}

}  // namespace yaml

Result<std::string> Targets::MarshalYAML() const {
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const Target& target : *this) {
    out << YAML::Key << target.Name << YAML::Value << YAML::BeginMap;
    for (const auto& [key, value] : target.Attributes) {
      out << YAML::Key << key << YAML::Value << value;
    }
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
  if (!out.good()) {
    return {{},
            stratoweft::Error::New(fmt::format("cannot write targets: {}", out.GetLastError()))};
  }
  return {out.c_str(), {}};
}

}  // namespace stratoweft::model
