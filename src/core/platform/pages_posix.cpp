/*
 * Gets zero-filled private memory straight from mmap and ties its unmapping to the owning handle.
 */
#include "core/platform/platform.h"

#include <new>

#include <sys/mman.h>

namespace qvl::platform {

Pages allocate_pages(std::size_t bytes)
{
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    // munmap needs the length again, so the deleter carries it.
    return Pages(pages, PagesRelease{bytes});
}

void PagesRelease::operator()(void* pages) const
{
    ::munmap(pages, bytes);
}

} // namespace qvl::platform
