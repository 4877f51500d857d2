/*
 * Runs small shell scripts as children and checks the lines they write to descriptor 3, their exit
 * status and a failed start.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

namespace halvo {
namespace {

TEST(ChildProcess, ReadsTheChildsLinesAndKillsIt) {
  // The second line arrives in two writes, so ReadLine must join them; exec puts sleep in the
  // shell's place, so Kill reaches it directly.
  TChildProcess child({"/bin/sh", "-c", "echo one >&3; printf 'tw' >&3; printf 'o\\n' >&3; exec sleep 30"}, {});
  std::string line;
  ASSERT_TRUE(child.ReadLine(line, 10000));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(child.ReadLine(line, 10000));
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(child.ReadLine(line, 50));  // nothing more yet
  child.Kill();
  // 128 plus signal number 9 (SIGKILL) gives 137.
  EXPECT_EQ(child.Wait(), 128 + 9);
}

TEST(ChildProcess, SeesTheEndAndTheExitStatusAndTheEnvironment) {
  TChildProcess child({"/bin/sh", "-c", "echo \"$HALVO_CHILD_TEST\" >&3; exit 3"}, {"HALVO_CHILD_TEST=hello"});
  std::string line;
  ASSERT_TRUE(child.ReadLine(line, 10000));
  EXPECT_EQ(line, "hello");
  EXPECT_FALSE(child.ReadLine(line, 10000));  // the pipe closed
  EXPECT_EQ(child.Wait(), 3);
}

TEST(ChildProcess, AProgramThatDoesNotExistIsReported) {
  EXPECT_THROW((TChildProcess({"/no/such/program"}, {})), Exception);
}

}  // namespace
}  // namespace halvo
