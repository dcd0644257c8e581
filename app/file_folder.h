// The folder that holds a file, reached without resolving its path again.
//
// A path string is looked up afresh by every call that takes it, so a link
// or folder on the way that another user swaps between two calls makes them
// reach different files. Reach walks the path once, one component at a
// time, each folder opened relative to the one before and never through a
// link; a link met on the way has its target read and walked in its place,
// as the kernel does (at most 40 links), and under the kernel's rule for
// links in shared sticky folders (sticky_folder.h). The caller then works
// through the folder's descriptor and the file's base name alone (the *at
// calls), so that every later step reaches the same folder.
//
// A FileFolder owns its descriptor until Release. POSIX only; the run's
// POSIX result (file_system-posix.cc) holds one for its folder.

#ifndef DECRYPT_APP_FILE_FOLDER_H_
#define DECRYPT_APP_FILE_FOLDER_H_

#include <sys/stat.h>

#include <string>
#include <utility>

namespace decrypt {

class FileFolder {
 public:
  FileFolder() = default;
  ~FileFolder();
  FileFolder(FileFolder&& other) noexcept;
  FileFolder& operator=(FileFolder&& other) noexcept;
  FileFolder(const FileFolder&) = delete;
  FileFolder& operator=(const FileFolder&) = delete;

  // The folder that the path leads to, and the name there of its last
  // component, after following every link, the last one's included (a link
  // to a missing file leads to that file's name). Returns false with errno
  // set when a folder on the way is missing, not a folder, or not
  // searchable (as the kernel says), on more than 40 links (ELOOP), on a
  // link the sticky-folder rule refuses to follow (EACCES), or when the
  // path ends in no file name (EISDIR).
  bool Reach(const std::string& path);

  // The folder's descriptor (opened for reading where this runner may, else
  // only to be searched); -1 before Reach succeeded.
  int fd() const { return fd_; }

  // Hands the folder's descriptor to the caller, who then owns it; -1
  // before Reach succeeded.
  int Release() { return std::exchange(fd_, -1); }

  // The file's name in the folder: one component, never "." or "..".
  const std::string& base() const { return base_; }

  // The file's entry as Reach found it, itself (no link): nullptr where
  // the name was missing.
  const struct stat* entry() const { return found_ ? &entry_ : nullptr; }

  // Whether the folder lets no entry of its be renamed or removed: it is
  // append-only or immutable (Linux's file attributes, asked by an ioctl
  // through a descriptor opened for reading). False where the system cannot
  // say: elsewhere, on file systems without these attributes, or where the
  // folder could only be opened to be searched. REQUIRES: Reach succeeded.
  bool KeepsItsEntries() const;

 private:
  // Whether the last name `name` in the folder open as folder ends the
  // walk: it is no link, or it is missing (errno 0 then). Else, or with
  // errno set when it cannot be looked at, the walk goes on or fails.
  bool EndsHere(int folder, const std::string& name);

  int fd_ = -1;           // the folder, owned
  std::string base_;      // the file's name in it
  struct stat entry_ {};  // that entry, where found_
  bool found_ = false;    // whether the entry was there
};

}  // namespace decrypt

#endif  // DECRYPT_APP_FILE_FOLDER_H_
