// The ELF reader on arbitrary bytes: an image is either refused with an
// ImageError or read whole, and every question the board asks of a read
// image stays within what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/elf_image.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  try {
    const vboard::ElfImage image = vboard::ElfImage::from_bytes(bytes, "fuzz.elf");
    check(!image.segments().empty());
    for (const vboard::ElfSegment& s : image.segments()) {
      check(s.bytes.size() <= s.mem_size);
      check(s.bytes.size() <= size);
      // The first, the last and one past the last word of each segment.
      for (const std::uint32_t at : {s.paddr, s.paddr + s.mem_size - 4, s.paddr + s.mem_size}) image.read_flash_word(at);
      for (const std::uint32_t at : {s.vaddr, s.vaddr + s.mem_size - 4, s.vaddr + s.mem_size}) image.initial_word(at);
    }
    for (const vboard::ElfSection& s : image.sections()) check(s.bytes.empty() || s.bytes.size() == s.size);
    for (const vboard::ElfSymbol& s : image.symbols()) {
      check(!s.name.empty());
      image.symbol_containing(s.value);
    }
    image.symbol_containing(image.entry());
  } catch (const vboard::ImageError&) {
  }
  return 0;
}
