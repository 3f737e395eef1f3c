#include "FileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "../ErrorLog.h"
#include "../Stop.h"
#include "Leftovers.h"
#include "OutputTarget.h"
#include "TemporaryFiles.h"
#include "TemporaryName.h"
#include "errnofilebuf.h"
#include "fdstreambuf.h"

namespace {

constexpr const char* kOpenFailure = "ERROR:Failed to open file at %s\n";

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

// What a file that exists but is no regular file is, for the message that refuses it.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Whether a name can be read as asked. A name that exists but cannot is
// explained in a line of its own, which comes before the refusal.
bool readable(const std::string& name, FileHandler::Inputs inputs) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return false;
  if (S_ISREG(status.st_mode)) return true;
  if (inputs == FileHandler::Inputs::kStreams && !S_ISDIR(status.st_mode)) return true;
  flushErrorLog();
  std::fprintf(stderr, "ERROR: %s is %s, not a regular file%s\n", name.c_str(), kindOf(status.st_mode),
               S_ISDIR(status.st_mode) ? ""
                                       : "; to read a stream, name the input ___stdin___ and pass the "
                                         "stream on standard input");
  return false;
}

[[noreturn]] void exitWithError(const char* format, const std::string& name) {
  flushErrorLog();
  std::fprintf(stderr, format, name.c_str());
  std::exit(kStopStatus);
}

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

FileHandler::FileHandler(const std::string& fileName, uint32_t flags, Inputs inputs)
    : std::basic_fstream<char>(),
      fileName_(fileName),
      commandFile_(fileName),
      flags_(flags),
      inputs_(inputs),
      streamBuffer_(nullptr),
      pipe_(nullptr),
      ownedFd_(-1),
      temporarySlot_(-1) {
  if ((flags_ & std::ios::in) && (flags_ & std::ios::out)) {
    exitWithError("ERROR: FileHandler does not support bidirectional files (%s).\n", fileName_);
  }
  setStreamBuffer((flags_ & std::ios::in) != 0);
  precision(32);
}

FileHandler::~FileHandler() {
  if (pipe_ != nullptr) closePipe();
  if (ownedFd_ >= 0) ::close(ownedFd_);
  if (ownsBuffer()) delete streamBuffer_;
  // Not finished: the output is incomplete and must not replace anything.
  if (!temporary_.empty()) commitTemporary(false);
}

int FileHandler::inputDescriptor() const {
  auto* const fileBuffer = dynamic_cast<errnofilebuf*>(streamBuffer_);
  return fileBuffer != nullptr ? fileBuffer->fd() : -1;
}

bool FileHandler::ownsBuffer() const { return fileName_ != kStdOutDescriptor; }

void FileHandler::checkOutput(const std::string& output, const std::string& input,
                              const std::string& inputShown) {
  if (output == kStdOutDescriptor) return;
  const int fd = outputTarget::namedDescriptor(output);
  const bool writable = fd >= 0 ? outputTarget::writableDescriptor(fd)
                                : outputTarget::canWrite(outputTarget::resolveLinks(output));
  if (!writable) exitWithError(kOpenFailure, output);

  struct stat outputStatus;
  struct stat inputStatus;
  const bool inputFound = input == kStdInDescriptor ? fstat(STDIN_FILENO, &inputStatus) == 0
                                                    : stat(input.c_str(), &inputStatus) == 0;
  if (inputFound && stat(output.c_str(), &outputStatus) == 0 && sameFile(outputStatus, inputStatus)) {
    stopWithError("ERROR: the output " + output + " is the same file as the input " +
                  (inputShown.empty() ? input : inputShown) + "; refusing to overwrite the input");
  }
}

bool FileHandler::setStreamBuffer(bool mustExist) {
  std::streambuf* buffer = nullptr;
  if (fileName_ == kStdInDescriptor) {
    if (!(flags_ & std::ios::in)) {
      stopOnPrecondition("flags_ & std::ios::in", "setStreamBuffer", "include/file", 0);
    }
    // Read through the descriptor itself, so that a failed read keeps its errno.
    buffer = new fdstreambuf(STDIN_FILENO);
  } else if (fileName_ == kStdOutDescriptor) {
    if (!(flags_ & std::ios::out)) {
      stopOnPrecondition("flags_ & std::ios::out", "setStreamBuffer", "include/file", 0);
    }
    buffer = std::cout.rdbuf();
  } else if (flags_ & std::ios::out) {
    buffer = openOutput();
  } else {
    if (mustExist && !readable(fileName_, inputs_)) exitWithError("ERROR: Failed to find file at %s\n", fileName_);
    std::string command;
    if (isCompressedFile(command) && !command.empty()) {
      buffer = openCompressedFile(command.c_str());
    } else {
      auto* fileBuffer = new errnofilebuf();
      if (fileBuffer->open(fileName_, static_cast<std::ios::openmode>(flags_)) == nullptr) {
        delete fileBuffer;
        exitWithError(kOpenFailure, fileName_);
      }
      buffer = fileBuffer;
    }
  }
  streamBuffer_ = buffer;
  init(streamBuffer_);
  return true;
}

