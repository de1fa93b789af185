/*
 * Makes a uniquely named directory with mkdtemp and deletes its whole tree on destruction. Before
 * deleting, it gives the owner full permissions again on the directory and on each real
 * subdirectory, so the removal can enter and empty them.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace corvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp replaces the trailing six X's in place, inside pattern's own buffer, which is why
  // pattern is then taken as the path.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // Throwing here means no TempDir ever holds a path that was not created.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A directory a test made unreadable or unwritable could not be emptied otherwise.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Every call takes an error code, so the destructor never throws; the first error simply ends
  // the walk.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Symlinks are skipped because permissions follows links and would otherwise change modes
    // outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

}  // namespace corvane::testing
