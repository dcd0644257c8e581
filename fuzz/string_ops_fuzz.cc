// Fuzz target for String: a sequence of operations, decoded from the input,
// runs on three String slots and side by side on a model of each, written on
// std::string from the rules of the String class. After every operation it
// compares every slot's text, length, capacity and stored bytes with its
// model, and each result (a character, a position, a comparison, a new
// String) with the model's.
//
// Some bytes are left open by the rules: a copy carries a text only up to and
// including its first NUL, and growing a buffer keeps only its text, so the
// bytes after a stored NUL are then unspecified. The model marks them so and,
// after each operation, adopts the String's own bytes there; every other byte
// it checks.
//
// Input layout: a sequence of operations, each one byte choosing it followed
// by its arguments (slot numbers, characters, C strings, positions); see
// RunOne. Lengths are kept to kMaxLength so that no run uses much memory.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "string/dynamic_string.h"

namespace {

using decrypt::String;
using decrypt::fuzz::FuzzInput;

constexpr std::size_t kSlots = 3;
constexpr std::size_t kMaxLength = 1024;

// A String as the rules describe it.
struct Model {
  std::string bytes;          // every stored character; length() of them
  std::vector<bool> defined;  // per byte: fixed by the rules, or open
  std::int32_t capacity = 1;

  std::int32_t length() const {
    return static_cast<std::int32_t>(bytes.size());
  }

  // The bytes before the first NUL. The rules fix them all.
  std::string Text() const {
    const std::size_t end = std::min(bytes.find('\0'), bytes.size());
    for (std::size_t i = 0; i < end; ++i) FUZZ_CHECK(defined[i]);
    return bytes.substr(0, end);
  }

