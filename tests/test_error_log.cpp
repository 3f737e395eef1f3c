#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "include/ErrorLog.h"

namespace {

// What is waiting in the pipe, without blocking.
std::string drainPipe(int fd) {
  std::string text;
  char block[4096];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(got));
  return text;
}

// Runs in a child process: standard error goes to a pipe, and the lines must
// reach it only at the flush, not one write per line.
void writeLinesThenFlush() {
  int ends[2];
  const int original = dup(STDERR_FILENO);
  if (original < 0 || pipe(ends) != 0 || fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) std::_Exit(3);
  dup2(ends[1], STDERR_FILENO);
  bufferErrorLog();
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::cerr << "line " << i << std::endl;
    expected += "line " + std::to_string(i) + "\n";
  }
  if (!drainPipe(ends[0]).empty()) std::_Exit(4);
  flushErrorLog();
  if (drainPipe(ends[0]) != expected) std::_Exit(5);
  // What is left at exit is written out too.
  std::cerr << "last" << std::endl;
  dup2(original, STDERR_FILENO);
  std::exit(0);
}

TEST(ErrorLogDeathTest, LinesWaitForTheFlush) {
  EXPECT_EXIT(writeLinesThenFlush(), testing::ExitedWithCode(0), "last");
}

}  // namespace
