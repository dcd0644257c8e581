// The bytes a scrambled text may be spaced with, which restoring drops.

#ifndef DECRYPT_RESTORE_WHITESPACE_H_
#define DECRYPT_RESTORE_WHITESPACE_H_

namespace decrypt {

// True for tab, line feed, vertical tab, form feed, carriage return and
// space. NUL and the bytes 0x80 to 0xFF are characters like any other.
constexpr bool IsWhitespace(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

}  // namespace decrypt

#endif  // DECRYPT_RESTORE_WHITESPACE_H_
