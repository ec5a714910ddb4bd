#pragma once

// What each path of the accelerator gives the one that dispatches to it
// (layout_accelerator.cpp): its calls, over a state of its own.  Nothing
// here needs an instruction set beyond the baseline.

#include <cstddef>
#include <cstdint>

#include "reading/accelerators/layout_accelerator.hpp"
#include "record/sample_record.hpp"

namespace varnel::layout {

struct Variant {
    AcceleratorPath path;
    void* (*make)(bool rests); // may throw std::bad_alloc
    void (*destroy)(void* state);
    std::size_t (*read_many)(void* state, const char*& p, const char* end, SampleRecord* records, std::size_t count);
    std::size_t (*general_run)(const void* state);
    void (*declined)(void* state, const char* p, const char* end, std::size_t count);
    void (*forget)(void* state);
    // The path's reading of records number by number, as
    // read_buffered_records reads them, where the table declines or rests;
    // nullptr leaves them to read_buffered_records.
    std::size_t (*read_general)(const char*& from, const char* end, SampleRecord* records, std::size_t count);
};

// Each defined in its path's file, where the build has it.
extern const Variant avx2_variant;
extern const Variant sse2_variant;
extern const Variant portable_variant;

// Whether the processor runs AVX2 and the system keeps its registers,
// defined with the AVX2 variant.
bool avx2_runs();

// Counts the line feeds in [p, end) sixteen bytes at a time, defined with
// the SSE2 variant.
std::uint64_t sse2_count_line_ends(const char* p, const char* end);

} // namespace varnel::layout
