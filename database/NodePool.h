// Fixed-size blocks for the node tree's small objects (nodes and their number and string values), carved
// from large slabs. A campaign holds hundreds of thousands of them: loading one then costs a few slab
// allocations instead of a general-purpose allocation per object on a heap the XML parser has just
// fragmented. Freed blocks are kept for the next objects. Main thread only, as the node tree is; address
// sanitizer builds use the ordinary allocator so that it sees every object.
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QM_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_NODE_POOL 0
#endif
#endif
#ifndef QM_NODE_POOL
#define QM_NODE_POOL 1
#endif

template <size_t Size> class CNodePool
{
public:
    static void* allocate(size_t size)
    {
#if !QM_NODE_POOL
        return ::operator new(size);
#else
        if (size != Size)
            return ::operator new(size);
        if (!m_free)
            refill();
        SBlock* block = m_free;
        m_free = block->next;
        return block;
#endif
    }

    static void release(void* pointer, size_t size)
    {
#if !QM_NODE_POOL
        ::operator delete(pointer, size);
#else
        if (size != Size)
            return ::operator delete(pointer, size);
        SBlock* block = static_cast<SBlock*>(pointer);
        block->next = m_free;
        m_free = block;
#endif
    }

private:
    union SBlock
    {
        SBlock* next;
        alignas(std::max_align_t) unsigned char bytes[Size];
    };
    // A slab's first block links the slabs, so that they stay reachable for leak checkers.
    static constexpr size_t kBlocksPerSlab = 1024;

    static void refill()
    {
        auto* slab = static_cast<SBlock*>(::operator new(sizeof(SBlock) * kBlocksPerSlab));
        slab[0].next = m_slabs;
        m_slabs = slab;
        for (size_t i = kBlocksPerSlab - 1; i > 0; --i)
        {
            slab[i].next = m_free;
            m_free = &slab[i];
        }
    }

    static inline SBlock* m_free = nullptr;
    static inline SBlock* m_slabs = nullptr;
};
