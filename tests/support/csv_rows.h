// The cells of a CSV file the tests read back (no cell holding a comma or
// a quote).
#ifndef CBGEN_TESTS_SUPPORT_CSV_ROWS_H_
#define CBGEN_TESTS_SUPPORT_CSV_ROWS_H_

#include <sstream>
#include <string>
#include <vector>

// The cells of each line, an empty last cell too.
inline std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string>& cells = rows.emplace_back(1);
    for (char ch : line) {
      if (ch == ',') {
        cells.emplace_back();
      } else {
        cells.back() += ch;
      }
    }
  }
  return rows;
}

#endif  // CBGEN_TESTS_SUPPORT_CSV_ROWS_H_
