#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/byte_io.h"

namespace kelvrep {

class Progress;

// The changes the pass over a file has made, on the progress line from the
// moment they are made until the file's turn counts them
// (Progress::counted), or the file is dropped without one. Moved with the
// file; any thread.
class FoundChanges {
 public:
  FoundChanges() = default;
  FoundChanges(FoundChanges&& other) noexcept;
  FoundChanges& operator=(FoundChanges&& other) noexcept;
  ~FoundChanges() { drop(); }

  // changes: all the pass has made so far.
  void found(Progress& p, std::uint64_t changes);
  // Takes them off the line.
  void drop();

 private:
  Progress* p_ = nullptr;
  std::uint64_t n_ = 0;
};

// The line on a terminal's standard error that tells how far a long run
// over files has come: files done, bytes read, changes so far, the
// directory being done and, for a large file, how far through it the pass
// is. A thread of its own draws it once the run is a second old, at most
// ten times a second. The report never meets it: whatever writes a report
// line or a message holds it first (hold()), which erases it if it is
// shown, and it is drawn again, below, at the next tick, once the report's
// lines before it are out. stop() erases it for good.
class Progress {
 public:
  // out is the report's stream, on a terminal or not (out_terminal); err
  // the terminal the line is drawn on.
  Progress(std::FILE* out, std::FILE* err, bool out_terminal);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Ends the drawing and erases the line; what is written after it stands
  // where the line stood.
  void stop();

  // Held while a report line (to_err: a message) is written: the line is
  // erased first if it is shown where that goes.
  void hold(bool to_err);
  void release();

  // The committing thread's figures so far, once a file's turn has counted
  // settled, the changes its pass made, in them; and the directory it is in.
  void counted(std::uint64_t files, std::uint64_t changes, FoundChanges& settled);
  void in_directory(const std::string& name);

  // What the line says, at most width columns wide.
  struct Figures {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t changes = 0;
    std::string dir;       // as shown: escaped
    std::string large;     // a large file being scanned, as shown; empty: none
    unsigned percent = 0;  // how far through it
  };
  static std::string compose(const Figures& f, int width);

 private:
  friend class FileWatch;
  friend class FoundChanges;

  void draw();  // with mu_ held
  void erase();
  void loop();

  std::FILE* out_;
  std::FILE* err_;
  bool out_terminal_;
  bool sequences_;  // the terminal erases to the end of a line when asked
  std::chrono::steady_clock::time_point start_;

  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::uint64_t> found_{0};  // made by passes whose files' turns have not counted them
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> large_done_{0};

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  std::string drawn_;  // the line as last drawn
  std::size_t drawn_cols_ = 0;
  std::string dir_;
  std::string large_name_;  // empty: no large file is shown
  std::uint64_t large_size_ = 0;
  std::thread thread_;
};

// A pass's watch over one file: its bytes count toward the run's, its
// changes go to found as they are made, and a large one, if no other is
// shown meanwhile, shows how far through it the pass has come. Any thread.
class FileWatch final : public PassWatch {
 public:
  FileWatch(Progress& p, std::string_view name, std::uint64_t size, FoundChanges& found);
  ~FileWatch() override;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  void scanned(std::size_t n, std::uint64_t changes) override;

 private:
  Progress& p_;
  FoundChanges& found_;
  bool shown_ = false;
};

}  // namespace kelvrep
