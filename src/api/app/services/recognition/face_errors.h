#pragma once
// Error kinds of the face engine, the embedding store and the face-to-image index.
#include <stdexcept>
#include <string>

namespace orlune {

// Decoding, detection or embedding failed; what() is the message callers pass on
// ("Unable to decode image bytes", "Face analysis returned no result", ...).
class FaceEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A model pack folder is missing, incomplete or holds models that cannot be loaded.
// what() names the folder and the set-up command.
class ModelPackError : public FaceEngineError {
 public:
  using FaceEngineError::FaceEngineError;
};

// The face service chosen by `face_mode` cannot run in this build.
class FaceServiceUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A face list id that cannot name a folder or file of its own (empty, ".", "..", or
// holding a path separator or NUL). Nothing is read or written for it.
class InvalidFaceListIdError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A stored embedding, manifest or index object that is not valid JSON or has the wrong shape.
class CorruptFaceDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An embedding that the store cannot keep: its length differs from the face list's
// vectors, or it holds a value that is not finite.
class InvalidEmbeddingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace orlune
