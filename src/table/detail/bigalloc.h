#pragma once
// An allocator for the arrays of an index build, which reach hundreds of megabytes at a million
// records. The C library maps blocks that large afresh for every build and the kernel faults
// them in 4 KB at a time, which cost more than the sort itself; mapped here, they are offered
// huge pages, so a build faults a few hundred times instead of tens of thousands.

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace pharm::table::detail {

template <class T> struct BigAllocator {
    using value_type = T;
    // Below this the C library's heap keeps freed blocks for the next build (it maps only
    // blocks above 32 MB afresh every time), which does better still.
    static constexpr std::size_t kMapped = std::size_t(32) << 20;

    BigAllocator() = default;
    template <class U> BigAllocator(const BigAllocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMapped)
            return static_cast<T*>(::operator new(bytes));
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE); // advice only: without it the pages are small
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMapped)
            ::operator delete(p);
        else
            munmap(p, bytes);
    }
    // Elements made without arguments are left uninitialised (every array is written in full
    // before it is read): value-initialising them wrote every byte once more, on top of the
    // kernel's zeroing of fresh pages.
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U> bool operator==(const BigAllocator<U>&) const { return true; }
};

template <class T> using BigVector = std::vector<T, BigAllocator<T>>;

} // namespace pharm::table::detail
