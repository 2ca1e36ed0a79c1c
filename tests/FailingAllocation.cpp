// Loaded into a program under test (LD_PRELOAD) to make one allocation
// fail: with VESSRIN_FAILING_ALLOCATION=N in its environment, the Nth call of
// operator new counted from when this library is loaded throws
// std::bad_alloc; every other succeeds. The tests' own processes replace
// operator new in ShortageTest.cpp instead.

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocationsLeft{-1};

__attribute__((constructor)) void arm()
{
    if (const char* n = std::getenv("VESSRIN_FAILING_ALLOCATION"))
        allocationsLeft = std::atol(n) - 1;
}

void* allocate(std::size_t size)
{
    if (allocationsLeft.load(std::memory_order_relaxed) >= 0 && allocationsLeft.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

// g++ takes the free of a replaced operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
