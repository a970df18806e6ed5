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

// Created on first use under the temporary directory and removed at exit.
// REQUIRES: nothing else changes the working directory.
class ScratchDir {
 public:
  static ScratchDir& get() {
    static ScratchDir dir;
    return dir;
  }

  // Empties the directory and writes data.txt with the given bytes.
  void start_run(const uint8_t* data, size_t size) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
    std::ofstream(path_ / "data.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }

 private:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tagconv-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
      std::filesystem::remove_all(get().path_, ignored);
    });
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
