#include "runtime/lowfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using std::string;

class LowFileTest : public ::testing::Test {
 protected:

  string path(const string& name) const { return dir_ + "/" + name; }

  void put(const string& name, const string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  string get(const string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return string(std::istreambuf_iterator<char>(in), {});
  }

  testing_util::TempDir temp_;
  string dir_ = temp_.path().string();
};

TEST_F(LowFileTest, FileTellsWhetherAnythingExists) {
  EXPECT_FALSE(rt::file(path("data.txt")));
  put("data.txt", "");
  EXPECT_TRUE(rt::file(path("data.txt")));
  EXPECT_TRUE(rt::file(dir_));  // a directory exists too
  EXPECT_FALSE(rt::file(""));
  EXPECT_FALSE(rt::file(path("data")));  // no extension added
}

TEST_F(LowFileTest, ReadFillsTheBufferInPlaceAndKeepsItsTail) {
  put("in.txt", "abc");
  const int h = rt::fopen(path("in.txt"));
  ASSERT_GE(h, 0);
  string buffer = "xxxxxx";
  EXPECT_EQ(rt::fread(h, buffer, 6), 3);
  EXPECT_EQ(buffer, "abcxxx");
  EXPECT_EQ(rt::fread(h, buffer, 6), 0);  // end of file: nothing changes
  EXPECT_EQ(buffer, "abcxxx");
  EXPECT_TRUE(rt::fclose(h));
}

TEST_F(LowFileTest, ReadCountIsClampedToTheBuffer) {
  put("in.txt", "abcdefgh");
  const int h = rt::fopen(path("in.txt"));
  ASSERT_GE(h, 0);
  string buffer = "..";
  EXPECT_EQ(rt::fread(h, buffer, -5), 0);  // a negative count reads nothing
  EXPECT_EQ(buffer, "..");
  EXPECT_EQ(rt::fread(h, buffer, 100), 2);  // no more than the buffer holds
  EXPECT_EQ(buffer, "ab");
  string wide = "12345";
  EXPECT_EQ(rt::fread(h, wide, 1), 1);  // fewer than the buffer when asked
  EXPECT_EQ(wide, "c2345");
  string empty;
  EXPECT_EQ(rt::fread(h, empty, 10), 0);
  EXPECT_EQ(rt::fread(h, wide, 5), 5);
  EXPECT_EQ(wide, "defgh");
  EXPECT_TRUE(rt::fclose(h));
}

TEST_F(LowFileTest, ChunkedCopyIsExact) {
  // A long file in 512-byte chunks: a short count marks the end, as the
  // abstract copy expects.
  string bytes;
  for (int i = 0; i < 1300; ++i) bytes.push_back(static_cast<char>(i * 7));
  put("in.bin", bytes);
  const int in = rt::fopen(path("in.bin"));
  const int out = rt::fcreate(path("out.bin"));
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  string buffer(512, ' ');
  long got;
  int chunks = 0;
  do {
    got = rt::fread(in, buffer, 512);
    ASSERT_GE(got, 0);
    EXPECT_EQ(rt::fwrite(out, buffer, got), got);
    ++chunks;
  } while (got == 512);
  EXPECT_EQ(chunks, 3);
  EXPECT_TRUE(rt::fclose(in));
  EXPECT_TRUE(rt::fclose(out));
  EXPECT_EQ(get("out.bin"), bytes);
}

TEST_F(LowFileTest, WriteCountIsClampedToTheText) {
  const int h = rt::fcreate(path("out.txt"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(rt::fwrite(h, "abc", 0), 0);  // none when n is 0
  EXPECT_EQ(rt::fwrite(h, "abc", -1), 0);
  EXPECT_EQ(rt::fwrite(h, "abc", 2), 2);
  EXPECT_EQ(rt::fwrite(h, "xyz", 99), 3);
  EXPECT_EQ(rt::fwrite(h, string("\r\n\0\xff", 4)), 4);  // bytes unchanged
  EXPECT_EQ(rt::fwrite(h, ""), 0);
  EXPECT_TRUE(rt::fclose(h));
  EXPECT_EQ(get("out.txt"), string("abxyz\r\n\0\xff", 9));
}

TEST_F(LowFileTest, CreateReplacesAnExistingFile) {
  put("out.txt", "old content");
  const int h = rt::fcreate(path("out.txt"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(get("out.txt"), "");  // emptied at once
  EXPECT_EQ(rt::fwrite(h, "new"), 3);
  EXPECT_TRUE(rt::fclose(h));
  EXPECT_EQ(get("out.txt"), "new");
}

TEST_F(LowFileTest, OpenAndCreateFailWithMinusOne) {
  EXPECT_EQ(rt::fopen(path("missing.txt")), -1);
  EXPECT_EQ(rt::fopen(""), -1);
  EXPECT_EQ(rt::fcreate(path("nodir/out.txt")), -1);
  EXPECT_EQ(rt::fcreate(""), -1);
  put("in.txt", "x");
  EXPECT_EQ(rt::fopen(path("in")), -1);  // no extension added
  // A NUL would otherwise open the shorter name.
  EXPECT_EQ(rt::fopen(path("in.txt") + string("\0.bak", 5)), -1);
  EXPECT_FALSE(rt::file(path("in.txt") + string("\0", 1)));
}

TEST_F(LowFileTest, BadHandlesFail) {
  string buffer = "....";
  for (int h : {-1, -7, 0, 1, 2, 9999}) {
    SCOPED_TRACE(h);
    EXPECT_LT(rt::fread(h, buffer, 4), 0);
    EXPECT_LT(rt::fwrite(h, "abc"), 0);
    EXPECT_LT(rt::fwrite(h, "abc", 0), 0);
    EXPECT_FALSE(rt::fclose(h));
  }
  EXPECT_EQ(buffer, "....");
}

TEST_F(LowFileTest, ClosedHandleStaysDeadWhenItsNumberIsReused) {
  const int h = rt::fcreate(path("a.txt"));
  ASSERT_GE(h, 0);
  EXPECT_TRUE(rt::fclose(h));
  EXPECT_FALSE(rt::fclose(h));
  // Another part of the program opens a file and may get the same number.
  put("b.txt", "");
  const int other = ::open(path("b.txt").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  string buffer = "..";
  EXPECT_LT(rt::fwrite(h, "stray"), 0);
  EXPECT_LT(rt::fread(h, buffer, 2), 0);
  ::close(other);
  EXPECT_EQ(get("b.txt"), "");
}

TEST_F(LowFileTest, WrongDirectionFails) {
  put("in.txt", "abc");
  const int r = rt::fopen(path("in.txt"));
  const int w = rt::fcreate(path("out.txt"));
  ASSERT_GE(r, 0);
  ASSERT_GE(w, 0);
  EXPECT_LT(rt::fwrite(r, "x"), 0);  // opened for reading only
  string buffer = "..";
  EXPECT_LT(rt::fread(w, buffer, 2), 0);
  EXPECT_EQ(buffer, "..");
  EXPECT_TRUE(rt::fclose(r));
  EXPECT_TRUE(rt::fclose(w));
  EXPECT_EQ(get("in.txt"), "abc");
}

// A directory gives no bytes: refused at the open, with the reason, so that
// a directory named like the input is not read as an empty file.
TEST_F(LowFileTest, OpenOfADirectoryFails) {
  errno = 0;
  EXPECT_LT(rt::fopen(dir_), 0);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(LowFileTest, WriteToAFullDiskFails) {
  // Checked first: creating it would make a plain file where it is missing.
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const int h = rt::fcreate("/dev/full");
  ASSERT_GE(h, 0);
  EXPECT_LT(rt::fwrite(h, "abc"), 0);
  EXPECT_TRUE(rt::fclose(h));
}

TEST_F(LowFileTest, EraseIsSilentAndAddsNoExtension) {
  EXPECT_FALSE(rt::ferase(path("missing.txt")));
  EXPECT_FALSE(rt::ferase(""));
  put("temp.txt", "x");
  EXPECT_FALSE(rt::ferase(path("temp")));
  EXPECT_TRUE(rt::file(path("temp.txt")));
  EXPECT_TRUE(rt::ferase(path("temp.txt")));
  EXPECT_FALSE(rt::file(path("temp.txt")));
}

}  // namespace
