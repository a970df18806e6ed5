// The write-back window of rt::PagedFile against a plain in-memory model:
// every read sees what was written, gaps read as zeros, and the file holds
// the same bytes once closed.
#include "runtime/paged_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "table_fixture.h"

namespace {

using namespace tabletest;
using std::string;

using PagedFileTest = TableDirTest;

TEST_F(PagedFileTest, RandomReadsAndWritesMatchAModel) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 12; ++trial) {
    string model = trial % 2 ? string(size_t(rng() % 100000), 'i') : string();
    spit("f.bin", model);
    {
      auto f = rt::PagedFile::open("f.bin", false);
      ASSERT_NE(f, nullptr);
      for (int op = 0; op < 300; ++op) {
        // Mostly near the end (appends and sweeps), sometimes anywhere,
        // sometimes far past the end, with sizes from 1 byte to > a window.
        uint64_t size = model.size();
        uint64_t off;
        switch (rng() % 4) {
          case 0: off = size; break;
          case 1: off = size > 300 ? size - rng() % 300 : 0; break;
          case 2: off = size ? rng() % size : 0; break;
          default: off = size + rng() % 20000; break;
        }
        size_t n = rng() % 16 == 0 ? rng() % 300000 : rng() % 600 + 1;
        if (rng() % 3) {
          string bytes(n, char('a' + op % 26));
          bytes[0] = char('A' + rng() % 26);
          bytes[n - 1] = char('A' + rng() % 26);
          f->write(off, bytes.data(), n);
          if (model.size() < off + n) model.resize(off + n, '\0');
          model.replace(off, n, bytes);
        } else {
          string got(n, '?');
          size_t r = f->read(off, got.data(), n);
          string want = off < model.size() ? model.substr(off, n) : "";
          ASSERT_EQ(r, want.size()) << "trial " << trial << " op " << op;
          ASSERT_TRUE(got.compare(0, r, want) == 0) << "trial " << trial << " op " << op;
        }
        ASSERT_EQ(f->size(), model.size());
      }
    }
    ASSERT_TRUE(slurp("f.bin") == model) << "trial " << trial;
  }
}

// Reads and writes beside the window mixed with the window's own, as a
// header rewritten between appends uses them: the same model holds, and
// the window's unwritten bytes are neither lost nor read stale.
TEST_F(PagedFileTest, AsideReadsAndWritesMatchAModel) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 8; ++trial) {
    string model = trial % 2 ? string(size_t(rng() % 3000000), 'i') : string();
    spit("f.bin", model);
    {
      auto f = rt::PagedFile::open("f.bin", false);
      ASSERT_NE(f, nullptr);
      for (int op = 0; op < 400; ++op) {
        uint64_t size = model.size();
        uint64_t off;
        switch (rng() % 4) {
          case 0: off = size; break;                        // an append
          case 1: off = rng() % 40; break;                  // the header
          case 2: off = size ? rng() % size : 0; break;     // anywhere
          default: off = size > 2000 ? size - rng() % 2000 : 0; break;  // near the end
        }
        size_t n = rng() % 600 + 1;
        const bool aside = rng() % 2;
        if (rng() % 2) {
          string bytes(n, char('a' + op % 26));
          bytes[0] = char('A' + rng() % 26);
          bytes[n - 1] = char('A' + rng() % 26);
          if (aside) {
            f->write_aside(off, bytes.data(), n);
          } else {
            f->write(off, bytes.data(), n);
          }
          if (model.size() < off + n) model.resize(off + n, '\0');
          model.replace(off, n, bytes);
        } else {
          string got(n, '?');
          size_t r = aside ? f->read_aside(off, got.data(), n) : f->read(off, got.data(), n);
          string want = off < model.size() ? model.substr(off, n) : "";
          ASSERT_EQ(r, want.size()) << "trial " << trial << " op " << op;
          ASSERT_TRUE(got.compare(0, r, want) == 0) << "trial " << trial << " op " << op;
        }
        ASSERT_EQ(f->size(), model.size());
      }
    }
    ASSERT_TRUE(slurp("f.bin") == model) << "trial " << trial;
  }
}

TEST_F(PagedFileTest, CreateTruncatesAndOpenRefusesDirectories) {
  spit("f.bin", "old bytes");
  auto f = rt::PagedFile::open("f.bin", true);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size(), 0u);
  f.reset();
  EXPECT_EQ(slurp("f.bin"), "");
  fs::create_directory("d");
  EXPECT_EQ(rt::PagedFile::open("d", false), nullptr);
  EXPECT_EQ(rt::PagedFile::open("missing", false), nullptr);
}

TEST_F(PagedFileTest, FlushWritesTheWindowOut) {
  auto f = rt::PagedFile::open("f.bin", true);
  f->write(10, "abc", 3);
  EXPECT_TRUE(f->flush());
  EXPECT_EQ(slurp("f.bin"), string(10, '\0') + "abc");
  char c = 0;
  EXPECT_EQ(f->read(13, &c, 1), 0u);  // nothing past the end
}

}  // namespace
