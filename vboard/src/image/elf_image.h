// A small reader for 32-bit little-endian ARM ELF executables. It reads the
// header first and then only the parts it keeps (program headers and segments,
// section headers and names, symbols, the data of loaded sections); every
// offset and size is checked against the file's length before it is read, so a
// broken or truncated file gives an ImageError with a one-line message naming
// the part at fault, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A loadable (PT_LOAD) segment: placed at `paddr` in the image (flash), run at
// `vaddr`. `bytes` holds the file part; the rest up to `mem_size` is zero.
struct ElfSegment {
  std::uint32_t vaddr = 0;
  std::uint32_t paddr = 0;
  std::uint32_t mem_size = 0;
  std::vector<std::uint8_t> bytes;
};

struct ElfSection {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t type = 0;   // SHT_*
  std::uint32_t flags = 0;  // SHF_*
  std::vector<std::uint8_t> bytes;  // only for a loaded section (SHF_ALLOC) with contents
};

struct ElfSymbol {
  std::string name;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  std::uint8_t type = 0;     // STT_*
  std::uint8_t binding = 0;  // STB_*
  std::uint16_t section_index = 0;
};

class ElfImage {
 public:
  // Larger files are refused before anything is read: the chip's flash holds
  // 128 KiB, and an image with all its debug information is well below this.
  static constexpr std::uint64_t kMaxFileSize = 16 * 1024 * 1024;

  // A regular file of at most kMaxFileSize bytes; a directory, a device or a
  // pipe is refused before anything is read.
  static ElfImage from_file(const std::string& path);
  static ElfImage from_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name);
  // A synthetic image for tests: segments as given, no sections or symbols.
  static ElfImage from_segments(std::vector<ElfSegment> segments, std::uint32_t entry);

  const std::string& name() const { return name_; }
  std::uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }

  std::optional<ElfSymbol> symbol(std::string_view name) const;
  const ElfSection* section(std::string_view name) const;
  // The function or object symbol whose range holds `address` (Thumb bit ignored).
  const ElfSymbol* symbol_containing(std::uint32_t address) const;

  // A word of the flash contents, by load address.
  std::optional<std::uint32_t> read_flash_word(std::uint32_t paddr) const;
  // The value a RAM word has right after the start-up code has copied .data and
  // cleared .bss: taken from the segment that runs at `vaddr`.
  std::optional<std::uint32_t> initial_word(std::uint32_t vaddr) const;

 private:
  friend class ElfReader;
  std::string name_;
  std::uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
};

}  // namespace vboard
