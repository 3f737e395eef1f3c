#pragma once

#include <iostream>
#include <streambuf>

// Silences std::cerr for its lifetime: the model's own trace of priors and
// iterations is not this program's output.
class QuietErrors {
 public:
  QuietErrors() : saved_(std::cerr.rdbuf(&sink_)) {}
  ~QuietErrors() { std::cerr.rdbuf(saved_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  class Sink : public std::streambuf {
   protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  };

  Sink sink_;
  std::streambuf* saved_;
};
