/*
 * Builds Response values for route code. Static factories set a status, a Content-Type header and
 * one of the three body kinds. Chainable member calls then append headers, cookies and
 * Content-Disposition, checking their text first. Helpers in the anonymous namespace reject
 * characters that could end a header line or break a cookie pair, and the member calls throw
 * std::invalid_argument rather than emit such a header. content_type_for maps a file name's
 * extension to a media type, and Response::file uses it when no type is given.
 */
#include "http/response.h"

#include <filesystem>
#include <map>
#include <stdexcept>

#include "http/url_codec.h"
#include "util/text.h"

namespace orlune::http {
namespace {

// Rejects CR, LF and NUL, the bytes that could end a header line early or cut it short; other
// control bytes pass.
bool is_header_safe(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// RFC 6265 cookie-octets (no blanks, quotes, commas, semicolons or backslashes).
bool is_cookie_value_safe(std::string_view value) {
  // Bytes at or below space (controls and blank) and from DEL upward fail. An empty value passes,
  // while "a b" or "a;b" does not.
  for (unsigned char c : value) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  return true;
}

// A cookie name must be a non-empty token with no control bytes, blanks, non-ASCII bytes or
// separator characters, so "sid" passes and "s=id" fails.
bool is_cookie_name_safe(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
                                      std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A name a quoted header parameter carries as it is: printable ASCII without quotes or backslashes.
bool is_plain_filename(std::string_view name) {
  // Unlike cookie values, a space (0x20) is allowed here, because the name sits inside double
  // quotes.
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

// One '_' per character that a plain filename cannot hold (UTF-8 sequences count once).
std::string ascii_fallback(std::string_view name) {
  std::string out;
  // For a name whose first character is a two-byte UTF-8 letter followed by ".pdf", the lead byte
  // becomes '_' and the continuation byte is skipped, giving "_.pdf".
  for (unsigned char c : name) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of a multi-byte character
    bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    out.push_back(plain ? static_cast<char>(c) : '_');
  }
  return out;
}

}  // namespace

Response Response::json(const Json& value, int status) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json");
  // Indent -1 gives compact output. error_handler_t::replace substitutes invalid UTF-8 in strings
  // instead of throwing during serialisation.
  response.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return response;
}

Response Response::text(std::string text, std::string content_type, int status) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body = std::move(text);
  return response;
}

Response Response::error(int status, const std::string& detail) {
  return json(Json{{"detail", detail}}, status);
}

Response Response::file(const std::string& path, std::optional<std::string> content_type) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing; both cases become a
  // 404. The file is only checked here; it is opened later, when the response is prepared for
  // sending.
  if (!std::filesystem::is_regular_file(path, ec)) return error(404, "Not Found");
  Response response;
  response.headers.emplace_back("Content-Type", content_type ? *content_type : content_type_for(path));
  response.body = FileBody{path};
  return response;
}

Response Response::stream(StreamBody body, std::string content_type) {
  Response response;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

Response& Response::header(std::string name, std::string value) {
  // Names must be non-empty and free of colons, and neither name nor value may hold CR, LF or NUL.
  // Headers are appended, so a repeated name produces repeated lines.
  if (name.empty() || !is_header_safe(name) || name.find(':') != std::string::npos || !is_header_safe(value)) {
    throw std::invalid_argument("invalid response header " + name);
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::set_cookie(const std::string& name, const std::string& value, const CookieOptions& options) {
  // The path and SameSite attribute are checked with the cookie-value rules too, since they are
  // spliced into the same line after a semicolon.
  if (!is_cookie_name_safe(name) || !is_cookie_value_safe(value) || !is_cookie_value_safe(options.path) ||
      !is_cookie_value_safe(options.same_site)) {
    throw std::invalid_argument("invalid cookie " + name);
  }
  std::string line = name + "=" + value;
  // Each attribute is added only when set; the default options give "name=value; Path=/; HttpOnly;
  // SameSite=Lax".
  if (options.max_age) line += "; Max-Age=" + std::to_string(*options.max_age);
  if (!options.path.empty()) line += "; Path=" + options.path;
  if (options.http_only) line += "; HttpOnly";
  if (options.secure) line += "; Secure";
  if (!options.same_site.empty()) line += "; SameSite=" + options.same_site;
  headers.emplace_back("Set-Cookie", std::move(line));
  return *this;
}

Response& Response::delete_cookie(const std::string& name, const std::string& path) {
  if (!is_cookie_name_safe(name) || !is_cookie_value_safe(path)) {
    throw std::invalid_argument("invalid cookie " + name);
  }
  // Expires the cookie at once with both Max-Age=0 and an Expires in the past. The path must match
  // the one used when the cookie was set, or the browser keeps the original.
  headers.emplace_back("Set-Cookie", name + "=\"\"; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=" +
                                         path + "; HttpOnly; SameSite=Lax");
  return *this;
}

Response& Response::attachment(const std::string& filename) {
  std::string value = "attachment";
  // An empty filename gives a bare "attachment". "report.pdf" gives attachment;
  // filename="report.pdf". A name with a quote, a backslash or non-ASCII bytes gets the
  // '_'-substituted fallback plus filename* carrying the percent-encoded UTF-8 name.
  if (!filename.empty()) {
    if (is_plain_filename(filename)) {
      value += "; filename=\"" + filename + "\"";
    } else {
      value += "; filename=\"" + ascii_fallback(filename) + "\"; filename*=UTF-8''" + percent_encode(filename);
    }
  }
  headers.emplace_back("Content-Disposition", std::move(value));
  return *this;
}

std::string content_type_for(const std::string& filename) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".heic", "image/heic"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".dmg", "application/x-apple-diskimage"},
      {".exe", "application/vnd.microsoft.portable-executable"},
      {".msi", "application/x-msdownload"},
      {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  // Only the last path component counts, so a dot in a directory name is ignored. A leading dot
  // (".bashrc") or no dot at all gives the generic type.
  std::string name = std::filesystem::path(filename).filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  // The extension is compared case-insensitively: "Photo.JPG" yields ".jpg" and image/jpeg, while
  // "archive.tar.gz" yields ".gz", which is not listed.
  auto it = types.find(to_lower(name.substr(dot)));
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace orlune::http
