/*
 * Passes both read paths on to basic_filebuf, notes the errno of a failure thrown there and
 * rethrows it, so the caller still sees the exception.
 */
#include "errnofilebuf.h"

#include <cerrno>
#include <system_error>

errnofilebuf::int_type errnofilebuf::underflow() {
  try {
    return std::basic_filebuf<char>::underflow();
  } catch (const std::ios_base::failure& failure) {
    keep(failure);
    throw;
  }
}

std::streamsize errnofilebuf::xsgetn(char* bytes, std::streamsize count) {
  try {
    return std::basic_filebuf<char>::xsgetn(bytes, count);
  } catch (const std::ios_base::failure& failure) {
    keep(failure);
    throw;
  }
}

void errnofilebuf::keep(const std::ios_base::failure& failure) {
  if (readError_ != 0) return;
  // libstdc++ passes the read's errno along; a failure without one is an I/O error still.
  const std::error_code& code = failure.code();
  const bool isErrno = code.category() == std::generic_category() || code.category() == std::system_category();
  // A code of another category is no errno: it becomes EIO, as 0 does, so that readError() is
  // nonzero after a failure.
  readError_ = isErrno && code.value() != 0 ? code.value() : EIO;
}
