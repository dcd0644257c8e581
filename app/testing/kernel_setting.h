// Test support: a setting of the Linux kernel that a test needs at a given
// value (fs.protected_symlinks, fs.protected_regular), set for the test's
// length and put back afterwards, with the suites of other builds, run
// beside this one, kept from changing it meanwhile. POSIX only.

#ifndef DECRYPT_APP_TESTING_KERNEL_SETTING_H_
#define DECRYPT_APP_TESTING_KERNEL_SETTING_H_

#ifndef _WIN32

#include <optional>
#include <string>

namespace decrypt {

// A setting of /proc/sys, held under an exclusive lock (flock on its file)
// while this lives, so that tests of other suites that change it wait for
// their turn and none changes it under another; the value found is put back
// when it ends, whatever the test's outcome. A test program killed
// meanwhile leaves the value it set. Where the setting cannot be read (no
// /proc/sys, not Linux), nothing is locked and Set says why.
class KernelSetting {
 public:
  // Locks the setting of that name, as sysctl names it (such as
  // "fs.protected_regular"), and reads its value.
  explicit KernelSetting(const std::string& name);
  ~KernelSetting();  // puts back the value found, then unlocks
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;

  // Sets the setting to value (such as "1") where it is not that already;
  // returns why it cannot be, or nullopt once it is.
  std::optional<std::string> Set(const std::string& value);

 private:
  std::string name_;                    // as sysctl names it
  int fd_ = -1;                         // the setting, locked while open
  int unwritable_ = 0;                  // why it cannot be written, or 0
  std::string found_;                   // its value as found
  std::string now_;                     // its value as set here
  std::optional<std::string> why_not_;  // why it cannot be read, if so
};

}  // namespace decrypt

#endif  // _WIN32

#endif  // DECRYPT_APP_TESTING_KERNEL_SETTING_H_
