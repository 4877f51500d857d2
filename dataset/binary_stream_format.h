// The binary dataset stream: a memory table's column and index definitions, the names of the
// columns that carry values, and its rows with their statuses and older versions.
//
// Layout, every item a tagged value (value_tag.h) unless said otherwise:
//   "TPF0" (4 bytes, untagged), the format number 25100 (integer),
//   list of column definitions, one per saved column:
//     long form:  name, type name, size, display label, edit mask, display width, required,
//                 read-only, kind name, default expression, origin, in key, in update, in where, hidden
//     short form: name, origin, in key, in update, in where, hidden
//     (streams below format 10200 have neither origin nor the four flags)
//   list of index definitions: name, fields, display name, descending, case-insensitive,
//     non-maintained, unique
//   list of column names (strings)
//   list of rows: row id (integer), then a list of versions, newest first; a version is its status
//     (integer 0..3) and for each named column: false (reserved), is-null, and unless null the value:
//       SmallInt, Integer, Word, AutoInc  integer
//       Boolean                           boolean
//       Float, LargeInt, Date, Time, DateTime, Currency, BCD   floating point (currency and BCD
//                                         as the decimal value, dates as days since 1899-12-30)
//       Blob, Memo, Graphic, FmtMemo      integer byte count, then the bytes untagged
//       WideString                        wide string
//       FMTBcd                            34 bytes untagged (platform/db/bcd.h; below format 25100
//                                         one floating-point value)
//       all other types                   string of the field's text form
//
// A load reads every row before it stores any, so a stream that fails to read leaves the table's
// rows as they were; when the columns are rebuilt from the stream, the rows are first read into a
// scratch table of the new shape, and the table is rebuilt only when that succeeded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataset/binary_stream_reader.h"
#include "dataset/binary_stream_writer.h"
#include "dataset/mem_table.h"
#include "dataset/tolva_stream_format.h"

namespace halvo {

class TTolvaCustomBinaryStreamFormat : public TTolvaCustomStreamFormat {
 public:
  explicit TTolvaCustomBinaryStreamFormat(TComponent* owner = nullptr);
  ~TTolvaCustomBinaryStreamFormat() override;

  void BeginSave(TjexCustomMemTable& table, TStream& stream) override;
  void Save(TjexCustomMemTable& table, TStream& stream) override;
  void EndSave(TjexCustomMemTable& table, TStream& stream) override;
  void BeginLoad(TjexCustomMemTable& table, TStream& stream) override;
  void Load(TjexCustomMemTable& table, TStream& stream) override;
  void EndLoad(TjexCustomMemTable& table, TStream& stream) override;

 protected:
  virtual void SaveDefinitions(TjexCustomMemTable& table);
  virtual void SaveRows(TjexCustomMemTable& table);

 private:
  struct ColumnEntry;
  struct IndexEntry;
  struct Binding;
  struct Staged;

  void WriteColumnDefinition(const TField& field);
  void WriteVersion(TjexCustomMemTable& table, TjexRow* version, int status);
  void WriteValue(TjexCustomMemTable& table, const TField& field);

  void ReadColumnDefinitions(std::vector<ColumnEntry>& columns);
  void ReadIndexDefinitions(std::vector<IndexEntry>& indexes);
  void Rebuild(TjexCustomMemTable& table, const std::vector<ColumnEntry>& columns);
  void ApplyColumnProperties(TjexCustomMemTable& table, const std::vector<ColumnEntry>& columns, bool rebuilt);
  void ApplyIndexDefinitions(TjexCustomMemTable& table, const std::vector<IndexEntry>& indexes);
  std::vector<Binding> Bind(TjexCustomMemTable& table, const std::vector<std::string>& names,
                            const std::vector<ColumnEntry>& columns, bool rebuilt);
  // Reads the rows list into unstored row blocks of table; frees them all when reading fails.
  void ReadRows(TjexCustomMemTable& table, const std::vector<Binding>& bindings, bool dryRun, Staged& staged);
  void ReadValue(TjexCustomMemTable& table, const Binding& binding, int64_t& autoIncHighest);
  void SkipValue(const Binding& binding);

  // Save state.
  std::unique_ptr<TTolvaBinaryWriter> writer_;
  std::unique_ptr<TMemoryStream> save_buffer_;  // the bytes before compression
  std::vector<TField*> save_columns_;
  bool saved_filtered_ = false;
  TDataSource* saved_master_ = nullptr;
  TjexRowStatusSet saved_status_filter_ = 0;
  bool save_locked_ = false;

  // Load state.
  std::unique_ptr<TTolvaBinaryReader> reader_;
  std::unique_ptr<TMemoryStream> load_buffer_;  // the decompressed source
  bool saved_enable_indexes_ = true;
  TBookmark load_mark_;
  bool load_locked_ = false;
};

class TTolvaBinaryStreamFormat : public TTolvaCustomBinaryStreamFormat {
 public:
  using TTolvaCustomBinaryStreamFormat::TTolvaCustomBinaryStreamFormat;
  static constexpr const char* kVersion = "1.04";
  std::string Version() const { return kVersion; }
  // The version is fixed; assigning it changes nothing.
  void SetVersion(const std::string&) {}
};

}  // namespace halvo
