#include "OmniraCore/usage/UsageLogin.h"

#include <gtest/gtest.h>

#include "tests/usage/UsageLogFiles.h"

namespace omnira {
namespace {

namespace fs = std::filesystem;

const fs::path logins = fs::path(OMNIRA_FIXTURES) / "usage" / "logins";

Date at(double seconds) { return dateFromSecondsSinceEpoch(seconds); }

// The sign-in a fixture home's file holds; a file that cannot be read fails the test.
std::optional<UsageLogin> readIn(const std::string& home) {
  const bool claude = home.starts_with("claude") || home == "nowhere";
  auto read = claude ? UsageLogin::readClaude(logins / home / ".credentials.json")
                     : UsageLogin::readCodex(logins / home / "auth.json");
  EXPECT_TRUE(read.ok()) << home << ": " << (read.ok() ? "" : read.error().message);
  return read.ok() ? *read : std::nullopt;
}

TEST(UsageLogin, ReadsClaudeCodeSignInsForPresenceAndExpiry) {
  const auto login = readIn("claude-valid");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->expiresAt, at(4102444800));
  EXPECT_EQ(login->credential.reveal(), "sk-ant-oat01-FAKE-ACCESS-valid");
  EXPECT_TRUE(login->isUsable(at(4102444799)));
  EXPECT_FALSE(login->isUsable(at(4102444800)));  // expiry is the first moment it no longer works
  EXPECT_FALSE(readIn("claude-expired").value().isUsable(at(1790000000)));
  // Tokens of MCP servers only, or no file at all: no sign-in, and nothing wrong.
  EXPECT_FALSE(readIn("claude-mcp-only"));
  EXPECT_FALSE(readIn("nowhere"));
}

TEST(UsageLogin, ReadsCodexSignInsWithClaimsFromTheirTokens) {
  const auto chatgpt = readIn("codex-chatgpt");
  ASSERT_TRUE(chatgpt);
  EXPECT_EQ(chatgpt->expiresAt, at(4102444800));  // the access token's "exp", not the id token's
  EXPECT_EQ(chatgpt->email, "ann@example.com");

  const auto expired = readIn("codex-expired").value();
  EXPECT_EQ(expired.email, "bob@example.com");  // from the profile claim
  EXPECT_FALSE(expired.canRenew);                // an empty refresh token is none
  EXPECT_FALSE(expired.isUsable(at(1790000000)));

  const auto key = readIn("codex-apikey").value();
  EXPECT_TRUE(key.isUsable(at(4102444800)));
  const auto keyMode = readIn("codex-apikey-mode").value();  // stale tokens beside the key
  EXPECT_EQ(keyMode.credential.reveal(), "sk-proj-FAKE-KEY-mode");

  // Tokens that are no JSON Web Tokens give no expiry and no claims, and no failure.
  const auto opaque = readIn("codex-opaque-token").value();
  EXPECT_EQ(opaque.expiresAt, std::nullopt);
  EXPECT_FALSE(readIn("codex-signed-out"));
}

TEST(UsageLogin, MalformedFilesAreTypedFailuresThatNeverQuoteTheFile) {
  const std::map<fs::path, std::string> cases = {
      {logins / "claude-truncated" / ".credentials.json", "is not valid JSON."},
      {logins / "claude-no-token" / ".credentials.json", "has a sign-in without an access token."},
      {logins / "claude-bad-expiry" / ".credentials.json", "has an expiry that is not a time."},
      {logins / "codex-truncated" / "auth.json", "is not valid JSON."},
      {logins, "is not a sign-in file."},  // a folder where the file should be
  };
  for (const auto& [file, ending] : cases) {
    const bool claude = file.filename() != "auth.json";
    auto login = claude ? UsageLogin::readClaude(file) : UsageLogin::readCodex(file);
    ASSERT_FALSE(login.ok()) << file;
    const auto& message = login.error().message;
    EXPECT_TRUE(message.starts_with(claude ? "Claude Code's sign-in file " + file.string()
                                           : "Codex's sign-in file " + file.string()))
        << message;
    EXPECT_TRUE(message.ends_with(ending)) << message;
    EXPECT_EQ(message.find("FAKE"), std::string::npos) << message;
    EXPECT_EQ(login.error().file, file);
  }
}

TEST(UsageLogin, FindLooksInEveryHomeOfTheToolsAskedFor) {
  const auto environment = usage_testing::environment({
      {"HOME", (logins / "nowhere").string()},
      {"CLAUDE_CONFIG_DIR", (logins / "claude-valid").string() + "," + (logins / "claude-truncated").string() + "," +
                                (logins / "claude-valid").string() + "/"},
      {"CODEX_HOME", (logins / "codex-chatgpt").string()},
  });

  auto both = UsageLogin::find({UsageTool::claude, UsageTool::codex, UsageTool::cursor}, environment);
  ASSERT_EQ(both.logins.size(), 2u);  // the same home named twice is read once
  EXPECT_EQ(both.logins[0].tool, UsageTool::claude);
  EXPECT_EQ(both.logins[1].tool, UsageTool::codex);
  ASSERT_EQ(both.failures.size(), 1u);
  EXPECT_EQ(both.failures[0].file, logins / "claude-truncated" / ".credentials.json");

  auto codexOnly = UsageLogin::find({UsageTool::codex}, environment);
  ASSERT_EQ(codexOnly.logins.size(), 1u);
  EXPECT_TRUE(UsageLogin::find({UsageTool::copilot}, environment).logins.empty());
}

}  // namespace
}  // namespace omnira
