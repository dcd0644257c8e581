// The decryption run, the whole job of the decrypt program.
//
// It reads "decrypt.txt" in the working directory, drops its whitespace,
// exchanges the two characters of every neighbouring pair back and puts the
// result in place of "decrypted.txt" there (made where missing; replaced
// whole or not at all, so that a run that fails leaves the folder as it
// found it), then reads that file back from its start, a block at a time,
// and shows its first line followed by a line end. The order of the steps
// is here; each step's work on the files is the FileSystem's
// (file_system.h).

#ifndef DECRYPT_APP_DECRYPT_RUN_H_
#define DECRYPT_APP_DECRYPT_RUN_H_

#include <iosfwd>

namespace decrypt {

class FileSystem;

// Runs the job, showing the result on out and reporting failures on err,
// except a missing or unreadable input, whose message goes to out. Returns
// the process exit status: 0 on success, 1 on any failure.
int RunDecryption(std::ostream& out, std::ostream& err);

// The same, with the run's files reached through files (the tests pass one
// that fails on demand).
int RunDecryption(FileSystem& files, std::ostream& out, std::ostream& err);

}  // namespace decrypt

#endif  // DECRYPT_APP_DECRYPT_RUN_H_
