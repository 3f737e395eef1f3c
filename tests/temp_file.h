#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// A name in the test temporary folder. Tests run in parallel processes: each
// gets names of its own.
inline std::string tempPath(const std::string& name) {
  return testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

// A temporary file, removed with this object even when a test ends early.
class TempFile {
 public:
  explicit TempFile(const std::string& name) : path_(tempPath(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
