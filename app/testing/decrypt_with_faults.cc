// decrypt_with_faults: the test build of the decrypt program. It runs the
// decryption as decrypt does, but through a FaultyFileSystem over the
// system's calls, told by its environment which calls fail and how
// (faulty_file_system.h says which variables); without them it is decrypt.
// The fault tests (decrypt_fault_test.cc) run it. Never installed.

#include <iostream>
#include <memory>
#include <string>

#include "app/decrypt_run.h"
#include "app/file_system.h"
#include "app/testing/faulty_file_system.h"

int main() {
  std::string error;
  const std::unique_ptr<decrypt::FaultyFileSystem> files =
      decrypt::FaultyFileSystem::FromEnvironment(decrypt::FileSystem::Default(),
                                                 error);
  if (files == nullptr) {
    std::cerr << "decrypt_with_faults: " << error << '\n';
    return 2;
  }
  return decrypt::RunDecryption(*files, std::cout, std::cerr);
}
