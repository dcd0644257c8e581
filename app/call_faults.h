// CallFaults: a test's hold on the system calls that a step of the system's
// FileSystem makes inside itself, where the steps alone cannot show a
// failure: the unnamed new file refused, so that a named one is made; /proc
// missing, as in a chroot; the rename refused, so that the result is
// written in place; the new file's name taken just before it is made; a
// signal while the new file gets its name.
//
// The system's FileSystem asks Before just before each such call, by a
// short name, and fails the call with the code it returns, without making
// it; Before may also change the folder first, or raise a signal. The
// program's own FileSystem (FileSystem::Default()) asks nothing. A test
// owns its CallFaults, which must outlive the FileSystem made with it.
//
// The calls, by name (each where the system makes it):
//
//   POSIX   "walk"      the walk of the result's path to its folder
//           "proc"      the reopen of the result through /proc/self/fd
//                       (ENOENT: no /proc), and the check that it is there
//           "open"      the reopen of the result by its entry in the held
//                       folder, where /proc is missing
//           "look"      the open of another file found at the result's
//                       name at the commit, to compare it with the older
//           "tmpfile"   the unnamed new file (O_TMPFILE)
//           "create"    the named new file, or the result itself where
//                       nothing else can be made
//           "link"      the unnamed new file given a name
//           "rename"    the new file put in the result's place
//           "chown"     the new file given the older one's owner and group
//           "chmod"     the new file given its permission bits
//           "xattr"     the new file given its access list, or taken one
//           "getxattr"  the older result's access list read
//           "close"     the new file's close before it is put in place
//           "truncate"  the result cut to size, in place
//           "lock"      the result locked, to write it in place
//           "pwrite"    a write of the copy in place
//   Windows "create"    the named new file (access denied: the result
//                       is written in place)
//           "attributes" the new file given the older one's attributes
//           "security"  the new file given the older one's access list
//           "rename"    the new file put in the result's place
//           "close"     the new file's close before it is put in place
//           "lock"      the result locked, to write it in place
//           "truncate"  the result cut to size, in place
//           "seek"      the read-back's placing of the file's offset

#ifndef DECRYPT_APP_CALL_FAULTS_H_
#define DECRYPT_APP_CALL_FAULTS_H_

#include <cstddef>
#include <memory>
#include <string>

#include "app/file_system.h"

namespace decrypt {

class CallFaults {
 public:
  virtual ~CallFaults() = default;

  // Asked just before the call `call` (a name above) on the entry `name`
  // of the result's folder that it makes or names ("" where it names none):
  // 0 to make the call, or the system's own code (errno; GetLastError for
  // Windows' own calls) that it fails with instead.
  virtual int Before(const char* call, const std::string& name) = 0;

  // The most bytes one write inside a step writes at a time, of the n
  // asked: n, or fewer, as a pipe, a network file system or a signal may
  // make a write write fewer. REQUIRES: n > 0; returns at least 1.
  virtual std::size_t AtMost(std::size_t n) { return n; }
};

// The system's FileSystem, asking faults before each call inside a step.
std::unique_ptr<FileSystem> SystemFileSystemWith(CallFaults& faults);

}  // namespace decrypt

#endif  // DECRYPT_APP_CALL_FAULTS_H_
