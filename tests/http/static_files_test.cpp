// Static files: only regular files inside the root are served, whatever the path says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/server.h"
#include "http/static_files.h"
#include "test_client.h"

namespace orlune::http {
namespace {

namespace fs = std::filesystem;

// Builds a temporary tree per test: base_ holds the web root and a secret file outside it, and the
// root holds plain files plus links that lead inside and outside it.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel runs apart, and remove_all clears leftovers from
    // an earlier run.
    base_ = fs::temp_directory_path() / ("orlune-static-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "web";
    fs::create_directories(root_ / "sub");
    write(root_ / "index.html", "<h1>home</h1>");
    write(root_ / "sub" / "site.css", "body{}");
    write(root_ / "sub" / "with space.js", "x()");
    write(base_ / "secret.txt", "top secret");
    // escape-link points outside the root, inner-link points to a file inside it, and escape-dir
    // is a directory link to base_.
    fs::create_symlink(base_ / "secret.txt", root_ / "escape-link");
    fs::create_symlink(root_ / "index.html", root_ / "inner-link");
    fs::create_directory_symlink(base_, root_ / "escape-dir");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Binary mode writes the text byte for byte, so the expected lengths hold.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path base_;
  fs::path root_;
};

// A served path gives 200 with a file body; every refusal gives 404 and no file body, so a refusal
// cannot be told apart from a missing file.
TEST_F(StaticFiles, ServesOnlyRegularFilesInsideTheRoot) {
  struct Case {
    std::string relative;
    bool served;
  };
  const std::vector<Case> cases = {
      {"index.html", true},
      {"sub/site.css", true},
      {"./sub/site.css", true},
      {"inner-link", true},
      {"../secret.txt", false},
      {"sub/../index.html", false},
      {"sub/../../secret.txt", false},
      {"..", false},
      {(base_ / "secret.txt").string(), false},
      {"sub\\..\\index.html", false},
      {std::string("index.html\0.png", 15), false},
      {"escape-link", false},
      {"escape-dir/secret.txt", false},
      {"sub", false},
      {"", false},
      {"missing.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    Response response = serve_static(root_.string(), c.relative);
    EXPECT_EQ(response.status, c.served ? 200 : 404);
    EXPECT_EQ(std::holds_alternative<FileBody>(response.body), c.served);
  }
}

// The same rules checked through routing, where percent-decoding happens before serve_static sees
// the path.
TEST_F(StaticFiles, TraversalThroughTheServerIsRefused) {
  Router router;
  std::string root = root_.string();
  // The path parameter may contain slashes, so a whole sub-path reaches serve_static.
  router.get("/assets/{path:path}", [root](Request& request) { return serve_static(root, request.param("path")); });
  ServerOptions options;
  options.port = 0;
  Server server(options, std::move(router));
  server.start();

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/assets/index.html", 200, "<h1>home</h1>"},
      {"/assets/sub/with%20space.js", 200, "x()"},
      {"/assets/sub%2Fsite.css", 200, "body{}"},  // an encoded '/' still stays inside the root
      {"/assets/../secret.txt", 404, ""},
      {"/assets/%2e%2e/secret.txt", 404, ""},
      {"/assets/..%2fsecret.txt", 404, ""},
      {"/assets/sub/..%2F..%2Fsecret.txt", 404, ""},
      {"/assets/..%5csecret.txt", 404, ""},
      {"/assets/index.html%00.png", 404, ""},
      {"/assets/escape-link", 404, ""},
      {"/assets/%2Fetc%2Fpasswd", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = testing::call(server.port(), "GET", c.target);
    EXPECT_EQ(reply.status, c.status);
    // Refusals answer with the JSON 404 body, not with file content.
    EXPECT_EQ(reply.body, c.status == 200 ? c.body : R"({"detail":"Not Found"})");
  }
  auto css = testing::call(server.port(), "GET", "/assets/sub/site.css");
  // The content type follows the file extension; the length 6 is the size of "body{}".
  EXPECT_EQ(css.header("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.header("content-length"), "6");
  server.stop();
}

}  // namespace
}  // namespace orlune::http
