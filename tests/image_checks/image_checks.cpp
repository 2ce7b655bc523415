// Static checks of every built image, read from its ELF file: the vector
// table, the link symbols of the memory layout, initial RAM values, flash and
// RAM use, and the symbol names the programs and the emulator rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "image/elf_image.h"
#include "program_table.h"

namespace {

using vboard::ElfImage;
using vboard::test::for_each_table_line;
using vboard::test::image_name_groups;
using vboard::test::peripheral_handlers;
using vboard::test::program_table;
using vboard::test::ProgramRow;
using vboard::test::read_test_image_settings;

// Flash spans 0x08000000 to 0x0801FFFF and RAM 0x20000000 to 0x20004FFF; the address and size
// checks below are measured against these bounds.
constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kFlashSize = 128 * 1024;
constexpr std::uint32_t kRamBase = 0x20000000;
constexpr std::uint32_t kRamSize = 20 * 1024;
// Words 0 to 66, so .isr_vector must be exactly 4 * 67 = 268 bytes long.
constexpr int kVectorWords = 67;
// The ELF symbol binding of a strong global definition; a weak one has binding 2, which is how an
// overridable default is told from an image's own function.
constexpr std::uint8_t kStbGlobal = 1;

// Core exception words and the handler each must hold; the others of 0..15 are 0.
const std::map<int, std::string> kCoreWords = {
    {1, "Reset_Handler"},     {2, "NMI_Handler"},       {3, "HardFault_Handler"}, {4, "MemManage_Handler"},
    {5, "BusFault_Handler"},  {6, "UsageFault_Handler"}, {11, "SVC_Handler"},     {12, "DebugMon_Handler"},
    {14, "PendSV_Handler"},   {15, "SysTick_Handler"},
};

// Names every image defines itself (strong, unmangled), and the groups of
// names a row asks for, from firmware/programs/image_names.txt.
const std::vector<std::string>& foundation_names() {
    // Static, because the function returns a reference: without a foundation group the caller
    // still gets a list that outlives the call. That empty list would make the name checks pass
    // vacuously, so the ProgramTable test asserts that it is not empty.
    static const std::vector<std::string> none;
    const auto& groups = image_name_groups().groups;
    const auto it = groups.find("foundation");
    return it == groups.end() ? none : it->second;
}

// Flash budgets from firmware/programs/size_budgets.txt: "default" and one
// row per image that has its own.
std::map<std::string, std::uint32_t> read_flash_budgets() {
    std::map<std::string, std::uint32_t> budgets;
    for_each_table_line(SIZE_BUDGETS, [&](const std::string& line, int) {
        std::istringstream fields(line);
        std::string image;
        std::uint32_t bytes = 0;
        // A line counts only if a name and a number can both be read from it; other lines are
        // skipped without a message. If an image has two rows, the later one wins.
        if (fields >> image >> bytes) budgets[image] = bytes;
    });
    return budgets;
}

// What one image is expected to contain, and the parameter of the ImageCheck tests. Rows are
// filled by position, both in kTestImages and in all_images(), so a reordered or inserted field
// means changing both.
struct ImageRow {
    std::string name;
    bool test_image;
    std::map<int, std::string> handlers;  // interrupt number -> handler the image defines
    bool has_sbrk;
    std::vector<std::string> name_groups;  // groups of image_names.txt
    std::vector<std::string> extra_names;
};

// gtest prints the row by name instead of its bytes.
void PrintTo(const ImageRow& row, std::ostream* os) { *os << row.name; }

// The names an image must define: the foundation group, then its row's groups, then its extra
// names. A name found twice stays twice and is merely checked again.
std::vector<std::string> flatten(const ImageRow& row) {
    std::vector<std::string> all = foundation_names();
    const auto& groups = image_name_groups().groups;
    for (const auto& name : row.name_groups) {
        const auto group = groups.find(name);
        // An unknown group adds nothing here; for the program table's rows the ProgramTable test
        // reports it.
        if (group != groups.end()) all.insert(all.end(), group->second.begin(), group->second.end());
    }
    all.insert(all.end(), row.extra_names.begin(), row.extra_names.end());
    return all;
}

// The test images: no programs, so no rows in the program table; their
// interrupts come from their own settings (tests/images/<image>/image.txt).
const std::vector<ImageRow> kTestImages = {
    {"delay_probe", true, {}, false, {"probe"}, {"HAL_Delay", "HAL_GetTick"}},
    {"sbrk_probe", true, {}, true, {"probe"}, {"_sbrk"}},
    {"handler_return_probe", true, {}, false, {"probe"}, {}},
    {"rtc_calendar_probe", true, {}, false, {"probe"}, {"HAL_RTC_SetDate", "HAL_RTC_GetTime", "HAL_RTC_GetDate"}},
    {"rtc_overflow_probe", true, {}, false, {"probe"},
     {"HAL_RTCEx_RTCEventCallback", "HAL_RTCEx_RTCEventErrorCallback"}},
    {"rtc_domain_reset_probe", true, {}, false, {"probe"}, {"HAL_RCCEx_PeriphCLKConfig"}},
    {"tim_clock_probe", true, {}, false, {"probe"}, {"HAL_TIM_ConfigClockSource", "HAL_TIM_OnePulse_Init"}},
    {"lcd_probe", true, {}, false, {"probe", "display"}, {}},
    {"calendar_dates_probe", true, {}, true, {"rtc", "display", "calendar"}, {}},
    {"pin_toggle_probe", true, {}, false, {}, {}},
    {"iwdg_reset_probe", true, {}, false, {}, {"boot_csr", "csr_after_clear"}},
    {"iwdg_feed_probe", true, {}, false, {}, {"boot_csr", "feeds"}},
};

std::filesystem::path test_image_folder(const std::string& name) {
    return std::filesystem::path(TEST_IMAGE_SOURCES) / name;
}

// Joins the program table's rows with kTestImages into the parameter list of ImageCheck. Read
// errors are not reported here but in the TestImages and ProgramTable tests, as this runs while
// gtest registers the tests, outside any test body.
std::vector<ImageRow> all_images() {
    std::vector<ImageRow> rows;
    for (const ProgramRow& p : program_table().rows) {
        ImageRow row{p.name, false, {}, p.has_sbrk, p.name_groups, {}};
        for (const auto& irq : p.interrupts) row.handlers[irq.irq] = irq.handler;
        rows.push_back(row);
    }
    // Taken by copy: the rows in kTestImages are const and start with no handlers, which are added
    // from each image's settings file.
    for (ImageRow row : kTestImages) {
        for (const auto& irq : read_test_image_settings((test_image_folder(row.name) / "image.txt").string()).interrupts)
            row.handlers[irq.irq] = irq.handler;
        rows.push_back(row);
    }
    return rows;
}

// Every folder of tests/images with sources is an image the build makes
// (tests/images/images.cmake): each has its row here, and its settings read.
TEST(TestImages, EveryImageFolderHasARowAndItsSettingsRead) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(TEST_IMAGE_SOURCES)) {
        // Only direct subfolders holding a .cpp or .S file at their own top level count as images;
        // loose files and folders without sources are passed over.
        if (!entry.is_directory()) continue;
        bool has_sources = false;
        for (const auto& file : std::filesystem::directory_iterator(entry.path()))
            has_sources = has_sources || file.path().extension() == ".cpp" || file.path().extension() == ".S";
        if (has_sources) found.push_back(entry.path().filename().string());
    }
    // Together with the loop below this checks both directions: the loop finds a folder without a
    // row, the count a row without a folder. With 12 rows, removing one folder leaves 11 and fails
    // here.
    EXPECT_GE(found.size(), kTestImages.size());
    for (const std::string& name : found) {
        EXPECT_TRUE(std::any_of(kTestImages.begin(), kTestImages.end(), [&](const ImageRow& r) { return r.name == name; }))
            << "tests/images/" << name << " has no row in kTestImages";
        for (const auto& error : read_test_image_settings((test_image_folder(name) / "image.txt").string()).errors)
            ADD_FAILURE() << name << "/image.txt, " << error;
    }
}

