/*
 * Tests admin authentication end to end against a running service process. It covers password
 * sign-in, the session cookie and its JWT claims, the X-Admin-Key header and sign-out, along with
 * the 401, 422 and 503 answers for refused or unconfigured cases. kConfigured supplies the
 * username, password, key and session secret that most tests use. Forged tokens are signed with
 * encode_jwt_hs256 under that same secret, so each one differs from a valid token in a single
 * claim or part.
 */
#include <gtest/gtest.h>

#include "http_client.h"
#include "service_process.h"
#include "util/crypto.h"
#include "util/jwt.h"
#include "util/time.h"

namespace orlune {
namespace {
using testing::HttpClient;
using testing::HttpResult;
using testing::ServiceProcess;

const std::map<std::string, std::string> kConfigured = {
    {"ADMIN_USERNAME", "admin"}, {"ADMIN_PASSWORD", "s3cret pass"},
    {"ADMIN_API_KEY", "key-123"}, {"USER_SESSION_SECRET", "session-secret"}};

// Returns the value of the first Set-Cookie header that starts with orlune_admin_session=, or an
// empty string when none does.
std::string session_cookie(const HttpResult& response) {
  for (const std::string& cookie : response.headers_named("set-cookie")) {
    if (cookie.rfind("orlune_admin_session=", 0) == 0) {
      // 21 is the length of "orlune_admin_session="; if the header has no ';', find returns npos
      // and substr takes the rest of the header.
      return cookie.substr(21, cookie.find(';') - 21);
    }
  }
  return {};
}

TEST(AdminAuth, SignInSetsASessionCookieThatOpensAdminRoutes) {
  ServiceProcess service(kConfigured);
  HttpClient client(service.base_url());
  // The username is padded with spaces and still signs in, and the answer carries it trimmed.
  const auto login = client.post_json("/api/admin/login", {{"username", " admin "}, {"password", "s3cret pass"}});
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.json(), Json({{"username", "admin"}}));
  const auto cookies = login.headers_named("set-cookie");
  ASSERT_EQ(cookies.size(), 1u);
  for (const char* attribute : {"Max-Age=28800", "HttpOnly", "SameSite=Lax", "Path=/"}) {
    EXPECT_NE(cookies[0].find(attribute), std::string::npos) << cookies[0];
  }
  // Without USER_SESSION_COOKIE_SECURE the cookie lacks Secure; the zero-expiry test below sees
  // Secure when that variable is true.
  EXPECT_EQ(cookies[0].find("Secure"), std::string::npos);
  const std::string token = session_cookie(login);
  const auto me = client.get("/api/admin/me", {{"Cookie", "orlune_admin_session=" + token}});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json(), Json({{"authenticated", true}, {"username", "admin"}}));
  EXPECT_EQ(client.request("POST", "/api/admin/verify", "", {{"X-Admin-Key", "key-123"}}).json(),
            Json({{"valid", true}}));

  // Logout is sent without any cookie, still answers 204 with no body, and replaces the cookie
  // with one whose Max-Age is 0.
  const auto logout = client.request("POST", "/api/admin/logout");
  EXPECT_EQ(logout.status, 204);
  EXPECT_TRUE(logout.body.empty());
  ASSERT_EQ(logout.headers_named("set-cookie").size(), 1u);
  EXPECT_NE(logout.headers_named("set-cookie")[0].find("Max-Age=0"), std::string::npos);
}

TEST(AdminAuth, SignInRefusals) {
  ServiceProcess service(kConfigured);
  HttpClient client(service.base_url());
  // A trailing space in the password gives 401, so the password is compared as sent even though
  // the username is trimmed. An empty username, a 255-character username or a 1025-character
  // password fails validation with 422.
  struct Case {
    Json body;
    long status;
  } cases[] = {
      {{{"username", "admin"}, {"password", "s3cret pass "}}, 401},
      {{{"username", "root"}, {"password", "s3cret pass"}}, 401},
      {{{"username", "admin"}}, 422},
      {{{"username", ""}, {"password", "x"}}, 422},
      {{{"username", std::string(255, 'a')}, {"password", "x"}}, 422},
      {{{"username", "admin"}, {"password", std::string(1025, 'p')}}, 422},
  };
  for (const Case& c : cases) {
    const auto response = client.post_json("/api/admin/login", c.body);
    EXPECT_EQ(response.status, c.status) << c.body.dump();
    // Every 401 carries one message for a wrong username and a wrong password alike, while a 422
    // carries a list of validation details.
    if (c.status == 401) {
    EXPECT_EQ(response.json()["detail"], "Invalid admin username or password");
  }
    if (c.status == 422) {
    EXPECT_TRUE(response.json()["detail"].is_array());
  }
    // No refused sign-in may set a cookie.
    EXPECT_TRUE(response.headers_named("set-cookie").empty());
  }
  // A body that is not JSON is also answered as a validation error.
  const auto malformed = client.request("POST", "/api/admin/login", "{not json", {{"Content-Type", "application/json"}});
  EXPECT_EQ(malformed.status, 422);
}

