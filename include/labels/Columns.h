#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The columns the command line names for the roles. A role's usual names are
// looked for where it names none; once it names any, the columns that play no
// role are ignored, since the user said which ones to read.
struct ColumnNames {
  std::string item;    // --item-column
  std::string source;  // --source-column
  std::string label;   // --label-column: the answers' label and the gold class
  bool any() const { return !item.empty() || !source.empty() || !label.empty(); }
};

constexpr std::size_t kNoColumn = std::numeric_limits<std::size_t>::max();

// Finds the columns of the roles in a header. Every refusal is one InputError
// at line 1 that names the columns found and the names accepted.
class HeaderColumns {
 public:
  // For the messages: `accepted` lists the names the file may use, `options`
  // the options that name its columns. With `namesMayBeAbsent` a role whose
  // named column is missing takes its usual names: the names are the
  // answers', and a second file may keep the usual layout.
  HeaderColumns(const std::vector<std::string>& header, std::string file, const ColumnNames& names,
                std::string accepted, std::string options, bool namesMayBeAbsent);

  std::size_t item();
  std::size_t source();
  std::size_t label();  // kNoColumn when there is none
  std::size_t goldClass();

  // The columns no role took, in header order.
  std::vector<std::size_t> others() const;

  // "FILE:1: cause; the header has ...; accepted: ..." and the remedy.
  [[noreturn]] void refuse(const std::string& cause, const std::string& remedy = "") const;
  // A column that plays no role; allowed only when the command line named columns.
  [[noreturn]] void refuseUnknown(std::size_t column) const;

 private:
  std::size_t find(const char* role, const std::vector<const char*>& aliases, const char* option,
                   const std::string& named, bool required);

  const std::vector<std::string>& header_;
  std::string file_;
  ColumnNames names_;
  std::string accepted_;
  std::string options_;
  bool namesMayBeAbsent_;
  std::vector<bool> taken_;
};

// Text from a file as messages show it: quoted, control characters escaped.
std::string quoted(std::string_view text);
