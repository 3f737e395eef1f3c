#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// Text stream over a plain file, a gzip or bzip2 file (through the system's
// compression commands, chosen by suffix) or the standard streams (pseudo-names).
// Every failure to open ends the program.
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

  // flags: std::ios::in alone to read, std::ios::out alone to write.
  FileHandler(const std::string& fileName, uint32_t flags);
  ~FileHandler() override;

  FileHandler(const FileHandler&) = delete;
  FileHandler& operator=(const FileHandler&) = delete;

  bool setStreamBuffer(bool mustExist);
  bool isCompressedFile(std::string& command);
  std::streambuf* openCompressedFile(const char* command);
  static bool getCompressionCmds(const std::string& name, std::string& compressCmd,
                                 std::string& decompressCmd, std::string& suffix);
  bool fileExists();
  bool reset();

  // Completes the transfer: a reading command is read to its end, the pipe or file
  // is closed and flushed. Returns false when any data was lost on the way: a
  // compression command that failed, or a write that did not reach the file.
  bool finish();

 private:
  bool ownsBuffer() const;
  bool closePipe();

  std::string fileName_;
  uint32_t flags_;
  std::streambuf* streamBuffer_;
  FILE* pipe_;
};
