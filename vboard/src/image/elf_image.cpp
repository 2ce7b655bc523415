#include "image/elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vboard {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint8_t kSttFunc = 2;

// Bounds-checked little-endian reads over the file's bytes.
class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& bytes, const std::string& name) : bytes_(bytes), name_(name) {}

  [[noreturn]] void fail(const std::string& why) const { throw ImageError(name_ + ": " + why); }

  void need(std::uint64_t offset, std::uint64_t size, const char* what) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset) fail(std::string("truncated ELF file (") + what + " lies past the end)");
  }
  std::uint32_t u8(std::uint64_t off) const { need(off, 1, "header"); return bytes_[off]; }
  std::uint32_t u16(std::uint64_t off) const {
    need(off, 2, "header");
    return bytes_[off] | (bytes_[off + 1] << 8);
  }
  std::uint32_t u32(std::uint64_t off) const {
    need(off, 4, "header");
    return bytes_[off] | (bytes_[off + 1] << 8) | (bytes_[off + 2] << 16) | (std::uint32_t{bytes_[off + 3]} << 24);
  }
  std::vector<std::uint8_t> slice(std::uint64_t off, std::uint64_t size, const char* what) const {
    need(off, size, what);
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(off), bytes_.begin() + static_cast<std::ptrdiff_t>(off + size)};
  }
  std::string string_at(std::uint64_t table_off, std::uint64_t table_size, std::uint64_t index) const {
    if (index >= table_size) fail("string index out of range");
    need(table_off, table_size, "string table");
    const auto* begin = bytes_.data() + table_off + index;
    const auto* end = bytes_.data() + table_off + table_size;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, static_cast<std::size_t>(end - begin)));
    if (nul == nullptr) fail("unterminated string in string table");
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  const std::string& name_;
};

}  // namespace

ElfImage ElfImage::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError(path + ": cannot open file");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ImageError(path + ": read error");
  return from_bytes(bytes, path);
}

ElfImage ElfImage::from_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  Reader r(bytes, name);
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) r.fail("not an ELF file");
  if (bytes.size() < 52) r.fail("truncated ELF file (header incomplete)");
  if (r.u8(4) != 1) r.fail("not a 32-bit ELF file");
  if (r.u8(5) != 1) r.fail("not a little-endian ELF file");
  if (r.u16(18) != kMachineArm) r.fail("not an ARM ELF file (machine " + std::to_string(r.u16(18)) + ")");
  if (r.u16(16) != 2) r.fail("not an executable ELF file");

  ElfImage image;
  image.name_ = name;
  image.entry_ = r.u32(24);
  const std::uint32_t phoff = r.u32(28);
  const std::uint32_t shoff = r.u32(32);
  const std::uint32_t phentsize = r.u16(42);
  const std::uint32_t phnum = r.u16(44);
  const std::uint32_t shentsize = r.u16(46);
  const std::uint32_t shnum = r.u16(48);
  const std::uint32_t shstrndx = r.u16(50);

  if (phnum != 0) {
    if (phentsize < 32) r.fail("bad program header size");
    r.need(phoff, std::uint64_t{phentsize} * phnum, "program headers");
  }
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::uint64_t ph = phoff + std::uint64_t{i} * phentsize;
    if (r.u32(ph) != kPtLoad) continue;
    const std::uint32_t offset = r.u32(ph + 4);
    const std::uint32_t filesz = r.u32(ph + 16);
    const std::uint32_t memsz = r.u32(ph + 20);
    if (filesz > memsz) r.fail("segment file size exceeds its memory size");
    ElfSegment seg;
    seg.vaddr = r.u32(ph + 8);
    seg.paddr = r.u32(ph + 12);
    seg.mem_size = memsz;
    seg.bytes = r.slice(offset, filesz, "segment data");
    if (memsz != 0) image.segments_.push_back(std::move(seg));
  }
  if (image.segments_.empty()) r.fail("no loadable segments");

  if (shnum != 0) {
    if (shentsize < 40) r.fail("bad section header size");
    r.need(shoff, std::uint64_t{shentsize} * shnum, "section headers");
    if (shstrndx >= shnum) r.fail("bad section name table index");
    auto sh = [&](std::uint32_t i) { return shoff + std::uint64_t{i} * shentsize; };
    const std::uint32_t names_off = r.u32(sh(shstrndx) + 16);
    const std::uint32_t names_size = r.u32(sh(shstrndx) + 20);
    struct Raw { std::uint32_t type, offset, size, link; };
    std::vector<Raw> raw;
    for (std::uint32_t i = 0; i < shnum; ++i) {
      const std::uint64_t h = sh(i);
      ElfSection s;
      s.type = r.u32(h + 4);
      s.flags = r.u32(h + 8);
      s.address = r.u32(h + 12);
      const std::uint32_t offset = r.u32(h + 16);
      s.size = r.u32(h + 20);
      raw.push_back({s.type, offset, s.size, r.u32(h + 24)});
      s.name = i == 0 ? std::string() : r.string_at(names_off, names_size, r.u32(h));
      if (s.type != kShtNobits && s.type != 0) s.bytes = r.slice(offset, s.size, "section data");
      image.sections_.push_back(std::move(s));
    }
    for (const Raw& s : raw) {
      if (s.type != kShtSymtab) continue;
      if (s.link >= shnum) r.fail("bad symbol string table index");
      const Raw& strtab = raw[s.link];
      r.need(s.offset, s.size, "symbol table");
      for (std::uint64_t off = s.offset; off + 16 <= std::uint64_t{s.offset} + s.size; off += 16) {
        ElfSymbol sym;
        const std::uint32_t name_index = r.u32(off);
        sym.name = name_index == 0 ? std::string() : r.string_at(strtab.offset, strtab.size, name_index);
        sym.value = r.u32(off + 4);
        sym.size = r.u32(off + 8);
        const std::uint32_t info = r.u8(off + 12);
        sym.type = static_cast<std::uint8_t>(info & 0xF);
        sym.binding = static_cast<std::uint8_t>(info >> 4);
        sym.section_index = static_cast<std::uint16_t>(r.u16(off + 14));
        if (!sym.name.empty()) image.symbols_.push_back(std::move(sym));
      }
    }
  }
  return image;
}

