// Whole-stream transformations a transport may apply to the bytes of every stream it sends and
// undo on every stream it receives. Only the bases exist: no transport here attaches one.
#pragma once

#include "platform/stream.h"

namespace halvo {

class TTolvaCustomCompression {
 public:
  virtual ~TTolvaCustomCompression() = default;
  // Replace the whole content of data by its transformed form, leaving the position at 0.
  virtual void Compress(TMemoryStream& data) = 0;
  virtual void Decompress(TMemoryStream& data) = 0;
};

class TTolvaCustomCrypt {
 public:
  virtual ~TTolvaCustomCrypt() = default;
  virtual void Encrypt(TMemoryStream& data) = 0;
  virtual void Decrypt(TMemoryStream& data) = 0;
};

}  // namespace halvo
