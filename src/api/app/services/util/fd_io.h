#pragma once
#include <string>

namespace orlune {

// Appends everything left in the open file descriptor to `out`. Returns 0, or the errno of
// the failed read (the descriptor stays open either way).
int read_fd_to_end(int fd, std::string& out);

}  // namespace orlune
