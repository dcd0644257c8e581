/*
 * Turns a sysctl name into its /proc/sys file, opens it and holds an exclusive flock on it from
 * construction to destruction, reading the value found. Set writes through the same descriptor,
 * and the destructor writes the found value back before closing, which ends the lock.
 */
#include "app/testing/kernel_setting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace decrypt {
namespace {

// The value in a setting's file, without its line end.
std::string ValueOf(std::string text) {
  // Drops trailing line ends and spaces, so "1\n" gives "1".
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

KernelSetting::KernelSetting(const std::string& name) : name_(name) {
  std::string path = "/proc/sys/" + name;
  // Skips the 10 characters of "/proc/sys/" so that only the name's dots become slashes:
  // "fs.protected_regular" gives "/proc/sys/fs/protected_regular".
  std::replace(path.begin() + 10, path.end(), '.', '/');
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  // The read-write open's errno is kept for Set to report, while the read-only open still lets the
  // file be locked and read.
  unwritable_ = fd_ < 0 ? errno : 0;
  if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char text[64] = {};
  ssize_t n = -1;
  if (fd_ < 0 || flock(fd_, LOCK_EX) != 0 ||
      (n = pread(fd_, text, sizeof(text) - 1, 0)) <= 0) {
    why_not_ = name_ + " cannot be read here: " +
               (n == 0 ? "it is empty" : std::strerror(errno));
    return;
  }
  found_ = ValueOf(std::string(text, static_cast<std::size_t>(n)));
  now_ = found_;
}

KernelSetting::~KernelSetting() {
  // When the read failed, found_ and now_ are both empty, so nothing is written back.
  if (now_ != found_) {
    EXPECT_EQ(pwrite(fd_, found_.data(), found_.size(), 0),
              static_cast<ssize_t>(found_.size()))
        << name_ << " was left at " << now_ << ", not put back to " << found_
        << ": " << std::strerror(errno);
  }
  if (fd_ >= 0) close(fd_);  // which ends the lock
}

std::optional<std::string> KernelSetting::Set(const std::string& value) {
  if (why_not_) return why_not_;
  if (value == now_) return std::nullopt;
  if (unwritable_ == 0 && pwrite(fd_, value.data(), value.size(), 0) ==
                              static_cast<ssize_t>(value.size())) {
    now_ = value;
    return std::nullopt;
  }
  return name_ + " is " + now_ + " here, and cannot be set to " + value + ": " +
         std::strerror(unwritable_ != 0 ? unwritable_ : errno);
}

}  // namespace decrypt
