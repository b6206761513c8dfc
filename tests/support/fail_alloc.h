// Out of memory on demand: this header replaces the program's global operator
// new and delete, so that a test can make every allocation through them fail
// and check that the code under test reports it instead of letting
// std::bad_alloc escape.
//
// It defines the replacements themselves, so include it in the one source file
// of an out-of-memory test program and nowhere else (a replacement must be
// defined once per program, and must not be inline).
//
//   {
//       acctest::FailAllocations failing;   // every operator new throws
//       ret = valueUnderTest.set("a text that needs a new buffer");
//   }
//   EXPECT_EQ(ret, -10);
//
// While the switch is on, a failing assertion cannot allocate its message
// either (the test then ends with std::bad_alloc): keep the results in
// variables and assert after the scope, as above.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace acctest {

inline bool g_failAllocations = false;
inline long g_allowedAllocations = 0;

// Makes every operator new (and new[]) throw std::bad_alloc while it lives,
// after the first `allowed` ones (so a loop over allowed reaches every
// allocation of the code under test in turn).
class FailAllocations {
  public:
    explicit FailAllocations(long allowed = 0) {
        g_allowedAllocations = allowed;
        g_failAllocations = true;
    }
    ~FailAllocations() { g_failAllocations = false; }
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace acctest

void* operator new(std::size_t size) {
    if (acctest::g_failAllocations) {
        if (acctest::g_allowedAllocations <= 0) throw std::bad_alloc();
        --acctest::g_allowedAllocations;
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
