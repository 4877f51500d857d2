/*
 * Hands out numbers by adding a step to one 32-bit counter kept in the file header. Create must
 * have added the header section before NextValue, Value or SetValue look it up. The counter
 * changes under the caller's transaction, while the initial value and step live only in the engine
 * object and are taken from the descriptor at construction.
 */
#include "storage/auto_inc_engine.h"

#include "platform/byte_order.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"

namespace halvo {

namespace {
constexpr const char* kSection = "AutoInc";
}  // namespace

ThvSimpleAutoIncEngine::ThvSimpleAutoIncEngine(ThvBlockAccess& access, const ThvAutoIncDescriptor* descriptor)
    : ThvBaseAutoIncEngine(access) {
  if (descriptor && descriptor->class_name == "ThvAdvAutoIncDescriptor") {
    initial_ = static_cast<uint32_t>(descriptor->initial_value);
    step_ = static_cast<uint32_t>(descriptor->step);
  }
}

void ThvSimpleAutoIncEngine::Create(ThvBaseTransaction& transaction) {
  auto header = access_.Header(&transaction, true);
  uint32_t offset = header->Section(kSection, kSectionSize, false, true);
  // With initial value 100 and step 10 the section holds 90, and the first NextValue returns 100.
  PutU32(header->MutableData() + offset, initial_ - step_);  // wraps like the stored unsigned number
}

uint32_t ThvSimpleAutoIncEngine::NextValue(ThvBaseTransaction& transaction) {
  auto header = access_.Header(&transaction, true);
  uint8_t* value = header->MutableData() + header->Section(kSection, kSectionSize, true, false);
  uint32_t last = GetU32(value);
  // Comparing with the limit minus the step keeps the sum from wrapping. With step 1 the value
  // 4294967295 is still given out; the call after it throws and leaves the counter unchanged.
  if (last > 0xFFFFFFFFu - step_) throw EhvBaseException(hverr::kMaxValidity, "Maximum AutoInc value has been reached");
  PutU32(value, last + step_);
  return last + step_;
}

uint32_t ThvSimpleAutoIncEngine::Value(ThvBaseTransaction* transaction) {
  auto header = access_.Header(transaction, false);
  return GetU32(header->Data() + header->Section(kSection, kSectionSize, true, false));
}

void ThvSimpleAutoIncEngine::SetValue(ThvBaseTransaction& transaction, uint32_t value) {
  auto header = access_.Header(&transaction, true);
  PutU32(header->MutableData() + header->Section(kSection, kSectionSize, true, false), value);
}

}  // namespace halvo
