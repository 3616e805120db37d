#pragma once
// Error kinds raised by the service library. The web layer maps them to HTTP answers.
#include <stdexcept>
#include <string>

namespace orlune {

// Base of the store errors (not-found, conflict, unsupported URL, missing operation).
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No record with the id, or no file for the URL or reference; `subject` is what was asked for.
class NotFoundError : public StoreError {
 public:
  explicit NotFoundError(std::string subject)
      : StoreError("Not found: " + subject), subject_(std::move(subject)) {}
  const std::string& subject() const { return subject_; }

 private:
  std::string subject_;
};

// A uniqueness clash; `code` is "username_exists" or "email_exists".
class ConflictError : public StoreError {
 public:
  explicit ConflictError(std::string code) : StoreError(code), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// An asset URL this store cannot resolve; what() is the user-facing message.
class UnsupportedUrlError : public StoreError {
 public:
  using StoreError::StoreError;
};

// The configured image store lacks an operation; what() is the fixed message.
class UnsupportedOperationError : public StoreError {
 public:
  using StoreError::StoreError;
};

// A collection file that cannot be read or parsed.
class CorruptCollectionError : public StoreError {
 public:
  using StoreError::StoreError;
};

}  // namespace orlune
