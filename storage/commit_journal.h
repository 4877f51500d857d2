// What the outermost commit of a fail-safe transaction tells its journal, before any table file is
// touched: begin, every changed block of every file on disk, finish. Once all files are written the
// journal is dropped (its file removed); a rolled-back transaction drops it unused.
#pragma once

#include <cstdint>

namespace halvo {

class ThvBaseFile;

class IhvCommitJournal {
 public:
  virtual ~IhvCommitJournal() = default;
  virtual void Begin() = 0;
  // before: the committed image (nullptr for a block the commit appends); after: the new image.
  virtual void AddBlock(ThvBaseFile& file, uint32_t block, const uint8_t* before, const uint8_t* after) = 0;
  virtual void Finish() = 0;
  virtual void Drop() = 0;
};

}  // namespace halvo
