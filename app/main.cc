// decrypt: restores "decrypt.txt" into "decrypted.txt" and shows the result.
// Command-line arguments are ignored.

#include <iostream>

#include "app/decrypt_run.h"

int main() { return decrypt::RunDecryption(std::cout, std::cerr); }
