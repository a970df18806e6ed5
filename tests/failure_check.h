// Shared by the failure-path tests: what a damaged or interrupted run may
// leave behind, checked on the files themselves.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace failure_check {

namespace fs = std::filesystem;

// A small export of three records, with an abstract (a memo) and every
// multi-row tag, so that each step writes something.
inline std::string small_export() {
  std::string text = "FN Thomson Reuters Web of Knowledge\nVR 1.0\n";
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    text += "PT J\nAU Smith, J" + n + "\n   Jones, AB\nAF Smith, John\n   Jones, Anna B.\n"
            "TI Title " + n + "\n   over two lines\nSO JOURNAL OF TESTS\nLA English\nDT Article\n"
            "DE one; two\nID FOUR; FIVE\nAB An abstract of record " + n + ".\n"
            "C1 [Smith, J; Jones, AB] Univ Test, Dept X, Town, England.\n"
            "RP Smith, J (reprint author), Univ Test, Dept X, Town, England.\n"
            "EM j" + n + "@test.example\nCR Doe J, 2001, J TESTS, V1, P2\n   Roe R, 1999, J OTHER, V3, P4\n"
            "NR 2\nTC 5\nPY 2009\nVL 12\nBP 100\nSC Testing\nWC Physics, Applied\nUT ISI:00000" + n + "\nER\n\n";
  }
  return text + "EF\n";
}

// A table file's header record count against what the file holds.
struct Shape {
  uint32_t count = 0;        // the header's record count
  uint64_t whole_rows = 0;   // whole records after the header
  bool readable = false;     // a header was there to read
};

inline Shape shape_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[12];
  Shape s;
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return s;
  s.count = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
  const uint64_t header_len = head[8] | head[9] << 8;
  const uint64_t record_len = head[10] | head[11] << 8;
  const uint64_t size = fs::file_size(path);
  if (record_len == 0) return s;
  s.whole_rows = size > header_len ? (size - header_len) / record_len : 0;
  s.readable = true;
  return s;
}

// The names in dir that look like a run's scratch files: a pack's new table
// or memo, the old table it stands aside, an index's sort runs or new file.
inline std::vector<std::string> scratch_files(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    for (const char* mark : {".pack", ".old", ".run", ".new"}) {
      if (name.find(mark) != std::string::npos) left.push_back(name);
    }
  }
  return left;
}

inline std::vector<fs::path> table_files(const fs::path& dir) {
  std::vector<fs::path> tables;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".dbf") tables.push_back(e.path());
  }
  return tables;
}

inline int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace failure_check