TEST(AdminAuth, UnconfiguredSignInAndMissingSecretAnswer503) {
  // Only ADMIN_API_KEY is set, so password sign-in is not configured.
  ServiceProcess no_password(testing::Env{{"ADMIN_API_KEY", "k"}});
  auto response = HttpClient(no_password.base_url())
                      .post_json("/api/admin/login", {{"username", "admin"}, {"password", "x"}});
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.json()["detail"], "Admin login is not configured. Set ADMIN_USERNAME and ADMIN_PASSWORD.");

  // A password is set but USER_SESSION_SECRET is not, and the detail names that missing variable.
  ServiceProcess no_secret(testing::Env{{"ADMIN_PASSWORD", "pw"}});
  response = HttpClient(no_secret.base_url())
                 .post_json("/api/admin/login", {{"username", "admin"}, {"password", "pw"}});
  EXPECT_EQ(response.status, 503);
  EXPECT_NE(response.json()["detail"].get<std::string>().find("USER_SESSION_SECRET"), std::string::npos);
  // Without any key, not even an empty X-Admin-Key is accepted.
  EXPECT_EQ(HttpClient(no_secret.base_url()).get("/api/admin/me", {{"X-Admin-Key", ""}}).status, 401);
}

TEST(AdminAuth, RefusesEveryForgedOrStaleCredential) {
  ServiceProcess service(kConfigured);
  HttpClient client(service.base_url());
  const long long now = unix_now();
  // Signs any claims with the service's session secret unless another secret is passed.
  auto token = [&](Json claims, const std::string& secret = "session-secret") {
    return encode_jwt_hs256(claims, secret);
  };
  // The claims of a valid admin session; every forged token below changes one thing about it.
  const Json good = {{"sub", "admin"}, {"typ", "admin"}, {"iat", now}, {"exp", now + 600}, {"iss", "orlune-events"}};
  // Copies good and replaces one claim, or removes the claim when the value is null.
  auto changed = [&](const char* key, Json value) {
    Json claims = good;
    if (value.is_null()) claims.erase(key); else claims[key] = value;
    return token(claims);
  };
  const std::string good_token = token(good);
  // Declares alg none and has an empty signature part.
  const std::string none_token = base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                                 base64url_encode(good.dump()) + ".";
  // Carries the signature of the valid HS256 token under a header that names HS512.
  const std::string hs512_token = base64url_encode(R"({"alg":"HS512","typ":"JWT"})") + "." +
                                  base64url_encode(good.dump()) + "." +
                                  good_token.substr(good_token.rfind('.') + 1);
  // Each of these must answer 401 on /api/admin/me with the same detail. They cover header keys
  // that must match exactly and in case, bad signatures and algorithms, the exp, iat, iss, sub and
  // typ checks, a fourth segment, and a 12000-byte cookie.
  const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> refused[] = {
      {"no credentials", {}},
      {"wrong key", {{"X-Admin-Key", "key-1234"}}},
      {"key differing in case", {{"X-Admin-Key", "KEY-123"}}},
      {"empty key", {{"X-Admin-Key", ""}}},
      {"garbage cookie", {{"Cookie", "orlune_admin_session=garbage"}}},
      {"other secret", {{"Cookie", "orlune_admin_session=" + token(good, "other")}}},
      {"unsigned", {{"Cookie", "orlune_admin_session=" + none_token}}},
      {"other algorithm", {{"Cookie", "orlune_admin_session=" + hs512_token}}},
      {"expired", {{"Cookie", "orlune_admin_session=" + changed("exp", now - 1)}}},
      {"from the future", {{"Cookie", "orlune_admin_session=" + changed("iat", now + 120)}}},
      {"other issuer", {{"Cookie", "orlune_admin_session=" + changed("iss", "elsewhere")}}},
      {"user session", {{"Cookie", "orlune_admin_session=" + changed("sub", "a-user-id")}}},
      {"missing typ", {{"Cookie", "orlune_admin_session=" + changed("typ", nullptr)}}},
      {"extra dots", {{"Cookie", "orlune_admin_session=" + good_token + ".x"}}},
      {"huge cookie", {{"Cookie", "orlune_admin_session=" + std::string(12000, 'a')}}},
  };
  for (const auto& [name, headers] : refused) {
    const auto response = client.get("/api/admin/me", headers);
    EXPECT_EQ(response.status, 401) << name;
    if (response.status == 401) {
    EXPECT_EQ(response.json()["detail"], "Admin authentication required") << name;
  }
  }
  // The untouched token passes, so each refusal above comes from its one change.
  EXPECT_EQ(client.get("/api/admin/me", {{"Cookie", "orlune_admin_session=" + good_token}}).status, 200);
  // The key is checked first: a valid key with a garbage cookie passes.
  EXPECT_EQ(client.get("/api/admin/verify", {{"X-Admin-Key", "key-123"},
                                             {"Cookie", "orlune_admin_session=garbage"}}).status,
            200);
}

TEST(AdminAuth, ZeroExpiryGivesOneMinuteSessions) {
  auto env = kConfigured;
  // An expiry of 0 minutes still yields Max-Age=60 and a token whose exp is iat + 60.
  env["ADMIN_SESSION_EXPIRY_MINUTES"] = "0";
  env["USER_SESSION_COOKIE_SECURE"] = "true";
  ServiceProcess service(env);
  const auto login = HttpClient(service.base_url())
                         .post_json("/api/admin/login", {{"username", "admin"}, {"password", "s3cret pass"}});
  ASSERT_EQ(login.status, 200);
  const std::string cookie = login.headers_named("set-cookie").at(0);
  EXPECT_NE(cookie.find("Max-Age=60"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Secure"), std::string::npos) << cookie;
  const std::string token = session_cookie(login);
  bool ok = false;
  // Decodes the payload, which is the segment between the first and last dot.
  const Json claims = Json::parse(base64url_decode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1), ok));
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 60);
  EXPECT_EQ(claims["iss"], "orlune-events");
}

}  // namespace
}  // namespace orlune
