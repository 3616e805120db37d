#pragma once
// Parsed form bodies: application/x-www-form-urlencoded and multipart/form-data.
// A field sent with an empty value counts as not sent.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlune::http {

struct UploadedFile {
  std::string field_name;
  std::string filename;      // as sent by the client (may hold path parts; callers sanitise)
  std::string content_type;  // empty when the part had none
  std::string data;
};

class Form {
 public:
  // The first non-empty value of a text field, or std::nullopt.
  std::optional<std::string> get(const std::string& name) const;
  // Every non-empty value of a repeated text field, in order (empty list when none).
  std::vector<std::string> get_all(const std::string& name) const;
  // The first file sent under `name` with a non-empty file name, or nullptr.
  const UploadedFile* file(const std::string& name) const;
  // Every file sent under `name` with a non-empty file name, in order.
  std::vector<const UploadedFile*> files(const std::string& name) const;
  // The first file part sent under `name`, even one whose file name is empty.
  const UploadedFile* any_file(const std::string& name) const;
  bool has(const std::string& name) const;

  void add_field(std::string name, std::string value);
  void add_file(UploadedFile file);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<UploadedFile> files_;
};

// Parse a body by its Content-Type. Throws HttpError 400/415/422 on malformed input.
Form parse_urlencoded(const std::string& body);
Form parse_multipart(const std::string& body, const std::string& content_type);

}  // namespace orlune::http
