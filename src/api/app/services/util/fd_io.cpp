/*
 * Drains a file descriptor in 64 KiB reads until end of file, retrying reads interrupted by a
 * signal and reporting any other failure by its errno.
 */
#include "util/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace orlune {

int read_fd_to_end(int fd, std::string& out) {
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace orlune
