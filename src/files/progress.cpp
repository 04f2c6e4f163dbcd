#include "files/progress.h"

#include <algorithm>
#include <cinttypes>
#include <system_error>

#include "platform/interrupt.h"
#include "platform/shown_name.h"
#include "platform/terminal.h"

namespace kelvrep {

namespace {

using namespace std::chrono_literals;

// A run shorter than this needs no line: it is over before one is read.
constexpr auto SHOWN_AFTER = 1s;
constexpr auto TICK = 100ms;
// A file smaller than this is scanned in moments: how far through it the
// pass is would only flicker.
constexpr std::uint64_t LARGE = std::uint64_t{1} << 20;
// The columns a large file's name takes at most, and the least a
// directory is shown in.
constexpr std::size_t LARGE_NAME_COLUMNS = 24;
constexpr std::size_t DIR_COLUMNS = 8;
constexpr int DEFAULT_WIDTH = 80;

constexpr const char* ERASE_TO_END = "\x1b[K";

// A count as the report writes its counts: digits alone.
std::string how_many(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string amount(std::uint64_t bytes) {
  if (bytes < 1024) return how_many(bytes, "byte", "bytes");
  static const char* const UNITS[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  for (; value >= 1024 && unit + 1 < std::size(UNITS); ++unit) value /= 1024;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The columns text takes: an escaped name is ASCII but for whole UTF-8
// characters, each taken as two columns, as the wide ones are.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if (!continuation(c)) n += static_cast<unsigned char>(c) < 0x80 ? 1 : 2;
  }
  return n;
}

// text in at most cols columns: its end, after "...", where it is longer.
std::string keep_end(std::string_view text, std::size_t cols) {
  if (columns(text) <= cols) return std::string(text);
  if (cols < 4) return {};
  std::size_t from = text.size();
  std::size_t taken = 0;
  while (from > 0) {
    std::size_t lead = from - 1;
    while (lead > 0 && continuation(text[lead])) --lead;
    const std::size_t w = columns(text.substr(lead, from - lead));
    if (taken + w > cols - 3) break;
    taken += w;
    from = lead;
  }
  return "..." + std::string(text.substr(from));
}

// The start of text in at most cols columns, cut between characters.
std::string keep_start(std::string_view text, std::size_t cols) {
  std::size_t end = 0;
  std::size_t taken = 0;
  while (end < text.size()) {
    std::size_t next = end + 1;
    while (next < text.size() && continuation(text[next])) ++next;
    const std::size_t w = columns(text.substr(end, next - end));
    if (taken + w > cols) break;
    taken += w;
    end = next;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

std::string Progress::compose(const Figures& f, int width) {
  const std::size_t cols = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::string line = how_many(f.files, "file", "files") + ", " + amount(f.bytes) + " read, " +
                     how_many(f.changes, "change", "changes");
  if (!f.large.empty()) {
    line += "; " + keep_end(f.large, LARGE_NAME_COLUMNS) + ": " + std::to_string(f.percent) + "%";
  }
  const std::size_t used = columns(line);
  if (!f.dir.empty() && used + 5 + DIR_COLUMNS <= cols) line += "; in " + keep_end(f.dir, cols - used - 5);
  // A terminal too narrow for the figures gets their start.
  if (columns(line) > cols) line = keep_start(line, cols);
  return line;
}

Progress::Progress(std::FILE* out, std::FILE* err, bool out_terminal)
    : out_(out),
      err_(err),
      out_terminal_(out_terminal),
      sequences_(takes_escape_sequences(err)),
      start_(std::chrono::steady_clock::now()) {
  // An interruption ends the program with the line still shown: it goes
  // first. Where the terminal takes no sequences, spaces cover it.
  int width = terminal_width(err);
  if (width <= 0) width = DEFAULT_WIDTH;
  set_interrupt_erase(sequences_ ? std::string("\r") + ERASE_TO_END
                                 : "\r" + std::string(static_cast<std::size_t>(width - 1), ' ') + "\r");
  try {
    // The run's own thread takes interruptions: one that came to this
    // thread would not wait for the steps the run holds them across.
    InterruptsBlocked blocked;
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    // No thread to spare: the run goes on without the line.
    set_interrupt_erase("");
  }
}

Progress::~Progress() { stop(); }

void Progress::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  erase();
  set_interrupt_erase("");
}

void Progress::hold(bool to_err) {
  mu_.lock();
  if (to_err || out_terminal_) erase();
}

void Progress::release() { mu_.unlock(); }

void Progress::counted(std::uint64_t files, std::uint64_t changes, FoundChanges& settled) {
  // At once for the line: its changes never show twice, nor go missing.
  std::lock_guard<std::mutex> lock(mu_);
  files_.store(files, std::memory_order_relaxed);
  changes_.store(changes, std::memory_order_relaxed);
  settled.drop();
}

void Progress::in_directory(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  dir_ = name;
}

void Progress::erase() {
  if (!shown_) return;
  if (sequences_) {
    std::fprintf(err_, "\r%s", ERASE_TO_END);
  } else {
    std::fprintf(err_, "\r%s\r", std::string(drawn_cols_, ' ').c_str());
  }
  std::fflush(err_);
  shown_ = false;
}

void Progress::draw() {
  Figures f;
  f.files = files_.load(std::memory_order_relaxed);
  f.bytes = bytes_.load(std::memory_order_relaxed);
  f.changes = changes_.load(std::memory_order_relaxed) + found_.load(std::memory_order_relaxed);
  f.dir = shown_name(dir_, true);
  if (!large_name_.empty()) {
    f.large = shown_name(large_name_, true);
    const std::uint64_t done = std::min(large_done_.load(std::memory_order_relaxed), large_size_);
    f.percent = static_cast<unsigned>(done * 100 / std::max<std::uint64_t>(large_size_, 1));
  }
  int width = terminal_width(err_);
  if (width <= 0) width = DEFAULT_WIDTH;
  // One column short of the width: a line that fills it would wrap on
  // some terminals.
  const std::string line = compose(f, width - 1);
  if (shown_ && line == drawn_) return;
  // The report's lines so far stand above the line, never after it.
  std::fflush(out_);
  const std::size_t cols = columns(line);
  if (sequences_) {
    std::fprintf(err_, "\r%s%s", line.c_str(), ERASE_TO_END);
  } else {
    const std::size_t cover = shown_ && drawn_cols_ > cols ? drawn_cols_ - cols : 0;
    std::fprintf(err_, "\r%s%s", line.c_str(), std::string(cover, ' ').c_str());
  }
  std::fflush(err_);
  drawn_ = line;
  drawn_cols_ = cols;
  shown_ = true;
}

void Progress::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!wake_.wait_for(lock, TICK, [this] { return stopping_; })) {
    if (std::chrono::steady_clock::now() - start_ >= SHOWN_AFTER) draw();
  }
}

FileWatch::FileWatch(Progress& p, std::string_view name, std::uint64_t size, FoundChanges& found)
    : p_(p), found_(found) {
  if (size < LARGE) return;
  std::lock_guard<std::mutex> lock(p_.mu_);
  if (!p_.large_name_.empty()) return;
  p_.large_name_ = std::string(name);
  p_.large_size_ = size;
  p_.large_done_.store(0, std::memory_order_relaxed);
  shown_ = true;
}

FileWatch::~FileWatch() {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(p_.mu_);
  p_.large_name_.clear();
}

void FileWatch::scanned(std::size_t n, std::uint64_t changes) {
  p_.bytes_.fetch_add(n, std::memory_order_relaxed);
  if (shown_) p_.large_done_.fetch_add(n, std::memory_order_relaxed);
  found_.found(p_, changes);
}

FoundChanges::FoundChanges(FoundChanges&& other) noexcept : p_(other.p_), n_(other.n_) { other.n_ = 0; }

FoundChanges& FoundChanges::operator=(FoundChanges&& other) noexcept {
  if (this != &other) {
    drop();
    p_ = other.p_;
    n_ = other.n_;
    other.n_ = 0;
  }
  return *this;
}

void FoundChanges::found(Progress& p, std::uint64_t changes) {
  p_ = &p;
  if (changes <= n_) return;
  p.found_.fetch_add(changes - n_, std::memory_order_relaxed);
  n_ = changes;
}

void FoundChanges::drop() {
  if (p_ == nullptr || n_ == 0) return;
  p_->found_.fetch_sub(n_, std::memory_order_relaxed);
  n_ = 0;
}

}  // namespace kelvrep
