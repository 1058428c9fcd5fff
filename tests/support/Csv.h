// A CSV report read by column name, so that a test names the field it checks
// and keeps checking it when a column is added or moved.
#pragma once

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The fields of one CSV row; a quoted field may hold commas and doubled quotes.
inline std::vector<std::string> CsvFields(const std::string& row) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') fields.back() += row[++i];
    else if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

// A header row, then data rows.
class CsvTable {
 public:
  explicit CsvTable(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (std::getline(in, line)) header_ = CsvFields(line);
    while (std::getline(in, line)) {
      rows_.push_back(CsvFields(line));
      // Every row has the header's width, so a test never reads a field of the wrong column.
      if (rows_.back().size() != header_.size())
        throw std::invalid_argument("CSV row " + std::to_string(rows_.size()) + " has " +
                                    std::to_string(rows_.back().size()) + " fields, the header " +
                                    std::to_string(header_.size()));
    }
  }

  const std::vector<std::string>& Header() const { return header_; }
  std::size_t Rows() const { return rows_.size(); }
  // The fields of data row `row` (from 0), in the header's order.
  const std::vector<std::string>& Row(std::size_t row) const { return rows_.at(row); }
  // Throws for a column the header lacks, so that the test fails there
  // instead of reading the wrong field.
  const std::string& At(std::size_t row, const std::string& column) const {
    return Row(row).at(Column(column));
  }
  std::string& At(std::size_t row, const std::string& column) { return rows_.at(row).at(Column(column)); }
  // The fields of data row `row` but those of the named columns, in the header's order.
  std::vector<std::string> Without(std::size_t row, const std::vector<std::string>& columns) const {
    std::vector<std::string> kept;
    for (std::size_t k = 0; k < header_.size(); ++k)
      if (std::find(columns.begin(), columns.end(), header_[k]) == columns.end()) kept.push_back(Row(row).at(k));
    return kept;
  }

  // The table written back as CSV, each field quoted when it holds a comma or a quote.
  std::string Text() const {
    std::string text = Line(header_);
    for (const auto& row : rows_) text += Line(row);
    return text;
  }

 private:
  std::size_t Column(const std::string& name) const {
    for (std::size_t i = 0; i < header_.size(); ++i)
      if (header_[i] == name) return i;
    throw std::out_of_range("the CSV header has no column \"" + name + "\"");
  }
  static std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string f = fields[i];
      if (f.find_first_of(",\"") != std::string::npos) {
        std::string q = "\"";
        for (char c : f) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        f = q + "\"";
      }
      line += (i ? "," : "") + f;
    }
    return line + "\n";
  }

  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};
