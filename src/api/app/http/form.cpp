/*
 * Stores form fields and uploaded files in the order they were added, and looks them up by name.
 * Empty field values, and files with an empty file name, count as absent everywhere except in
 * any_file.
 */
#include "http/form.h"

#include "http/url_codec.h"

namespace orlune::http {

std::optional<std::string> Form::get(const std::string& name) const {
  for (const auto& [field, value] : fields_) {
    // Empty values are skipped, so "a=&a=x" gives "x", while "a=" alone gives std::nullopt.
    if (field == name && !value.empty()) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Form::get_all(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [field, value] : fields_) {
    if (field == name && !value.empty()) values.push_back(value);
  }
  return values;
}

const UploadedFile* Form::file(const std::string& name) const {
  for (const auto& file : files_) {
    // A file part with an empty file name, as browsers send for an empty file input, is skipped.
    if (file.field_name == name && !file.filename.empty()) return &file;
  }
  return nullptr;
}

std::vector<const UploadedFile*> Form::files(const std::string& name) const {
  std::vector<const UploadedFile*> out;
  for (const auto& file : files_) {
    if (file.field_name == name && !file.filename.empty()) out.push_back(&file);
  }
  return out;
}

// True when the name has a non-empty text field or a file with a file name.
bool Form::has(const std::string& name) const { return get(name).has_value() || file(name) != nullptr; }

void Form::add_field(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Form::add_file(UploadedFile file) { files_.push_back(std::move(file)); }

Form parse_urlencoded(const std::string& body) {
  Form form;
  // parse_query_string's pairs are added in their order, which keeps repeated names available to
  // get_all.
  for (auto& [name, value] : parse_query_string(body)) form.add_field(std::move(name), std::move(value));
  return form;
}

const UploadedFile* Form::any_file(const std::string& name) const {
  for (const UploadedFile& file : files_) {
    // Unlike file(), there is no file-name check here: the first part under the name wins.
    if (file.field_name == name) return &file;
  }
  return nullptr;
}

}  // namespace orlune::http
