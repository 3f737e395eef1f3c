#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// Text stream over a plain file, a gzip or bzip2 file (through the system's
// compression commands, chosen by suffix) or the standard streams (pseudo-names).
// Every failure to open ends the program.
// An output that is a regular file, or new, is written to a temporary file
// beside it that replaces it only once finish() found it complete: a failed or
// interrupted run leaves the previous file as it was. Any other output (a
// device, a FIFO, a descriptor named as /dev/stdout or /dev/fd/N) is written in
// place and never truncated.
class FileHandler : public std::basic_fstream<char> {
 public:
  static constexpr const char* kStdInDescriptor = "___stdin___";
  static constexpr const char* kStdOutDescriptor = "___stdout___";
  static constexpr const char* kGzipped = ".gz";
  static constexpr const char* kBzipped2 = ".bz2";
  static constexpr const char* kCatCommand = "cat";
  static constexpr const char* kGzipCommand = "gzip -f";
  static constexpr const char* kGunzipCommand = "gunzip -f";
  static constexpr const char* kBzip2Command = "bzip2 -f";
  static constexpr const char* kBunzip2Command = "bunzip2 -f";

  // What a name read from may be: a regular file only, or also a stream (a
  // pipe, a FIFO, a device; anything but a folder).
  enum class Inputs { kRegularFiles, kStreams };

  // flags: std::ios::in alone to read, std::ios::out alone to write.
  FileHandler(const std::string& fileName, uint32_t flags, Inputs inputs = Inputs::kRegularFiles);
  ~FileHandler() override;

  FileHandler(const FileHandler&) = delete;
  FileHandler& operator=(const FileHandler&) = delete;

  // Ends the program when output could not be written or is the same file as
  // input, before any work is done on the input. Nothing is created. The
  // message names the input as `inputShown`, when given.
  static void checkOutput(const std::string& output, const std::string& input,
                          const std::string& inputShown = "");

  bool setStreamBuffer(bool mustExist);
  bool isCompressedFile(std::string& command);
  std::streambuf* openCompressedFile(const char* command);
  static bool getCompressionCmds(const std::string& name, std::string& compressCmd,
                                 std::string& decompressCmd, std::string& suffix);
  bool fileExists();
  // The descriptor of an input file read directly, -1 for a pipe or standard
  // input: other readers of the same file may read through it with pread.
  int inputDescriptor() const;
  bool reset();

  // Completes the transfer: a reading command is read to its end, the pipe or file
  // is closed and flushed. Returns false when any data was lost on the way: a
  // compression command that failed, a read that failed, or a write that did not
  // reach the file.
  // An output is put in place only here, and only when it is complete.
  bool finish();

  // Why finish() found the input incomplete: "the decompression command
  // failed" or "a read failed (REASON)". Empty otherwise.
  const std::string& failureCause() const { return failureCause_; }

 private:
  bool ownsBuffer() const;
  bool closePipe();
  std::streambuf* openOutput();
  std::streambuf* openTemporary(const std::string& target);
  bool commitTemporary(bool complete);
  int readError() const;

  std::string fileName_;
  std::string commandFile_;  // the file the compression command reads or writes
  uint32_t flags_;
  Inputs inputs_;
  std::streambuf* streamBuffer_;
  FILE* pipe_;
  int ownedFd_;
  std::string target_;  // the file the temporary output replaces
  std::string temporary_;
  int temporarySlot_;
  std::string failureCause_;
};
