/*
 * Parses a 32-bit little-endian ARM executable into an ElfImage holding its load segments,
 * sections and named symbols. The data comes through a ByteSource, a vector or an open file, and
 * ElfReader::bytes checks each range against the source's size before reading it. read() goes from
 * the file header to the program headers, the section headers and then the symbol tables, and the
 * first thing that does not fit ends it with an ImageError. The image keeps its own copies, so the
 * lookups at the end need neither the file nor the reader.
 */
#include "image/elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace vboard {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint32_t kShfAlloc = 0x2;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint8_t kSttSection = 3;
constexpr std::uint8_t kSttFile = 4;
constexpr std::uint64_t kHeaderSize = 52;

// The caller must know that the bytes exist, as operator[] checks nothing.
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is made unsigned first, since 0x80 << 24 does not fit a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// Where the reader gets its bytes: a file read piece by piece, or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; the range lies within size().
  virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // An empty vector or span may have a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  }

 private:
  // Held by reference: the vector must outlive this source.
  const std::vector<std::uint8_t>& bytes_;
};

class FileSource final : public ByteSource {
 public:
  // The descriptor is borrowed, not owned; it must stay open while the source is read, and the
  // caller closes it.
  FileSource(int fd, std::uint64_t size, const std::string& name) : fd_(fd), size_(size), name_(name) {}
  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    while (done < out.size()) {
      // pread may deliver less than asked, so each round continues behind what has arrived.
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 means that the file ended before the size noted earlier, for example because
      // it was shortened meanwhile; errno says nothing then, so the message gives no reason.
      if (n <= 0) throw ImageError(name_ + ": read error" + (n < 0 ? std::string(": ") + std::strerror(errno) : ""));
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
  const std::string& name_;
};

}  // namespace

// Reads the parts of an ELF file that the board uses, each range checked
// against the file's length before it is read.
class ElfReader {
 public:
  ElfReader(const ByteSource& source, const std::string& name) : source_(source), name_(name) {}

  [[noreturn]] void fail(const std::string& why) const { throw ImageError(name_ + ": " + why); }

  std::vector<std::uint8_t> bytes(std::uint64_t offset, std::uint64_t size, const std::string& what) const {
    const std::uint64_t total = source_.size();
    // Comparing with total - offset avoids a sum that could wrap: with 100 bytes in all, offset 90
    // and size 20 fail as 20 > 10. The check precedes the allocation, so an absurd size in a
    // broken file reserves no memory.
    if (offset > total || size > total - offset) fail("truncated ELF file (" + what + " past its end)");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    source_.read(offset, out);
    return out;
  }

  ElfImage read() const;

 private:
  const ByteSource& source_;
  const std::string& name_;
};

namespace {

// A NUL-terminated name at `index` of a string table; nothing when it is not one.
std::optional<std::string> string_at(const std::vector<std::uint8_t>& table, std::uint32_t index) {
  if (index >= table.size()) return std::nullopt;
  const auto begin = table.begin() + index;
  const auto nul = std::find(begin, table.end(), std::uint8_t{0});
  if (nul == table.end()) return std::nullopt;
  return std::string(begin, nul);
}

}  // namespace

