/*
 * Checks the HMAC-SHA256, base64url and HS256 JWT helpers. It runs one fixed HMAC vector and
 * base64url round trips over every padding length and over raw binary bytes. It then builds a
 * valid token and a table of altered or malformed tokens that decoding must refuse.
 */
#include <gtest/gtest.h>

#include "util/crypto.h"
#include "util/jwt.h"

namespace orlune {
namespace {

TEST(Crypto, HmacMatchesKnownVector) {
  // RFC 4231 test case 2
  EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, Base64UrlRoundTrip) {
  // Lengths 0 to 6 cover each remainder of length mod 3, so every padding case is hit. The last
  // string is built with an explicit length of 3 so its embedded NUL byte is kept.
  const std::string texts[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xff\xfe\x00", 3)};
  for (const std::string& text : texts) {
    // Starting at false proves that a successful decode sets the flag to true.
    bool ok = false;
    EXPECT_EQ(base64url_decode(base64url_encode(text), ok), text);
    EXPECT_TRUE(ok);
  }
  // Starting at true proves that a failed decode clears the flag. '+' and '/' belong to standard
  // base64 but not to the URL-safe alphabet.
  bool ok = true;
  base64url_decode("a+b/", ok);
  EXPECT_FALSE(ok);
}

TEST(Jwt, AcceptsOnlyValidHs256Tokens) {
  const long long now = 1'700'000'000;
  const Json claims = {{"sub", "admin"}, {"typ", "admin"}, {"iat", now}, {"exp", now + 60},
                       {"iss", "orlune-events"}};
  // The clock value is fixed to now, so the expiry and issued-at checks do not depend on the real
  // time.
  JwtRequirements req{"orlune-events", {"sub", "typ", "iat", "exp"}, now};
  const std::string token = encode_jwt_hs256(claims, "secret");
  ASSERT_TRUE(decode_jwt_hs256(token, "secret", req));

  auto with = [&](Json changed) { return encode_jwt_hs256(changed, "secret"); };
  Json expired = claims;
  // An exp equal to now is refused, so a token is already expired at the exact second of exp.
  expired["exp"] = now;
  Json future = claims;
  // An iat only one second after now is enough to be refused.
  future["iat"] = now + 1;
  Json issuer = claims;
  issuer["iss"] = "someone-else";
  Json missing = claims;
  missing.erase("typ");
  const std::string header_none = base64url_encode(R"({"alg":"none","typ":"JWT"})");
  const std::string body = base64url_encode(claims.dump());
  const std::string header_512 = base64url_encode(R"({"alg":"HS512","typ":"JWT"})");

  const std::pair<std::string, std::string> refused[] = {
      {"other secret", encode_jwt_hs256(claims, "other")},
      {"expired", with(expired)},
      {"issued in the future", with(future)},
      {"wrong issuer", with(issuer)},
      {"missing claim", with(missing)},
      {"alg none", header_none + "." + body + "."},
      {"alg HS512 header", header_512 + "." + body + "." + token.substr(token.rfind('.') + 1)},
      {"garbage", "not-a-token"},
      {"extra dots", token + ".x"},
      {"empty", ""},
  };
  for (const auto& [name, bad] : refused) {
    EXPECT_FALSE(decode_jwt_hs256(bad, "secret", req)) << name;
  }
  EXPECT_FALSE(decode_jwt_hs256(token, "", req)) << "empty secret accepts nothing";
}

}  // namespace
}  // namespace orlune