TEST(ProgramTable, EveryRowReadsAndEveryProgramFolderHasOne) {
    for (const auto& error : program_table().errors) ADD_FAILURE() << "program table, " << error;
    for (const auto& error : image_name_groups().errors) ADD_FAILURE() << "image names, " << error;
    EXPECT_FALSE(foundation_names().empty()) << "image names: no foundation group";
    std::vector<std::string> listed;
    for (const ProgramRow& p : program_table().rows) listed.push_back(p.name);
    EXPECT_FALSE(listed.empty());
    // The program folders sit beside the table file, so its parent folder is the one to list.
    const auto programs_dir = std::filesystem::path(vboard::test::program_table_path()).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(programs_dir)) {
        if (!entry.is_directory()) continue;
        const std::string folder = entry.path().filename().string();
        EXPECT_NE(std::find(listed.begin(), listed.end(), folder), listed.end())
            << "programs/" << folder << " has no row in the program table, so no image is built";
    }
    // flatten() passes over an unknown group silently, so a misspelt one would drop its names from
    // the symbol check unless caught here.
    for (const ProgramRow& p : program_table().rows)
        for (const auto& group : p.name_groups)
            EXPECT_TRUE(image_name_groups().groups.count(group))
                << p.name << ": no name group " << group << " in image_names.txt";
}

