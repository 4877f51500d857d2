/*
 * Works on an in-memory copy of a blob field's bytes and stores the whole copy back when Flush or
 * the destructor finds it changed. The table and the field are held by reference and must outlive
 * the stream.
 */
#include "dataset/blob_stream.h"

namespace halvo {

TjexBlobStream::TjexBlobStream(TjexCustomMemTable& table, const TField& field, TBlobStreamMode mode)
    : table_(table), field_(field), mode_(mode) {
  if (!field.IsBlob()) throw EMemTableError("Field " + field.FieldName() + " is not a blob field");
  if (mode == TBlobStreamMode::bmWrite) {
    // Opening for writing and closing without a write therefore still stores an empty value.
    modified_ = true;
    return;
  }
  std::string bytes = table.GetBlobBytes(field);
  // The base Write is named because the override would refuse bmRead and mark the copy as changed.
  TMemoryStream::Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  SetPosition(0);
}

TjexBlobStream::~TjexBlobStream() {
  try {
    Flush();
  } catch (...) {
    // Reported only through an explicit Flush; see the header.
  }
}

int64_t TjexBlobStream::Write(const void* buffer, int64_t count) {
  if (mode_ == TBlobStreamMode::bmRead) throw EWriteError("Blob stream is open for reading only");
  modified_ = true;
  return TMemoryStream::Write(buffer, count);
}

void TjexBlobStream::SetSize(int64_t size) {
  if (mode_ == TBlobStreamMode::bmRead) throw EWriteError("Blob stream is open for reading only");
  modified_ = true;
  TMemoryStream::SetSize(size);
}

void TjexBlobStream::Flush() {
  if (!modified_) return;
  std::string bytes = ToString();
  table_.SetBlobData(field_, &bytes);
  // Cleared only after the store succeeds, so a failed Flush can be repeated.
  modified_ = false;
}

}  // namespace halvo
