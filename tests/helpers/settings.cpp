/*
 * Turns settings text into an ordered list of entries, edits copies of that list and writes it
 * back as text. The editing functions take the settings by value and return the changed copy, so
 * calls can be chained and the caller's list stays as it was. Labels are looked up through find,
 * which yields the first match.
 */
#include "tests/helpers/settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "tests/helpers/testutil.h"

namespace testutil {

// The pointer refers into s, so adding or erasing entries can invalidate it.
Entry* find(Settings& s, const std::string& label) {
  for (Entry& e : s)
    if (e.label == label) return &e;
  return nullptr;
}

namespace {

// Only the first character decides, so "-x" counts as a number too. The cast is needed because
// isdigit is undefined for negative char values.
bool starts_with_number(const std::string& word) {
  return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' ||
                           word[0] == '+' || word[0] == '.');
}

}  // namespace

Settings parse_settings(const std::string& text) {
  Settings s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    // Blank lines take this branch as well and keep their place as entries with an empty label and
    // value.
    if (first.empty() || starts_with_number(first)) {
      size_t start = line.find_first_not_of(" \t");
      s.push_back({"", start == std::string::npos ? "" : line.substr(start)});
      continue;
    }
    std::string rest;
    std::getline(words, rest);
    // rest still begins with the separator: "a  1 2" gives the label "a" and the value "1 2".
    // Trailing blanks are kept.
    size_t start = rest.find_first_not_of(" \t");
    s.push_back({first, start == std::string::npos ? "" : rest.substr(start)});
  }
  return s;
}

std::string text(const Settings& s) {
  std::string t;
  for (const Entry& e : s) t += e.label + (e.label.empty() ? "" : " ") + e.value + "\n";
  return t;
}

// Only the labelled line changes; continuation rows after it stay.
Settings with(Settings s, const std::string& label, const std::string& value) {
  if (Entry* e = find(s, label))
    e->value = value;
  else
    s.push_back({label, value});
  return s;
}

Settings with(Settings s, const std::map<std::string, std::string>& values) {
  for (const auto& v : values) s = with(s, v.first, v.second);
  return s;
}

Settings cut_after(Settings s, const std::string& label) {
  Entry* e = find(s, label);
  // e - s.data() is the entry's index; everything behind it goes, including its own continuation
  // rows. A missing label fails the test but returns the settings whole.
  if (e)
    s.erase(s.begin() + (e - s.data()) + 1, s.end());
  else
    ADD_FAILURE() << "no setting " << label;
  return s;
}

Settings relabeled(Settings s, const std::string& label, const std::string& now) {
  if (Entry* e = find(s, label))
    e->label = now;
  else
    ADD_FAILURE() << "no setting " << label;
  return s;
}

Settings appended(Settings s, const std::string& label, const std::string& value) {
  s.push_back({label, value});
  return s;
}

std::string copy_with_settings(const std::string& src, const std::string& tag,
                               const std::map<std::string, std::string>& values) {
  std::string dir = make_temp_dir(tag);
  copy_dir_files(src, dir);
  // The file is read from the new directory, so the copying has to come first.
  write_file(dir + "/init.mdp", text(with(parse_settings(read_file(dir + "/init.mdp")), values)));
  return dir;
}

}  // namespace testutil
