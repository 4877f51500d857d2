// Loads arbitrary bytes as a binary dataset stream into a memory table with rows. The first byte
// chooses the load options (rebuilding the columns or binding them by name, short definitions,
// index definitions, provider flags, a load limit). A load either succeeds, or fails with the
// table as it was; anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dataset/binary_stream_format.h"

namespace {

void Fill(halvo::TjexMemTable& t) {
  using namespace halvo;
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 20);
  t.FieldDefs().Add("NOTE", ftMemo);
  t.FieldDefs().Add("AMOUNT", ftCurrency);
  t.FieldDefs().Add("BIG", ftLargeint);
  t.FieldDefs().Add("WHEN", ftDateTime);
  t.FieldDefs().Add("FLAG", ftBoolean);
  t.FieldDefs().Add("WIDE", ftWideString, 8);
  t.FieldDefs().Add("DEC", ftFMTBcd, 4);
  t.SetEnableVersioning(true);
  t.Open();
  for (int i = 0; i < 2; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.FieldByName("NAME").SetAsString("row");
    t.FieldByName("NOTE").SetAsString("memo");
    t.Post();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvo;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  TjexMemTable table;
  Fill(table);
  TTolvaBinaryStreamFormat format;
  if (mode & 1) format.PrepareForChangeSet();
  format.SetOption(soMatchByName, false, (mode & 2) != 0);
  format.SetOption(soShortDefs, false, (mode & 4) != 0);
  format.SetOption(soIndexDefs, false, (mode & 8) != 0);
  format.SetOption(soProviderFlags, false, (mode & 16) != 0);
  if (mode & 32) table.LoadLimit = 1;
  TMemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
  try {
    table.LoadFromStreamViaFormat(stream, &format);
  } catch (const Exception&) {
    if (!table.Active() || table.FieldCount() != 9 || table.RecordCount() != 2) abort();
    table.First();
    if (table.FieldByName("NOTE").AsString() != "memo") abort();
    return 0;
  }
  // A loaded table saves and loads back.
  TMemoryStream again;
  TTolvaBinaryStreamFormat plain;
  table.SaveToStreamViaFormat(again, &plain);
  TjexMemTable copy;
  copy.LoadFromStreamViaFormat(again, &plain);
  if (copy.RecordCount() != table.RecordCount()) abort();
  return 0;
}
