/*
 * Tests the allocation counter. A CountAllocations scope counts each allocation call made while it
 * is alive, on any thread and inside dlopen'ed plug-in libraries. Frees are not counted. The
 * fixture skips every test when counting is compiled out. count_of runs one action inside a fresh
 * scope and returns that scope's count.
 */
#include "zem/test/allocations.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "zem/host/host.hpp"

namespace {

namespace vst = zem::vst;

void* volatile g_sink = nullptr;  // keeps allocations from being optimised out

class AllocationCounter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zem::test::allocation_counting_available()) GTEST_SKIP() << "allocation counting is compiled out";
    }
};

// The count is read while the scope is still alive.
std::uint64_t count_of(std::function<void()> const& action) {
    zem::test::CountAllocations scope;
    action();
    return scope.count();
}

TEST_F(AllocationCounter, CountsNothingWithoutAllocations) {
    // Allocated before the scope opens, so only its free falls inside the counted span.
    void* const held = std::malloc(32);
    std::uint64_t const n = count_of([&] {
        volatile double x = 1.0;
        for (int i = 0; i < 1000; ++i) x = x * 1.0001;
        std::free(held);  // freeing is not counted
    });
    EXPECT_EQ(n, 0u);
}

// Each case allocates once and frees once. Since frees are not counted, every plain, array,
// nothrow and aligned form must count exactly 1.
TEST_F(AllocationCounter, CountsEachFormOnceInTheExecutable) {
    struct Case {
        char const* name;
        std::function<void()> allocate;
    };
    for (Case const& c : {
             Case{"new", [] { g_sink = new int(1); delete static_cast<int*>(g_sink); }},
             Case{"new[]", [] { g_sink = new int[3]; delete[] static_cast<int*>(g_sink); }},
             Case{"nothrow new", [] { g_sink = new (std::nothrow) int(1); delete static_cast<int*>(g_sink); }},
             Case{"aligned new",
                  [] {
                      g_sink = ::operator new(64, std::align_val_t{128});
                      ::operator delete(g_sink, std::align_val_t{128});
                  }},
             Case{"aligned nothrow new[]",
                  [] {
                      g_sink = ::operator new[](64, std::align_val_t{128}, std::nothrow);
                      ::operator delete[](g_sink, std::align_val_t{128});
                  }},
             Case{"malloc", [] { g_sink = std::malloc(8); std::free(g_sink); }},
             Case{"calloc", [] { g_sink = std::calloc(2, 8); std::free(g_sink); }},
             Case{"realloc", [] { g_sink = std::realloc(nullptr, 8); std::free(g_sink); }},
             Case{"aligned_alloc", [] { g_sink = std::aligned_alloc(64, 128); std::free(g_sink); }},
             Case{"posix_memalign",
                  [] {
                      void* p = nullptr;
                      // An ASSERT here only leaves the lambda. The count check after it still
                      // runs.
                      ASSERT_EQ(posix_memalign(&p, 64, 128), 0);
                      g_sink = p;
                      std::free(p);
                  }},
         }) {
        EXPECT_EQ(count_of(c.allocate), 1u) << c.name;
    }
}

// The point of ENABLE_EXPORTS: a dlopen'ed library binds to the executable's definitions.
TEST_F(AllocationCounter, CountsEachFormOnceInsideAPluginLibrary) {
    zem::host::Instance instance(ZEM_FAKE_PLUGIN);
    // The dispatched index selects the fake plug-in's allocation form, so this order must match
    // the fake's numbering. The fake answers 1 once it has allocated.
    char const* const kinds[] = {"new",    "new[]",   "nothrow new",   "aligned new",    "malloc",
                                 "calloc", "realloc", "aligned_alloc", "posix_memalign", "std::vector"};
    for (int kind = 0; kind < static_cast<int>(std::size(kinds)); ++kind) {
        std::intptr_t done = 0;
        std::uint64_t const n = count_of([&] { done = instance.dispatch(vst::effVendorSpecific, kind); });
        EXPECT_EQ(done, 1) << kinds[kind];
        EXPECT_EQ(n, 1u) << kinds[kind];
    }
}

TEST_F(AllocationCounter, CountsThePluginsEntryFunction) {
    auto library = zem::host::Library::open(ZEM_FAKE_PLUGIN);
    vst::AEffect* effect = nullptr;
    // The fake allocates its state and one vector of parameters.
    std::uint64_t const n = count_of([&] { effect = library->entry()(&zem::host::host_callback); });
    ASSERT_NE(effect, nullptr);
    // Closed only after counting, so the teardown's frees fall outside the scope.
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(n, 2u);
}

TEST_F(AllocationCounter, CountsOtherThreads) {
    // Handshake: the worker allocates only after stage 1, which is set once the scope exists. The
    // main thread reads the count only after stage 2, so the worker's malloc falls inside the
    // span.
    std::atomic<int> stage{0};
    std::thread worker([&] {
        while (stage.load() != 1) std::this_thread::yield();
        g_sink = std::malloc(8);
        std::free(g_sink);
        stage.store(2);
    });
    std::uint64_t n = 0;
    {
        zem::test::CountAllocations scope;
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
        n = scope.count();
    }
    worker.join();
    EXPECT_EQ(n, 1u);
}

// Scopes do not hide allocations from each other. The inner scope sees its one malloc, and the
// outer scope sees all three.
TEST_F(AllocationCounter, NestedScopesEachCountTheirOwnSpan) {
    std::uint64_t outer_count = 0;
    std::uint64_t inner_count = 0;
    {
        zem::test::CountAllocations outer;
        g_sink = std::malloc(8);
        std::free(g_sink);
        {
            zem::test::CountAllocations inner;
            g_sink = std::malloc(8);
            std::free(g_sink);
            inner_count = inner.count();
        }
        g_sink = std::malloc(8);  // still counted: the outer scope is alive
        std::free(g_sink);
        outer_count = outer.count();
    }
    EXPECT_EQ(inner_count, 1u);
    EXPECT_EQ(outer_count, 3u);
}

}  // namespace
