/*
 * Checks the command-line parser by feeding it argument lists without the program name and
 * comparing the returned struct, or expecting an exception. The first two tests pin the defaults,
 * both ways of giving a value and the port that follows from HTTP. A parameterized suite collects
 * the lists that must be refused, and the last test ties the usage text to the option names.
 */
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

  // A value may come as the next argument or after "=", so "--port=4000" and "--timeout 5" both
  // have to parse.
  const TTolvaOptions full =
      ParseTolvaOptions({"inventory", "--host", "10.1.2.3", "--port=4000", "--user", "alice", "--timeout", "5"});
  EXPECT_EQ(full.host, "10.1.2.3");
  EXPECT_EQ(full.port, 4000);
  EXPECT_EQ(full.user, "alice");
  EXPECT_EQ(full.timeoutSeconds, 5);
  EXPECT_TRUE(ParseTolvaOptions({"--help"}).help);
}

TEST(TolvaOptions, HttpMovesTheDefaultPortAndZippedIsItsOwnSwitch) {
  struct Case {
    std::vector<std::string> arguments;
    bool http;
    bool zipped;
    uint16_t port;
  };
  // The second and third cases swap "--port" and "--http": an explicit 9000 must survive in either
  // order. The third fails if 8080 is assigned as soon as "--http" is met.
  for (const Case& c : {Case{{"inventory", "--http"}, true, false, 8080},
                        Case{{"inventory", "--http", "--port", "9000"}, true, false, 9000},
                        Case{{"inventory", "--port", "9000", "--http"}, true, false, 9000},
                        Case{{"inventory", "--zipped"}, false, true, 3000},
                        Case{{"inventory", "--zipped", "--http"}, true, true, 8080}}) {
    const TTolvaOptions options = ParseTolvaOptions(c.arguments);
    EXPECT_EQ(options.http, c.http) << c.arguments.size();
    EXPECT_EQ(options.zipped, c.zipped) << c.arguments.size();
    EXPECT_EQ(options.port, c.port) << c.arguments.size();
  }
}

class BadTolvaOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadTolvaOptions, AreRefused) { EXPECT_THROW(ParseTolvaOptions(GetParam()), ETolvaOptionError); }

// 70000 must be refused before the port is narrowed to 16 bits, which would turn it into 4464.
// "--http=yes" is refused because a switch takes no value, and the second "inventory" because one
// command is the limit.
INSTANTIATE_TEST_SUITE_P(Cases, BadTolvaOptions,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"query"},
                                           std::vector<std::string>{"inventory", "--port", "0"},
                                           std::vector<std::string>{"inventory", "--port", "70000"},
                                           std::vector<std::string>{"inventory", "--host"},
                                           std::vector<std::string>{"inventory", "--password", "x"},
                                           std::vector<std::string>{"inventory", "inventory"},
                                           std::vector<std::string>{"inventory", "--http=yes"}));

TEST(TolvaOptions, UsageNamesEveryOption) {
  for (const char* option : {"inventory", "--host", "--port", "--user", "--timeout", "--http", "--zipped", "--help"}) {
    EXPECT_NE(TolvaUsage().find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace halvo
