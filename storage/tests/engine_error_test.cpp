/*
 * Builds engine exceptions from a code and a text and checks what they report. One test runs a
 * table of cases through the message building; the other hides a named value inside the text and
 * reads it back from the exception.
 */
#include "storage/engine_error.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(EngineError, MessagesCarryTextAndCode) {
  struct Case {
    int32_t code;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {9729, "", "HalvoDB: Key violation. [$2601/9729]"},
      {15443, "", "HalvoDB: The transaction was corrupt due to an earlier failure. No commit took place. You need to "
                  "rollback this transaction. [$3C53/15443]"},
      {10050, "", "HalvoDB: Filter handle is invalid. [$2742/10050]"},
      {9473, "File header is full", "HalvoDB: File header is full [$2501/9473]"},
      {8961, std::string(kOrgMessage) + " More", "HalvoDB: Corrupt table/index header. More [$2301/8961]"},
      {77, "", "HalvoDB: Unknown (server exception object has unknown error code). [$4D/77]"},
  };
  // An empty text yields the code's own message, and a text that begins with kOrgMessage yields
  // that message with the rest appended. The bracket repeats the code in hex and decimal, so 8961
  // ends as [$2301/8961].
  for (const Case& c : cases) {
    EhvBaseException e(c.code, c.text);
    EXPECT_EQ(e.what(), c.message);
    EXPECT_EQ(e.Code(), c.code);
  }
}

TEST(EngineError, NamedValuesAreCutFromTheText) {
  EhvBaseException e(9221, "INTERNAL: cannot open" + NamedValue("OSError", "13") + " now");
  EXPECT_EQ(e.Text(), "INTERNAL: cannot open now");
  ASSERT_EQ(e.Values().count("OSError"), 1u);
  EXPECT_EQ(e.Values().at("OSError"), "13");
}

}  // namespace
}  // namespace halvo
