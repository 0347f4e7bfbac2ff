/*
 * Reads a compiled library from one block of bytes into a LibraryImage, checking counts, indexes,
 * offsets and jump targets on the way. LoadLibraryImage hands the bytes to the image and runs a
 * Loader over them, which takes the sections in file order, because later ones are checked against
 * the strings and references read before them. GSImageReader does the bounded reads, and nested
 * records get readers of their own over the same bytes. The first failed check leaves its message
 * in the caller's problem string and ends the load. ReadLibraryHeader fetches just the ids and
 * needs no Loader.
 */
#include "script/runtime/GSLibraryImage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "script/isa/GSInstructionSet.h"

namespace GSRuntime {
namespace {

constexpr uint32_t kMagic = 0xF762575Du;
constexpr uint32_t kLineTableMarker = 0x6462676Cu;  // "lgbd"
// Enumerators without a value count on from 2, up to 12 for kTagLayout. The order is part of the
// file format: a name inserted in the middle would shift the tags after it.
enum : uint32_t {
  kTagDependencies = 2, kTagStrings, kTagClassReferences, kTagFunctionReferences, kTagClasses, kTagClass,
  kTagFunctions, kTagFunction, kTagMembers, kTagFunctionTable, kTagLayout,
};
// No class of a real script comes near this; it bounds what one instance
// may ask of the heap.
constexpr uint32_t kMaxInstanceWords = 1u << 20;
// Nor near this many ancestors; it bounds what checking a class's blocks
// against its bases' may cost.
constexpr uint32_t kMaxBases = 256;

// Built byte by byte, lowest first, so neither the host's byte order nor alignment matters;
// operands inside code may start at odd offsets. The bytes 2C 01 00 00 give 300. The cast before
// the shift by 24 keeps a high top byte out of the sign bit of an int.
uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One section or record: [u32 length][u32 tag]...; `inner` covers exactly
// its bytes, and `outer` moves past it.
bool OpenRecord(GSImageReader& outer, const uint8_t* bytes, uint32_t tag, GSImageReader& inner) {
  // The length counts from here and includes the eight bytes of length and tag, so anything below
  // 8 is refused.
  const size_t start = outer.Position();
  uint32_t length = 0, got = 0;
  if (!outer.U32(length) || !outer.U32(got) || got != tag || length < 8 || length > outer.Size() - start)
    return false;
  // The inner reader starts from the same base pointer, so positions stay offsets from the start
  // of the file at every depth. A record of length 40 at position 100 gives an inner reader from
  // 108 to 140, and the outer one goes on at 140, whatever the inner one leaves unread.
  inner = GSImageReader(bytes, start + length);
  inner.Seek(start + 8);
  return outer.Seek(start + length);
}

// Fills the image in a single Run. It holds references to the image and the problem string, so
// both must outlive it.
class Loader {
 public:
  Loader(LibraryImage& image, std::string& problem) : m_image(image), m_problem(problem) {}
  bool Run();

 private:
  // Returns false so that a check can end with `return Bad(...)`. The first message stays, since
  // it is the one nearest the cause.
  bool Bad(const char* what) {
    if (m_problem.empty()) m_problem = what;
    return false;
  }
  bool String(uint32_t index) const { return index < m_image.strings.size(); }
  // Takes 64 bits so that signed and unsigned fields both arrive unchanged: -1 stays negative and
  // is refused, and 0xFFFFFFFF stays a large positive index. Callers for which -1 is allowed test
  // for it first.
  bool ClassReference(int64_t index) const { return index >= 0 && index < int64_t(m_image.classReferences.size()); }
  // Whether count entries of at least entryBytes each can still fit. It must come before a resize,
  // or a corrupt count would decide how much memory is asked for. Dividing avoids a product that
  // could wrap: with 20 bytes left and entries of 8, at most 2 pass.
  bool Count(const GSImageReader& r, uint32_t count, size_t entryBytes) const {
    return count <= (r.Size() - r.Position()) / entryBytes;
  }
  bool Words(GSImageReader& r, uint32_t count, std::vector<uint32_t>& out) {
    if (!Count(r, count, 4)) return false;
    out.resize(count);
    // The results can be ignored, because Count has shown that the words are there. The other read
    // loops that follow a Count rely on the same thing.
    for (uint32_t& w : out) r.U32(w);
    return true;
  }
  bool Strings(GSImageReader& r, uint32_t count);
  bool Class(GSImageReader& r, ImageClass& c);
  bool Function(GSImageReader& r, ImageFunction& f);
  bool Code(const ImageFunction& f, const ImageClass& c);
  bool ClassLayout(const ImageClass& c);