  // Makes the bytes at and after `from` open.
  void OpenFrom(std::size_t from) {
    for (std::size_t i = from; i < bytes.size(); ++i) defined[i] = false;
  }
};

// A model of length n holding the C-string copy of text: the text, the NUL
// after it when n is longer, and open bytes after that.
Model Carrying(const std::string& text, std::size_t n) {
  Model m;
  m.bytes = text.substr(0, n);
  m.bytes.resize(n, '\0');
  m.defined.assign(n, false);
  for (std::size_t i = 0; i < n && i <= text.size(); ++i) m.defined[i] = true;
  return m;
}

// Copy construction: other's length, its text carried, capacity length + 1.
Model CopyOf(const Model& other) {
  Model m = Carrying(other.Text(), other.bytes.size());
  m.capacity = other.length() + 1;
  return m;
}

Model FromCString(const std::string& s) {
  Model m = Carrying(s, s.size());
  m.capacity = m.length() + 1;
  return m;
}

// The buffer grows to `capacity`: only the text, with its NUL, is kept.
void Grow(Model& m, std::int32_t capacity) {
  m.capacity = capacity;
  const std::size_t text = m.Text().size();
  if (text < m.bytes.size()) m.OpenFrom(text + 1);
}

// Assignment from a String other, other being a different object.
void Assign(Model& m, const Model& other) {
  const std::int32_t capacity = std::max(m.capacity, other.length() + 1);
  m = Carrying(other.Text(), other.bytes.size());
  m.capacity = capacity;
}

void AssignCString(Model& m, const std::string& s) {
  const std::int32_t capacity =
      std::max(m.capacity, static_cast<std::int32_t>(s.size()) + 1);
  m = FromCString(s);
  m.capacity = capacity;
}

void AssignChar(Model& m, char c) {
  const std::int32_t capacity = std::max(m.capacity, 2);
  m = Carrying(std::string(1, c), 1);
  m.defined[0] = true;  // c itself, NUL or not
  m.capacity = capacity;
}

// Appending a String: a copy of other first, growth by the rule (doubled for
// a one-character other), then the copy's text and NUL at the old end.
void Append(Model& m, const Model& other) {
  const Model copy = CopyOf(other);
  const std::int32_t new_length = m.length() + copy.length();
  if (new_length >= m.capacity) {
    Grow(m, (new_length + 1) * (copy.length() == 1 ? 2 : 1));
  }
  m.bytes += copy.bytes;
  m.defined.insert(m.defined.end(), copy.defined.begin(), copy.defined.end());
}

// Appending a character: a one-character String made by assignment, so the
// character counts even when it is a NUL.
void AppendChar(Model& m, char c) {
  const std::int32_t new_length = m.length() + 1;
  if (new_length >= m.capacity) Grow(m, (new_length + 1) * 2);
  m.bytes += c;
  m.defined.push_back(true);
}

Model Substr(const Model& m, std::int32_t pos, std::int32_t n) {
  pos = std::max(pos, 0);
  if (pos >= m.length()) return FromCString("");
  const std::int64_t last = std::min<std::int64_t>(
      std::int64_t{pos} + n - 1, std::int64_t{m.length()} - 1);
  const std::int64_t count = std::max<std::int64_t>(last - pos + 1, 0);
  const std::string taken = m.bytes.substr(static_cast<std::size_t>(pos),
                                           static_cast<std::size_t>(count));
  Model result = Carrying(taken.substr(0, taken.find('\0')), taken.size());
  result.capacity = result.length() + 1;
  return result;
}

// strncmp(text + i, sub's text, n), bytes as unsigned, on the model's bytes.
int CompareAt(const Model& m, std::size_t i, const std::string& sub,
              std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const auto a = static_cast<unsigned char>(m.bytes[i + k]);
    const auto b = static_cast<unsigned char>(k < sub.size() ? sub[k] : '\0');
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
  return 0;
}

std::int32_t Find(const Model& m, const Model& sub) {
  const std::int32_t limit = m.length() - sub.length();
  const std::string text = sub.Text();
  for (std::int32_t i = 0; i <= limit; ++i) {
    if (CompareAt(m, static_cast<std::size_t>(i), text, sub.bytes.size()) ==
        0) {
      return i;
    }
  }
  return -1;
}

std::int32_t FindChar(const Model& m, char c) {
  for (std::int32_t i = 0; i < m.length(); ++i) {
    if (m.bytes[static_cast<std::size_t>(i)] == c) return i;
  }
  return -1;
}

// strcmp on the texts, bytes as unsigned: negative, zero or positive.
int CompareTexts(const Model& a, const Model& b) {
  const std::string x = a.Text();
  const std::string y = b.Text();
  for (std::size_t i = 0;; ++i) {
    const auto p = static_cast<unsigned char>(i < x.size() ? x[i] : '\0');
    const auto q = static_cast<unsigned char>(i < y.size() ? y[i] : '\0');
    if (p != q) return p < q ? -1 : 1;
    if (p == 0) return 0;
  }
}

// Checks s against m, then adopts s's bytes where m leaves them open.
void CheckAndAdopt(const String& s, Model& m) {
  FUZZ_CHECK(s.length() == m.length());
  FUZZ_CHECK(s.capacity() == m.capacity);
  FUZZ_CHECK(s.capacity() >= s.length() + 1);
  FUZZ_CHECK(std::string_view(s.c_str()) == m.Text());
  for (std::size_t i = 0; i < m.bytes.size(); ++i) {
    if (m.defined[i]) {
      FUZZ_CHECK(s.c_str()[i] == m.bytes[i]);
    } else {
      m.bytes[i] = s.c_str()[i];
      m.defined[i] = true;
    }
  }
}

// A C string from the input: up to 31 bytes, cut at the first NUL.
std::string CString(FuzzInput& input) {
  const std::string_view bytes = input.Take(input.Below(32));
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// A signed position or count: small values mostly, the extremes sometimes.
std::int32_t Int32(FuzzInput& input) {
  constexpr std::int32_t kExtremes[] = {
      std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::min() + 1,
      std::numeric_limits<std::int32_t>::max() - 1,
      std::numeric_limits<std::int32_t>::max()};
  const std::uint8_t choice = input.Byte();
  if (choice >= 252) return kExtremes[choice - 252];
  return static_cast<std::int8_t>(input.Byte()) * 8 + choice % 8;
}

// A valid index into a String of length n > 0.
std::int32_t Index(FuzzInput& input, std::int32_t n) {
  const std::int32_t high = input.Byte();
  const std::int32_t low = input.Byte();
  return (high << 8 | low) % n;
}

struct Slots {
  std::array<std::optional<String>, kSlots> strings;
  std::array<Model, kSlots> models;

  Slots() {
    for (auto& s : strings) s.emplace();
  }

  // Replaces slot i by a copy of r, which the model `expected` describes,
  // after checking r itself against it.
  void Store(std::size_t i, const String& r, Model expected) {
    CheckAndAdopt(r, expected);
    strings[i].emplace(r);
    models[i] = CopyOf(expected);
  }
};

// Runs one operation on the slots and their models.
void RunOne(FuzzInput& input, Slots& slots) {
  const std::size_t op = input.Below(18);
  const std::size_t d = input.Below(kSlots);  // the slot it works on
  String& s = *slots.strings[d];
  Model& m = slots.models[d];
  switch (op) {
    case 0: {  // construction from a C string
      const std::string text = CString(input);
      slots.strings[d].emplace(text.c_str());
      m = FromCString(text);
      break;
    }
    case 1:  // default construction
      slots.strings[d].emplace();
      m = Model{std::string(), {}, 1};
      break;
    case 2: {  // copy construction, from itself too
      const std::size_t o = input.Below(kSlots);
      const String copy(*slots.strings[o]);
      const Model expected = CopyOf(slots.models[o]);
      slots.Store(d, copy, expected);
      break;
    }
    case 3: {  // assignment from a String, itself too
      const std::size_t o = input.Below(kSlots);
      s = *slots.strings[o];
      if (o != d) Assign(m, slots.models[o]);
      break;
    }
    case 4: {  // assignment from a C string
      const std::string text = CString(input);
      s = text.c_str();
      AssignCString(m, text);
      break;
    }
    case 5: {  // assignment from a character
      const auto c = static_cast<char>(input.Byte());
      s = c;
      AssignChar(m, c);
      break;
    }
    case 6: {  // appending a character
      const auto c = static_cast<char>(input.Byte());
      if (m.bytes.size() >= kMaxLength) break;
      s += c;
      AppendChar(m, c);
      break;
    }
    case 7: {  // appending a String, itself too
      const std::size_t o = input.Below(kSlots);
      if (m.bytes.size() + slots.models[o].bytes.size() > kMaxLength) break;
      s += *slots.strings[o];
      Append(m, slots.models[o]);  // copies other before m changes
      break;
    }
    case 8: {  // indexing, read-only form
      if (m.bytes.empty()) break;
      const std::int32_t k = Index(input, m.length());
      const String& read_only = s;
      FUZZ_CHECK(read_only[k] == m.bytes[static_cast<std::size_t>(k)]);
      break;
    }
    case 9: {  // indexing, writable form
      if (m.bytes.empty()) break;
      const std::int32_t k = Index(input, m.length());
      const auto c = static_cast<char>(input.Byte());
      FUZZ_CHECK(s[k] == m.bytes[static_cast<std::size_t>(k)]);
      s[k] = c;
      m.bytes[static_cast<std::size_t>(k)] = c;
      break;
    }
    case 10: {  // substr, into slot d
      const std::size_t o = input.Below(kSlots);
      const std::int32_t pos = Int32(input);
      const std::int32_t n = Int32(input);
      const String r = slots.strings[o]->substr(pos, n);
      slots.Store(d, r, Substr(slots.models[o], pos, n));
      break;
    }
    case 11: {  // find of a String
      const std::size_t o = input.Below(kSlots);
      FUZZ_CHECK(s.find(*slots.strings[o]) == Find(m, slots.models[o]));
      break;
    }
    case 12: {  // find of a character
      const auto c = static_cast<char>(input.Byte());
      FUZZ_CHECK(s.find(c) == FindChar(m, c));
      break;
    }
    case 13: {  // String + String, into slot d
      const std::size_t a = input.Below(kSlots);
      const std::size_t b = input.Below(kSlots);
      const Model& ma = slots.models[a];
      const Model& mb = slots.models[b];
      if (ma.bytes.size() + mb.bytes.size() > kMaxLength) break;
      Model working = CopyOf(ma);
      Append(working, mb);
      const String r = *slots.strings[a] + *slots.strings[b];
      slots.Store(d, r, CopyOf(working));
      break;
    }
    case 14: {  // character + String, into slot d
      const auto c = static_cast<char>(input.Byte());
      const std::size_t b = input.Below(kSlots);
      const Model& mb = slots.models[b];
      if (mb.bytes.size() + 1 > kMaxLength) break;
      Model working;
      AssignChar(working, c);
      Append(working, mb);
      const String r = c + *slots.strings[b];
      slots.Store(d, r, CopyOf(working));
      break;
    }
    case 15: {  // String + character, into slot d
      const std::size_t a = input.Below(kSlots);
      const auto c = static_cast<char>(input.Byte());
      const Model& ma = slots.models[a];
      if (ma.bytes.size() + 1 > kMaxLength) break;
      Model working = CopyOf(ma);
      AppendChar(working, c);
      const String r = *slots.strings[a] + c;
      slots.Store(d, r, CopyOf(working));
      break;
    }
    case 16: {  // assignment from a String's own C string, its own too
      const std::size_t o = input.Below(kSlots);
      const std::string text = slots.models[o].Text();
      s = slots.strings[o]->c_str();
      AssignCString(m, text);
      break;
    }
    default: {  // the six comparisons
      const std::size_t o = input.Below(kSlots);
      const String& b = *slots.strings[o];
      const int order = CompareTexts(m, slots.models[o]);
      FUZZ_CHECK((s == b) == (order == 0));
      FUZZ_CHECK((s != b) == (order != 0));
      FUZZ_CHECK((s < b) == (order < 0));
      FUZZ_CHECK((s <= b) == (order <= 0));
      FUZZ_CHECK((s > b) == (order > 0));
      FUZZ_CHECK((s >= b) == (order >= 0));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzInput input(data, size);
  Slots slots;
  while (!input.empty()) {
    RunOne(input, slots);
    for (std::size_t i = 0; i < kSlots; ++i) {
      CheckAndAdopt(*slots.strings[i], slots.models[i]);
    }
  }
  return 0;
}
