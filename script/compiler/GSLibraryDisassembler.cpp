/*
 * Turns a compiled library image into a text listing and stops at the first thing that does not
 * fit. The header is read first, then the sections in one fixed order; class records lead to their
 * function records, and those to the code decoder, which can also be called alone on a bare code
 * block. Each record is read through a reader of its own, bounded by the record's size word, while
 * the outer reader steps over it. The string table must be loaded before the sections that print
 * names. Output goes straight to the caller's string, so a failed read leaves the listing up to
 * that point.
 */
#include "script/compiler/GSLibraryDisassembler.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "script/compiler/GSLibraryWriter.h"
#include "script/isa/GSInstructionSet.h"

namespace GSCompiler {
namespace {

using namespace GSInstructionSet;

// The separate declaration carries the printf attribute, which lets the compiler check each call's
// arguments against its format.
void Append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& text, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would need, not what it stored. A result of 600
  // therefore appends the 511 characters that are in the buffer, and a negative result appends
  // nothing.
  if (n > 0) text.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  // Assembled byte by byte, low byte first, so p needs no alignment: the library name is not
  // padded, and the words after it can start at any offset. The casts keep a high byte of 0x80 or
  // more from shifting into an int's sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A bounded reader over [begin, end) of the image.
class Reader {
 public:
  Reader(const uint8_t* image, size_t begin, size_t end) : m_image(image), m_at(begin), m_end(end) {}
  bool U32(uint32_t& v) {
    // Compares what is left instead of adding to m_at, so a huge n in Skip cannot wrap. This
    // relies on m_at never passing m_end.
    if (m_end - m_at < 4) return false;
    // Qualified because the member U32 hides the free function of the same name.
    v = GSCompiler::U32(m_image + m_at);
    m_at += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u = 0;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool Skip(size_t n) {
    if (m_end - m_at < n) return false;
    m_at += n;
    return true;
  }
  // A sub-section: size word, tag, count; the sub-reader covers it.
  bool Section(uint32_t tag, uint32_t& count, Reader& inner) {
    // The size counts from its own size word, so 12 is an empty section. One at offset 40 with
    // size 20 gives an inner reader over 52 to 60 and moves this reader to 60. On failure inner is
    // left as it was, but this reader may have moved.
    const size_t start = m_at;
    uint32_t size = 0, got = 0;
    if (!U32(size) || !U32(got) || !U32(count) || got != tag || size < 12 || size > m_end - start) return false;
    inner = Reader(m_image, m_at, start + size);
    m_at = start + size;
    return true;
  }
  size_t At() const { return m_at; }
  size_t End() const { return m_end; }
  const uint8_t* Here() const { return m_image + m_at; }

 private:
  const uint8_t* m_image;
  // Counted from the start of the image even in a sub-reader, so alignment can be tested on it
  // directly.
  size_t m_at;
  size_t m_end;
};

class Listing {
 public:
  Listing(const uint8_t* bytes, size_t length, std::string& text) : m_bytes(bytes), m_length(length), m_text(text) {}
  bool Run();

 private:
  // Returns false so that a check can report and fail in one return statement.
  bool Bad(const char* what) {
    Append(m_text, "malformed library: %s\n", what);
    return false;
  }
  // An index past the table prints as "?" and does not fail the listing.
  const char* StringAt(uint32_t index) const {
    return index < m_strings.size() ? m_strings[index].c_str() : "?";
  }
  bool Strings(Reader& r, uint32_t count);
  bool Class(Reader& r);
  bool Function(Reader& r);