class ImageCheck : public ::testing::TestWithParam<ImageRow> {
protected:
    void SetUp() override {
        const ImageRow& row = GetParam();
        const std::string path = std::string(row.test_image ? TEST_IMAGE_DIR : IMAGE_DIR) + "/" + row.name + ".elf";
        // A fatal failure in SetUp makes gtest skip the test body, so no check runs on the empty
        // image_ when the file is missing.
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: build the firmware first (make firmware)";
        image_ = ElfImage::from_file(path);
    }

    // EXPECT rather than ASSERT, as gtest's fatal assertions can only be used in functions
    // returning void. The 0 returned for a missing symbol may happen to match, but the test has
    // failed by then.
    std::uint32_t address_of(const std::string& name) {
        const auto s = image_.symbol(name);
        EXPECT_TRUE(s.has_value()) << "no symbol " << name;
        return s ? s->value : 0;
    }

    std::uint32_t vector_word(int index) {
        // Words are 4 bytes from the start of flash: index 15 is read at 0x0800003C.
        const auto w = image_.read_flash_word(kFlashBase + 4u * static_cast<std::uint32_t>(index));
        EXPECT_TRUE(w.has_value()) << "vector word " << index << " not in flash";
        // Not 0, which is the expected content of the reserved words.
        return w.value_or(0xDEADBEEF);
    }

    std::uint32_t initial_of(const std::string& name) {
        const auto w = image_.initial_word(address_of(name));
        EXPECT_TRUE(w.has_value()) << name << " has no initial value in the image";
        return w.value_or(0xDEADBEEF);
    }

    // An image without segments, there only so that the fixture can be constructed before SetUp
    // loads the real one.
    ElfImage image_ = ElfImage::from_segments({}, 0);
};

TEST_P(ImageCheck, VectorTableHoldsStackResetAndEveryHandlerInItsSlot) {
    const auto* isr = image_.section(".isr_vector");
    ASSERT_NE(isr, nullptr);
    EXPECT_EQ(isr->address, kFlashBase);
    EXPECT_EQ(isr->size, 4u * kVectorWords);

    // On a Cortex-M core word 0 is the initial stack pointer, not a handler, so it is compared
    // without the Thumb bit.
    EXPECT_EQ(vector_word(0), address_of("_estack"));
    for (int word = 1; word < 16; ++word) {
        const auto it = kCoreWords.find(word);
        if (it == kCoreWords.end()) {
            // Words 7 to 10 and 13 have no entry in kCoreWords and must be 0.
            EXPECT_EQ(vector_word(word), 0u) << "reserved core word " << word;
        } else {
            // Bit 0 of a vector marks Thumb code, the only kind a Cortex-M core runs. A handler at
            // 0x08000200 is entered as 0x08000201; the OR gives the same result whether or not the
            // symbol's value already has the bit.
            EXPECT_EQ(vector_word(word), address_of(it->second) | 1u) << it->second << " in word " << word;
        }
    }

    // Core handlers are the board's own: none may have fallen back to the default loop.
    const std::uint32_t fallback = address_of("Default_Handler") | 1u;
    // The loop above cannot see a fallback: a weak handler aliased to Default_Handler has the same
    // address as its vector word, so the two still agree. Only comparing with the default itself
    // shows it.
    for (int word : {2, 11, 12, 14, 15}) EXPECT_NE(vector_word(word), fallback) << "word " << word;

    const auto& own = GetParam().handlers;
    // Interrupt n has word 16 + n, after the 16 core words. A number in the row must carry a
    // handler with that address, other than the default; a number not in the row must hold the
    // default, so a handler the image defines without listing it fails too.
    for (int n = 0; n < static_cast<int>(peripheral_handlers().size()); ++n) {
        const std::uint32_t word = vector_word(16 + n);
        if (const auto it = own.find(n); it != own.end()) {
            EXPECT_EQ(it->second, peripheral_handlers()[static_cast<std::size_t>(n)]);
            EXPECT_EQ(word, address_of(it->second) | 1u) << it->second;
            EXPECT_NE(word, fallback) << it->second << " still the default handler";
        } else {
            EXPECT_EQ(word, fallback) << "interrupt " << n << " (" << peripheral_handlers()[static_cast<std::size_t>(n)]
                                      << ") should stay with Default_Handler";
        }
    }
    // Word 59 is where interrupt 43 would be; from there up to word 65 the table holds zeros.
    for (int word = 59; word < 66; ++word) EXPECT_EQ(vector_word(word), 0u) << "word " << word;
    EXPECT_EQ(vector_word(66), 0xF108F85Fu);
}

