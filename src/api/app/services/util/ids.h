#pragma once
#include <cstddef>
#include <string>

namespace orlune {

// A random (version 4) UUID in canonical 36-character form, from the OS's secure source.
std::string new_uuid();

// `count` bytes from the OS's cryptographically secure source.
std::string secure_random_bytes(std::size_t count);

bool is_canonical_uuid(const std::string& text);

}  // namespace orlune