ElfImage ElfReader::read() const {
  const std::uint64_t size = source_.size();
  // Reads up to 52 bytes but accepts fewer, so a short file gets the fitting message: "not an ELF
  // file" without the signature, "truncated" with it.
  std::vector<std::uint8_t> h = bytes(0, std::min<std::uint64_t>(size, kHeaderSize), "header");
  if (h.size() < 4 || std::memcmp(h.data(), "\x7f" "ELF", 4) != 0) fail("not an ELF file");
  if (h.size() < kHeaderSize) fail("truncated ELF file (header incomplete)");
  if (h[4] != 1) fail("not a 32-bit ELF file");
  if (h[5] != 1) fail("not a little-endian ELF file");
  if (le16(h, 18) != kMachineArm) fail("not an ARM ELF file (machine " + std::to_string(le16(h, 18)) + ")");
  // Type 2 is an executable linked to fixed addresses; relocatable objects and shared objects are
  // refused.
  if (le16(h, 16) != 2) fail("not an executable ELF file");

  ElfImage image;
  image.name_ = name_;
  image.entry_ = le32(h, 24);
  const std::uint32_t phoff = le32(h, 28);
  const std::uint32_t shoff = le32(h, 32);
  const std::uint32_t phentsize = le16(h, 42);
  const std::uint32_t phnum = le16(h, 44);
  const std::uint32_t shentsize = le16(h, 46);
  const std::uint32_t shnum = le16(h, 48);
  const std::uint32_t shstrndx = le16(h, 50);

  // An entry's fields take 32 bytes. A larger entry size is fine, since the loop steps by
  // phentsize and ignores the rest.
  if (phnum != 0 && phentsize < 32) fail("bad program header size " + std::to_string(phentsize));
  const std::vector<std::uint8_t> ph = bytes(phoff, std::uint64_t{phentsize} * phnum, "program headers");
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::size_t at = std::size_t{i} * phentsize;
    if (le32(ph, at) != kPtLoad) continue;
    const std::uint32_t offset = le32(ph, at + 4);
    const std::uint32_t filesz = le32(ph, at + 16);
    const std::uint32_t memsz = le32(ph, at + 20);
    const std::string what = "segment " + std::to_string(i);
    // Memory beyond the file's bytes is the zero-filled part of a segment; the reverse would leave
    // bytes with no place to go.
    if (filesz > memsz) fail(what + ": file size exceeds its memory size");
    ElfSegment seg;
    seg.vaddr = le32(ph, at + 8);
    seg.paddr = le32(ph, at + 12);
    seg.mem_size = memsz;
    seg.bytes = bytes(offset, filesz, "data of " + what);
    if (memsz != 0) image.segments_.push_back(std::move(seg));
  }
  if (image.segments_.empty()) fail("no loadable segments");
  // Sections and symbols are optional: a file without section headers still has its segments, and
  // lookups by name find nothing.
  if (shnum == 0) return image;

  if (shentsize < 40) fail("bad section header size " + std::to_string(shentsize));
  const std::vector<std::uint8_t> sh = bytes(shoff, std::uint64_t{shentsize} * shnum, "section headers");
  if (shstrndx >= shnum) fail("bad section name table index " + std::to_string(shstrndx));
  struct Raw {
    std::uint32_t name, type, flags, address, offset, size, link;
  };
  // The raw headers are kept because the name table and a symbol's string table may stand at any
  // index, and ElfSection does not take over offset and link.
  std::vector<Raw> raw;
  for (std::uint32_t i = 0; i < shnum; ++i) {
    const std::size_t at = std::size_t{i} * shentsize;
    raw.push_back({le32(sh, at), le32(sh, at + 4), le32(sh, at + 8), le32(sh, at + 12), le32(sh, at + 16),
                   le32(sh, at + 20), le32(sh, at + 24)});
  }
  const Raw& names_header = raw[shstrndx];
  const std::vector<std::uint8_t> names = bytes(names_header.offset, names_header.size, "section name table");

  for (std::uint32_t i = 0; i < shnum; ++i) {
    const Raw& r = raw[i];
    ElfSection s;
    s.type = r.type;
    s.flags = r.flags;
    s.address = r.address;
    s.size = r.size;
    const bool loaded = (r.flags & kShfAlloc) != 0;
    // Section 0 is ELF's reserved null entry. It is stored without a name, so positions in
    // sections_ equal the file's section numbers, which the symbols refer to.
    if (i != 0) {
      // A section the program does not load (comments, debug information)
      // keeps an unreadable name to itself: it stays unnamed.
      const auto name = string_at(names, r.name);
      if (!name && loaded)
        fail("section " + std::to_string(i) + ": name at " + std::to_string(r.name) +
             " is not a string of the section name table (" + std::to_string(names.size()) + " bytes)");
      s.name = name.value_or("");
    }
    // A NOBITS section such as .bss has a size but no bytes in the file; reading its range would
    // take unrelated data or fail as truncated.
    if (loaded && r.type != kShtNobits && r.type != 0)
      s.bytes = bytes(r.offset, r.size, "data of section " + (s.name.empty() ? std::to_string(i) : s.name));
    image.sections_.push_back(std::move(s));
  }

  for (std::uint32_t i = 0; i < shnum; ++i) {
    const Raw& s = raw[i];
    if (s.type != kShtSymtab) continue;
    if (s.link >= shnum) fail("symbol table " + std::to_string(i) + ": bad string table index " + std::to_string(s.link));
    const std::vector<std::uint8_t> symbols = bytes(s.offset, s.size, "symbol table");
    const std::vector<std::uint8_t> strings = bytes(raw[s.link].offset, raw[s.link].size, "symbol string table");
    // A symbol entry is 16 bytes; a shorter remainder at the end is ignored.
    for (std::size_t at = 0; at + 16 <= symbols.size(); at += 16) {
      ElfSymbol sym;
      const std::uint32_t name_index = le32(symbols, at);
      // Index 0 stands for no name. Such a symbol is parsed but not stored.
      if (name_index != 0) {
        const auto name = string_at(strings, name_index);
        if (!name)
          fail("symbol " + std::to_string(at / 16) + ": name at " + std::to_string(name_index) +
               " is not a string of the symbol string table (" + std::to_string(strings.size()) + " bytes)");
        sym.name = *name;
      }
      sym.value = le32(symbols, at + 4);
      sym.size = le32(symbols, at + 8);
      const std::uint32_t info = symbols[at + 12];
      // One byte holds both: 0x12 is type 2, a function, with binding 1, global.
      sym.type = static_cast<std::uint8_t>(info & 0xF);
      sym.binding = static_cast<std::uint8_t>(info >> 4);
      sym.section_index = static_cast<std::uint16_t>(le16(symbols, at + 14));
      if (!sym.name.empty()) image.symbols_.push_back(std::move(sym));
    }
  }
  return image;
}

