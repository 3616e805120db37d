/*
 * Sends test HTTP requests to a server at a base URL through libcurl, with one fresh easy handle
 * per call. request and multipart set the method and body, then perform adds headers and
 * callbacks, runs the transfer, fills an HttpResult with body, lower-cased headers and status, and
 * frees the handle. post_json_and_hang_up instead stops reading after a byte limit and reports how
 * much arrived.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orlune::testing {
namespace {

// Pairs libcurl's global init and cleanup. As a function-local static it initialises once, before
// the first handle, and cleans up at program exit.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

// Returning the full chunk size tells libcurl every byte was taken; any other count aborts the
// transfer.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called once per header line, including the status line and the blank end line. Names are
// lower-cased and values trimmed, so lookups must use lower-case names; other lines without a
// colon are ignored.
size_t write_header(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<HttpResult*>(user);
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    result->headers.emplace_back(name, value);
  } else if (line.rfind("HTTP/", 0) == 0) {
    result->headers.clear();  // a new response (after 100-continue)
  }
  return size * count;
}

}  // namespace

// Exact match against the stored lower-case names; when a header repeats, the first value wins.
std::optional<std::string> HttpResult::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResult::headers_named(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key == name) out.push_back(value);
  }
  return out;
}

Json HttpResult::json() const { return Json::parse(body); }

HttpClient::HttpClient(std::string base_url) : base_url_(std::move(base_url)) {
  static CurlGlobal global;
}

// Takes over the handle and frees it both on success and before the throw. The empty "Expect:"
// stops libcurl asking for 100-continue, PATH_AS_IS sends "." and ".." segments unchanged, and
// NOPROXY "*" ignores proxy settings.
static HttpResult perform(CURL* curl, const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  HttpResult result;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(list);
  if (code != CURLE_OK) {
    curl_easy_cleanup(curl);
    // Only transport failures throw; an HTTP error status returns normally.
    throw std::runtime_error(std::string("HTTP request failed: ") + curl_easy_strerror(code));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(curl);
  return result;
}

HttpResult HttpClient::request(const std::string& method, const std::string& path,
                               const std::string& body,
                               const std::vector<std::pair<std::string, std::string>>& headers) const {
  CURL* curl = curl_easy_init();
  // GET is libcurl's default. HEAD needs NOBODY so no body is awaited. Other methods send the body
  // with an explicit size, so bytes after a NUL are kept.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  return perform(curl, base_url_ + path, headers);
}

HttpResult HttpClient::post_json(const std::string& path, const Json& body,
                                 std::vector<std::pair<std::string, std::string>> headers) const {
  // headers is taken by value, so Content-Type goes into a copy rather than the caller's list.
  headers.emplace_back("Content-Type", "application/json");
  return request("POST", path, body.dump(), headers);
}

HttpResult HttpClient::put_json(const std::string& path, const Json& body,
                                std::vector<std::pair<std::string, std::string>> headers) const {
  headers.emplace_back("Content-Type", "application/json");
  return request("PUT", path, body.dump(), headers);
}

HttpResult HttpClient::multipart(const std::string& method, const std::string& path,
                                 const std::vector<FormPart>& parts,
                                 const std::vector<std::pair<std::string, std::string>>& headers) const {
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  for (const FormPart& part : parts) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, part.name.c_str());
    curl_mime_data(p, part.value.data(), part.value.size());
    if (part.filename) curl_mime_filename(p, part.filename->c_str());
    if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  // For any other method only the method name changes; the multipart body stays.
  if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  HttpResult result = perform(curl, base_url_ + path, headers);
  curl_mime_free(mime);
  return result;
}

namespace {
struct PartialSink {
  std::size_t received = 0;
  std::size_t limit = 0;
};
// Returns 0 once the running total reaches the limit, ending the transfer with a write error. The
// count includes the chunk that crossed the limit: with a limit of 20000 and 16384-byte chunks, it
// stops at 32768.
size_t write_until_limit(char*, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PartialSink*>(user);
  sink->received += size * count;
  return sink->received >= sink->limit ? 0 : size * count;  // 0 aborts the transfer
}
}  // namespace

std::size_t HttpClient::post_json_and_hang_up(
    const std::string& path, const Json& body, std::size_t max_bytes,
    const std::vector<std::pair<std::string, std::string>>& headers) const {
  CURL* curl = curl_easy_init();
  // text must outlive the transfer, since POSTFIELDS keeps only the pointer.
  const std::string text = body.dump();
  PartialSink sink{0, max_bytes};
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, (base_url_ + path).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_until_limit);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 16384L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_perform(curl);  // ends with a write error on purpose
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return sink.received;
}

}  // namespace orlune::testing