  LibraryImage& m_image;
  std::string& m_problem;
};

bool Loader::Strings(GSImageReader& r, uint32_t count) {
  std::vector<uint32_t> offsets;
  if (!Words(r, count, offsets)) return Bad("string count larger than its section");
  // String offsets are measured from the first byte after the offset table, not from the start of
  // the section.
  const size_t base = r.Position();
  const size_t end = r.Size();
  m_image.strings.reserve(count);
  for (uint32_t offset : offsets) {
    if (offset >= end - base) return Bad("string offset outside its section");
    const uint8_t* start = m_image.bytes.data() + base + offset;
    // The search stops at the end of the section, so a string missing its NUL cannot run on into
    // the next section.
    const void* nul = std::memchr(start, 0, end - base - offset);
    if (!nul) return Bad("string without a terminating NUL");
    m_image.strings.emplace_back(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(nul) - start);
  }
  return true;
}

bool Loader::Function(GSImageReader& outer, ImageFunction& f) {
  GSImageReader r(nullptr, 0);
  if (!OpenRecord(outer, m_image.bytes.data(), kTagFunction, r)) return Bad("function record");
  uint32_t notKept = 0, referenceCount = 0;
  // The order of the reads is the layout of the record, and || keeps it. The two words read into
  // notKept are only stepped over.
  if (!r.U32(f.name) || !r.U32(f.returnType) || !r.I32(f.returnClass) || !r.U32(f.flags) || !r.I32(f.tableSlot) ||
      !r.I32(f.stackAdvance) || !r.I32(f.localsOffset) || !r.I32(f.frameOffset) || !r.I32(f.slotsNeeded) ||
      !r.U32(f.paramSlots) || !r.U32(notKept) || !r.U32(notKept) || !r.U32(referenceCount))
    return Bad("function record truncated");
  if (!String(f.name)) return Bad("function name index outside the string table");
  if (f.returnClass != -1 && !ClassReference(f.returnClass)) return Bad("function return class outside the class references");
  if (!Words(r, referenceCount, f.referenceSlots)) return Bad("reference slot count larger than its record");
  const uint8_t* code = nullptr;
  if (!r.U32(f.codeLength) || !r.Block(f.codeLength, code)) return Bad("code larger than its record");
  // Kept as an offset into the image's bytes rather than as a pointer.
  f.codeStart = static_cast<size_t>(code - m_image.bytes.data());
  while (r.Position() % 4 != 0 && r.Position() < r.Size()) r.Skip(1);
  // The line table, after padding to a multiple of 4 in the file, is optional. At the end of the
  // record U32 fails and marker stays 0; any other word there also means no table, not an error.
  uint32_t marker = 0, pairs = 0;
  if (r.U32(marker) && marker == kLineTableMarker) {
    // A pair takes 8 bytes, and checking pairs first keeps `pairs * 2` from wrapping.
    if (!r.U32(pairs) || !Count(r, pairs, 8)) return Bad("line table larger than its record");
    Words(r, pairs * 2, f.lines);
    f.hasLineTable = true;
  }
  // The frame must fit on an empty stack. The caller's object and arguments become locals 0 to P - 1, the
  // other locals follow, then the frame record, and the operands start
  // right above the record: a frame laid out any other way would let a
  // local or an operand overwrite the record.
  const int64_t needed = f.slotsNeeded, frame = f.frameOffset, locals = f.localsOffset;
  if (needed < 1 || needed > kStackSlots) return Bad("function frame larger than a stack");
  if (frame < 1 || frame + 3 > needed) return Bad("function frame record outside its frame");
  if (f.paramSlots < 1 || f.paramSlots > kStackSlots) return Bad("parameter count out of range");
  // Offsets are relative to the caller's top slot, where the last argument lies. With 3 parameter
  // slots localsOffset must be -2, putting locals 0, 1 and 2 at -2, -1 and 0. If frameOffset is
  // then 4, locals 3 to 5 take 1 to 3, and stackAdvance must be 7.
  if (locals != 1 - int64_t(f.paramSlots) || f.stackAdvance != frame + 3)
    return Bad("function frame sizes out of range");
  // Slot 0 is the caller's object and may not be listed as a reference local.
  for (uint32_t slot : f.referenceSlots)
    if (slot == 0 || locals + int64_t(slot) >= frame) return Bad("reference slot outside its locals");
  if (f.flags & kFunctionNative) {
    if (f.codeLength != 0) return Bad("native function with code");
  }
  return true;
}

// Walks the instructions once from the first byte, noting where each starts and checking operands
// against the tables, the frame and the instance. Jump targets are collected and checked after the
// walk, since a forward jump names an instruction not yet reached.
bool Loader::Code(const ImageFunction& f, const ImageClass& c) {
  using namespace GSInstructionSet;
  const uint8_t* code = m_image.Code(f);
  const uint32_t length = f.codeLength;
  std::vector<uint8_t> starts(length, 0);
  std::vector<uint32_t> targets;
  uint32_t at = 0, last = 0;
  while (at < length) {
    last = at;
    const Instruction* in = Find(code[at]);
    if (!in) return Bad("illegal opcode");
    const uint32_t fixed = FixedSize(in->operands);
    if (length - at < fixed) return Bad("instruction cut off by the end of its code");
    starts[at] = 1;
    const uint8_t* p = code + at + 1;
    uint32_t size = fixed;
    switch (in->operands) {
      case Operands::kNone:
      case Operands::kS16:
      case Operands::kS16U16: break;
      case Operands::kU16: {
        const uint32_t k = LoadU16(p);
        switch (code[at]) {
          case OP_PushString:
            if (!String(k)) return Bad("string constant outside the string table");
            break;
          case OP_IsClass: case OP_New: case OP_PushStatic: case OP_Cast:
            if (!ClassReference(k)) return Bad("class operand outside the class references");
            break;
          case OP_LoadLocal: case OP_LoadLocalRef: case OP_StoreLocal: case OP_StoreLocalKeep:
          case OP_StoreLocalRef: case OP_StoreLocalRefKeep:
            // The sum is taken in 64 bits because localsOffset is zero or negative. With
            // localsOffset -2 and frameOffset 4, local 5 lands on 3 and passes, while local 6
            // would land on the frame record and is refused.
            if (int64_t(f.localsOffset) + k >= f.frameOffset) return Bad("local outside its frame");
            break;
          case OP_LoadMyMember: case OP_LoadMyMemberRef: case OP_StoreMyMember: case OP_StoreMyMemberRef:
          case OP_StoreMyMemberKeep: case OP_StoreMyMemberRefKeep:
            if (k >= c.instanceWords) return Bad("member outside its instance");
            break;
          default: break;
        }
        break;
      }
      case Operands::kU32:
        // Relies on the jump opcodes being numbered without a gap from OP_Jump to OP_JumpGE. Other
        // instructions with a 32-bit operand are not jumps.
        if (code[at] >= OP_Jump && code[at] <= OP_JumpGE) targets.push_back(LoadU32(p));
        break;
      case Operands::kWait:
      case Operands::kSwitch: {
        const uint32_t n = LoadU16(p);
        // After the count come 4 bytes per entry, then a 4-byte target per entry; a switch has one
        // more target at the end. For n = 2 that is 16 bytes for a wait and 20 for a switch. n has
        // 16 bits, so the product cannot overflow.
        const uint32_t table = in->operands == Operands::kWait ? n * 8 : n * 8 + 4;
        if (length - at - fixed < table) return Bad("instruction table cut off by the end of its code");
        const uint8_t* t = p + 2 + 4 * n;
        // A wait names its messages by string constants, which the
        // interpreter looks up only when the wait runs.
        if (in->operands == Operands::kWait)
          for (uint32_t i = 0; i < 2 * n; ++i)
            if (!String(LoadU16(p + 2 + 2 * i))) return Bad("message type outside the string table");
        for (uint32_t i = 0; i < n; ++i) targets.push_back(LoadU32(t + 4 * i));
        if (in->operands == Operands::kSwitch) targets.push_back(LoadU32(t + 4 * n));
        size += table;
        break;
      }
    }
    at += size;
  }
  // Targets are offsets from the function's first byte. One that falls inside an instruction would
  // make the interpreter read operand bytes as opcodes.
  for (uint32_t target : targets)
    if (target >= length || !starts[target]) return Bad("jump target not at an instruction");
  // The interpreter runs on until an instruction leaves: code whose last
  // instruction can go on to the next byte would run past its end.
  const uint8_t end = length ? code[last] : uint8_t{OP_Return};
  if (end != OP_Return && end != OP_ReturnValue && end != OP_ReturnRef && end != OP_Jump && end != OP_Switch &&
      end != OP_Wait)
    return Bad("code that runs past its end");
  return true;
}

// Checks ranges first and then how the blocks fit together. The later checks subtract from slots
// and search the lists built here, so they depend on the earlier ones.
bool Loader::ClassLayout(const ImageClass& c) {
  const uint32_t w = c.instanceWords;
  if (w > kMaxInstanceWords) return Bad("instance size out of range");
  for (const ImageBase& b : c.bases) {
    if (!ClassReference(b.classReference)) return Bad("base class outside the class references");
    // A block needs two header words. The sum is made in 64 bits so that an offset near the 32-bit
    // limit cannot wrap to a small number.
    if (uint64_t(b.memberOffset) + 2 > w) return Bad("base block outside its instance");
  }
  for (const ImageTableEntry& e : c.functionTable) {
    if (e.functionReference >= m_image.functionReferences.size())
      return Bad("function table entry outside the function references");
    if (e.memberOffset != 0 && uint64_t(e.memberOffset) + 2 > w) return Bad("function table block outside its instance");
  }
  if (w < 2) return Bad("instance without its header words");
  for (const ImageLayoutEntry& e : c.layout) {
    if (e.kind > 1 || e.slot >= w) return Bad("layout entry outside its instance");
    // A value equal to the table size is allowed: it denotes a block whose part of the table is
    // empty.
    if (e.kind == 1 && (e.value < 0 || uint32_t(e.value) > c.functionTable.size()))
      return Bad("layout entry outside the function table");
  }
  // A reference designates a block: the class's own at word 0 or a base's
  // at its member offset. From the block's word 0 (minus its offset) the
  // instance header is found and word 1 holds the block's part of the
  // function table, so the layout must write exactly those words and
  // nothing else, and no member may share them.
  std::vector<uint32_t> starts = {0}, written[2];
  for (const ImageBase& b : c.bases) starts.push_back(b.memberOffset);
  for (const ImageLayoutEntry& e : c.layout) written[e.kind].push_back(e.slot);
  // Sorted because `in` uses a binary search, which gives wrong answers on unsorted lists.
  for (std::vector<uint32_t>* v : {&starts, &written[0], &written[1]}) std::sort(v->begin(), v->end());
  auto in = [](const std::vector<uint32_t>& v, uint64_t slot) { return std::binary_search(v.begin(), v.end(), slot); };
  auto isStart = [&](uint64_t slot) { return in(starts, slot); };
  for (const ImageLayoutEntry& e : c.layout) {
    // Kind 0 writes a block's first word and must hold minus its own slot; kind 1 writes the word
    // after it. A base block at word 6 thus needs slot 6 with value -6, and slot 7 with the index
    // where its part of the function table begins.
    const bool fits = e.kind == 0 ? isStart(e.slot) && e.value == -int64_t(e.slot) : e.slot > 0 && isStart(e.slot - 1);
    if (!fits) return Bad("layout entry outside the block headers");
  }
  for (uint32_t start : starts) {
    // Blocks may share an offset but may not lie one word apart: with starts 6 and 7, word 7 would
    // be both the second header word of one and the first of the other.
    if (isStart(uint64_t(start) + 1)) return Bad("base block inside another block's header");
    // The class's own block at 0 is exempt, so its two entries may be left out; TablePart then
    // takes 0 as its part of the table.
    if (start != 0 && (!in(written[0], start) || !in(written[1], uint64_t(start) + 1)))
      return Bad("base block without its header");
  }
  for (const ImageTableEntry& e : c.functionTable)
    if (!isStart(e.memberOffset)) return Bad("function table entry outside the blocks");
  // A reference member on either header word of a block would let a store to the member overwrite
  // the header.
  for (uint32_t slot : c.referenceMembers)
    if (slot >= w || isStart(slot) || (slot > 0 && isStart(slot - 1)))
      return Bad("reference member outside its instance");
  for (const ImageFunction& f : c.functions)
    if (f.tableSlot < -1 || (f.tableSlot >= 0 && uint32_t(f.tableSlot) >= c.functionTable.size()))
      return Bad("function slot outside the function table");
  return true;
}

// Reads one class with its sections in fixed order: functions, members, function table, layout. It
// checks the layout and then the code once all of them are in.
bool Loader::Class(GSImageReader& outer, ImageClass& c) {
  GSImageReader r(nullptr, 0);
  const uint8_t* bytes = m_image.bytes.data();
  if (!OpenRecord(outer, bytes, kTagClass, r)) return Bad("class record");
  uint32_t baseCount = 0;
  if (!r.U32(c.name) || !r.U32(c.flags) || !r.U32(baseCount)) return Bad("class record truncated");
  if (!String(c.name)) return Bad("class name index outside the string table");
  // Set as soon as the name is known and cleared only when the whole class has passed, so each
  // failure in between leaves the name for GSLibrary::Link to log.
  m_image.refusedClass = m_image.strings[c.name];
  if (!Count(r, baseCount, 12)) return Bad("base count larger than its record");
  if (baseCount > kMaxBases) return Bad("more bases than a class may have");
  c.bases.resize(baseCount);
  for (ImageBase& b : c.bases) r.U32(b.classReference), r.U32(b.memberOffset), r.U32(b.direct);

  GSImageReader s(nullptr, 0);
  uint32_t count = 0;
  if (!OpenRecord(r, bytes, kTagFunctions, s) || !s.U32(count)) return Bad("functions section");
  // Eight bytes is just the header of a function record, hence a lower bound that limits the
  // resize; Function checks the real size of each record.
  if (!Count(s, count, 8)) return Bad("function count larger than its section");
  // GSClass::Initialiser takes the last function as the initialiser, so there must be at least
  // one.
  if (count == 0) return Bad("class without an initialiser");
  c.functions.resize(count);
  for (ImageFunction& f : c.functions)
    if (!Function(s, f)) return false;

  if (!OpenRecord(r, bytes, kTagMembers, s) || !s.U32(count) || !Count(s, count, 20)) return Bad("members section");
  c.members.resize(count);
  for (ImageMember& m : c.members) {
    // The name and the public flag are read only to reach the fields that are kept.
    uint32_t name = 0, isPublic = 0;
    s.U32(name), s.U32(m.type), s.I32(m.classReference), s.U32(isPublic), s.I32(m.slot);
    if (m.classReference != -1 && !ClassReference(m.classReference)) return Bad("member class outside the class references");
  }
  c.memberCount = count;

  if (!OpenRecord(r, bytes, kTagFunctionTable, s) || !s.U32(count) || !Count(s, count, 8))
    return Bad("function table section");
  c.functionTable.resize(count);
  for (ImageTableEntry& e : c.functionTable) s.U32(e.functionReference), s.U32(e.memberOffset);

  if (!OpenRecord(r, bytes, kTagLayout, s) || !s.U32(c.instanceWords) || !s.U32(count) || !Count(s, count, 12))
    return Bad("layout section");
  c.layout.resize(count);
  for (ImageLayoutEntry& e : c.layout) s.U32(e.kind), s.U32(e.slot), s.I32(e.value);
  // The count of reference members follows the last layout entry in the same section, so this must
  // be read after the loop.
  if (!s.U32(count) || !Words(s, count, c.referenceMembers)) return Bad("layout reference members");

  // Code checks member operands against instanceWords, which comes in the layout section, after
  // the functions. That is why Function does not check the code itself.
  if (!ClassLayout(c)) return false;
  for (size_t i = 0; i < c.functions.size(); ++i) {
    const ImageFunction& f = c.functions[i];
    // A call enters a script function at its first byte: only the class
    // initialiser, which runs only when it has code, may have none.
    if (f.codeLength == 0 && !(f.flags & kFunctionNative) && i + 1 != c.functions.size())
      return Bad("script function without code");
    if (!Code(f, c)) return false;
  }
  m_image.refusedClass.clear();
  return true;
}

bool Loader::Run() {
  const uint8_t* bytes = m_image.bytes.data();
  GSImageReader r(bytes, m_image.bytes.size());
  uint32_t magic = 0, nameLength = 0;
  const uint8_t* name = nullptr;
  // The magic is the second word of the file; the first four bytes are skipped unchecked.
  if (!r.Skip(4) || !r.U32(magic) || magic != kMagic) return Bad("not a compiled library");
  if (!r.U32(m_image.version) || !r.U32(m_image.idLow) || !r.U32(m_image.idHigh) || !r.U32(nameLength) ||
      !r.Block(nameLength, name))
    return Bad("header truncated");
  // The name ends at its first NUL or at nameLength, whichever comes first, so the field need not
  // be terminated.
  m_image.name.assign(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), nameLength));