  const uint8_t* m_bytes;
  size_t m_length;
  std::string& m_text;
  std::vector<std::string> m_strings;
};

bool Listing::Strings(Reader& r, uint32_t count) {
  // Dividing the bytes left avoids overflow in count * 4 and bounds the allocation below. It also
  // proves that the offset reads will succeed, so their results are ignored; the other counted
  // loops over fixed-size entries rely on the same kind of check.
  if (count > (r.End() - r.At()) / 4) return Bad("string count");
  std::vector<uint32_t> offsets(count);
  for (uint32_t& offset : offsets) r.U32(offset);
  // String offsets count from the first byte after the offset table: "ab" and "c" have offsets 0
  // and 3.
  const size_t base = r.At();
  for (uint32_t i = 0; i < count; ++i) {
    if (offsets[i] >= r.End() - base) return Bad("string offset");
    const uint8_t* start = m_bytes + base + offsets[i];
    // The search ends with the section, so a string without its terminator cannot run into the
    // next one.
    const void* nul = std::memchr(start, 0, r.End() - base - offsets[i]);
    if (!nul) return Bad("unterminated string");
    m_strings.emplace_back(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(nul) - start);
    Append(m_text, "string %u: \"%s\"\n", i, m_strings.back().c_str());
  }
  return true;
}

bool Listing::Function(Reader& r) {
  uint32_t size = 0, tag = 0;
  const size_t start = r.At();
  if (!r.U32(size) || !r.U32(tag) || tag != kTagFunction || size < 12 || size > r.End() - start)
    return Bad("function record");
  Reader f(m_bytes, r.At(), start + size);
  // Size and tag are already read, hence 8 less. The outer reader now stands at the next record,
  // whatever happens inside this one.
  r.Skip(size - 8);
  uint32_t name = 0, type = 0, flags = 0, p = 0, locals = 0, temps = 0, refs = 0;
  // Signed because some are written negative: the class is -1 when the type is no object, and
  // locals-at is 1 minus the parameters. With 2 parameters, 3 locals, 1 temporary and a code depth
  // of 5, the writer gives advance 8, locals-at -1, frame 5 and needs 13.
  int32_t cls = 0, slot = 0, advance = 0, localsOffset = 0, frame = 0, needs = 0;
  if (!f.U32(name) || !f.U32(type) || !f.I32(cls) || !f.U32(flags) || !f.I32(slot) || !f.I32(advance) ||
      !f.I32(localsOffset) || !f.I32(frame) || !f.I32(needs) || !f.U32(p) || !f.U32(locals) || !f.U32(temps) ||
      !f.U32(refs))
    return Bad("function fields");
  Append(m_text, "  function \"%s\" type %u class %d flags 0x%x slot %d advance %d locals-at %d frame %d needs %d"
                 " params %u locals %u temps %u\n",
         StringAt(name), type, cls, flags, slot, advance, localsOffset, frame, needs, p, locals, temps);
  if (refs > (f.End() - f.At()) / 4) return Bad("reference slots");
  for (uint32_t i = 0; i < refs; ++i) {
    uint32_t s = 0;
    f.U32(s);
    Append(m_text, "    reference slot %u\n", s);
  }
  uint32_t codeLength = 0;
  if (!f.U32(codeLength) || codeLength > f.End() - f.At()) return Bad("code length");
  if (!DisassembleCode(f.Here(), codeLength, m_text)) return Bad("code");
  f.Skip(codeLength);
  // Code is padded with 0xFF to a multiple of 4 in the image: code ending at offset 142 is
  // followed by two such bytes.
  while (f.At() % 4 && f.At() < f.End()) {
    if (*f.Here() != 0xFF) return Bad("code padding");
    f.Skip(1);
  }
  uint32_t marker = 0;
  // A record may end here: the writer gives a class's initialiser no line table.
  if (f.At() == f.End()) return true;
  if (!f.U32(marker) || marker != kLineTableMarker) return Bad("line table marker");
  uint32_t n = 0;
  if (!f.U32(n) || n > (f.End() - f.At()) / 8) return Bad("line table");
  Append(m_text, "    lines %u:", n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t offset = 0, line = 0;
    f.U32(offset);
    f.U32(line);
    Append(m_text, " %04x@%u", offset, line);
  }
  m_text += '\n';
  return f.At() == f.End() || Bad("function record size");
}

bool Listing::Class(Reader& r) {
  uint32_t size = 0, tag = 0;
  const size_t start = r.At();
  if (!r.U32(size) || !r.U32(tag) || tag != kTagClass || size < 12 || size > r.End() - start)
    return Bad("class record");
  Reader c(m_bytes, r.At(), start + size);
  r.Skip(size - 8);
  uint32_t name = 0, flags = 0, bases = 0;
  if (!c.U32(name) || !c.U32(flags) || !c.U32(bases) || bases > (c.End() - c.At()) / 12) return Bad("class fields");
  Append(m_text, "class \"%s\" flags 0x%x bases %u\n", StringAt(name), flags, bases);
  for (uint32_t i = 0; i < bases; ++i) {
    uint32_t ref = 0, offset = 0, direct = 0;
    c.U32(ref);
    c.U32(offset);
    c.U32(direct);
    Append(m_text, "  base class-ref %u offset %u%s\n", ref, offset, direct ? " direct" : "");
  }
  uint32_t count = 0;
  // An empty placeholder; Section replaces it for each of the four sections in turn.
  Reader s(m_bytes, 0, 0);
  if (!c.Section(kTagFunctions, count, s)) return Bad("functions section");
  // Function records vary in size, so the count cannot be checked up front. One that is too large
  // fails at the first record that is not there, and Function has already written the reason.
  for (uint32_t i = 0; i < count; ++i)
    if (!Function(s)) return false;
  if (!c.Section(kTagMembers, count, s) || count > (s.End() - s.At()) / 20) return Bad("members section");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t member = 0, type = 0, pub = 0;
    int32_t cls = 0, slot = 0;
    s.U32(member);
    s.U32(type);
    s.I32(cls);
    s.U32(pub);
    s.I32(slot);
    Append(m_text, "  member \"%s\" type %u class %d%s slot %d\n", StringAt(member), type, cls, pub ? " public" : "",
           slot);
  }
  if (!c.Section(kTagFunctionTable, count, s) || count > (s.End() - s.At()) / 8) return Bad("function table");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t ref = 0, offset = 0;
    s.U32(ref);
    s.U32(offset);
    Append(m_text, "  slot %u: function-ref %u offset %u\n", i, ref, offset);
  }
  uint32_t words = 0, entries = 0, q = 0;
  if (!c.Section(kTagLayout, words, s) || !s.U32(entries) || entries > (s.End() - s.At()) / 12)
    return Bad("layout");
  Append(m_text, "  layout words %u\n", words);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t kind = 0, slot = 0, value = 0;
    s.U32(kind);
    s.U32(slot);
    s.U32(value);
    // The value is shown signed because offset entries are written negated. A base with member
    // offset 6 and function offset 4 lists as "offset [6] = -6" and "table [7] = 4".
    Append(m_text, "    %s [%u] = %d\n", kind ? "table" : "offset", slot, static_cast<int32_t>(value));
  }
  if (!s.U32(q) || q > (s.End() - s.At()) / 4) return Bad("layout references");
  for (uint32_t i = 0; i < q; ++i) {
    uint32_t slot = 0;
    s.U32(slot);
    Append(m_text, "    reference member %u\n", slot);
  }
  return true;
}

