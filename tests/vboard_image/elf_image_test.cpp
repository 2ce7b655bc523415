// The ELF reader against well-formed, truncated, corrupted and foreign files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/elf_image.h"
#include "temporary_folder.h"

namespace vboard {
namespace {

// Both writers overwrite bytes in place, lowest first, and never grow the vector, so the caller
// must size it beforehand.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A minimal ARM executable: a flash segment (vector words), a .data segment
// run in RAM and loaded after it, a symbol table with one function.
std::vector<std::uint8_t> make_image() {
  // Room for the 52-byte file header and two 32-byte program headers, which therefore stand at 52
  // and 84. Everything else is appended from 116 on, each part's offset being the vector's size
  // just before it is added.
  std::vector<std::uint8_t> b(52 + 2 * 32, 0);
  std::memcpy(b.data(), "\x7f" "ELF", 4);
  b[4] = 1;  // 32-bit
  b[5] = 1;  // little-endian
  b[6] = 1;
  put16(b, 16, 2);   // executable
  put16(b, 18, 40);  // ARM
  put32(b, 20, 1);
  // The low bit marks Thumb code; the instructions themselves start at 0x08000008, the third word
  // of the flash segment.
  put32(b, 24, 0x08000009);  // entry
  put32(b, 28, 52);          // program headers
  put16(b, 40, 52);
  put16(b, 42, 32);
  put16(b, 44, 2);
  put16(b, 46, 40);

  const std::size_t text_off = b.size();
  // The initial stack pointer, the reset vector, and one word holding two Thumb instructions, nop
  // in the lower half and bx lr in the upper.
  for (std::uint32_t w : {0x20004FFFu, 0x08000009u, 0x4770BF00u}) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, w);
  }
  const std::size_t data_off = b.size();
  b.resize(b.size() + 4);
  put32(b, data_off, 72000000);

  // Fills one program header of type 1, a loadable segment. Its flags and alignment, the last
  // eight bytes, stay zero.
  auto phdr = [&](std::size_t at, std::uint32_t off, std::uint32_t vaddr, std::uint32_t paddr, std::uint32_t filesz,
                  std::uint32_t memsz) {
    put32(b, at, 1);
    put32(b, at + 4, off);
    put32(b, at + 8, vaddr);
    put32(b, at + 12, paddr);
    put32(b, at + 16, filesz);
    put32(b, at + 20, memsz);
  };
  phdr(52, text_off, 0x08000000, 0x08000000, 12, 12);
  // It is loaded right behind the 12 bytes of flash, at 0x0800000C, but runs at 0x20000000. Only 4
  // of its 12 bytes are in the file, hence the 8 that start as zero.
  phdr(84, data_off, 0x20000000, 0x0800000C, 4, 12);  // 8 bytes of .bss follow

  // Section headers: null, .symtab, .strtab, .shstrtab.
  const std::string shstr = std::string("\0.symtab\0.strtab\0.shstrtab\0", 27);
  // The lengths of both tables are given because the literals contain NULs, at which the
  // constructor would otherwise stop. An offset into a table names an entry: 1 is Reset_Handler
  // here and .symtab in the table above.
  const std::string str = std::string("\0Reset_Handler\0", 15);
  const std::size_t shstr_off = b.size();
  b.insert(b.end(), shstr.begin(), shstr.end());
  const std::size_t str_off = b.size();
  b.insert(b.end(), str.begin(), str.end());
  const std::size_t sym_off = b.size();
  // Two 16-byte symbols; the first stays all zero, as the format requires, so the function is
  // entry 1.
  b.resize(b.size() + 32, 0);
  put32(b, sym_off + 16, 1);           // name "Reset_Handler"
  put32(b, sym_off + 20, 0x08000009);  // value (Thumb)
  put32(b, sym_off + 24, 4);
  b[sym_off + 28] = (1 << 4) | 2;  // global function
  // A non-zero section index, as 0 would mark the symbol as undefined.
  put16(b, sym_off + 30, 1);
  const std::size_t sh_off = b.size();
  b.resize(b.size() + 4 * 40, 0);
  // Fills one section header but leaves its flags zero, so none of these sections counts as
  // loaded. The tests on broken names depend on that.
  auto shdr = [&](int i, std::uint32_t name, std::uint32_t type, std::uint32_t off, std::uint32_t size,
                  std::uint32_t link) {
    const std::size_t at = sh_off + 40 * i;
    put32(b, at, name);
    put32(b, at + 4, type);
    put32(b, at + 16, off);
    put32(b, at + 20, size);
    put32(b, at + 24, link);
  };
  // The link, 2, points the symbol table at .strtab, where its names are looked up.
  shdr(1, 1, 2, sym_off, 32, 2);
  shdr(2, 9, 3, str_off, str.size(), 0);
  shdr(3, 17, 3, shstr_off, shstr.size(), 0);
  // The file header can be completed only now that the table's offset is known: four section
  // headers, with the section names in number 3.
  put32(b, 32, sh_off);
  put16(b, 48, 4);
  put16(b, 50, 3);
  return b;
}

