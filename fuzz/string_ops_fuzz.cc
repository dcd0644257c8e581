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
// Input layout: a sequence of operations, each a byte choosing its kind, a
// byte choosing the slot it works on, then its arguments (a byte choosing
// the form, slot numbers, characters, C strings, positions); see
// Slots::RunOne. Lengths are kept to kMaxLength so that no run uses much
// memory.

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
#include "string/decrypt_string.h"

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

// Appending a character: appending the one-character String that assigning
// c makes (length 1, so the growth doubles), which stores c even when it is
// a NUL.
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
  constexpr std::array<std::int32_t, 4> kExtremes = {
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

// The Strings under test, and their models, in kSlots slots. Each operation
// reads its arguments from the input and works on slot d.
class Slots {
 public:
  // Runs the operation chosen by the next input byte.
  void RunOne(FuzzInput& input) {
    const std::size_t op = input.Below(8);
    const std::size_t d = input.Below(kSlots);
    switch (op) {
      case 0:
        Construct(input, d);
        break;
      case 1:
        AssignTo(input, d);
        break;
      case 2:
        AppendTo(input, d);
        break;
      case 3:
        IndexInto(input, d);
        break;
      case 4:
        SubstrInto(input, d);
        break;
      case 5:
        FindIn(input, d);
        break;
      case 6:
        Concatenate(input, d);
        break;
      default:
        CompareWith(input, d);
        break;
    }
  }

  // Checks every slot against its model.
  void CheckAll() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      CheckAndAdopt(*strings_[i], models_[i]);
    }
  }

 private:
  // Replaces slot i by a copy of r, which the model `expected` describes,
  // after checking r itself against it.
  void Store(std::size_t i, const String& r, Model expected) {
    CheckAndAdopt(r, expected);
    strings_[i].emplace(r);
    models_[i] = CopyOf(expected);
  }

  // Construction from a C string, by default or by copy (of itself too).
  void Construct(FuzzInput& input, std::size_t d) {
    switch (input.Below(3)) {
      case 0: {
        const std::string text = CString(input);
        strings_[d].emplace(text.c_str());
        models_[d] = FromCString(text);
        break;
      }
      case 1:
        strings_[d].emplace();
        models_[d] = Model{std::string(), {}, 1};
        break;
      default: {
        const std::size_t o = input.Below(kSlots);
        const String copy(*strings_[o]);
        Store(d, copy, CopyOf(models_[o]));
        break;
      }
    }
  }

  // Assignment from a String (itself too), a C string, a character, or the
  // C string of a String (its own too).
  void AssignTo(FuzzInput& input, std::size_t d) {
    String& s = *strings_[d];
    Model& m = models_[d];
    switch (input.Below(4)) {
      case 0: {
        const std::size_t o = input.Below(kSlots);
        s = *strings_[o];
        if (o != d) Assign(m, models_[o]);
        break;
      }
      case 1: {
        const std::string text = CString(input);
        s = text.c_str();
        AssignCString(m, text);
        break;
      }
      case 2: {
        const auto c = static_cast<char>(input.Byte());
        s = c;
        AssignChar(m, c);
        break;
      }
      default: {
        const std::size_t o = input.Below(kSlots);
        const std::string text = models_[o].Text();
        s = strings_[o]->c_str();
        AssignCString(m, text);
        break;
      }
    }
  }

  // Appending a character or a String (itself too), up to kMaxLength.
  void AppendTo(FuzzInput& input, std::size_t d) {
    String& s = *strings_[d];
    Model& m = models_[d];
    if (input.Below(2) == 0) {
      const auto c = static_cast<char>(input.Byte());
      if (m.bytes.size() >= kMaxLength) return;
      s += c;
      AppendChar(m, c);
    } else {
      const std::size_t o = input.Below(kSlots);
      if (m.bytes.size() + models_[o].bytes.size() > kMaxLength) return;
      s += *strings_[o];
      Append(m, models_[o]);  // copies other before m changes
    }
  }

  // Indexing within range: the read-only form, or the writable one, which
  // is then written through.
  void IndexInto(FuzzInput& input, std::size_t d) {
    Model& m = models_[d];
    const bool write = input.Below(2) == 1;
    if (m.bytes.empty()) return;
    const auto k = Index(input, m.length());
    const char expected = m.bytes[static_cast<std::size_t>(k)];
    if (!write) {
      const String& read_only = *strings_[d];
      FUZZ_CHECK(read_only[k] == expected);
      return;
    }
    const auto c = static_cast<char>(input.Byte());
    char& place = (*strings_[d])[k];
    FUZZ_CHECK(place == expected);
    place = c;
    m.bytes[static_cast<std::size_t>(k)] = c;
  }

  // substr of any slot, stored into slot d.
  void SubstrInto(FuzzInput& input, std::size_t d) {
    const std::size_t o = input.Below(kSlots);
    const std::int32_t pos = Int32(input);
    const std::int32_t n = Int32(input);
    const String r = strings_[o]->substr(pos, n);
    Store(d, r, Substr(models_[o], pos, n));
  }

  // find of a String (any slot, itself too) or of a character.
  void FindIn(FuzzInput& input, std::size_t d) {
    const String& s = *strings_[d];
    if (input.Below(2) == 0) {
      const std::size_t o = input.Below(kSlots);
      FUZZ_CHECK(s.find(*strings_[o]) == Find(models_[d], models_[o]));
    } else {
      const auto c = static_cast<char>(input.Byte());
      FUZZ_CHECK(s.find(c) == FindChar(models_[d], c));
    }
  }

  // One of the three concatenations, stored into slot d. The model builds
  // the working value by the rules and copies it.
  void Concatenate(FuzzInput& input, std::size_t d) {
    const std::size_t form = input.Below(3);
    const std::size_t a = input.Below(kSlots);
    const std::size_t b = input.Below(kSlots);
    const auto c = static_cast<char>(input.Byte());
    if (models_[a].bytes.size() + models_[b].bytes.size() > kMaxLength) return;
    Model working;
    if (form == 0) {
      working = CopyOf(models_[a]);
      Append(working, models_[b]);
      Store(d, *strings_[a] + *strings_[b], CopyOf(working));
    } else if (form == 1) {
      AssignChar(working, c);
      Append(working, models_[b]);
      Store(d, c + *strings_[b], CopyOf(working));
    } else {
      working = CopyOf(models_[a]);
      AppendChar(working, c);
      Store(d, *strings_[a] + c, CopyOf(working));
    }
  }

  // The six comparisons of slot d with any slot, itself too.
  void CompareWith(FuzzInput& input, std::size_t d) {
    const std::size_t o = input.Below(kSlots);
    const String& a = *strings_[d];
    const String& b = *strings_[o];
    const int order = CompareTexts(models_[d], models_[o]);
    FUZZ_CHECK((a == b) == (order == 0));
    FUZZ_CHECK((a != b) == (order != 0));
    FUZZ_CHECK((a < b) == (order < 0));
    FUZZ_CHECK((a <= b) == (order <= 0));
    FUZZ_CHECK((a > b) == (order > 0));
    FUZZ_CHECK((a >= b) == (order >= 0));
  }

  // Every slot starts as a default String, as its model does.
  std::array<std::optional<String>, kSlots> strings_ = {String(), String(),
                                                        String()};
  std::array<Model, kSlots> models_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzInput input(data, size);
  Slots slots;
  while (!input.empty()) {
    slots.RunOne(input);
    slots.CheckAll();
  }
  return 0;
}