bool Listing::Run() {
  Reader r(m_bytes, 0, m_length);
  uint32_t total = 0, magic = 0, version = 0, low = 0, high = 0, nameLength = 0;
  if (!r.U32(total) || total != m_length) return Bad("total size");
  if (!r.U32(magic) || magic != kLibraryMagic) return Bad("magic");
  // The name's length includes its terminator, so an empty name has length 1. Zero must be ruled
  // out before the last byte is looked at, and that byte must be 0 because the name is printed
  // straight from the image.
  if (!r.U32(version) || !r.U32(low) || !r.U32(high) || !r.U32(nameLength) || nameLength == 0 ||
      nameLength > r.End() - r.At() || r.Here()[nameLength - 1] != 0)
    return Bad("header");
  Append(m_text, "library \"%s\" id %08x%08x version %08x size %u\n", reinterpret_cast<const char*>(r.Here()), high,
         low, version, total);
  r.Skip(nameLength);
  uint32_t count = 0;
  Reader s(m_bytes, 0, 0);
  if (!r.Section(kTagDependencies, count, s) || count > (s.End() - s.At()) / 8) return Bad("dependencies");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t a = 0, b = 0;
    s.U32(a);
    s.U32(b);
    // The second word is printed first, as in the library's id, so the two can be compared by eye.
    Append(m_text, "dependency %u: %08x%08x\n", i, b, a);
  }
  if (!r.Section(kTagStrings, count, s) || !Strings(s, count)) return Bad("strings");
  if (!r.Section(kTagClassReferences, count, s) || count > (s.End() - s.At()) / 8) return Bad("class references");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t dependency = 0, name = 0;
    s.U32(dependency);
    s.U32(name);
    Append(m_text, "class-ref %u: dependency %u \"%s\"\n", i, dependency, StringAt(name));
  }
  if (!r.Section(kTagFunctionReferences, count, s) || count > (s.End() - s.At()) / 12)
    return Bad("function references");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t cls = 0, name = 0;
    int32_t slot = 0;
    s.U32(cls);
    s.U32(name);
    s.I32(slot);
    Append(m_text, "function-ref %u: class-ref %u \"%s\" slot %d\n", i, cls, StringAt(name), slot);
  }
  if (!r.Section(kTagClasses, count, s)) return Bad("classes");
  for (uint32_t i = 0; i < count; ++i)
    if (!Class(s)) return false;
  return r.At() == r.End() || Bad("bytes after the classes");
}

}  // namespace

