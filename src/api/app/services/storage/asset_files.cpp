/*
 * Stores and loads whole asset files with POSIX calls. A write goes to a uniquely named temporary
 * file beside the target and then uses rename to replace the target in one step. A read returns
 * nothing when no regular file is there.
 */
#include "storage/asset_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/fd_io.h"
#include "util/ids.h"

namespace orlune {
namespace {

[[noreturn]] void throw_io_error(const std::string& what, const std::filesystem::path& path,
                                 int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

void write_asset_file(const std::filesystem::path& path, const std::string& data) {
  std::filesystem::path temp = path;
  // A fresh UUID in the name means concurrent writers of the same path never share a temporary
  // file. O_EXCL refuses a name that already exists.
  temp += "." + new_uuid() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw_io_error("cannot create", temp, errno);
  const char* next = data.data();
  std::size_t left = data.size();
  // write may write fewer bytes than asked, so the loop moves forward by the count written. A call
  // interrupted by a signal (EINTR) is retried.
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw_io_error("cannot write", temp, error);
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // close can report a write error that was delayed, so its result decides whether the file is
  // complete.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw_io_error("cannot write", temp, error);
  }
  // Only the rename makes the data visible under `path`. On failure the temporary file is removed,
  // so no copy is left behind.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw_io_error("cannot store", path, error);
  }
}

std::optional<std::string> read_asset_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // These errors mean nothing readable exists at the path; any other open error throws.
    if (errno == ENOENT || errno == ENOTDIR || errno == EISDIR) return std::nullopt;
    throw_io_error("cannot read", path, errno);
  }
  struct stat st {};
  // Opening a directory read-only can succeed, so fstat also checks that the path is a regular
  // file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  // The size from fstat is only used to reserve space; read_fd_to_end reads until end of file
  // either way.
  content.reserve(static_cast<std::size_t>(st.st_size));
  const int error = read_fd_to_end(fd, content);
  ::close(fd);
  if (error != 0) throw_io_error("cannot read", path, error);
  return content;
}

}  // namespace orlune
