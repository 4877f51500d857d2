/*
 * Holds what the record engines share: the choice of a block size for new files, batch reading on
 * top of the virtual scans, and the raising of errors with the file's name in them. A derived
 * engine supplies the scans, and ReadBatch depends on their contract for stopping and for the
 * position.
 */
#include "storage/record_engine.h"

#include <algorithm>
#include <thread>

#include "storage/block_format.h"
#include "storage/file_header_factory.h"

namespace halvo {

void ChooseRecordBlockSize(ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table,
                           const std::function<bool(uint32_t usable_size)>& fits) {
  const ThvBaseFileHeaderAccessFactory* factory = ThvHeaderFactoryRegistry::Global().Find(dictionary.header_signature);
  if (!factory)
    throw EhvDataDictionaryException(hverr::kNotSupported,
                                     "Unknown file header signature \"" + dictionary.header_signature + "\"");
  // A table without a record descriptor uses file 0.
  int file = table.record ? table.record->file_number : 0;
  if (file < 0 || file >= static_cast<int>(dictionary.files.size()))
    throw EhvDataDictionaryException(hverr::kInvalidDescriptor,
                                     Format("%s The record descriptor names file %d", kOrgMessage, file));
  ThvFileDescriptor& descriptor = dictionary.files[static_cast<size_t>(file)];
  // No encryption engine exists here (files naming one are refused), so no encryption trailer.
  for (uint32_t size = kMinBlockSize; size <= kMaxBlockSize; size *= 2) {
    if (fits(size - factory->TrailerSize())) {
      // Sizes are tried in doubling steps and the first that fits is a minimum: if 8192 fits, a
      // descriptor with 4096 is raised to it and one with 16384 keeps its size. Several tables can
      // thus share one file.
      descriptor.block_size = std::max(descriptor.block_size, static_cast<int32_t>(size));
      return;
    }
  }
  throw EhvBaseException(hverr::kMaxRecordSize, "Maximum record size has been exceeded");
}

ThvBaseRecordEngine::ThvBaseRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary,
                                         const ThvBaseTableDescriptor& table)
    : access_(access), record_length_(table.RecordLength()), header_signature_(dictionary.header_signature) {}

size_t ThvBaseRecordEngine::ReadBatch(ThvBaseTransaction* transaction, ThvRecordRef& position, bool forward,
                                      size_t count, std::vector<uint8_t>& images, std::vector<ThvRecordRef>* refs) {
  // Needed because the callback stops when the number read equals count; with 0 that would never
  // happen and the scan would run to the end.
  if (count == 0) return 0;
  size_t read = 0;
  ThvRecordRef last = 0;
  ThvRecordScan scan;
  scan.callback = [&](const uint8_t* record, ThvRecordRef ref) {
    // Copied at once, since the scan's image is valid only during the call.
    images.insert(images.end(), record, record + record_length_);
    if (refs) refs->push_back(ref);
    last = ref;
    return ++read == count ? ThvRecordScan::kStopScan : 0;
  };
  // The scan works on a copy because it sets its position to 0 at the end of the table. The
  // caller's position must stay on the last record read, or the next batch would start over.
  ThvRecordRef at = position;
  if (forward) {
    ScanForward(transaction, at, scan);
  } else {
    ScanBackward(transaction, at, scan);
  }
  // When nothing was read the position is unchanged, so a repeated call at the end again returns
  // 0.
  if (read > 0) position = last;
  return read;
}

int32_t ThvBaseRecordEngine::OwnerId() const { return header_signature_ == "HV!1" ? 0 : access_.Owner(); }

void ThvBaseRecordEngine::RaiseDeleted(ThvRecordRef ref) const {
  throw EhvBaseException(hverr::kRecordDeleted,
                         Format("Record has been deleted, cannot read/delete/update it [%s, ref %llu]",
                                access_.File().FullName().c_str(), static_cast<unsigned long long>(ref)));
}

void ThvBaseRecordEngine::RaiseBadReference(ThvRecordRef ref) const {
  throw EhvBaseException(hverr::kInvalidRecordReference,
                         Format("Number is not a valid HalvoDB record reference number [%s, ref %llu]",
                                access_.File().FullName().c_str(), static_cast<unsigned long long>(ref)));
}

void ThvBaseRecordEngine::RaiseCorrupt(const std::string& what, uint32_t block) const {
  throw EhvFileException(hverr::kCorruptFile, Format("%s %s [%s, block %u]", kOrgMessage, what.c_str(),
                                                     access_.File().FullName().c_str(), block));
}

uint32_t ThvBaseRecordEngine::BlockLimit() const {
  const ThvBaseFile& file = access_.File();
  // Takes no transaction, so the larger count applies to reads without one too.
  return std::max(file.CommittedBlocks(), file.TransactionBlocks());
}

void ThvBaseRecordEngine::CheckTimeout(const ThvRecordScan& scan) {
  // The check may raise, which ends the scan from here; the yield happens even when no check is
  // set.
  if (scan.check_timeout) scan.check_timeout();
  std::this_thread::yield();
}

}  // namespace halvo