TEST(ElfImage, ReadsSegmentsSymbolsAndInitialValues) {
  const ElfImage image = ElfImage::from_bytes(make_image(), "good.elf");
  EXPECT_EQ(image.entry(), 0x08000009u);
  ASSERT_EQ(image.segments().size(), 2u);
  EXPECT_EQ(image.read_flash_word(0x08000000), 0x20004FFFu);
  EXPECT_EQ(image.read_flash_word(0x0800000C), 72000000u);  // .data load image
  EXPECT_EQ(image.initial_word(0x20000000), 72000000u);
  EXPECT_EQ(image.initial_word(0x20000008), 0u);  // .bss reads zero
  // The RAM segment ends at 0x20000000 + 12, so this is the first word past it; likewise the load
  // image in flash ends at 0x08000010.
  EXPECT_FALSE(image.initial_word(0x2000000C).has_value());
  EXPECT_FALSE(image.read_flash_word(0x08000010).has_value());
  const auto reset = image.symbol("Reset_Handler");
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->value, 0x08000009u);
  // The function covers 4 bytes from 0x08000008, once the Thumb bit is taken off its value, so
  // 0x0800000A is its second instruction.
  ASSERT_NE(image.symbol_containing(0x0800000A), nullptr);
  EXPECT_EQ(image.symbol_containing(0x0800000A)->name, "Reset_Handler");
  EXPECT_EQ(image.symbol_containing(0x08000010), nullptr);
}

// In a real image the source files' and sections' symbols stand at 0: an
// address there (a fault at PC 0) is named by none of them, code by its
// function.
TEST(ElfImage, OnlyCodeAndDataSymbolsNameAnAddress) {
  const ElfImage image = ElfImage::from_file(std::string(IMAGE_DIR) + "/tick_blink.elf");
  // The streamed name is evaluated only when the check fails, that is when the pointer is not
  // null.
  EXPECT_EQ(image.symbol_containing(0), nullptr) << image.symbol_containing(0)->name;
  const auto main_symbol = image.symbol("main");
  ASSERT_TRUE(main_symbol.has_value());
  // Clearing the Thumb bit gives main's first instruction; 2 bytes on is still inside it but no
  // longer at its start.
  ASSERT_NE(image.symbol_containing((main_symbol->value & ~1u) + 2), nullptr);
  EXPECT_EQ(image.symbol_containing((main_symbol->value & ~1u) + 2)->name, "main");
}

// One way to break the good image, and a part of the message it must give. The corruption is a
// plain function pointer, so the lambdas can capture nothing and take what they need from the
// bytes.
struct BadCase {
  const char* what;
  void (*corrupt)(std::vector<std::uint8_t>&);
  const char* message;
};

