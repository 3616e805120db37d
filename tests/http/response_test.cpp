// Response helpers: content types, download names and cookies.
#include <gtest/gtest.h>

#include <stdexcept>

#include "http/response.h"

namespace orlune::http {
namespace {

// Returns the first header whose name matches exactly (case-sensitive), or an empty string when
// there is none.
std::string header_of(const Response& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "";
}

// The extension is matched case-insensitively ("site.CSS", "photo.JPG") and folders in the path
// are ignored; a missing or unknown extension gives application/octet-stream.
TEST(Response, ContentTypeFollowsTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},   {"site.CSS", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"}, {"mod.mjs", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},            {"logo.svg", "image/svg+xml"},
      {"a/b/photo.JPG", "image/jpeg"},              {"p.jpeg", "image/jpeg"},
      {"p.png", "image/png"},                       {"p.gif", "image/gif"},
      {"p.webp", "image/webp"},                     {"favicon.ico", "image/vnd.microsoft.icon"},
      {"notes.txt", "text/plain; charset=utf-8"},   {"pack.zip", "application/zip"},
      {"App.dmg", "application/x-apple-diskimage"}, {"f.woff2", "font/woff2"},
      {"README", "application/octet-stream"},       {"archive.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

// Plain ASCII names get only a quoted filename. Otherwise the quoted fallback replaces unsafe
// characters with '_' and filename* carries the full percent-encoded UTF-8 name. Traced: the two
// bytes of ö become one '_', while CR LF become "__". Space and ':' remain in the fallback.
TEST(Response, AttachmentAddsAnEncodedNameOnlyWhenNeeded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.jpg", "attachment; filename=\"photo.jpg\""},
      {"my photos (1).zip", "attachment; filename=\"my photos (1).zip\""},
      {"J\xC3\xB6rg.jpg", "attachment; filename=\"J_rg.jpg\"; filename*=UTF-8''J%C3%B6rg.jpg"},
      {"say \"hi\".jpg", "attachment; filename=\"say _hi_.jpg\"; filename*=UTF-8''say%20%22hi%22.jpg"},
      {"bad\r\nX-Evil: 1.jpg", "attachment; filename=\"bad__X-Evil: 1.jpg\"; filename*=UTF-8''bad%0D%0AX-Evil%3A%201.jpg"},
      {"back\\slash", "attachment; filename=\"back_slash\"; filename*=UTF-8''back%5Cslash"},
  };
  for (const auto& [name, expected] : cases) {
    Response response;
    response.attachment(name);
    EXPECT_EQ(header_of(response, "Content-Disposition"), expected);
  }
}

TEST(Response, CookiesAreWrittenAndUnsafeOnesRefused) {
  Response response = Response::json({{"ok", true}});
  CookieOptions options;
  // Max-Age, Path=/, HttpOnly, Secure and SameSite=Lax appear in that order in the written header.
  options.max_age = 3600;
  options.secure = true;
  response.set_cookie("orlune_session", "abc.def-123", options);
  response.delete_cookie("orlune_admin_session");
  std::vector<std::string> cookies;
  for (const auto& [name, value] : response.headers) {
    if (name == "Set-Cookie") cookies.push_back(value);
  }
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], "orlune_session=abc.def-123; Max-Age=3600; Path=/; HttpOnly; Secure; SameSite=Lax");
  // Deletion writes an empty quoted value with Max-Age=0; only that prefix is compared, so the
  // attributes after it are not checked.
  EXPECT_EQ(cookies[1].rfind("orlune_admin_session=\"\"; Max-Age=0; ", 0), 0u) << cookies[1];

  // A ';' or CR LF in a value, a space in a cookie name, and CR LF in any header value each throw
  // std::invalid_argument instead of producing a header.
  EXPECT_THROW(response.set_cookie("s", "a;b"), std::invalid_argument);
  EXPECT_THROW(response.set_cookie("s", "line\r\nSet-Cookie: x=1"), std::invalid_argument);
  EXPECT_THROW(response.set_cookie("bad name", "v"), std::invalid_argument);
  EXPECT_THROW(response.header("X-Test", "a\r\nb"), std::invalid_argument);
}

// A missing file gives a 404 answer with the same {"detail": ...} body that the router uses.
TEST(Response, FileOfAMissingPathIsNotFound) {
  Response response = Response::file("/definitely/not/here.txt");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(std::get<std::string>(response.body), R"({"detail":"Not Found"})");
}

}  // namespace
}  // namespace orlune::http
