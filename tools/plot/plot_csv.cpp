/*
 * Builds the text of all tables in memory and hands it over in one call, so the text is complete
 * before the file is touched.
 */
#include "tools/plot/plot_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/base/pending_file.h"

namespace tarvok {

std::string CsvText(const std::vector<CsvTable>& tables) {
  std::string text;
  for (size_t t = 0; t < tables.size(); ++t) {
    const CsvTable& table = tables[t];
    if (t > 0) text += "\n";
    text += "# " + table.name + "\n";
    size_t rows = 0;
    for (size_t c = 0; c < table.columns.size(); ++c) {
      text += (c > 0 ? "," : "") + table.columns[c].name;
      rows = std::max(rows, table.columns[c].values.size());
    }
    text += "\n";
    // `rows` is the longest column's length: with columns of 3 and 2 values, three rows are
    // written and the last ends in an empty cell, so that each row has as many commas as the line
    // of names.
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < table.columns.size(); ++c) {
        if (c > 0) text += ",";
        const std::vector<double>& values = table.columns[c].values;
        if (r < values.size() && std::isfinite(values[r])) {
          char number[32];
          std::snprintf(number, sizeof(number), "%.12g", values[r]);
          text += number;
        }
      }
      text += "\n";
    }
  }
  return text;
}

void WriteCsv(const std::vector<CsvTable>& tables, const std::string& path) {
  WriteFileAtomically(path, CsvText(tables));
}

}  // namespace tarvok
