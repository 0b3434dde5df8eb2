// What a freehand stroke in progress covered of a layer before it was inked there: the pixels of every
// block of the layer the stroke has reached so far, kept until the stroke is sent (and forgotten) or
// cancelled (and put back), so that a cancelled stroke leaves the layer as it was before the press.
#pragma once

#include "base/Rect.h"

#include <cstdint>
#include <map>
#include <vector>

class CBitmap;

class CImageInkBackup
{
public:
    // Side of the square blocks kept, in pixels.
    static constexpr int kBlock = 32;

    // Keeps the pixels of the blocks of the area (clipped to the layer) not kept yet. The layer must not
    // be locked; false when it cannot be read.
    bool keep(CBitmap& layer, const RECT& area);
    // Writes every kept block back into the layer they were kept from and forgets them; another layer (the
    // old one was replaced meanwhile) gets none of them.
    void restore(CBitmap& layer);
    void clear()
    {
        m_blocks.clear();
        m_layer = nullptr;
    }
    bool empty() const { return m_blocks.empty(); }

private:
    // Blocks by their index (row of blocks times blocks across, plus column), pixels row by row.
    std::map<int64_t, std::vector<uint32_t>> m_blocks;
    const CBitmap* m_layer = nullptr;
    int m_layerWidth = 0;
    int m_layerHeight = 0;
};
