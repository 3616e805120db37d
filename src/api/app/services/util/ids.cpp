/*
 * Draws bytes from getrandom and shapes them into version-4 UUID text, with a separate check for
 * the canonical hyphenated hex layout.
 */
#include "util/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace orlune {

std::string secure_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked for, so the loop continues from where it
    // stopped; an interrupted call is retried.
    ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("secure random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

std::string new_uuid() {
  std::string bytes = secure_random_bytes(16);
  auto* b = reinterpret_cast<unsigned char*>(bytes.data());
  // Sets the version nibble to 4 and the top two bits of byte 8 to the RFC 4122 variant "10".
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

bool is_canonical_uuid(const std::string& text) {
  // Either hex case is accepted, so lower-case output from new_uuid and upper-case input both
  // pass; hyphens must sit at offsets 8, 13, 18 and 23.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace orlune
