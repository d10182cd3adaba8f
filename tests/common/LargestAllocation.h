// The largest block of memory allocated, on any thread, while a watch lives: what the
// sanitizers' allocator reports of every allocation (malloc and new alike, in the system's
// libraries too). Built without AddressSanitizer nothing is seen, and available() says so.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELTANE_TEST_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTANE_TEST_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef VELTANE_TEST_ALLOCATION_HOOKS
// The sanitizers' runtime has it (sanitizer/allocator_interface.h, which GCC does not install).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void *, size_t),
                                                         void (*onFree)(const volatile void *));
#endif

namespace veltane::test {

namespace allocation_detail {

inline std::atomic<bool> watching{false};
inline std::atomic<size_t> largest{0};

inline void onAllocate(const volatile void *, size_t size) {
    if (!watching.load(std::memory_order_relaxed))
        return;
    size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

inline void onFree(const volatile void *) {}

} // namespace allocation_detail

class CLargestAllocation {
public:
    CLargestAllocation() {
#ifdef VELTANE_TEST_ALLOCATION_HOOKS
        // The allocator keeps a few hooks for the whole process and never lets one go.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                          allocation_detail::onAllocate, allocation_detail::onFree) != 0;
        (void)installed;
#endif
        allocation_detail::largest = 0;
        allocation_detail::watching = true;
    }
    ~CLargestAllocation() {
        allocation_detail::watching = false;
    }
    CLargestAllocation(const CLargestAllocation &) = delete;
    CLargestAllocation &operator=(const CLargestAllocation &) = delete;

    // The largest block allocated since the watch began.
    size_t bytes() const {
        return allocation_detail::largest.load();
    }
    static bool available() {
#ifdef VELTANE_TEST_ALLOCATION_HOOKS
        return true;
#else
        return false;
#endif
    }
};

} // namespace veltane::test
