#include "FileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "../Stop.h"
#include "fdstreambuf.h"

namespace {

bool endsWithLongerThan(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name as one literal shell word. A leading '-' gets a "./" so that the
// command cannot take the name for an option.
std::string shellWord(const std::string& name) {
  std::string quoted = name[0] == '-' ? "'./" : "'";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool isRegularFile(const std::string& name) {
  struct stat status;
  return stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

[[noreturn]] void exitWithError(const char* format, const std::string& name) {
  std::fprintf(stderr, format, name.c_str());
  std::exit(1);
}

}  // namespace

FileHandler::FileHandler(const std::string& fileName, uint32_t flags)
    : std::basic_fstream<char>(),
      fileName_(fileName),
      flags_(flags),
      streamBuffer_(nullptr),
      pipe_(nullptr) {
  if ((flags_ & std::ios::in) && (flags_ & std::ios::out)) {
    exitWithError("ERROR: FileHandler does not support bidirectional files (%s).\n", fileName_);
  }
  setStreamBuffer((flags_ & std::ios::in) != 0);
  precision(32);
}

FileHandler::~FileHandler() {
  if (pipe_ != nullptr) closePipe();
  if (ownsBuffer()) delete streamBuffer_;
}

bool FileHandler::ownsBuffer() const {
  return fileName_ != kStdInDescriptor && fileName_ != kStdOutDescriptor;
}

bool FileHandler::setStreamBuffer(bool mustExist) {
  std::streambuf* buffer = nullptr;
  if (fileName_ == kStdInDescriptor) {
    if (!(flags_ & std::ios::in)) {
      stopOnPrecondition("flags_ & std::ios::in", "setStreamBuffer", "include/file", 0);
    }
    buffer = std::cin.rdbuf();
  } else if (fileName_ == kStdOutDescriptor) {
    if (!(flags_ & std::ios::out)) {
      stopOnPrecondition("flags_ & std::ios::out", "setStreamBuffer", "include/file", 0);
    }
    buffer = std::cout.rdbuf();
  } else {
    if (mustExist && !isRegularFile(fileName_)) exitWithError("ERROR: Failed to find file at %s\n", fileName_);
    std::string command;
    if (isCompressedFile(command) && !command.empty()) {
      buffer = openCompressedFile(command.c_str());
    } else {
      auto* fileBuffer = new std::basic_filebuf<char>();
      if (fileBuffer->open(fileName_, static_cast<std::ios::openmode>(flags_)) == nullptr) {
        delete fileBuffer;
        exitWithError("ERROR:Failed to open file at %s\n", fileName_);
      }
      buffer = fileBuffer;
    }
  }
  streamBuffer_ = buffer;
  init(streamBuffer_);
  return true;
}

bool FileHandler::isCompressedFile(std::string& command) {
  command.clear();
  const bool reading = (flags_ & std::ios::in) != 0;
  const char* tool = nullptr;
  if (endsWithLongerThan(fileName_, kGzipped)) {
    tool = reading ? kGunzipCommand : kGzipCommand;
  } else if (endsWithLongerThan(fileName_, kBzipped2)) {
    tool = reading ? kBunzip2Command : kBzip2Command;
  } else {
    return false;
  }
  // exec: closing the pipe then waits for the compression command itself.
  command = std::string("exec ") + tool + "c " + (reading ? "" : "> ") + shellWord(fileName_);
  return true;
}

std::streambuf* FileHandler::openCompressedFile(const char* command) {
  const bool reading = (flags_ & std::ios::in) != 0;
  pipe_ = popen(command, reading ? "r" : "w");
  if (pipe_ == nullptr) {
    std::perror("openCompressedFile: ");
    std::exit(1);
  }
  // A compressor that goes away (say it cannot create its file) must be reported
  // as a failed write, not kill the program.
  if (!reading) std::signal(SIGPIPE, SIG_IGN);
#ifdef F_SETPIPE_SZ
  // A deeper pipe lets the decompressor run ahead of the reader; where the
  // system refuses, the default depth serves.
  if (reading) fcntl(fileno(pipe_), F_SETPIPE_SZ, 1 << 20);
#endif
  return new fdstreambuf(fileno(pipe_));
}

bool FileHandler::getCompressionCmds(const std::string& name, std::string& compressCmd,
                                     std::string& decompressCmd, std::string& suffix) {
  compressCmd = kCatCommand;
  decompressCmd = kCatCommand;
  if (endsWithLongerThan(name, kGzipped)) {
    compressCmd = kGzipCommand;
    decompressCmd = kGunzipCommand;
    suffix = kGzipped;
  } else if (endsWithLongerThan(name, kBzipped2)) {
    compressCmd = kBzip2Command;
    decompressCmd = kBunzip2Command;
    suffix = kBzipped2;
  }
  return compressCmd != kCatCommand && decompressCmd != kCatCommand;
}

bool FileHandler::fileExists() { return isRegularFile(fileName_); }

bool FileHandler::reset() {
  if (pipe_ != nullptr) {
    closePipe();
    std::string command;
    isCompressedFile(command);
    std::streambuf* fresh = openCompressedFile(command.c_str());
    delete streamBuffer_;
    streamBuffer_ = fresh;
    init(streamBuffer_);
  } else {
    streamBuffer_->pubseekoff(0, std::ios::beg, std::ios::in | std::ios::out);
  }
  return true;
}

bool FileHandler::closePipe() {
  const int status = pclose(pipe_);
  pipe_ = nullptr;
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool FileHandler::finish() {
  bool complete = !bad();
  if (pipe_ != nullptr) {
    if (flags_ & std::ios::in) {
      // Read what is left so that the command's status tells of its whole run.
      char sink[4096];
      while (streamBuffer_->sgetn(sink, sizeof sink) > 0) {
      }
    }
    complete = closePipe() && complete;
  } else if (fileName_ == kStdOutDescriptor) {
    complete = streamBuffer_->pubsync() == 0 && std::fflush(stdout) == 0 && complete;
  } else if (fileName_ != kStdInDescriptor) {
    complete = static_cast<std::basic_filebuf<char>*>(streamBuffer_)->close() != nullptr && complete;
  }
  if (!complete) setstate(std::ios::badbit);
  return complete;
}
