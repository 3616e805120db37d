// multipart/form-data bodies (RFC 7578). The whole body is in memory; parts are cut
// out of it by their boundary. Anything malformed or cut short is refused with 400.
#include <string_view>

#include "http/form.h"
#include "http/http_error.h"
#include "http/url_codec.h"
#include "util/text.h"

namespace orlune::http {
namespace {

// Every parse failure goes through here, so each malformed body gives 400 with the reason
// appended.
[[noreturn]] void malformed(const std::string& why) {
  throw HttpError(400, "Malformed multipart body: " + why);
}

// `; name=value; other="quoted"` parameters of a header value (after its first token).
std::vector<std::pair<std::string, std::string>> header_parameters(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> params;
  // Parsing starts at the first ';', which skips the leading token such as "form-data" or
  // "multipart/form-data".
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t eq = value.find_first_of("=;", i);
    // A segment without '=' (such as "; flag;") is skipped; i lands on the next ';' or on npos,
    // and npos ends the loop.
    if (eq == std::string_view::npos || value[eq] == ';') {
      i = eq;
      continue;
    }
    // Names are stored in lower case, so lookups must use lower-case names.
    std::string name = to_lower(trim(value.substr(i, eq - i)));
    std::size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    std::string parsed;
    if (j < value.size() && value[j] == '"') {
      ++j;
      while (j < value.size() && value[j] != '"') {
        // A backslash escapes only a quote or a backslash, so "a\"b" yields a"b; any other
        // backslash is kept as it is.
        if (value[j] == '\\' && j + 1 < value.size() && (value[j + 1] == '"' || value[j + 1] == '\\')) ++j;
        parsed.push_back(value[j]);
        ++j;
      }
      // An unterminated quoted value takes the rest of the header.
      if (j < value.size()) ++j;  // closing quote
      i = value.find(';', j);
    } else {
      std::size_t end = value.find(';', j);
      // An unquoted value runs to the next ';' and is trimmed.
      parsed = trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j));
      i = end;
    }
    params.emplace_back(std::move(name), std::move(parsed));
  }
  return params;
}

std::optional<std::string> parameter(const std::vector<std::pair<std::string, std::string>>& params,
                                     const std::string& name) {
  for (const auto& [key, value] : params) {
    // The first parameter with the name wins.
    if (key == name) return value;
  }
  return std::nullopt;
}

// filename*=UTF-8''percent%20encoded (RFC 5987); std::nullopt for other charsets.
std::optional<std::string> extended_value(const std::string& value) {
  std::size_t quote = value.find("''");
  // Only the form charset''value with an empty language tag is accepted; "UTF-8'en'x" returns
  // std::nullopt, and the plain filename is used instead.
  if (quote == std::string::npos || !iequals(value.substr(0, quote), "utf-8")) return std::nullopt;
  return percent_decode(std::string_view(value).substr(quote + 2));
}

struct PartHeaders {
  std::string disposition;
  std::string content_type;
};

PartHeaders parse_part_headers(std::string_view block) {
  PartHeaders headers;
  std::size_t start = 0;
  while (start < block.size()) {
    // The last line may lack a trailing CRLF; it then ends at the end of the block.
    std::size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    std::size_t colon = line.find(':');
    // Every header line must contain a colon.
    if (colon == std::string_view::npos) malformed("invalid part header");
    std::string name = to_lower(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    // Other headers are ignored, and a repeated header keeps its last value.
    if (name == "content-disposition") headers.disposition = value;
    if (name == "content-type") headers.content_type = value;
    start = end + 2;
  }
  return headers;
}

void add_part(Form& form, const PartHeaders& headers, std::string_view content) {
  std::string_view disposition = headers.disposition;
  std::string kind = to_lower(trim(disposition.substr(0, disposition.find(';'))));
  // A part without Content-Disposition has an empty kind, so it is refused here too.
  if (kind != "form-data") malformed("part without form-data disposition");
  auto params = header_parameters(disposition);
  auto name = parameter(params, "name");
  if (!name) malformed("part without a name");
  std::optional<std::string> filename;
  // filename* is preferred when it decodes as UTF-8; otherwise the plain filename parameter is
  // used.
  if (auto extended = parameter(params, "filename*")) filename = extended_value(*extended);
  if (!filename) filename = parameter(params, "filename");
  // Any filename parameter, even an empty one, makes the part a file; Form::any_file is the only
  // way to reach files with an empty name.
  if (filename) {
    form.add_file(UploadedFile{*name, *filename, headers.content_type, std::string(content)});
  } else {
    form.add_field(*name, std::string(content));
  }
}

}  // namespace

Form parse_multipart(const std::string& body, const std::string& content_type) {
  auto boundary = parameter(header_parameters(content_type), "boundary");
  // The boundary is read through header_parameters, so quoted values work; an empty boundary, or
  // one longer than 200 characters, is refused.
  if (!boundary || boundary->empty() || boundary->size() > 200) malformed("missing boundary");

  const std::string delimiter = "--" + *boundary;
  // The CRLF before each later delimiter belongs to the delimiter, not to the content of the part
  // before it; with boundary xyz, a part ends at "\r\n--xyz".
  const std::string separator = "\r\n" + delimiter;
  std::string_view text(body);
  Form form;

  std::size_t pos;
  if (text.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {  // a preamble before the first boundary line
    // With a preamble, the first delimiter must follow a CRLF, and all text before it is skipped.
    pos = text.find(separator);
    if (pos == std::string_view::npos) malformed("no boundary found");
    pos += separator.size();
  }
  while (true) {
    // After a delimiter, "--" closes the body and anything after it is ignored; otherwise a CRLF
    // must follow, after optional spaces or tabs.
    if (text.substr(pos, 2) == "--") return form;  // closing delimiter
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (text.substr(pos, 2) != "\r\n") malformed("body ends early");
    pos += 2;
    std::size_t content_start;
    std::string_view header_block;
    // A part with no headers gets an empty header block, which add_part then refuses because it
    // has no form-data disposition.
    if (text.substr(pos, 2) == "\r\n") {  // a part without headers
      content_start = pos + 2;
    } else {
      std::size_t header_end = text.find("\r\n\r\n", pos);
      if (header_end == std::string_view::npos) malformed("body ends early");
      header_block = text.substr(pos, header_end - pos);
      content_start = header_end + 4;
    }
    // The content is everything up to the next CRLF plus delimiter, so it may hold any bytes,
    // including bare CRLFs.
    std::size_t content_end = text.find(separator, content_start);
    if (content_end == std::string_view::npos) malformed("body ends early");
    add_part(form, parse_part_headers(header_block), text.substr(content_start, content_end - content_start));
    // pos now sits just after the delimiter, where the next pass looks for "--" or a CRLF; each
    // pass either moves pos forward or throws.
    pos = content_end + separator.size();
  }
}

}  // namespace orlune::http
