#include "GrainSlice.h"

namespace crv::grains
{

namespace
{
Kernel widestKernel()
{
#if CRV_GRAIN_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return Kernel::avx2;
#endif
    return Kernel::sse2;
}
} // namespace

// A plain definition here rather than an inline one in the header: the plug-in keeps no symbol
// that the dynamic linker would have to make unique across the process.
const Kernel bestKernel = widestKernel();

} // namespace crv::grains
