/*
 * Maps a reader's path to its adder; a build without VARNEL_PATH_AVX2 always yields nullptr.
 */
#include "averager/channel_sums.hpp"

namespace varnel {

SameTimeAdder same_time_adder([[maybe_unused]] AcceleratorPath path)
{
#ifdef VARNEL_PATH_AVX2
    if (path == AcceleratorPath::avx2)
        return detail::add_same_time_avx;
#endif
    return nullptr;
}

} // namespace varnel
