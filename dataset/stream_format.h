// The base of the formats that write a memory table into a byte stream and read it back.
#pragma once

#include "platform/component.h"
#include "platform/stream.h"

namespace halvo {

class TjexCustomMemTable;

class TjexCustomStreamFormat : public TComponent {
 public:
  explicit TjexCustomStreamFormat(TComponent* owner = nullptr) : TComponent(owner) {}

  // The table drives a save as BeginSave, Save, EndSave and a load as BeginLoad, Load, EndLoad.
  // The end step runs also when the begin or the middle step fails, so it must cope with a begin
  // that stopped half way (and restore only what the begin changed).
  virtual void BeginSave(TjexCustomMemTable& table, TStream& stream) = 0;
  virtual void Save(TjexCustomMemTable& table, TStream& stream) = 0;
  virtual void EndSave(TjexCustomMemTable& table, TStream& stream) = 0;
  virtual void BeginLoad(TjexCustomMemTable& table, TStream& stream) = 0;
  virtual void Load(TjexCustomMemTable& table, TStream& stream) = 0;
  virtual void EndLoad(TjexCustomMemTable& table, TStream& stream) = 0;
};

}  // namespace halvo
