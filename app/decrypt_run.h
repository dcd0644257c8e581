// The decryption run, the whole job of the decrypt program.
//
// It reads "decrypt.txt" in the working directory, drops its whitespace,
// exchanges the two characters of every neighbouring pair back and writes
// the result to "decrypted.txt" there (created when missing, and left holding
// exactly the result), then reads that file back from its start, a block at
// a time, and shows its first line followed by a line end.

#ifndef DECRYPT_APP_DECRYPT_RUN_H_
#define DECRYPT_APP_DECRYPT_RUN_H_

#include <iosfwd>

namespace decrypt {

class FileSystem;

// Runs the job, showing the result on out and reporting failures on err,
// except a missing or unreadable input, whose message goes to out. Returns
// the process exit status: 0 on success, 1 on any failure.
int RunDecryption(std::ostream& out, std::ostream& err);

// The same, with every file call made through files (the test build of the
// program passes one that fails on demand).
int RunDecryption(FileSystem& files, std::ostream& out, std::ostream& err);

}  // namespace decrypt

#endif  // DECRYPT_APP_DECRYPT_RUN_H_