ElfImage ElfImage::from_segments(std::vector<ElfSegment> segments, std::uint32_t entry) {
  ElfImage image;
  image.name_ = "synthetic image";
  image.entry_ = entry;
  image.segments_ = std::move(segments);
  return image;
}

std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
  for (const ElfSymbol& s : symbols_)
    if (s.name == name) return s;
  return std::nullopt;
}

const ElfSection* ElfImage::section(std::string_view name) const {
  for (const ElfSection& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

const ElfSymbol* ElfImage::symbol_containing(std::uint32_t address) const {
  const ElfSymbol* best = nullptr;
  for (const ElfSymbol& s : symbols_) {
    const std::uint32_t start = s.type == kSttFunc ? (s.value & ~1u) : s.value;
    const std::uint32_t size = s.size == 0 ? 1 : s.size;
    if (address >= start && address - start < size && (best == nullptr || s.type == kSttFunc)) best = &s;
  }
  return best;
}

namespace {
std::optional<std::uint32_t> word_from(const ElfSegment& seg, std::uint32_t base, std::uint32_t address) {
  if (address < base || address - base > seg.mem_size || seg.mem_size - (address - base) < 4) return std::nullopt;
  std::uint32_t value = 0;
  const std::uint32_t off = address - base;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t at = off + i;
    const std::uint32_t byte = at < seg.bytes.size() ? seg.bytes[at] : 0;
    value |= byte << (8 * i);
  }
  return value;
}
}  // namespace

std::optional<std::uint32_t> ElfImage::read_flash_word(std::uint32_t paddr) const {
  for (const ElfSegment& seg : segments_) {
    // Only the file part is stored in flash.
    if (paddr >= seg.paddr && paddr - seg.paddr + 4 <= seg.bytes.size()) return word_from(seg, seg.paddr, paddr);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ElfImage::initial_word(std::uint32_t vaddr) const {
  for (const ElfSegment& seg : segments_)
    if (auto w = word_from(seg, seg.vaddr, vaddr)) return w;
  return std::nullopt;
}

}  // namespace vboard