// The error a loader gives for the image `c` breaks; a failure when it loads.
std::string rejection(const BadCase& c) {
  std::vector<std::uint8_t> bytes = make_image();
  c.corrupt(bytes);
  try {
    ElfImage::from_bytes(bytes, "bad.elf");
    // This records the failure without leaving the function; the empty string returned then fails
    // the caller's search for the message too. An exception of another type is not caught and
    // fails the test.
    ADD_FAILURE() << c.what << ": accepted";
  } catch (const ImageError& e) {
    return e.what();
  }
  return "";
}

TEST(ElfImage, RejectsBrokenFilesWithOneLineMessages) {
  // Several cases aim at one check alone. The huge segment raises both sizes, so that it is not
  // refused for filesz above memsz. Program headers at 0xFFFFFFF0 plus their 64 bytes would wrap
  // to 0x30 in 32 bits, which looks as if it were inside the file.
  const BadCase cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "not an ELF file"},
      {"bad magic", [](auto& b) { b[1] = 'X'; }, "not an ELF file"},
      {"64-bit", [](auto& b) { b[4] = 2; }, "not a 32-bit ELF file"},
      {"big-endian", [](auto& b) { b[5] = 2; }, "not a little-endian ELF file"},
      {"x86-64 machine", [](auto& b) { put16(b, 18, 62); }, "not an ARM ELF file"},
      {"relocatable", [](auto& b) { put16(b, 16, 1); }, "not an executable ELF file"},
      {"header cut", [](auto& b) { b.resize(40); }, "truncated"},
      {"program headers past end", [](auto& b) { put32(b, 28, 0xFFFFFFF0); }, "truncated"},
      {"segment past end", [](auto& b) { put32(b, 52 + 4, static_cast<std::uint32_t>(b.size())); }, "truncated"},
      {"huge segment size", [](auto& b) { put32(b, 52 + 16, 0x7FFFFFFF); put32(b, 52 + 20, 0x7FFFFFFF); }, "truncated"},
      {"filesz above memsz", [](auto& b) { put32(b, 52 + 20, 1); }, "exceeds"},
      {"section headers past end", [](auto& b) { put32(b, 32, 0xFFFFFF00); }, "truncated"},
      {"name table index", [](auto& b) { put16(b, 50, 9); }, "section name table"},
  };
  for (const BadCase& c : cases) {
    const std::string msg = rejection(c);
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos) << c.what;
    // Searching backwards from position 0 can match only at the start, so this demands the file's
    // name as a prefix.
    EXPECT_EQ(msg.rfind("bad.elf: ", 0), 0u) << c.what;
  }
}

// The section headers are the last thing in the image, so even a cut of one byte takes part of a
// table the file header promises.
TEST(ElfImage, EveryTruncationIsRejected) {
  const std::vector<std::uint8_t> full = make_image();
  for (std::size_t len = 0; len < full.size(); ++len) {
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
    try {
      ElfImage::from_bytes(cut, "cut.elf");
      ADD_FAILURE() << "truncated to " << len << " bytes: accepted";
    } catch (const ImageError&) {
    }
  }
}

// Offsets of the fields a case below corrupts.
std::size_t section_header(const std::vector<std::uint8_t>& b, int i) {
  // The top byte is widened before its shift, since in a plain int a set high bit would overflow.
  // The offset is read from the image itself, so call this before corrupting the field at 32.
  return (b[32] | (b[33] << 8) | (b[34] << 16) | (std::size_t{b[35]} << 24)) + 40 * i;
}
std::size_t symbol_entry(const std::vector<std::uint8_t>& b, int i) {
  const std::size_t symtab = section_header(b, 1);
  // The two low bytes of the table's offset are enough for an image of a few hundred bytes.
  return (b[symtab + 16] | (b[symtab + 17] << 8)) + 16 * i;
}

