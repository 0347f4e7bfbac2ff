/*
 * Finds which of the running program's own functions holds an address, using the ELF symbol table
 * of its file. The first call that needs the table runs Load through the static in Table, and
 * later calls read that same table. Load takes the symbols and names from the mapped file, and the
 * load bias and address range from the dynamic loader. A look-up needs both: the range rejects
 * foreign addresses, and the bias turns an address into the value the file uses.
 */
#include "platform/os/ProgramSymbols.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace OSSupport {

namespace {

struct SymbolTable {
  // symbols and names point into the mapped file, which stays mapped after a successful load. A
  // null symbols means no usable table was found, and callers test for that.
  const Elf64_Sym* symbols = nullptr;
  size_t count = 0;
  const char* names = nullptr;
  size_t namesSize = 0;
  uintptr_t loadBias = 0;  // added to a symbol's value to give its address
  uintptr_t lowest = 0;    // the program's mapped range
  uintptr_t highest = 0;
  char path[4096] = "";
};

int FirstObject(dl_phdr_info* info, size_t, void* data) {
  // The first object the loader reports is the program itself.
  auto* table = static_cast<SymbolTable*>(data);
  table->loadBias = info->dlpi_addr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
    const uintptr_t to = from + segment.p_memsz;
    // 0 stands for "not set yet". The range runs from the lowest segment start to the highest
    // segment end, so gaps between segments count as inside.
    if (table->lowest == 0 || from < table->lowest) table->lowest = from;
    if (to > table->highest) table->highest = to;
  }
  // A non-zero result ends the walk, so the shared libraries that follow never widen the range.
  return 1;
}

// The whole file is the program's own, but it is still read as any outside
// bytes are: every offset and size is checked against the file.
bool Within(size_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

SymbolTable Load() {
  SymbolTable table;
  char path[sizeof table.path];
  // readlink writes no terminator, so one byte of the buffer is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return table;
  path[n] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  struct stat st;
  void* mapped = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    mapped = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid without the descriptor.
  close(fd);
  if (mapped == MAP_FAILED) return table;
  const auto* bytes = static_cast<const uint8_t*>(mapped);
  const size_t size = static_cast<size_t>(st.st_size);

  Elf64_Ehdr header;
  if (size < sizeof header) return table;
  std::memcpy(&header, bytes, sizeof header);
  // e_shnum has 16 bits, so the product cannot overflow. The alignment is checked because the
  // section headers are read in place through a cast pointer.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || !Within(size, header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)) ||
      header.e_shoff % alignof(Elf64_Shdr) != 0)
    return table;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header.e_shoff);
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr& symtab = sections[i];
    // sh_link is the index of the string table that holds the symbols' names, so it must be in
    // range before it is used below.
    if (symtab.sh_type != SHT_SYMTAB || symtab.sh_entsize != sizeof(Elf64_Sym) || symtab.sh_link >= header.e_shnum)
      continue;
    const Elf64_Shdr& strtab = sections[symtab.sh_link];
    if (!Within(size, symtab.sh_offset, symtab.sh_size) || symtab.sh_offset % alignof(Elf64_Sym) != 0 ||
        strtab.sh_type != SHT_STRTAB || !Within(size, strtab.sh_offset, strtab.sh_size))
      return table;
    table.symbols = reinterpret_cast<const Elf64_Sym*>(bytes + symtab.sh_offset);
    table.count = symtab.sh_size / sizeof(Elf64_Sym);
    table.names = reinterpret_cast<const char*>(bytes + strtab.sh_offset);
    table.namesSize = strtab.sh_size;
    break;
  }
  // This is also reached when no section matched: the path is then known although symbols is null.
  dl_iterate_phdr(FirstObject, &table);
  std::memcpy(table.path, path, static_cast<size_t>(n) + 1);
  return table;
}

const SymbolTable& Table() {
  static const SymbolTable table = Load();
  return table;
}

}  // namespace

bool PrepareProgramSymbols() { return Table().symbols != nullptr; }

const char* ProgramFilePath() { return Table().path; }

bool ProgramFunctionAt(uintptr_t address, const char** name, size_t* length, uintptr_t* offset) {
  const SymbolTable& table = Table();
  if (!table.symbols || address < table.lowest || address >= table.highest) return false;
  // With a bias of 0x555555554000, address 0x555555555139 gives 0x1139. A function with value
  // 0x1120 and size 0x30 holds it, at offset 0x19.
  const uintptr_t value = address - table.loadBias;
  for (size_t i = 0; i < table.count; ++i) {
    const Elf64_Sym& symbol = table.symbols[i];
    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF) continue;
    // A symbol without a size counts as one byte long, so only its exact start matches.
    // Subtracting after the first test avoids the overflow that adding value and size could cause.
    if (value < symbol.st_value || value - symbol.st_value >= (symbol.st_size ? symbol.st_size : 1)) continue;
    if (symbol.st_name >= table.namesSize) return false;
    const char* text = table.names + symbol.st_name;
    *name = text;
    *length = strnlen(text, table.namesSize - symbol.st_name);
    *offset = value - symbol.st_value;
    return true;
  }
  return false;
}

}  // namespace OSSupport
