// What both fuzz targets share: a scratch directory that is the working
// directory of every run and is emptied before each, and a console that
// answers the key wait and every error report with Ignore.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "runtime/console.h"
#include "runtime/error.h"

namespace fuzzing {

// One per process, created on first use and removed at exit, under $TAGCONV_FUZZ_SCRATCH (the
// temporary directory when unset), and emptied before and after every run,
// so that a process that libFuzzer ends without exit handlers leaves at
// most an empty directory behind.
// REQUIRES: nothing else changes the working directory.
class ScratchDir {
 public:
  static ScratchDir& get() {
    static ScratchDir dir;
    return dir;
  }

  // Empties the directory and writes data.txt with the given bytes.
  void start_run(const uint8_t* data, size_t size) {
    empty();
    std::ofstream(path_ / "data.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  void end_run() { empty(); }

 private:
  ScratchDir() {
    const char* base = std::getenv("TAGCONV_FUZZ_SCRATCH");
    std::filesystem::path parent = base && *base ? std::filesystem::path(base)
                                                 : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(parent);
    std::string pattern = std::filesystem::absolute(parent / "tagconv-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(path_.parent_path(), ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  void empty() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  std::filesystem::path path_;
};

class IgnoringConsole : public rt::Console {
 public:
  void clear() override {}
  void line(std::string_view) override {}
  void wait_key(std::string_view) override {}
  void write_at(int, int, std::string_view) override {}
  bool read_field(int, int, std::string&) override { return false; }
  rt::Choice report(const rt::Report&) override { return rt::Choice::Ignore; }
};

inline void ignore_every_report() {
  rt::set_report_handler([](const rt::Report&) { return rt::Choice::Ignore; });
}

}  // namespace fuzzing
