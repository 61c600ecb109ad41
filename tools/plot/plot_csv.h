// The data of a picture as text: one or more tables, each headed by a "# name" line and a line of
// column names, the tables separated by an empty line. Numbers are written with 12 significant
// digits; a value that is not finite is left empty (a curve that does not reach that point).
#pragma once

#include <string>
#include <vector>

namespace tarvok {

struct CsvColumn {
  std::string name;            // e.g. "channel 0 48000 Hz magnitude dB"; no commas
  std::vector<double> values;  // one per row; shorter columns leave their last cells empty
};

struct CsvTable {
  std::string name;                // the "# name" line
  std::vector<CsvColumn> columns;  // the first one is the abscissa
};

std::string CsvText(const std::vector<CsvTable>& tables);
// Writes the tables to `path`; the file appears only when complete. Throws Failure.
void WriteCsv(const std::vector<CsvTable>& tables, const std::string& path);

}  // namespace tarvok
