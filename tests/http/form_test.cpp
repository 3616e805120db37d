// Request body helpers: forms (urlencoded and multipart), JSON bodies and cookies.
#include <gtest/gtest.h>

#include "http/form.h"
#include "http/http_error.h"
#include "http/request.h"
#include "test_client.h"

namespace orlune::http {
namespace {

using testing::multipart_body;
using testing::Part;

// Adds a Content-Type header only when one is given, so the cases without a type send no such
// header at all.
Request body_request(const std::string& content_type, const std::string& body) {
  Request request;
  request.method = "POST";
  if (!content_type.empty()) request.header_list.emplace_back("Content-Type", content_type);
  request.body = body;
  return request;
}

// Returns the status of a thrown HttpError, or 0 when the action completes; any other exception
// escapes and fails the test.
int status_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const HttpError& error) {
    return error.status();
  }
  return 0;
}

TEST(Form, UrlencodedTreatsEmptyValuesAsNotSent) {
  // Traced: "tag=" is dropped, "b%20c" becomes "b c", '+' becomes a space, %C3%B6 gives the two
  // UTF-8 bytes of ö, and neither "flag" (no '=') nor "=orphan" (empty key) is kept.
  Form form = parse_urlencoded("tag=a&tag=&tag=b%20c&blank=&name=J%C3%B6rg+M&flag&=orphan");
  EXPECT_EQ(form.get_all("tag"), (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(form.get("name"), "J\xC3\xB6rg M");
  EXPECT_EQ(form.get("blank"), std::nullopt);
  EXPECT_FALSE(form.has("blank"));
  EXPECT_FALSE(form.has("flag"));
  EXPECT_TRUE(form.get_all("never-sent").empty());
}

TEST(Form, MultipartCarriesFieldsFilesAndRepeatedFields) {
  // Text before the first boundary is skipped. The 17-byte file body includes a NUL, a CR LF and
  // "--Xy", a prefix of the XyZ boundary, and the explicit length keeps the NUL in the string.
  std::string body = "preamble to ignore\r\n" +
                     multipart_body({
                         {"event_code", "RUN24", std::nullopt, ""},
                         {"tag", "x", std::nullopt, ""},
                         {"tag", "", std::nullopt, ""},
                         {"tag", "y", std::nullopt, ""},
                         {"note", "", std::nullopt, ""},
                         {"files", std::string("\xFF\xD8\x00\r\n--Xy\r\nbinary", 17), "a.jpg", "image/jpeg"},
                         {"files", "second", "b.png", ""},
                         {"empty_file", "", "", "application/octet-stream"},
                     });
  Form form = parse_multipart(body, testing::kMultipartType);
  EXPECT_EQ(form.get("event_code"), "RUN24");
  // The empty second tag is dropped, and the remaining values keep their order.
  EXPECT_EQ(form.get_all("tag"), (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(form.has("note"));
  auto files = form.files("files");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->filename, "a.jpg");
  EXPECT_EQ(files[0]->content_type, "image/jpeg");
  EXPECT_EQ(files[0]->data, std::string("\xFF\xD8\x00\r\n--Xy\r\nbinary", 17));
  EXPECT_EQ(files[1]->content_type, "");
  // A part with an empty filename and no data is not returned by file() or has(), but any_file()
  // still exposes it.
  EXPECT_EQ(form.file("empty_file"), nullptr);  // a file input left empty
  ASSERT_NE(form.any_file("empty_file"), nullptr);
  EXPECT_EQ(form.any_file("empty_file")->filename, "");
  EXPECT_FALSE(form.has("empty_file"));
}

// The boundary is quoted because it contains ';'. The filename* value is percent-decoded from
// UTF-8 and is preferred over the plain filename.
TEST(Form, MultipartReadsQuotedBoundaryAndExtendedFilename) {
  std::string body =
      "--a;b\r\nContent-Disposition: form-data; name=\"selfie\"; filename=\"fallback.jpg\"; "
      "filename*=UTF-8''J%C3%B6rg%20%22x%22.jpg\r\n\r\nDATA\r\n--a;b--";
  Form form = parse_multipart(body, "multipart/form-data; boundary=\"a;b\"");
  ASSERT_NE(form.file("selfie"), nullptr);
  EXPECT_EQ(form.file("selfie")->filename, "J\xC3\xB6rg \"x\".jpg");
  EXPECT_EQ(form.file("selfie")->data, "DATA");
}

// Each body is refused with HttpError 400: truncated at several points, with a missing or
// mismatched boundary, empty, or carrying a part with no name or a header line with no colon.
TEST(Form, MalformedMultipartIsRefusedWith400) {
  const std::string good = multipart_body({{"a", "1", std::nullopt, ""}, {"f", "data", "f.txt", ""}});
  struct Case {
    std::string what;
    std::string content_type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no boundary parameter", "multipart/form-data", good},
      {"truncated in the last part", testing::kMultipartType, good.substr(0, good.size() - 20)},
      {"truncated in part headers", testing::kMultipartType, good.substr(0, 30)},
      {"missing closing delimiter", testing::kMultipartType, good.substr(0, good.size() - 9)},
      {"other boundary", "multipart/form-data; boundary=other", good},
      {"empty body", testing::kMultipartType, ""},
      {"part without a name", testing::kMultipartType, "--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--"},
      {"header line without colon", testing::kMultipartType, "--XyZ\r\nnonsense\r\n\r\nx\r\n--XyZ--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(status_of([&] { parse_multipart(c.body, c.content_type); }), 400);
  }
}

// Status 0 means the body parsed. JSON without any Content-Type is accepted, a form with neither
// body nor type parses, a mismatched type gives 415, and unparsable or empty JSON gives 422.
TEST(Request, FormAndJsonCheckTheContentType) {
  struct Case {
    std::string what;
    std::string content_type;
    std::string body;
    bool as_json;
    int status;  // 0: parsed
  };
  const std::vector<Case> cases = {
      {"json", "application/json", R"({"a":1})", true, 0},
      {"json with charset", "application/json; charset=utf-8", "[1]", true, 0},
      {"json without content type", "", "{}", true, 0},
      {"malformed json", "application/json", "{\"a\":", true, 422},
      {"empty json body", "application/json", "", true, 422},
      {"json as text/plain", "text/plain", "{}", true, 415},
      {"urlencoded form", "application/x-www-form-urlencoded", "a=1", false, 0},
      {"multipart form", testing::kMultipartType, multipart_body({{"a", "1", std::nullopt, ""}}), false, 0},
      {"no body, no type", "", "", false, 0},
      {"form sent as json", "application/json", "{}", false, 415},
      {"truncated multipart", testing::kMultipartType, "--XyZ\r\nContent-Dis", false, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request request = body_request(c.content_type, c.body);
    // Both branches are cast to void so the conditional has one type.
    EXPECT_EQ(status_of([&] { c.as_json ? (void)request.json() : (void)request.form(); }), c.status);
  }
}

// A JSON syntax error becomes a ValidationError with one entry located at ["body"] and typed
// json_invalid.
TEST(Request, MalformedJsonAnswersADetailListAtTheBody) {
  Request request = body_request("application/json", "{not json");
  try {
    request.json();
    FAIL() << "no error";
  } catch (const ValidationError& error) {
    ASSERT_EQ(error.detail().size(), 1u);
    EXPECT_EQ(error.detail()[0]["loc"], Json::array({"body"}));
    EXPECT_EQ(error.detail()[0]["type"], "json_invalid");
  }
}

// Cookies are read from both the "Cookie" and "cookie" headers, a quoted value loses its quotes,
// and a pair without '=' is skipped. Header names match case-insensitively, and a repeated query
// parameter yields its first value.
TEST(Request, CookiesHeadersAndQuery) {
  Request request;
  request.header_list = {{"Cookie", "a=1; session=\"tok en\";broken; =x; b=2"},
                         {"X-Admin-Key", "k1"},
                         {"cookie", "late=3"}};
  request.query_params = {{"page", "2"}, {"page", "3"}};
  EXPECT_EQ(request.cookie("session"), "tok en");
  EXPECT_EQ(request.cookie("b"), "2");
  EXPECT_EQ(request.cookie("late"), "3");
  EXPECT_EQ(request.cookie("broken"), std::nullopt);
  EXPECT_EQ(request.cookie("missing"), std::nullopt);
  EXPECT_EQ(request.header("x-admin-key"), "k1");
  EXPECT_EQ(request.query("page"), "2");

  // 100,000 semicolons before a 1 MiB value and 5,000 '=' after it must still leave "big" intact.
  Request huge;
  std::string long_value(1 << 20, 'v');
  huge.header_list = {{"Cookie", std::string(100000, ';') + "big=" + long_value + ";" + std::string(5000, '=')}};
  EXPECT_EQ(huge.cookie("big"), long_value);
}

}  // namespace
}  // namespace orlune::http
