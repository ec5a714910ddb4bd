#pragma once

// The SSE2 accelerator's variant for processors with AVX2, which it takes
// where the processor has them.  Nothing here needs AVX2 to compile or to
// call, but read_many() and declined() may be called only where
// supported() says so.

#include <cstddef>
#include <memory>

#include "sample_record.hpp"

namespace varnel::avx2 {

// True when the processor runs AVX2 and the system keeps its registers.
bool supported();

// The variant's learnt layouts.
struct State;
struct StateDeleter {
    void operator()(State* state) const;
};
std::unique_ptr<State, StateDeleter> make_state();

// As LayoutAccelerator's calls of the same names.
std::size_t read_many(State& state, const char*& p, const char* end, SampleRecord* records, std::size_t count);
void declined(State& state, const char* p, const char* end);
void forget(State& state);

} // namespace varnel::avx2
