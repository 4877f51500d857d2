/*
 * Pins down how a list of command-line words becomes a THostOptions. ParseHostOptions gets the
 * words without a program name, and its result is compared field by field, first for an empty list
 * and then for one that sets many options at once. Lists it cannot accept must end in
 * EHostOptionError and run as a parameterised suite. The last test ties the usage text to the
 * option names by plain text search.
 */
#include "host/host_options.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(HostOptions, DefaultsAreTheFourPortsOnAllAddresses) {
  const THostOptions options = ParseHostOptions({});
  EXPECT_FALSE(options.headless);
  EXPECT_EQ(options.bind, "0.0.0.0");
  EXPECT_EQ(options.ports[0], 3000);
  EXPECT_EQ(options.ports[1], 80);
  EXPECT_EQ(options.ports[2], 8080);
  EXPECT_EQ(options.ports[3], 587);
  EXPECT_EQ(options.readTimeoutSeconds, 60);
  EXPECT_EQ(options.maxStreamSize, 64 * 1024 * 1024);
}

TEST(HostOptions, ReadsEachOption) {
  // A value may be the next word or follow an equals sign. The word off leaves ports[1] empty
  // without shifting the others, so 4002 still lands in ports[2].
  const THostOptions options =
      ParseHostOptions({"--headless", "--bind", "127.0.0.1", "--ports=4000,off,4002,4003", "--accounts", "a.txt",
                        "--read-timeout", "5", "--max-connections=7", "--max-stream-size", "1000",
                        "--restart-hours", "24", "--restart-minutes", "30"});
  EXPECT_TRUE(options.headless);
  EXPECT_EQ(options.bind, "127.0.0.1");
  EXPECT_EQ(options.ports[0], 4000);
  EXPECT_FALSE(options.ports[1].has_value());
  EXPECT_EQ(options.ports[2], 4002);
  EXPECT_EQ(options.ports[3], 4003);
  EXPECT_EQ(options.accountFile, "a.txt");
  EXPECT_EQ(options.readTimeoutSeconds, 5);
  EXPECT_EQ(options.maxConnections, 7);
  EXPECT_EQ(options.maxStreamSize, 1000);
  EXPECT_EQ(options.restartHours, "24");
  EXPECT_EQ(options.restartMinutes, "30");
  EXPECT_EQ(ParseHostOptions({"--add-user", "alice"}).addUser, "alice");
  EXPECT_TRUE(ParseHostOptions({"--help"}).help);
}

class BadHostOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadHostOptions, AreRefused) { EXPECT_THROW(ParseHostOptions(GetParam()), EHostOptionError); }

// The port list needs four entries, so three and five are both refused, as are x, which is no
// number, and 0 and 65536, which lie just outside the port range. The rest fail on a missing
// value, a negative timeout, a count in words and an unknown option name.
INSTANTIATE_TEST_SUITE_P(Cases, BadHostOptions,
                         ::testing::Values(std::vector<std::string>{"--ports", "1,2,3"},
                                           std::vector<std::string>{"--ports", "1,2,3,4,5"},
                                           std::vector<std::string>{"--ports", "1,2,x,4"},
                                           std::vector<std::string>{"--ports", "0,2,3,4"},
                                           std::vector<std::string>{"--ports", "1,2,3,65536"},
                                           std::vector<std::string>{"--bind"},
                                           std::vector<std::string>{"--read-timeout", "-1"},
                                           std::vector<std::string>{"--max-connections", "many"},
                                           std::vector<std::string>{"--listen"}));

TEST(HostOptions, UsageNamesEveryOption) {
  const std::string usage = HostUsage();
  for (const char* option : {"--help", "--headless", "--bind", "--ports", "--accounts", "--add-user",
                             "--read-timeout", "--max-connections", "--max-stream-size", "--restart-hours",
                             "--restart-minutes"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace halvo