TEST_P(ImageCheck, LinkSymbolsDescribeTheMemoryLayout) {
    EXPECT_EQ(address_of("_estack"), 0x20004FFFu);
    EXPECT_EQ(address_of("_Min_Heap_Size"), 0x200u);
    EXPECT_EQ(address_of("_Min_Stack_Size"), 0x400u);
    EXPECT_EQ(address_of("_sdata"), kRamBase);
    // .bss starts exactly where .data ends, with no gap between them.
    EXPECT_EQ(address_of("_sbss"), address_of("_edata"));
    const std::uint32_t ebss = address_of("_ebss");
    // Adding 7 and clearing the low three bits rounds up and leaves a multiple of 8 alone:
    // 0x20000123 becomes 0x20000128, and 0x20000128 stays.
    EXPECT_EQ(address_of("end"), (ebss + 7u) & ~7u) << "end must be _ebss rounded up to 8";

    // _sidata is where the load image of .data sits in flash.
    const auto ram_segment = std::find_if(image_.segments().begin(), image_.segments().end(),
                                          [](const auto& s) { return s.vaddr == kRamBase; });
    ASSERT_NE(ram_segment, image_.segments().end());
    // vaddr is where the segment lives at run time and paddr where its bytes are loaded; start-up
    // code copies .data from the second to the first, so _sidata has to equal paddr.
    EXPECT_EQ(address_of("_sidata"), ram_segment->paddr);

    const auto* reserve = image_.section("._user_heap_stack");
    ASSERT_NE(reserve, nullptr);
    EXPECT_GE(reserve->address, ebss);
    // The reserve must reach at least 0x200 + 0x400 = 0x600 bytes past end, the minimum heap and
    // stack together.
    EXPECT_GE(reserve->address + reserve->size, address_of("end") + 0x200u + 0x400u);

    ASSERT_NE(image_.section(".init_array"), nullptr);
    ASSERT_NE(image_.section(".fini_array"), nullptr);
    // Division by the flash size gives 1024 for each address from 0x08000000 to 0x0801FFFF and
    // another number outside that range.
    EXPECT_EQ(image_.section(".init_array")->address / kFlashSize, kFlashBase / kFlashSize) << "in flash";
}

TEST_P(ImageCheck, DataImageHoldsTheResetValuesOfTheTickAndClockState) {
    // These are read from the ELF file without running anything, so they are the values before any
    // code of the image has changed them.
    EXPECT_EQ(initial_of("SystemCoreClock"), 72000000u);
    EXPECT_EQ(initial_of("uwTickFreq"), 1u);
    EXPECT_EQ(initial_of("uwTickPrio"), 16u);
    EXPECT_EQ(initial_of("uwTick"), 0u);
}

