#include "converter/author_links.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "converter/csau.h"
#include "runtime/error.h"

namespace conv {
namespace {

constexpr const char* kScratch = "csau.dbf.links";
constexpr size_t kReadBlock = 256 * 1024;

// A call as bytes: the author list and the key, each after its length, then
// the address number.
void put_text(std::string& out, std::string_view text) {
  const uint32_t len = uint32_t(text.size());
  out.append(reinterpret_cast<const char*>(&len), sizeof len);
  out.append(text);
}

// The text at the front of bytes, which then begins after it; false when
// bytes do not hold it whole.
bool take_text(std::string_view& bytes, std::string_view& text) {
  uint32_t len = 0;
  if (bytes.size() < sizeof len) return false;
  std::memcpy(&len, bytes.data(), sizeof len);
  if (bytes.size() - sizeof len < len) return false;
  text = bytes.substr(sizeof len, len);
  bytes.remove_prefix(sizeof len + len);
  return true;
}

}  // namespace

AuthorLinks::~AuthorLinks() {
  if (fd_ >= 0) rt::sys::close(fd_);
}

void AuthorLinks::add(const AddressState& s) {
  put_text(kept_, s.vcsau);
  put_text(kept_, s.vnr);
  const int64_t n = s.n;
  kept_.append(reinterpret_cast<const char*>(&n), sizeof n);
  if (kept_.size() >= limit_ && !write_failed_) spill();
}

// The calls kept so far go to the end of the scratch file. A failure is
// reported once; the calls stay in memory then, so none is lost.
bool AuthorLinks::spill() {
  if (fd_ < 0) {
    path_ = scratch_.add(kScratch);
    fd_ = rt::sys::open(path_, O_RDWR | O_CREAT | O_TRUNC);
    if (fd_ < 0) {
      write_failed_ = true;
      rt::raise(rt::kErrCreate, "Create error", rt::sys::reason(path_));
      return false;
    }
  }
  // Only what went out whole counts: after a failure the calls it held
  // are still kept here.
  if (!rt::sys::pwrite_all(fd_, kept_.data(), kept_.size(), written_)) {
    write_failed_ = true;
    rt::raise(rt::kErrWrite, "Write error", rt::sys::reason(path_));
    return false;
  }
  written_ += kept_.size();
  kept_.clear();
  return true;
}

size_t AuthorLinks::replay_from(std::string_view bytes, AddressState& s, const std::function<void()>& link) {
  const size_t size = bytes.size();
  for (;;) {
    std::string_view rest = bytes;
    std::string_view vcsau, vnr;
    int64_t n = 0;
    if (!take_text(rest, vcsau) || !take_text(rest, vnr) || rest.size() < sizeof n) break;
    std::memcpy(&n, rest.data(), sizeof n);
    rest.remove_prefix(sizeof n);
    s.vcsau.assign(vcsau);
    s.vnr.assign(vnr);
    s.n = long(n);
    link();
    bytes = rest;
  }
  return size - bytes.size();
}

void AuthorLinks::replay(AddressState& s, const std::function<void()>& link) {
  std::string block;
  size_t want = kReadBlock;
  for (uint64_t off = 0; off < written_;) {
    block.resize(size_t(std::min<uint64_t>(want, written_ - off)));
    ssize_t got = rt::sys::pread_full(fd_, block.data(), block.size(), off);
    if (got < 0 || size_t(got) < block.size()) {
      rt::raise(rt::kErrRead, "Read error", rt::sys::reason(path_, got < 0 ? errno : EIO));
      return;
    }
    size_t used = replay_from(block, s, link);
    off += used;
    if (used > 0) continue;
    if (block.size() == written_ - off) {
      // The rest of what went out whole holds no whole call: the file was
      // changed under the run.
      rt::raise(rt::kErrRead, "Read error", rt::sys::reason(path_, EIO));
      return;
    }
    want *= 2;  // one call longer than a block
  }
  replay_from(kept_, s, link);
}

}  // namespace conv
