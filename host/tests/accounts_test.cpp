/*
 * Checks the account file and the access decision built on it. Each test gets its own empty
 * directory, writes accounts through one TAccountFile and, where storage matters, reads them back
 * through a second one, so that a pass can't come from memory alone. The parameterised cases then
 * run AuthenticateClient with or without a stored account and look only at the execute permission.
 */
#include "host/accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "host/authentication.h"

namespace halvo {
namespace {

namespace fs = std::filesystem;

class AccountFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test processes running at the same time out of each other's files.
    // Only the directory is made, so path_ does not exist yet.
    dir_ = fs::temp_directory_path() / ("halvo_accounts_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "accounts").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string FileText() {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(AccountFile, StoredPasswordsVerifyAfterReloading) {
  TAccountFile accounts(path_);
  accounts.Load();
  // Loading a file that doesn't exist must give an empty set, not an error.
  EXPECT_TRUE(accounts.Empty());
  accounts.SetPassword("alice", "s3cret pass");
  accounts.SetPassword("bob", "hunter2");

  TAccountFile reloaded(path_);
  reloaded.Load();
  EXPECT_EQ(reloaded.Count(), 2);
  struct Case {
    const char* user;
    const char* password;
    bool valid;
  };
  // The false cases cover another user's password, a password one character short, an empty one,
  // an unknown user and a name in the wrong case.
  const Case cases[] = {
      {"alice", "s3cret pass", true}, {"bob", "hunter2", true},  {"alice", "hunter2", false},
      {"alice", "s3cret pas", false}, {"alice", "", false},      {"carol", "hunter2", false},
      {"ALICE", "s3cret pass", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reloaded.Verify(c.user, c.password), c.valid) << c.user << " / " << c.password;
  }
}

TEST_F(AccountFile, FileHoldsSaltedYescryptHashesOnlyAndOnlyItsOwnerReadsIt) {
  TAccountFile accounts(path_);
  accounts.SetPassword("alice", "same password");
  accounts.SetPassword("bob", "same password");
  const std::string text = FileText();
  EXPECT_EQ(text.find("same password"), std::string::npos);
  // $y$ is the crypt prefix of yescrypt hashes.
  const size_t a = text.find("alice:$y$");
  const size_t b = text.find("bob:$y$");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  // The offsets skip "alice:" (6 characters) and "bob:" (4), leaving the hash up to the end of its
  // line.
  const std::string hashA = text.substr(a + 6, text.find('\n', a) - a - 6);
  const std::string hashB = text.substr(b + 4, text.find('\n', b) - b - 4);
  EXPECT_NE(hashA, hashB) << "the same password gave the same hash: no salt";
  const fs::perms perms = fs::status(path_).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(AccountFile, ChangingAPasswordReplacesTheOldOne) {
  TAccountFile accounts(path_);
  accounts.SetPassword("alice", "old");
  accounts.SetPassword("alice", "new");
  TAccountFile reloaded(path_);
  reloaded.Load();
  EXPECT_EQ(reloaded.Count(), 1);
  EXPECT_FALSE(reloaded.Verify("alice", "old"));
  EXPECT_TRUE(reloaded.Verify("alice", "new"));
}

TEST_F(AccountFile, BadUserNamesAreRefused) {
  TAccountFile accounts(path_);
  for (const char* user : {"", "with space", "colon:name", "tab\tname", "new\nline"}) {
    EXPECT_THROW(accounts.SetPassword(user, "pw"), EAccountError) << user;
  }
  // The letters themselves are valid, so 65 of them are refused for length alone.
  EXPECT_THROW(accounts.SetPassword(std::string(65, 'a'), "pw"), EAccountError);
  // A refused name must leave no trace: the file is not even created.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(AccountFile, ALineThatIsNoAccountIsReportedWithItsNumber) {
  std::ofstream(path_) << "# accounts\n\nalice:$y$j9T$abc$def\nthis line is wrong\n";
  TAccountFile accounts(path_);
  try {
    accounts.Load();
    FAIL() << "loaded a malformed file";
  } catch (const EAccountError& e) {
    EXPECT_NE(std::string(e.what()).find("line 4"), std::string::npos) << e.what();
  }
}

struct AuthCase {
  const char* name;
  bool withAccounts;
  const char* user;
  const char* password;
  const char* remote;
  bool execute;
};

class Authentication : public AccountFile, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(Authentication, GrantsExecuteOnlyWhereItShould) {
  const AuthCase& c = GetParam();
  TAccountFile accounts(path_);
  if (c.withAccounts) accounts.SetPassword("alice", "right");
  TTolvaClientIdentity ident;
  ident.UserName = c.user;
  ident.Password = c.password;
  ident.RemoteLocation = c.remote;
  TTolvaAccessPermissions perm;
  AuthenticateClient(accounts, ident, perm);
  EXPECT_EQ(perm.Contains(TTolvaAccessPermission::mwapExecute), c.execute);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Authentication,
    ::testing::Values(AuthCase{"ValidAccount", true, "alice", "right", "10.0.0.5:4000", true},
                      AuthCase{"WrongPassword", true, "alice", "wrong", "10.0.0.5:4000", false},
                      AuthCase{"UnknownUser", true, "mallory", "right", "10.0.0.5:4000", false},
                      AuthCase{"AccountsApplyOnLoopbackToo", true, "alice", "wrong", "127.0.0.1:4000", false},
                      AuthCase{"NoneConfiguredFromLoopback", false, "", "", "127.0.0.1:4000", true},
                      AuthCase{"NoneConfiguredFromOtherLoopbackAddress", false, "", "", "127.1.2.3:9", true},
                      AuthCase{"NoneConfiguredFromTheNetwork", false, "alice", "right", "192.168.1.9:4000", false},
                      AuthCase{"NoneConfiguredLookalikeAddress", false, "", "", "1127.0.0.1:5", false}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

}  // namespace
}  // namespace halvo