std::streambuf* FileHandler::openOutput() {
  const int fd = outputTarget::namedDescriptor(fileName_);
  if (fd >= 0) {
    // Opening the path anew would start writing at the file's beginning, over
    // what the descriptor's owner already wrote.
    if (!outputTarget::writableDescriptor(fd)) exitWithError(kOpenFailure, fileName_);
    return new fdstreambuf(fd);
  }
  // Through a symbolic link the file it points to is replaced, and the link stays.
  const std::string target = outputTarget::resolveLinks(fileName_);
  struct stat status;
  if (stat(target.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return openTemporary(target);
  if (S_ISDIR(status.st_mode)) exitWithError(kOpenFailure, fileName_);

  commandFile_ = target;
  std::string command;
  if (isCompressedFile(command)) return openCompressedFile(command.c_str());
  ownedFd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (ownedFd_ < 0) exitWithError(kOpenFailure, fileName_);
  return new fdstreambuf(ownedFd_);
}

std::streambuf* FileHandler::openTemporary(const std::string& target) {
  leftovers::report(target);
  std::string name = temporaryName::patternFor(target);
  const int fd = temporaryFiles::create(name, temporarySlot_);
  if (fd < 0) exitWithError(kOpenFailure, fileName_);
  target_ = target;
  temporary_ = name;
  // The exit handlers remove the temporary file if this ends the program.
  if (fchmod(fd, outputTarget::replacementMode(target)) != 0) exitWithError(kOpenFailure, fileName_);

  commandFile_ = temporary_;
  std::string command;
  if (isCompressedFile(command)) return openCompressedFile(command.c_str());
  auto* fileBuffer = new std::basic_filebuf<char>();
  if (fileBuffer->open(temporary_, std::ios::out) == nullptr) {
    delete fileBuffer;
    exitWithError(kOpenFailure, fileName_);
  }
  return fileBuffer;
}

bool FileHandler::commitTemporary(bool complete) {
  if (complete && std::rename(temporary_.c_str(), target_.c_str()) != 0) complete = false;
  if (!complete) unlink(temporary_.c_str());
  temporaryFiles::release(temporarySlot_);
  temporary_.clear();
  return complete;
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
  command = std::string("exec ") + tool + "c " + (reading ? "" : "> ") + shellWord(commandFile_);
  return true;
}

std::streambuf* FileHandler::openCompressedFile(const char* command) {
  const bool reading = (flags_ & std::ios::in) != 0;
  // The command shares standard error: what the program wrote comes first.
  flushErrorLog();
  pipe_ = popen(command, reading ? "r" : "w");
  if (pipe_ == nullptr) {
    const int error = errno;
    flushErrorLog();
    std::fprintf(stderr, "ERROR: Failed to start the compression command for %s\n", fileName_.c_str());
    errno = error;
    std::perror("openCompressedFile: ");
    std::exit(kStopStatus);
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

int FileHandler::readError() const {
  if (const auto* descriptorBuffer = dynamic_cast<const fdstreambuf*>(streamBuffer_)) {
    return descriptorBuffer->readError();
  }
  if (const auto* fileBuffer = dynamic_cast<const errnofilebuf*>(streamBuffer_)) {
    return fileBuffer->readError();
  }
  return 0;
}

bool FileHandler::finish() {
  const bool reading = (flags_ & std::ios::in) != 0;
  bool complete = !bad();
  bool commandSucceeded = true;
  if (pipe_ != nullptr) {
    if (reading) {
      // Read what is left so that the command's status tells of its whole run.
      char sink[4096];
      while (streamBuffer_->sgetn(sink, sizeof sink) > 0) {
      }
    }
    commandSucceeded = closePipe();
  } else if (fileName_ == kStdOutDescriptor) {
    complete = streamBuffer_->pubsync() == 0 && std::fflush(stdout) == 0 && complete;
  } else if (auto* fileBuffer = dynamic_cast<std::basic_filebuf<char>*>(streamBuffer_)) {
    complete = fileBuffer->close() != nullptr && complete;
  }
  if (ownedFd_ >= 0) {
    complete = ::close(ownedFd_) == 0 && complete;
    ownedFd_ = -1;
  }
  // A failed read ends the data as the file's end would: only its errno tells.
  const int error = reading ? readError() : 0;
  if (error != 0) {
    failureCause_ = std::string("a read failed (") + std::strerror(error) + ")";
  } else if (reading && !commandSucceeded) {
    failureCause_ = "the decompression command failed";
  }
  complete = complete && commandSucceeded && error == 0;
  if (!temporary_.empty()) complete = commitTemporary(complete);
  if (!complete) setstate(std::ios::badbit);
  return complete;
}
