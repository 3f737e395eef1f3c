#pragma once

#include <fstream>

// File buffer that keeps the error number of a failed read. The istream reading
// through it turns the failure into badbit and drops the number; this keeps it
// for the report.
class errnofilebuf : public std::basic_filebuf<char> {
 public:
  // The errno of the first failed read, 0 while none failed.
  int readError() const { return readError_; }
  // The descriptor of the open file (libstdc++ keeps it in _M_file), -1 when
  // none is open.
  int fd() { return _M_file.fd(); }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* bytes, std::streamsize count) override;

 private:
  void keep(const std::ios_base::failure& failure);

  int readError_ = 0;
};