bool DisassembleCode(const uint8_t* code, uint32_t length, std::string& text) {
  uint32_t at = 0;
  while (at < length) {
    const Instruction* in = Find(code[at]);
    if (!in) {
      Append(text, "    %04x  illegal opcode %u\n", at, code[at]);
      return false;
    }
    // Taken to cover the opcode byte and, for the two table forms, the 16-bit count as well; the
    // table is measured from there.
    const uint32_t fixed = FixedSize(in->operands);
    if (length - at < fixed) {
      Append(text, "    %04x  %s truncated\n", at, in->mnemonic);
      return false;
    }
    const uint8_t* p = code + at + 1;
    Append(text, "    %04x  %s", at, in->mnemonic);
    switch (in->operands) {
      case Operands::kNone: break;
      case Operands::kU16: Append(text, " %u", U16(p)); break;
      case Operands::kS16: Append(text, " %d", static_cast<int16_t>(U16(p))); break;
      case Operands::kU32: Append(text, " 0x%08x", U32(p)); break;
      case Operands::kS16U16: Append(text, " %d %u", static_cast<int16_t>(U16(p)), U16(p + 2)); break;
      case Operands::kWait:
      case Operands::kSwitch: {
        const uint32_t n = U16(p);
        // A wait has n pairs of 16-bit values, then n 32-bit targets; a switch has n 32-bit
        // values, n targets and a default target. For n = 3 that is 24 and 28 bytes.
        const uint32_t table = in->operands == Operands::kWait ? n * 8 : n * 8 + 4;
        if (length - at - fixed < table) {
          text += " truncated\n";
          return false;
        }
        const uint8_t* t = p + 2;
        Append(text, " %u", n);
        if (in->operands == Operands::kWait) {
          for (uint32_t i = 0; i < n; ++i) Append(text, " (%u,%u)->%04x", U16(t + 4 * i), U16(t + 4 * i + 2),
                                                   U32(t + 4 * n + 4 * i));
        } else {
          for (uint32_t i = 0; i < n; ++i)
            Append(text, " %d->%04x", static_cast<int32_t>(U32(t + 4 * i)), U32(t + 4 * n + 4 * i));
          Append(text, " default->%04x", U32(t + 8 * n));
        }
        // Only the table is added here; the fixed part is added below, as for every instruction.
        at += table;
        break;
      }
    }
    text += '\n';
    at += fixed;
  }
  return true;
}

bool DisassembleLibrary(const uint8_t* bytes, size_t length, std::string& text) {
  // The image holds its total size in 32 bits, so a longer one could never match it.
  if (!bytes || length > 0xFFFFFFFFu) {
    text += "malformed library: size\n";
    return false;
  }
  Listing listing(bytes, length, text);
  return listing.Run();
}

}  // namespace GSCompiler
