// The one settings editor of the tests: a settings file ("init.mdp") read
// into its entries, changed, and written back.
#ifndef PPMCOV_TESTS_SETTINGS_H
#define PPMCOV_TESTS_SETTINGS_H

#include <map>
#include <string>
#include <vector>

namespace testutil {

// One line of a settings file: the label and the values after it.  A line
// that starts with a number (the further rows of a matrix or of a table of
// level weights) continues the entry before it and has the label "".
struct Entry {
  std::string label;
  std::string value;
};
using Settings = std::vector<Entry>;

Settings parse_settings(const std::string& text);
// The entry with this label, or null.
Entry* find(Settings& s, const std::string& label);
// The text of the entries, one line each: "label value".
std::string text(const Settings& s);

// The value of the entry with this label replaced; an entry the settings
// lack is appended.
Settings with(Settings s, const std::string& label, const std::string& value);
// Every value of the map, in the map's order.
Settings with(Settings s, const std::map<std::string, std::string>& values);
// The entries as far as the one with this label, inclusive.
Settings cut_after(Settings s, const std::string& label);
Settings relabeled(Settings s, const std::string& label, const std::string& now);
Settings appended(Settings s, const std::string& label, const std::string& value);

// A fresh working directory with the files of src and the given values
// changed in its "init.mdp".
std::string copy_with_settings(const std::string& src, const std::string& tag,
                               const std::map<std::string, std::string>& values);

}  // namespace testutil

#endif