  GSImageReader s(nullptr, 0);
  uint32_t count = 0;
  if (!OpenRecord(r, bytes, kTagDependencies, s) || !s.U32(count) || !Count(s, count, 8))
    return Bad("dependencies section");
  m_image.dependencies.resize(count);
  for (ImageDependency& d : m_image.dependencies) s.U32(d.idLow), s.U32(d.idHigh);

  if (!OpenRecord(r, bytes, kTagStrings, s) || !s.U32(count)) return Bad("strings section");
  if (!Strings(s, count)) return false;

  if (!OpenRecord(r, bytes, kTagClassReferences, s) || !s.U32(count) || !Count(s, count, 8))
    return Bad("class references section");
  m_image.classReferences.resize(count);
  for (ImageClassReference& c : m_image.classReferences) {
    s.U32(c.dependency), s.U32(c.name);
    // Dependencies and strings are complete by now, which these two checks need. Link later
    // indexes both lists with these numbers and does not check them again.
    if (c.dependency >= m_image.dependencies.size()) return Bad("class reference to a missing dependency");
    if (!String(c.name)) return Bad("class reference name outside the string table");
  }

  if (!OpenRecord(r, bytes, kTagFunctionReferences, s) || !s.U32(count) || !Count(s, count, 12))
    return Bad("function references section");
  m_image.functionReferences.resize(count);
  for (ImageFunctionReference& f : m_image.functionReferences) {
    s.U32(f.classReference), s.U32(f.name), s.I32(f.tableSlot);
    if (!ClassReference(f.classReference)) return Bad("function reference to a missing class reference");
    if (!String(f.name)) return Bad("function reference name outside the string table");
    if (f.tableSlot < -1) return Bad("function reference slot out of range");
  }