namespace {

// Closes a file descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

ElfImage ElfImage::from_file(const std::string& path) {
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging before the type check below
  // can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ImageError(path + ": cannot open file" + (errno == ENOENT ? "" : std::string(" (") + std::strerror(errno) + ")"));
  // Set up right after the open, so each throw below and the normal return close the descriptor.
  const FdCloser closer{fd};
  struct stat st {};
  // Asking the descriptor, not the path, makes sure that the file checked is the one read.
  if (::fstat(fd, &st) != 0) throw ImageError(path + ": cannot read file (" + std::strerror(errno) + ")");
  if (S_ISDIR(st.st_mode)) throw ImageError(path + ": is a directory, not an image file");
  if (!S_ISREG(st.st_mode)) throw ImageError(path + ": not a regular file (a device, pipe or socket), not an image file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxFileSize)
    throw ImageError(path + ": " + std::to_string(size) + " bytes, larger than an image file may be (" +
                     std::to_string(kMaxFileSize / (1024 * 1024)) + " MiB)");
  const FileSource source(fd, size, path);
  return ElfReader(source, path).read();
}

ElfImage ElfImage::from_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const MemorySource source(bytes);
  return ElfReader(source, name).read();
}

// The segments are taken as given, without the checks of read(). The image has no sections or
// symbols.
ElfImage ElfImage::from_segments(std::vector<ElfSegment> segments, std::uint32_t entry) {
  ElfImage image;
  image.name_ = "synthetic image";
  image.entry_ = entry;
  image.segments_ = std::move(segments);
  return image;
}

// Returns a copy of the first match in table order, so of several symbols with the same name the
// later ones are not reachable here.
std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
  for (const ElfSymbol& s : symbols_)
    if (s.name == name) return s;
  return std::nullopt;
}

// The pointer refers into this image and must not be used after it is gone.
const ElfSection* ElfImage::section(std::string_view name) const {
  for (const ElfSection& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

const ElfSymbol* ElfImage::symbol_containing(std::uint32_t address) const {
  const ElfSymbol* best = nullptr;
  for (const ElfSymbol& s : symbols_) {
    // A source file's or a section's name, or an undefined symbol, names no
    // code or data (a file symbol stands at address 0).
    if (s.type == kSttFile || s.type == kSttSection || s.section_index == 0) continue;
    // Bit 0 of a function's value marks Thumb code and is not part of the address: 0x08000135
    // means code from 0x08000134 on.
    const std::uint32_t start = s.type == kSttFunc ? (s.value & ~1u) : s.value;
    // A symbol of size 0, such as an assembler label, covers just its own address.
    const std::uint32_t size = s.size == 0 ? 1 : s.size;
    // A function replaces any earlier match, another symbol only fills an empty place. So a
    // function wins over data at the same address whatever the order, and of several functions the
    // last one counts.
    if (address >= start && address - start < size && (best == nullptr || s.type == kSttFunc)) best = &s;
  }
  return best;
}

namespace {
std::optional<std::uint32_t> word_from(const ElfSegment& seg, std::uint32_t base, std::uint32_t address) {
  // All four bytes must lie in the segment's memory: with mem_size 16, offset 12 passes and 13
  // does not. The distance is checked first, so neither subtraction wraps.
  if (address < base || address - base > seg.mem_size || seg.mem_size - (address - base) < 4) return std::nullopt;
  std::uint32_t value = 0;
  const std::uint32_t off = address - base;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t at = off + i;
    // Past the file's bytes the segment's memory is zero, so a word may be part data and part
    // zeros.
    const std::uint32_t byte = at < seg.bytes.size() ? seg.bytes[at] : 0;
    value |= byte << (8 * i);
  }
  return value;
}
}  // namespace

// Searches by load address, so the initial values of variables are found where they are stored and
// not where the program uses them.
std::optional<std::uint32_t> ElfImage::read_flash_word(std::uint32_t paddr) const {
  for (const ElfSegment& seg : segments_) {
    // Only the file part is stored in flash.
    if (paddr >= seg.paddr && paddr - seg.paddr + 4 <= seg.bytes.size()) return word_from(seg, seg.paddr, paddr);
  }
  return std::nullopt;
}

// Searches by run address and includes the zero-filled part: in a segment at 0x20000000 with 4
// file bytes and 8 bytes of memory, the word at 0x20000004 is 0. The first segment holding the
// whole word answers.
std::optional<std::uint32_t> ElfImage::initial_word(std::uint32_t vaddr) const {
  for (const ElfSegment& seg : segments_)
    if (auto w = word_from(seg, seg.vaddr, vaddr)) return w;
  return std::nullopt;
}

}  // namespace vboard
