// Fuzz target: eigenvalue tables through the CSV reader and the table reader, and the hexplot map
// of every row read. Any crash, hang or sanitizer report is a finding; so is a table reader that
// answers rows the record reader would have refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plots/csv_table.h"
#include "plots/hexplot.h"

using namespace selvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  plots::CsvReader reader(text);
  bool records_ok = true;
  std::size_t records = 0;
  for (;;) {
    auto record = reader.next();
    if (!record) {
      records_ok = false;
      break;
    }
    if (!*record) break;
    ++records;
    if ((*record)->position.record + 1 != records || (*record)->position.byte > size) std::abort();
  }

  auto rows = plots::parse_eigenvalue_csv(text);
  if (!rows) return 0;
  // Every data row is one record after the header.
  if (!records_ok || rows->size() + 1 != records) std::abort();
  for (const plots::EigenSample& row : *rows) {
    (void)plots::norm_polar2_sixfold(row.eigenvalue1, row.eigenvalue2, row.eigenvalue3);
  }
  return 0;
}
