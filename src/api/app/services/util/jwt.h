#pragma once
// JSON Web Tokens signed with HS256, the only algorithm accepted.
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace orlune {

std::string encode_jwt_hs256(const Json& claims, const std::string& secret);

struct JwtRequirements {
  std::string issuer;                        // `iss` must equal this
  std::vector<std::string> required_claims;  // must be present
  long long now = 0;                         // Unix seconds; `exp` > now, `iat` <= now
};

// The claims when the token is well formed, signed with `secret` under HS256 and passes
// the checks; std::nullopt otherwise (never throws). An empty secret accepts nothing.
std::optional<Json> decode_jwt_hs256(const std::string& token, const std::string& secret,
                                     const JwtRequirements& requirements);

}  // namespace orlune
