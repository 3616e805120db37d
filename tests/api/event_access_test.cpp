/*
 * Tests access to private events: the generated access keys, the unlock tokens made by
 * create_unlock_token and checked by verify_unlock_token, and the unlock and key-renewal endpoints
 * of a running service. The PrivateEvents fixture writes a private, a public and an inactive
 * private event straight into the service's data directory with LocalDataService, then calls the
 * endpoints over HTTP. ADMIN_API_KEY serves both as the admin header value and as the secret
 * unlock tokens are checked against, and without it unlock answers 503.
 */
#include <gtest/gtest.h>

#include <set>

#include "auth/event_access.h"
#include "http_client.h"
#include "service_process.h"
#include "storage/local_data_service.h"
#include "util/crypto.h"
#include "util/time.h"

namespace orlune {
namespace {
using testing::FormPart;
using testing::HttpClient;
using testing::ServiceProcess;

TEST(AccessKeys, EightCharactersFromTheUnambiguousAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string key = generate_private_access_key();
    ASSERT_EQ(key.size(), 8u);
    EXPECT_EQ(key.find_first_of("01IO"), std::string::npos) << key;
    EXPECT_EQ(key.find_first_not_of(PRIVATE_KEY_ALPHABET), std::string::npos) << key;
    seen.insert(key);
  }
  EXPECT_GT(seen.size(), 495u);
}

TEST(UnlockTokens, BoundToEventSecretAndTime) {
  const std::string event = "0b7c9a5e-1111-4222-8333-444455556666";
  const auto [token, expires_at] = create_unlock_token(event, "secret");
  // A token lasts one day, 86400 seconds, with two seconds of slack.
  EXPECT_NEAR(static_cast<double>(expires_at - unix_now()), 86400.0, 2.0);
  EXPECT_TRUE(verify_unlock_token(event, token, "secret"));

  // Builds a token in the form the verifier accepts: the payload event.expiry, a dot, then the hex
  // HMAC-SHA256 of the payload keyed by the secret.
  auto sign = [&](const std::string& payload) { return payload + "." + to_hex(hmac_sha256("secret", payload)); };
  const long long now = unix_now();
  std::string upper = token;
  // Upper-cases only the hex signature after the last dot, and its refusal below shows the
  // signature must match exactly.
  for (std::size_t i = token.rfind('.') + 1; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // Each must fail for event under "secret": a wrong event or secret, an expiry of now - 1 (now +
  // 1 passes below), a fourth segment, a non-numeric expiry, and an empty or absent token.
  const std::pair<const char*, std::optional<std::string>> refused[] = {
      {"other event", create_unlock_token("other-event", "secret").first},
      {"other secret", create_unlock_token(event, "other").first},
      {"expired a second ago", sign(event + "." + std::to_string(now - 1))},
      {"upper-case signature", upper},
      {"extra dots", token + ".x"},
      {"not a number", sign(event + ".soon")},
      {"empty", std::string()},
      {"absent", std::nullopt},
  };
  for (const auto& [name, bad] : refused) EXPECT_FALSE(verify_unlock_token(event, bad, "secret")) << name;
  EXPECT_TRUE(verify_unlock_token(event, sign(event + "." + std::to_string(now + 1)), "secret"));
  EXPECT_FALSE(verify_unlock_token(event, token, "")) << "an empty secret accepts nothing";
}

// Returns the expiry segment of an unlock token, found between its first and last dot; event ids
// have hyphens but no dots.
std::string split_token_expiry(const Json& token) {
  const std::string text = token.get<std::string>();
  const auto first = text.find('.');
  return text.substr(first + 1, text.rfind('.') - first - 1);
}

class PrivateEvents : public ::testing::Test {
 protected:
  // Each test gets a fresh service, and the events written through LocalDataService into its data
  // directory are then found by the HTTP calls.
  void SetUp() override {
    service_ = std::make_unique<ServiceProcess>(
        std::map<std::string, std::string>{{"ADMIN_API_KEY", "key-123"}});
    LocalDataService store(service_->data_dir());
    private_ = store.create_event({.name = "Private", .face_list_id = "f1", .event_code = "11111111",
                                   .is_private = true, .private_access_key = "ABCD2345"});
    public_ = store.create_event({.name = "Public", .face_list_id = "f2", .event_code = "22222222"});
    inactive_ = store.create_event({.name = "Closed", .face_list_id = "f3", .event_code = "33333333",
                                    .is_private = true, .private_access_key = "ZZZZ2222", .active = false});
  }
  // Posts the key as the multipart form field access_key to the event's unlock route.
  testing::HttpResult unlock(const Json& event, const std::string& key) {
    return HttpClient(service_->base_url())
        .multipart("POST", "/api/events/" + event["id"].get<std::string>() + "/unlock",
                   {FormPart{"access_key", key}});
  }
  std::unique_ptr<ServiceProcess> service_;
  Json private_, public_, inactive_;
};

TEST_F(PrivateEvents, UnlockWithTheKeyInAnyCase) {
  // The key is sent in lower case with surrounding spaces and still unlocks.
  const auto response = unlock(private_, "  abcd2345 ");
  ASSERT_EQ(response.status, 200) << response.body;
  const Json body = response.json();
  EXPECT_EQ(body["event_id"], private_["id"]);
  EXPECT_EQ(body["unlocked"], true);
  EXPECT_TRUE(verify_unlock_token(private_["id"], body["token"].get<std::string>(), "key-123"));
  // expires_at in the body equals the expiry inside the token.
  EXPECT_EQ(body["expires_at"].get<long long>(), std::stoll(split_token_expiry(body["token"])));
}

TEST_F(PrivateEvents, UnlockRefusals) {
  struct Case {
    const Json* event;
    std::string key;
    long status;
    const char* detail;
  } cases[] = {
      {&private_, "WRONG123", 403, "Invalid private access key"},
      {&public_, "ABCD2345", 400, "This event is not private"},
      {&inactive_, "ZZZZ2222", 404, "Event not found"},
  };
  for (const Case& c : cases) {
    const auto response = unlock(*c.event, c.key);
    EXPECT_EQ(response.status, c.status) << c.detail;
    EXPECT_EQ(response.json()["detail"], c.detail);
  }
  EXPECT_EQ(unlock({{"id", "no-such-event"}}, "X").status, 404);
  // An empty access_key is a validation error.
  const auto missing = HttpClient(service_->base_url())
                           .multipart("POST", "/api/events/" + private_["id"].get<std::string>() + "/unlock",
                                      {FormPart{"access_key", ""}});
  EXPECT_EQ(missing.status, 422);
}

TEST_F(PrivateEvents, RegenerateKeyIsForAdministrators) {
  HttpClient client(service_->base_url());
  const std::string path = "/api/events/" + private_["id"].get<std::string>() + "/regenerate-private-key";
  // Without X-Admin-Key the route answers 401.
  EXPECT_EQ(client.request("POST", path).status, 401);
  const auto renewed = client.request("POST", path, "", {{"X-Admin-Key", "key-123"}});
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  const Json body = renewed.json();
  const std::string key = body["private_access_key"];
  EXPECT_EQ(key.size(), 8u);
  EXPECT_NE(key, "ABCD2345");
  EXPECT_EQ(body["is_private"], true);
  // The new key unlocks, and the replaced key is then refused with 403.
  EXPECT_EQ(unlock(private_, key).status, 200);
  EXPECT_EQ(unlock(private_, "ABCD2345").status, 403);

  const auto not_private = client.request(
      "POST", "/api/events/" + public_["id"].get<std::string>() + "/regenerate-private-key", "",
      {{"X-Admin-Key", "key-123"}});
  EXPECT_EQ(not_private.status, 400);
  EXPECT_EQ(not_private.json()["detail"], "Event is not private");
  // Renewal works on inactive events too.
  EXPECT_EQ(client.request("POST", "/api/events/" + inactive_["id"].get<std::string>() + "/regenerate-private-key",
                           "", {{"X-Admin-Key", "key-123"}}).status,
            200);
  // An unknown event id answers 404.
  EXPECT_EQ(client.request("POST", "/api/events/nope/regenerate-private-key", "", {{"X-Admin-Key", "key-123"}}).status,
            404);
}

TEST(PrivateEventsWithoutSecret, UnlockAnswers503) {
  // The environment is empty, so ADMIN_API_KEY is unset; unlock answers 503 with a detail naming
  // that variable.
  ServiceProcess service(testing::Env{});
  LocalDataService store(service.data_dir());
  const Json event = store.create_event({.name = "P", .face_list_id = "f", .event_code = "1",
                                         .is_private = true, .private_access_key = "ABCD2345"});
  const auto response = HttpClient(service.base_url())
                            .multipart("POST", "/api/events/" + event["id"].get<std::string>() + "/unlock",
                                       {FormPart{"access_key", "ABCD2345"}});
  EXPECT_EQ(response.status, 503);
  EXPECT_NE(response.json()["detail"].get<std::string>().find("ADMIN_API_KEY"), std::string::npos);
}

}  // namespace
}  // namespace orlune
