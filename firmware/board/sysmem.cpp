// Heap break for the C library's allocator.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

extern "C" {

extern char end;  // first byte after .bss, 8-aligned (linker script)

// Moves the break by `incr` bytes and returns the old one. The heap may grow
// up to the stack pointer of the moment; growth past it fails with ENOMEM
// and leaves the break where it was. Marked used so that link-time
// optimisation keeps it: its only caller, the C library, is not optimised
// with the program.
__attribute__((used)) caddr_t _sbrk(int incr) {
    static char* heap_end = nullptr;
    char* stack_ptr;
    __asm volatile("mov %0, sp" : "=r"(stack_ptr));

    if (heap_end == nullptr) heap_end = &end;
    char* const prev_heap_end = heap_end;
    const uintptr_t next = reinterpret_cast<uintptr_t>(heap_end) + static_cast<uintptr_t>(incr);
    if (next > reinterpret_cast<uintptr_t>(stack_ptr)) {
        errno = ENOMEM;
        return reinterpret_cast<caddr_t>(-1);
    }
    heap_end += incr;
    return prev_heap_end;
}

}  // extern "C"