  if (!OpenRecord(r, bytes, kTagClasses, s) || !s.U32(count) || !Count(s, count, 8)) return Bad("classes section");
  m_image.classes.resize(count);
  for (ImageClass& c : m_image.classes)
    if (!Class(s, c)) return false;
  return true;
}

}  // namespace

// On failure neither value nor the position changes, and the error flag stays set. The position is
// compared first because the unsigned subtraction would otherwise wrap.
bool GSImageReader::U32(uint32_t& value) {
  if (m_position > m_size || m_size - m_position < 4) {
    m_errors |= kReadPastEnd;
    return false;
  }
  value = LoadU32(m_bytes + m_position);
  m_position += 4;
  return true;
}

bool GSImageReader::I32(int32_t& value) {
  uint32_t u = 0;
  if (!U32(u)) return false;
  value = static_cast<int32_t>(u);
  return true;
}

// A skip that is too long is turned into a seek one past the end, which fails and records the
// error without moving the position.
bool GSImageReader::Skip(size_t bytes) { return m_position <= m_size && bytes <= m_size - m_position ? Seek(m_position + bytes) : Seek(m_size + 1); }

bool GSImageReader::Seek(size_t position) {
  if (position > m_size) {
    m_errors |= kReadPastEnd;
    return false;
  }
  m_position = position;
  return true;
}

