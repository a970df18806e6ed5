// Low-level files: byte I/O by handle. Failures return their failure value
// (-1 or a negative count), with errno telling why, and never reach the
// error report. A directory is not a file here: fopen refuses it (EISDIR).
#pragma once

#include <string>
#include <string_view>

namespace rt {

bool file(const std::string& name);              // whether the file exists
int fopen(const std::string& name);              // read-only handle, or -1
int fcreate(const std::string& name);            // created or emptied; handle or -1
// Up to n bytes into buffer in place, from its start. Returns the count, 0 at
// the end of the file, negative on failure; the buffer keeps its length and
// the old bytes after the count. n is clamped to the buffer's length.
long fread(int handle, std::string& buffer, long n);
long fwrite(int handle, std::string_view text);          // all bytes; the count
long fwrite(int handle, std::string_view text, long n);  // the first n bytes
bool fclose(int handle);
bool ferase(const std::string& name);            // no extension added; silent

// The name with ext appended when its last path component has no ".".
std::string with_default_ext(const std::string& name, const std::string& ext);

}  // namespace rt
