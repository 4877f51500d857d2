// The stream format base of the middleware: the stream options with their save and load halves,
// the published flag sets, the format number read or written, the two presets the query service
// uses, and the rules that choose which columns of a table are saved or loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dataset/stream_format.h"
#include "platform/db/field.h"

namespace halvo {

enum TjexStreamOption : uint8_t {
  soRows,           // data columns take part; when saving is off only changed rows are written
  soHiddenColumns,  // columns whose Visible is false take part
  soBlobColumns,
  soColumnDefs,     // column definitions are written; loading rebuilds the table's columns
  soIndexDefs,      // index definitions are written; loading applies them
  soOlderVersions,  // older versions of changed rows follow the newest (save)
  soRawDeltas,      // do not fold insert-then-modify and insert-then-delete chains (save)
  soAppend,         // append to the target stream instead of emptying it (save)
  soColumnKind,     // write the real kind name instead of "Data" (save)
  soRewind,         // read from position 0 (load)
  soShortDefs,      // definitions carry only name, origin and provider flags
  soMatchByName,    // bind stream columns to the table's columns by name instead of rebuilding (load)
  soProviderFlags,  // apply the provider flags read from the stream (load)
  soChangedOnly,    // save only modified, inserted and deleted rows
};
using TjexStreamOptions = uint16_t;
inline constexpr TjexStreamOptions StreamOptionBit(TjexStreamOption o) {
  return static_cast<TjexStreamOptions>(1u << o);
}

enum TjexStreamFlag : uint8_t {
  sfSaveCalculated = 1,
  sfLoadCalculated = 2,
  sfSaveLookup = 4,
  sfLoadLookup = 8,
  sfSaveFiltered = 16,
  sfSaveIgnoreRange = 32,
  sfSaveIgnoreMasterDetail = 64,
  sfSaveLargeFields = 128,
};
using TjexStreamFlags = uint8_t;

class TTolvaCustomStreamFormat : public TjexCustomStreamFormat {
 public:
  static constexpr int kFormatNumber = 25100;

  explicit TTolvaCustomStreamFormat(TComponent* owner = nullptr);

  TjexStreamOptions SaveOptions = 0;
  TjexStreamOptions LoadOptions = 0;
  bool SaveOption(TjexStreamOption o) const { return (SaveOptions & StreamOptionBit(o)) != 0; }
  bool LoadOption(TjexStreamOption o) const { return (LoadOptions & StreamOptionBit(o)) != 0; }
  void SetOption(TjexStreamOption o, bool save, bool load);

  // Published sets; the table of the column rules below says what each does.
  TjexStreamFlags sfCalculated = 0;
  TjexStreamFlags sfLookup = 0;
  TjexStreamFlags sfFiltered = sfSaveFiltered;
  TjexStreamFlags sfIgnoreRange = sfSaveIgnoreRange;
  TjexStreamFlags sfIgnoreMasterDetail = sfSaveIgnoreMasterDetail;
  // Kept with the component; they do not change the bytes of the binary format.
  TjexStreamFlags sfLargeFields = 0;
  int LargeFieldSize = 0;

  // The number written (always kFormatNumber) or read from the last stream.
  int FormatNumber = kFormatNumber;

  // Whole-stream hooks: compress gets the written bytes and writes the target; decompress gets the
  // source and fills the stream that is then read from position 0.
  std::function<void(TStream& written, TStream& target)> OnCompressStream;
  std::function<void(TStream& source, TStream& decompressed)> OnDecompressStream;

  // Options for a change set a client sends back: short definitions bound by name, provider flags
  // applied, older versions written, only changed rows.
  virtual void PrepareForChangeSet();
  // Options for a result: full definitions rebuilt by the reader when fullDefinitions, else short
  // ones bound by name; hidden columns are then loaded but not saved when hiddenColumnsLoadOnly.
  virtual void PrepareForResult(bool fullDefinitions, bool hiddenColumnsLoadOnly);

 protected:
  // The columns of the table that a save writes, in the table's column order.
  std::vector<TField*> ChooseSaveColumns(const TDataSet& table) const;
  // Whether a table column bound to a stream column is loaded, given the kind it will have.
  bool LoadsColumn(const TField& field, TFieldKind kind) const;
};

}  // namespace halvo
