/*
 * Matches header names to the roles that columns play. Each role is looked up by the name the user
 * gave or by its usual names, and the column found is marked as taken, so later lookups pass over
 * it. The order of calls therefore matters: what others() returns depends on the roles asked for
 * before it. Failures end in one refusal that lists the whole header.
 */
#include "Columns.h"

#include <algorithm>
#include <utility>

#include "InputError.h"
#include "include/Utils.h"

std::string quoted(std::string_view text) { return "\"" + Utils::escapeControls(std::string(text)) + "\""; }

HeaderColumns::HeaderColumns(const std::vector<std::string>& header, std::string file,
                             const ColumnNames& names, std::string accepted, std::string options,
                             bool namesMayBeAbsent)
    : header_(header),
      file_(std::move(file)),
      names_(names),
      accepted_(std::move(accepted)),
      options_(std::move(options)),
      namesMayBeAbsent_(namesMayBeAbsent),
      taken_(header.size(), false) {}

std::size_t HeaderColumns::item() {
  return find("item", {"item", "task", "question"}, "--item-column", names_.item, true);
}

std::size_t HeaderColumns::source() {
  return find("source", {"source", "worker", "annotator"}, "--source-column", names_.source, true);
}

std::size_t HeaderColumns::label() {
  return find("label", {"label", "answer"}, "--label-column", names_.label, false);
}

std::size_t HeaderColumns::goldClass() {
  // Shares the label option and two usual names with label(), so calling both on one object gives
  // them different columns or a refusal.
  return find("class", {"class", "label", "answer", "truth"}, "--label-column", names_.label, true);
}

std::size_t HeaderColumns::find(const char* role, const std::vector<const char*>& aliases,
                                const char* option, const std::string& named, bool required) {
  std::vector<std::size_t> found;
  auto collect = [&](const std::string& name) {
    for (std::size_t c = 0; c < header_.size(); ++c) {
      // Skipping taken columns keeps one column from playing two roles. A name that appears twice
      // in the header is found twice and ends in the refusal below.
      if (!taken_[c] && header_[c] == name) found.push_back(c);
    }
  };
  if (!named.empty()) {
    collect(named);
    if (found.empty() && !namesMayBeAbsent_) {
      refuse(std::string("no column ") + quoted(named) + ", which " + option + " names");
    }
  }
  // Reached with a given name only if that name is absent and may be.
  if (found.empty()) {
    for (const char* alias : aliases) collect(alias);
  }
  if (found.size() > 1) {
    // Matches come in the order of the usual names. For the header "worker,source" that is 1, 0;
    // sorting makes the message follow the header.
    std::sort(found.begin(), found.end());
    refuse(std::string("two ") + role + " columns, " + quoted(header_[found[0]]) + " and " +
               quoted(header_[found[1]]),
           std::string("; name the one to read with ") + option);
  }
  if (found.empty()) {
    // Nothing is marked as taken here, so an absent optional role leaves the later lookups
    // unchanged.
    if (!required) return kNoColumn;
    refuse(std::string("no ") + role + " column", std::string("; or name the column with ") + option);
  }
  taken_[found[0]] = true;
  return found[0];
}

std::vector<std::size_t> HeaderColumns::others() const {
  std::vector<std::size_t> columns;
  for (std::size_t c = 0; c < header_.size(); ++c) {
    if (!taken_[c]) columns.push_back(c);
  }
  return columns;
}

void HeaderColumns::refuse(const std::string& cause, const std::string& remedy) const {
  std::string found;
  for (const std::string& name : header_) found += (found.empty() ? "" : ", ") + quoted(name);
  throw InputError(file_, 1, cause + "; the header has " + found + "; accepted: " + accepted_ + remedy);
}

void HeaderColumns::refuseUnknown(std::size_t column) const {
  refuse("unknown column " + quoted(header_[column]),
         "; to skip other columns, name the ones to read with " + options_);
}
