/*
 * Thin wrappers over POSIX file calls that report each failure as an Error whose text comes from
 * errnoText. readWholeFile and writeNewFile each hold their descriptor from open to close on every
 * return path. dirsEndingIn lists one directory level through std::filesystem and skips entries
 * whose type it cannot read.
 */
#include "support/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corvane {

std::string errnoText(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoText("open", path, errno));
  std::string data;
  // Read at its size in one piece where the size is known: growing the text step by step copied
  // every record file several times at start-up.
  struct stat st {};
  // A failed fstat or a reported size of zero skips this step, and the loop below then reads
  // everything in 64 KiB pieces.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    data.resize_and_overwrite(static_cast<size_t>(st.st_size), [&](char* p, size_t n) {
      size_t got = 0;
      while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        // An early end or a read error leaves the string at the bytes got so far. The loop below
        // reads on from there, which also takes in anything written after fstat.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      return got;
    });
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(errnoText("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Status writeNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(errnoText("open", path, errno));
  // The mode is stated exactly, whatever the process's umask would have left of it.
  ::fchmod(fd, mode);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(errnoText("write", path, err));
    }
    // A short write drops only the bytes written and loops for the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fail(errnoText("close", path, errno));
  return {};
}

std::vector<std::pair<std::string, std::string>> dirsEndingIn(const std::string& root, std::string_view suffix) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeEc;
    // is_directory follows links, so a link to a directory counts. An entry whose type can't be
    // read is skipped, and a name equal to the suffix gives an empty id.
    if (!name.ends_with(suffix) || !it->is_directory(typeEc)) continue;
    out.emplace_back(name.substr(0, name.size() - suffix.size()), it->path().string());
  }
  return out;
}

}  // namespace corvane
