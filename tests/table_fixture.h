// Shared by the table, memo, index, structure, interop and bad-input tests:
// a fixture that runs each test in a fresh temporary directory (the cwd is
// restored afterwards) with a report handler that records every report and
// answers Ignore (or Abort when a test asks for it), and small helpers to read
// and patch file bytes.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_program.h"
#include "runtime/error.h"
#include "runtime/table.h"

namespace tabletest {

namespace fs = std::filesystem;

// A 32-byte field descriptor as the file holds it.
inline std::string descriptor(const std::string& name, char type, int len, int dec) {
  std::string d(32, '\0');
  d.replace(0, name.size(), name);
  d[11] = type;
  d[16] = char(len);
  d[17] = char(dec);
  return d;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first n bytes only (for large sparse files).
inline std::string slurp_head(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), std::streamsize(n));
  out.resize(size_t(in.gcount()));
  return out;
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline uint32_t u32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t u16(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint16_t(p[0] | p[1] << 8);
}
inline void set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
inline void set16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
inline uint8_t byte_at(const std::string& s, size_t at) { return uint8_t(s.at(at)); }

// The header date bytes (year - 1900, month, day) of the local date now.
inline std::string today_bytes() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::string{char(local.tm_year % 256), char(local.tm_mon + 1), char(local.tm_mday)};
}

class TableDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  // The codes of the reports raised so far.
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const rt::Report& r : reports_) out.push_back(r.code);
    return out;
  }

  // The date bytes of a header written now; taken before and after the
  // writing so that a test crossing midnight still passes.
  void expect_today(const std::string& file_bytes, const std::string& before) const {
    std::string got = file_bytes.substr(1, 3);
    std::string after = today_bytes();
    EXPECT_TRUE(got == before || got == after)
        << "date bytes " << int(uint8_t(got[0])) << " " << int(uint8_t(got[1])) << " "
        << int(uint8_t(got[2]));
  }

  testing_util::TempDir temp_;
  std::string dir_ = temp_.path().string();
  fs::path old_cwd_;
  std::vector<rt::Report> reports_;
  rt::Choice answer_ = rt::Choice::Ignore;
  rt::ScopedReportHandler handler_{[this](const rt::Report& r) {
    reports_.push_back(r);
    return answer_;
  }};
};

// The line table's layout, as the program defines it.
inline std::vector<rt::FieldDef> line_layout() {
  return {{"data", 'C', 210, 0}, {"fieldn", 'C', 3, 0}};
}

// core's 27 fields, ab a memo defined without width.
inline std::vector<rt::FieldDef> core_layout() {
  return {{"nr", 'c', 8, 0},    {"ti", 'c', 254, 0},   {"so", 'c', 154, 0},  {"la", 'c', 10, 0},
          {"dt", 'c', 50, 0},   {"ab", 'm', 0, 0},     {"sn", 'c', 15, 0},   {"pu", 'c', 50, 0},
          {"tc", 'n', 6, 0},    {"bp", 'c', 10, 0},    {"ep", 'c', 10, 0},   {"pg", 'c', 3, 0},
          {"j9", 'c', 40, 0},   {"py", 'c', 10, 0},    {"pd", 'c', 10, 0},   {"vl", 'c', 10, 0},
          {"is", 'c', 5, 0},    {"ut", 'c', 30, 0},    {"rp", 'c', 254, 0},  {"de", 'c', 254, 0},
          {"nref", 'n', 5, 0},  {"wc", 'c', 254, 0},   {"sc", 'c', 254, 0},  {"id", 'c', 254, 0},
          {"fu", 'c', 254, 0},  {"fx", 'c', 254, 0},   {"pmid", 'c', 20, 0}};
}

}  // namespace tabletest