// Hands out a pointer into the reader's own bytes, not a copy, so it is valid only as long as they
// are.
bool GSImageReader::Block(size_t bytes, const uint8_t*& at) {
  if (m_position > m_size || bytes > m_size - m_position) {
    m_errors |= kReadPastEnd;
    return false;
  }
  at = m_bytes + m_position;
  m_position += bytes;
  return true;
}

// Reads the first 20 bytes and checks nothing but the magic, so true does not mean that the
// library will load. The ids are written only on success, so a failed call leaves the caller's
// values alone.
bool ReadLibraryHeader(const uint8_t* bytes, size_t size, uint32_t& idLow, uint32_t& idHigh) {
  GSImageReader r(bytes, size);
  uint32_t magic = 0, low = 0, high = 0;
  if (!r.Skip(4) || !r.U32(magic) || magic != kMagic || !r.Skip(4) || !r.U32(low) || !r.U32(high)) return false;
  idLow = low;
  idHigh = high;
  return true;
}

// Starts from an empty image, so nothing from an earlier load remains. After -1 the image holds
// whatever was read before the failure, including refusedClass, and is good only for reporting.
int LoadLibraryImage(std::vector<uint8_t> bytes, LibraryImage& image, std::string& problem) {
  image = LibraryImage();
  // The bytes must be in the image before the Loader runs, since its readers and the code offsets
  // it stores refer to the image's own copy.
  image.bytes = std::move(bytes);
  problem.clear();
  Loader loader(image, problem);
  return loader.Run() ? 0 : -1;
}

}  // namespace GSRuntime
