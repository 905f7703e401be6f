#pragma once

#include <sys/mman.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <utility>

#include "zem/simd.hpp"

namespace zem::dsp {

// The frames of a ring, zeroed and resident before any processing touches them.
//
// From 2 MiB up a ring is a mapping of its own, aligned to 2 MiB and offered to
// the kernel for transparent huge pages: a project of many instances sweeps
// through hundreds of MiB of rings, and with 4 KiB pages every instance's write
// and read positions hold entries of the TLB for themselves. Smaller rings come
// from the heap.
class RingFrames {
public:
    static constexpr std::size_t huge_page = std::size_t{2} << 20;

    RingFrames() noexcept = default;

    // Throws std::bad_alloc.
    explicit RingFrames(std::size_t count) : n(count) {
        std::size_t const bytes = count * sizeof(simd::pack);
        if (bytes < huge_page) {
            p = new simd::pack[count]();
            return;
        }
        // Map a huge page more than needed, then give back the unaligned ends.
        void* const m = mmap(nullptr, bytes + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        auto const start = reinterpret_cast<std::uintptr_t>(m);
        std::uintptr_t const aligned = (start + huge_page - 1) & ~(huge_page - 1);
        if (aligned > start) munmap(m, aligned - start);
        std::size_t const tail = start + bytes + huge_page - (aligned + bytes);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
        // Advice only: without huge pages the ring works the same.
        madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
        p = reinterpret_cast<simd::pack*>(aligned);
        mapped = true;
        // Fault every page in now, not on the processing thread.
        std::memset(static_cast<void*>(p), 0, bytes);
    }

    RingFrames(RingFrames&& other) noexcept { swap(other); }
    RingFrames& operator=(RingFrames&& other) noexcept {
        RingFrames(std::move(other)).swap(*this);
        return *this;
    }
    RingFrames(RingFrames const&) = delete;
    RingFrames& operator=(RingFrames const&) = delete;

    ~RingFrames() {
        if (mapped)
            munmap(static_cast<void*>(p), n * sizeof(simd::pack));
        else
            delete[] p;
    }

    void swap(RingFrames& other) noexcept {
        std::swap(p, other.p);
        std::swap(n, other.n);
        std::swap(mapped, other.mapped);
    }

    simd::pack* data() noexcept { return p; }
    std::size_t size() const noexcept { return n; }

private:
    simd::pack* p = nullptr;
    std::size_t n = 0;
    bool mapped = false;
};

// A ring of stereo frames whose length is a power of two, so wrapping is a mask.
// The newest frame is written first: a delay of 0 reads the current input.
//
// Processing goes through a Block, taken at the start of a block and handed back
// with end_block(): its storage pointer, mask and write position are locals, so
// they stay in registers. As members they would be stored and reloaded around
// every output store, since SSE vectors may alias the host's buffers.
class DelayLine {
public:
    RingFrames frames;
    std::uint32_t write_pos = 0;   // index of the frame written last
    std::uint32_t index_mask = 0;  // length - 1

    struct Block {
        simd::pack* frames;
        std::uint32_t mask;
        std::uint32_t pos;

        void push(simd::pack x) noexcept {
            pos = (pos + 1) & mask;
            frames[pos] = x;
        }

        // Per lane, whole frames: the left lane `dl` frames before the newest,
        // the right lane `dr` frames before it (any integers; they wrap).
        simd::pack at(std::uint32_t dl, std::uint32_t dr) const noexcept {
            return simd::pack(frames[(pos - dl) & mask].left(), frames[(pos - dr) & mask].right());
        }

        // Linear interpolation between the frame at the truncated delay and the
        // one a frame older. Delays are taken as non-negative and inside the ring
        // by the caller; the mask keeps any index inside it regardless (a NaN or
        // out-of-range delay truncates to INT32_MIN, never undefined behaviour).
        //
        // One delay for both lanes: one index, and each neighbour is one load.
        simd::pack read(double delay) const noexcept {
            std::int32_t const i = _mm_cvttsd_si32(_mm_set_sd(delay));
            simd::pack const f(delay - static_cast<double>(i));
            std::uint32_t const j = (pos - static_cast<std::uint32_t>(i)) & mask;
            simd::pack const a = frames[j];
            simd::pack const b = frames[(j - 1) & mask];
            return a + f * (b - a);
        }

