// A fixture for the conversion passes: a fresh working directory, a runtime
// without a console whose error reports are recorded, and readers that turn
// a table into rows of trimmed texts.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/passes.h"
#include "runtime/error.h"
#include "runtime/table.h"
#include "runtime/text.h"
#include "run_program.h"

namespace testing_util {

class PassTest : public ::testing::Test {
 protected:
  PassTest()
      : old_cwd_(std::filesystem::current_path()),
        handler_([this](const rt::Report& r) {
          reports.push_back(r);
          return rt::Choice::Ignore;
        }) {
    std::filesystem::current_path(dir_.path());
  }
  ~PassTest() override { std::filesystem::current_path(old_cwd_); }

  static void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // data2.txt as given, then the steps up to the line table.
  void load(const std::string& data2) {
    write_file("data2.txt", data2);
    conv::generate(runtime);
    conv::load_line_table(runtime);
    runtime.close_all();  // the line table stays open after loading
  }
  // An export given as lines (joined with CR LF) through the record pass.
  void records(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    load(text);
    conv::record_pass(runtime);
    runtime.close_all();
  }

  // Every row of a table, each field as its stored text without trailing
  // blanks (the memo as its text).
  static std::vector<std::map<std::string, std::string>> rows(const std::string& table) {
    rt::Table t;
    t.open(table);
    std::vector<std::map<std::string, std::string>> out;
    for (t.go_top(); !t.eof(); t.skip()) {
      std::map<std::string, std::string> row;
      for (size_t f = 0; f < t.fields().size(); ++f) {
        row[rt::lower(t.fields()[f].name)] = rt::trim(rt::ltrim(t.text(int(f))));
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  // One field of every row, untrimmed.
  static std::vector<std::string> column(const std::string& table, const std::string& field) {
    rt::Table t;
    t.open(table);
    std::vector<std::string> out;
    int f = t.field_index(field);
    for (t.go_top(); !t.eof(); t.skip()) out.push_back(t.text(f));
    return out;
  }

  TempDir dir_;
  std::filesystem::path old_cwd_;
  std::vector<rt::Report> reports;
  rt::ScopedReportHandler handler_;
  rt::Runtime runtime;
};

}  // namespace testing_util
