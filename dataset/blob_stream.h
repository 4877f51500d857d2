// Read or write access to one blob value of the row a memory table's field reads see.
#pragma once

#include "dataset/mem_table.h"
#include "platform/stream.h"

namespace halvo {

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TjexBlobStream : public TMemoryStream {
 public:
  // bmRead and bmReadWrite start with the field's bytes; bmWrite starts empty and replaces them.
  TjexBlobStream(TjexCustomMemTable& table, const TField& field, TBlobStreamMode mode);
  // Writes what changed back, swallowing an error (a destructor cannot report): call Flush to see it.
  ~TjexBlobStream() override;

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t size) override;
  // Stores the bytes in the field when they changed (or the stream was opened for writing). The
  // table must be in edit or insert mode, or have an override row.
  void Flush();

 private:
  TjexCustomMemTable& table_;
  const TField& field_;
  TBlobStreamMode mode_;
  bool modified_ = false;
};

}  // namespace halvo