        // Each lane at its own delay. Both truncations and their conversions back
        // are one vector operation each; the ring positions are integer work,
        // which has ports the vector work does not. Each neighbour frame is
        // loaded whole and the lane wanted kept: a 16-byte load costs no
        // shuffle, where loading into a lane does.
        simd::pack read(simd::pack delay) const noexcept {
            __m128i const i = _mm_cvttpd_epi32(delay.raw());
            simd::pack const f = delay - simd::pack(_mm_cvtepi32_pd(i));
            auto const both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(i));
            std::uint32_t const newer_l = (pos - static_cast<std::uint32_t>(both)) & mask;
            std::uint32_t const newer_r = (pos - static_cast<std::uint32_t>(both >> 32)) & mask;
            std::uint32_t const older_l = (newer_l - 1) & mask;
            std::uint32_t const older_r = (newer_r - 1) & mask;
            simd::pack const a(_mm_move_sd(frames[newer_r].raw(), frames[newer_l].raw()));
            simd::pack const b(_mm_move_sd(frames[older_r].raw(), frames[older_l].raw()));
            return a + f * (b - a);
        }

        // A delay per lane that holds still for a whole block: truncated and
        // split into whole frames and fraction once, as read(pack) would every
        // frame. Where both lanes share it, each neighbour is one frame.
        struct FixedTap {
            std::uint32_t left, right;  // whole frames
            simd::pack fraction;
            bool shared;
        };
        static FixedTap fixed_tap(simd::pack delay) noexcept {
            __m128i const i = _mm_cvttpd_epi32(delay.raw());
            auto const both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(i));
            auto const l = static_cast<std::uint32_t>(both);
            auto const r = static_cast<std::uint32_t>(both >> 32);
            simd::pack const f = delay - simd::pack(_mm_cvtepi32_pd(i));
            return {l, r, f, l == r && std::bit_cast<std::uint64_t>(f.left()) == std::bit_cast<std::uint64_t>(f.right())};
        }
        simd::pack read(FixedTap const& t) const noexcept {
            simd::pack a, b;
            if (t.shared) {
                std::uint32_t const j = (pos - t.left) & mask;
                a = frames[j];
                b = frames[(j - 1) & mask];
            } else {
                std::uint32_t const newer_l = (pos - t.left) & mask;
                std::uint32_t const newer_r = (pos - t.right) & mask;
                a = simd::pack(_mm_move_sd(frames[newer_r].raw(), frames[newer_l].raw()));
                b = simd::pack(_mm_move_sd(frames[(newer_r - 1) & mask].raw(), frames[(newer_l - 1) & mask].raw()));
            }
            return a + t.fraction * (b - a);
        }

        // ---- Prefetching for the next block.
        //
        // With many instances processed in turn, the lines a block writes (last
        // written a whole ring ago) and reads back (written a delay ago, since
        // when every other instance has run) are rarely still cached. Asked for
        // at the end of a block, they arrive while the other instances run. The
        // first lines of each stream are enough: by then the hardware has seen
        // the stream and fetches ahead of it; asking for every line of a long
        // block cost a lone instance more than it saved.
        static constexpr std::uint32_t prefetch_frames = 64;

        // The lines of the next `n` frames to be written.
        void prefetch_writes(std::uint32_t n) const noexcept {
            n = n < prefetch_frames ? n : prefetch_frames;
            for (std::uint32_t k = 1; k <= n + 3; k += 4) prefetch(frames + ((pos + k) & mask));
        }

        // The lines that reads at a delay of about `delay` frames take over the
        // next `n` frames, with the older neighbour interpolation reads beside
        // them. Nothing for a delay outside the ring.
        void prefetch_reads(std::uint32_t n, double delay) const noexcept {
            if (!(delay >= 0.0 && delay < static_cast<double>(mask))) return;
            n = n < prefetch_frames ? n : prefetch_frames;
            auto const d = static_cast<std::uint32_t>(delay);
            for (std::uint32_t k = 0; k <= n + 4; k += 4) prefetch(frames + ((pos + k - d - 1) & mask));
        }

    private:
        // prefetcht0 of the line holding *p. Written out: GCC removes a loop
        // whose only statements are prefetch intrinsics as one without effect.
        static void prefetch(simd::pack const* p) noexcept { asm volatile("prefetcht0 %0" : : "m"(*p)); }
    };

    // Smallest power of two that is at least `minimum` frames (and at least 1).
    static std::uint32_t length_for(std::uint64_t minimum) noexcept {
        std::uint64_t n = 1;
        while (n < minimum) n <<= 1;
        return static_cast<std::uint32_t>(n);
    }

    // Not for the audio thread. The new storage is allocated before the old one
    // is released: if allocation fails (it throws), the old ring stays in use.
    void resize_and_clear(std::uint32_t length) {
        RingFrames fresh(length);
        frames.swap(fresh);
        write_pos = 0;
        index_mask = length - 1;
    }

    void clear() noexcept {
        simd::pack* const f = frames.data();
        for (std::size_t i = 0; i < frames.size(); ++i) f[i] = simd::pack();
    }

    std::uint32_t length() const noexcept { return static_cast<std::uint32_t>(frames.size()); }

    Block block() noexcept { return {frames.data(), index_mask, write_pos}; }
    void end_block(Block const& b) noexcept { write_pos = b.pos; }
};

}  // namespace zem::dsp
