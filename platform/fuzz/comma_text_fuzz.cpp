// Comma text and GUID text come from clients and SQL text: any input must parse without harm,
// and whatever a list holds must come back unchanged from its comma text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/guid.h"
#include "platform/string_list.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  halvo::TStringList list;
  list.SetCommaText(input);
  halvo::TStringList back;
  back.SetCommaText(list.CommaText());
  if (back.Count() != list.Count()) __builtin_trap();
  for (int i = 0; i < list.Count(); ++i) {
    if (back[i] != list[i]) __builtin_trap();
  }

  // Sorted lists with every duplicates rule take the same input.
  for (auto rule : {halvo::TDuplicates::dupIgnore, halvo::TDuplicates::dupAccept, halvo::TDuplicates::dupError}) {
    halvo::TStringList sorted;
    sorted.SetSorted(true);
    sorted.SetDuplicates(rule);
    try {
      sorted.SetCommaText(input);
    } catch (const halvo::EStringListError&) {
      // A refused duplicate is the expected answer under dupError.
      if (rule != halvo::TDuplicates::dupError) __builtin_trap();
    }
    for (int i = 1; i < sorted.Count(); ++i) {
      if (sorted.CompareStrings(sorted[i - 1], sorted[i]) > 0) __builtin_trap();
    }
  }

  if (auto guid = halvo::TGuid::TryParse(input)) {
    if (guid->ToString() != halvo::UpperCase(input)) __builtin_trap();
  }
  return 0;
}
