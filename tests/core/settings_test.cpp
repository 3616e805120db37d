/*
 * Tests how Settings::from_sources merges an environment map with optional dotenv text over
 * built-in defaults. It covers key matching in any letter case, boolean spellings, error messages
 * for values that cannot be converted, and the helpers that derive data mode, CORS origins and the
 * face model pack.
 */
#include "settings.h"

#include <gtest/gtest.h>

namespace orlune {
namespace {

using Env = std::map<std::string, std::string>;

TEST(Settings, DefaultsCoverEveryKey) {
  // With an empty environment and no dotenv text, only defaults apply.
  const Settings s = Settings::from_sources({}, std::nullopt);
  // This count must change whenever a key is added or removed.
  EXPECT_EQ(Settings::key_names().size(), 81u);
  EXPECT_EQ(s.data_mode, "local");
  EXPECT_EQ(s.local_data_dir, ".local-data");
  EXPECT_EQ(s.admin_session_cookie_name, "orlune_admin_session");
  EXPECT_EQ(s.admin_session_expiry_minutes, 480);
  EXPECT_DOUBLE_EQ(s.similarity_threshold, 0.5);
  EXPECT_EQ(s.max_candidates, 50);
  EXPECT_TRUE(s.index_use_stored_derivative);
  EXPECT_FALSE(s.index_on_upload);
  EXPECT_EQ(s.smtp_port, 587);
  EXPECT_TRUE(s.smtp_use_tls);
  EXPECT_TRUE(s.admin_api_key.empty());
  EXPECT_TRUE(s.admin_password.empty());
}

TEST(Settings, EnvironmentWinsOverDotenvInAnyLetterCase) {
  // The dotenv text has a comment line, a blank line, a lowercase key with spaces around '=', and
  // both double and single quotes. It also has an unknown key, which must simply be ignored.
  const std::string dotenv =
      "# comment\n\nSIMILARITY_THRESHOLD=0.7\nmax_candidates = \"20\"\nADMIN_USERNAME='boss'\n"
      "UNRELATED=1\n";
  // similarity_threshold is set to 0.7 in dotenv and to 0.6 in the lowercase environment key, and
  // 0.6 must win. The other keys come from dotenv with their quotes stripped.
  const Settings s = Settings::from_sources({{"similarity_threshold", "0.6"}}, dotenv);
  EXPECT_DOUBLE_EQ(s.similarity_threshold, 0.6);
  EXPECT_EQ(s.max_candidates, 20);
  EXPECT_EQ(s.admin_username, "boss");
}

TEST(Settings, ConvertsTheUsualBooleanForms) {
  // The twelve spellings mix upper, lower and title case, so the comparison is case-insensitive.
  const std::pair<const char*, bool> cases[] = {
      {"1", true},  {"TRUE", true}, {"t", true},   {"Yes", true}, {"y", true},  {"on", true},
      {"0", false}, {"false", false}, {"F", false}, {"no", false}, {"N", false}, {"OFF", false}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Settings::from_sources({{"EMAIL_ENABLED", text}}, std::nullopt).email_enabled,
              expected)
        << text;
  }
}

TEST(Settings, UnconvertibleValueNamesKeyAndValue) {
  // Each map holds exactly one entry, so begin() always names the key under test. The empty
  // SMTP_PORT checks that an empty number is rejected rather than read as zero.
  const Env cases[] = {{{"MAX_CANDIDATES", "many"}},
                       {{"SIMILARITY_THRESHOLD", "0.5x"}},
                       {{"EMAIL_ENABLED", "maybe"}},
                       {{"SMTP_PORT", ""}}};
  for (const Env& env : cases) {
    try {
      Settings::from_sources(env, std::nullopt);
      ADD_FAILURE() << "accepted " << env.begin()->first;
    } catch (const SettingsError& error) {
      const std::string message = error.what();
      // An empty value shows up in the message as '' instead of as nothing.
      EXPECT_NE(message.find(env.begin()->second.empty() ? "''" : env.begin()->second),
                std::string::npos)
          << message;
      std::string key = env.begin()->first;
      // The message names the key in lower case, so the environment key is lowercased before
      // searching.
      for (char& c : key) c = static_cast<char>(std::tolower(c));
      EXPECT_NE(message.find(key), std::string::npos) << message;
    }
  }
}

TEST(Settings, DerivedModesAndOrigins) {
  struct Case {
    const char* data_mode;
    bool azure;
    bool serves_local;
  } cases[] = {{" Azure ", true, false}, {"local", true && false, true}, {"cosmos", false, false},
               {" LOCAL ", false, true}};
  for (const Case& c : cases) {
    const Settings s = Settings::from_sources({{"DATA_MODE", c.data_mode}}, std::nullopt);
    EXPECT_EQ(s.azure_data_mode(), c.azure) << c.data_mode;
    EXPECT_EQ(s.serves_local_data(), c.serves_local) << c.data_mode;
  }
  // A lone "*" yields an empty origin list.
  EXPECT_TRUE(Settings::from_sources({{"CORS_ALLOWED_ORIGINS", "*"}}, std::nullopt).cors_origins().empty());
  // Entries are trimmed, and blank entries and "*" are dropped, leaving only the one real origin.
  const auto origins = Settings::from_sources(
      {{"CORS_ALLOWED_ORIGINS", "  https://a.example , ,*"}}, std::nullopt).cors_origins();
  ASSERT_EQ(origins.size(), 1u);
  EXPECT_EQ(origins[0], "https://a.example");
  // A FACE_MODEL of only whitespace falls back to buffalo_l.
  EXPECT_EQ(Settings::from_sources({{"FACE_MODEL", "  "}}, std::nullopt).face_model_pack(), "buffalo_l");
}

}  // namespace
}  // namespace orlune