TEST(ElfImage, ErrorsNameTheTableAtFault) {
  const BadCase cases[] = {
      {"symbol name past its table", [](auto& b) { put32(b, symbol_entry(b, 1), 999); }, "symbol string table"},
      {"symbol table past end", [](auto& b) { put32(b, section_header(b, 1) + 16, 0xFFFFFF00); },
       "truncated ELF file (symbol table past its end)"},
      {"program headers past end", [](auto& b) { put32(b, 28, 0xFFFFFF00); },
       "truncated ELF file (program headers past its end)"},
      {"loaded section's name past its table",
       [](auto& b) {
         // Marking the section as loaded is what makes its bad name fatal; in a section that is
         // not loaded the same damage is tolerated, as the next test shows.
         put32(b, section_header(b, 2) + 8, 0x2);  // SHF_ALLOC
         put32(b, section_header(b, 2), 999);
       },
       "section name table"},
      {"segment data past end", [](auto& b) { put32(b, 52 + 32 + 4, 0xFFFFFFF0); }, "data of segment 1"},
  };
  for (const BadCase& c : cases) {
    const std::string msg = rejection(c);
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
  }
}

TEST(ElfImage, ABrokenNameOfASectionNothingLoadsIsLeftOut) {
  // As a mangled .comment would be: the image still loads, with its symbols.
  std::vector<std::uint8_t> bytes = make_image();
  put32(bytes, section_header(bytes, 1), 0xFFFFFFFF);  // .symtab, not loaded
  const ElfImage image = ElfImage::from_bytes(bytes, "comment.elf");
  EXPECT_EQ(image.sections().at(1).name, "");
  EXPECT_EQ(image.section(".strtab")->type, 3u);
  // The symbols are still found although their table has lost its name.
  EXPECT_TRUE(image.symbol("Reset_Handler").has_value());
}

class ImageFile : public test::TemporaryFolderTest {
 protected:
  ImageFile() : TemporaryFolderTest("elf_image_test") {}

  std::string refusal(const std::string& path) {
    try {
      ElfImage::from_file(path);
    } catch (const ImageError& e) {
      return e.what();
    }
    // Reached only when nothing was thrown, because the handler returns.
    ADD_FAILURE() << path << ": accepted";
    return "";
  }
};

TEST_F(ImageFile, ReadsAWellFormedFile) {
  const std::vector<std::uint8_t> bytes = make_image();
  const auto path = dir_ / "ok.elf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const ElfImage image = ElfImage::from_file(path);
  EXPECT_EQ(image.segments().size(), 2u);
  EXPECT_EQ(image.entry(), 0x08000009u);
}

TEST_F(ImageFile, RefusesWhatIsNoImageFileBeforeReadingIt) {
  // /dev/zero never ends and a sparse file of a few GiB reads as zeros: a
  // reader that took the whole file first would run out of memory or time.
  const auto huge = dir_ / "huge.elf";
  // A valid magic number, so that the size and not the content is the reason for refusal.
  std::ofstream(huge, std::ios::binary).write("\x7f" "ELF", 4);
  std::filesystem::resize_file(huge, 4ull << 30);
  const auto limit = dir_ / "limit.elf";
  std::ofstream(limit, std::ios::binary).write("\x7f" "ELF", 4);
  // One byte over the limit, the smallest size that must be refused.
  std::filesystem::resize_file(limit, ElfImage::kMaxFileSize + 1);

  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file"},
      {dir_.string(), dir_.string() + ": is a directory"},
      {huge.string(), huge.string() + ": 4294967296 bytes, larger than an image file may be (16 MiB)"},
      {limit.string(), "larger than an image file may be"},
  };
  for (const auto& c : cases) EXPECT_NE(refusal(c.path).find(c.message), std::string::npos) << refusal(c.path);
}

TEST(ElfImage, MissingFileNamesThePath) {
  try {
    ElfImage::from_file("/nonexistent/x.elf");
    FAIL();
  } catch (const ImageError& e) {
    // The whole message is compared, not a part of it as in the tables above.
    EXPECT_STREQ(e.what(), "/nonexistent/x.elf: cannot open file");
  }
}

}  // namespace
}  // namespace vboard
