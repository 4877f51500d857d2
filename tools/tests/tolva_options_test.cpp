#include "tools/tolva_options.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(TolvaOptions, InventoryWithDefaultsAndWithEachOption) {
  const TTolvaOptions plain = ParseTolvaOptions({"inventory"});
  EXPECT_EQ(plain.command, "inventory");
  EXPECT_EQ(plain.host, "127.0.0.1");
  EXPECT_EQ(plain.port, 3000);
  EXPECT_FALSE(plain.user.has_value());

  const TTolvaOptions full =
      ParseTolvaOptions({"inventory", "--host", "10.1.2.3", "--port=4000", "--user", "alice", "--timeout", "5"});
  EXPECT_EQ(full.host, "10.1.2.3");
  EXPECT_EQ(full.port, 4000);
  EXPECT_EQ(full.user, "alice");
  EXPECT_EQ(full.timeoutSeconds, 5);
  EXPECT_TRUE(ParseTolvaOptions({"--help"}).help);
}

class BadTolvaOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadTolvaOptions, AreRefused) { EXPECT_THROW(ParseTolvaOptions(GetParam()), ETolvaOptionError); }

INSTANTIATE_TEST_SUITE_P(Cases, BadTolvaOptions,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"query"},
                                           std::vector<std::string>{"inventory", "--port", "0"},
                                           std::vector<std::string>{"inventory", "--port", "70000"},
                                           std::vector<std::string>{"inventory", "--host"},
                                           std::vector<std::string>{"inventory", "--password", "x"},
                                           std::vector<std::string>{"inventory", "inventory"}));

TEST(TolvaOptions, UsageNamesEveryOption) {
  for (const char* option : {"inventory", "--host", "--port", "--user", "--timeout", "--help"}) {
    EXPECT_NE(TolvaUsage().find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace halvo
