/*
 * Builds and checks HS256 JSON Web Tokens. Encoding signs the base64url header and claims with
 * HMAC-SHA-256. Decoding reverses this and returns std::nullopt when the token's shape, header
 * algorithm, signature, required claims, time claims or issuer fail. The signature is verified
 * before the payload is parsed as JSON.
 */
#include "util/jwt.h"

#include "util/crypto.h"

namespace orlune {

std::string encode_jwt_hs256(const Json& claims, const std::string& secret) {
  const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const std::string signing_input =
      base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

namespace {
bool numeric(const Json& value) { return value.is_number_integer() || value.is_number_unsigned() || value.is_number_float(); }
}  // namespace

std::optional<Json> decode_jwt_hs256(const std::string& token, const std::string& secret,
                                     const JwtRequirements& requirements) {
  // An empty secret is refused outright, and the 8192-character cap bounds the decoding work.
  if (secret.empty() || token.empty() || token.size() > 8192) return std::nullopt;
  const auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  // Exactly two dots are allowed, giving exactly three segments.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return std::nullopt;
  }
  const std::string_view view(token);
  bool ok = false;
  const std::string header_text = base64url_decode(view.substr(0, first), ok);
  if (!ok) return std::nullopt;
  const std::string payload_text = base64url_decode(view.substr(first + 1, second - first - 1), ok);
  if (!ok) return std::nullopt;
  const std::string signature = base64url_decode(view.substr(second + 1), ok);
  if (!ok) return std::nullopt;

  const Json header = Json::parse(header_text, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return std::nullopt;
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    return std::nullopt;
  }
  // The signing input is the header and payload text exactly as received, not re-serialised JSON,
  // so it must match byte for byte.
  const std::string expected = hmac_sha256(secret, view.substr(0, second));
  if (!constant_time_equals(expected, signature)) return std::nullopt;

  Json claims = Json::parse(payload_text, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  // Only the presence of each required claim is checked here, not its type.
  for (const std::string& name : requirements.required_claims) {
    if (!claims.contains(name)) return std::nullopt;
  }
  // exp must be strictly later than now, so exp equal to now is rejected; iat and nbf below may
  // equal now but not exceed it.
  if (auto exp = claims.find("exp"); exp != claims.end()) {
    if (!numeric(*exp) || !(exp->get<double>() > static_cast<double>(requirements.now))) return std::nullopt;
  }
  if (auto iat = claims.find("iat"); iat != claims.end()) {
    if (!numeric(*iat) || iat->get<double>() > static_cast<double>(requirements.now)) return std::nullopt;
  }
  if (auto nbf = claims.find("nbf"); nbf != claims.end()) {
    if (!numeric(*nbf) || nbf->get<double>() > static_cast<double>(requirements.now)) return std::nullopt;
  }
  // An empty issuer requirement skips the issuer check.
  if (!requirements.issuer.empty()) {
    auto iss = claims.find("iss");
    if (iss == claims.end() || !iss->is_string() || iss->get<std::string>() != requirements.issuer) {
      return std::nullopt;
    }
  }
  return claims;
}

}  // namespace orlune