TEST_P(ImageCheck, FitsFlashAndRamWithTheHeapAndStackReserve) {
    // Ends are summed in 64 bits, so a segment near the top of the address space cannot wrap round
    // to a small end and pass.
    std::uint64_t flash_end = kFlashBase;
    std::uint64_t ram_end = kRamBase;
    for (const auto& s : image_.segments()) {
        // Flash is measured by load address and stored bytes, RAM by run address and mem_size,
        // which also covers zero-filled memory that has no bytes in the file. Initialised data
        // therefore counts in both. As each segment takes part, even one without bytes must have
        // its load address within flash.
        flash_end = std::max<std::uint64_t>(flash_end, std::uint64_t{s.paddr} + s.bytes.size());
        if (s.vaddr >= kRamBase) ram_end = std::max<std::uint64_t>(ram_end, std::uint64_t{s.vaddr} + s.mem_size);
    }
    EXPECT_LE(flash_end, std::uint64_t{kFlashBase} + kFlashSize);
    EXPECT_LE(ram_end, std::uint64_t{kRamBase} + kRamSize);
    const auto* reserve = image_.section("._user_heap_stack");
    ASSERT_NE(reserve, nullptr);
    // Equal ends mean no segment reaches past the heap and stack reserve.
    EXPECT_EQ(ram_end, std::uint64_t{reserve->address} + reserve->size) << "the reserve must be the last RAM section";
}

// Flash use counts every byte loaded into flash: code, constants, the vector
// table and the load image of .data.
TEST_P(ImageCheck, FlashUseWithinItsBudget) {
    // Static, so the budget file is read once and shared by the tests of all images.
    static const auto budgets = read_flash_budgets();
    ASSERT_TRUE(budgets.count("default")) << SIZE_BUDGETS << " has no default budget";
    const auto own = budgets.find(GetParam().name);
    // An image's own row replaces the default, whether it is larger or smaller.
    const std::uint32_t budget = own != budgets.end() ? own->second : budgets.at("default");
    std::uint64_t flash = 0;
    for (const auto& s : image_.segments())
        if (s.paddr >= kFlashBase && s.paddr < kFlashBase + kFlashSize) flash += s.bytes.size();
    // More than the 268 bytes of the vector table alone; otherwise an image with hardly any
    // content would pass the upper limit unnoticed.
    EXPECT_GT(flash, 4u * kVectorWords);
    EXPECT_LE(flash, budget) << GetParam().name << " uses " << flash << " bytes of flash, its budget is " << budget;
}

TEST_P(ImageCheck, HeapBreakIsLinkedOnlyWhereTheLibraryOrTheImageNeedsIt) {
    // Equality checks both directions: an unexpected _sbrk fails just as a missing one does.
    EXPECT_EQ(image_.symbol("_sbrk").has_value(), GetParam().has_sbrk);
}

// A callback or handler compiled without C linkage gets a mangled name: the
// HAL's weak default would then run instead of it.
TEST_P(ImageCheck, NamesAreDefinedUnmangledAndStrong) {
    const auto names = flatten(GetParam());
    for (const auto& name : names) {
        const auto s = image_.symbol(name);
        // Ends the test at the first missing name, before the search for mangled names; a name
        // that exists but is weak or undefined only records a failure, and the search still runs.
        ASSERT_TRUE(s.has_value()) << "missing symbol " << name;
        EXPECT_EQ(s->binding, kStbGlobal) << name << " should be a strong global definition";
        // Section index 0 marks a symbol that is referenced but not defined in the file.
        EXPECT_NE(s->section_index, 0u) << name << " is undefined";
    }
    // A global-scope C++ function is mangled as _Z<length><name><parameters>.
    for (const auto& s : image_.symbols()) {
        // HAL_Delay has 9 letters, so a C++ version taking an unsigned int would be _Z9HAL_Delayj,
        // which starts with _Z9HAL_Delay. rfind with position 0 looks only at the start of the
        // symbol and returns 0 exactly when the prefix is there.
        for (const auto& name : names) {
            const std::string mangled = "_Z" + std::to_string(name.size()) + name;
            EXPECT_NE(s.name.rfind(mangled, 0), 0u) << s.name << " is a mangled " << name;
        }
    }
}

// The image name becomes part of the test's name, so it must be unique among the rows and use only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Images, ImageCheck, ::testing::ValuesIn(all_images()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
