/*
 * Saves and puts back parts of a layer in fixed square blocks, so the cost follows the area
 * touched and not the layer's size. keep has to run before the ink reaches an area, because it
 * copies the pixels as they are at that moment. Both methods derive a block's place from its index
 * and the layer width, so the blocks only fit the layer and size recorded with them.
 */
#include "images/ImageInkBackup.h"

#include "render/Bitmap.h"

#include <algorithm>

namespace
{
// Blocks at the right and bottom edges are cut to the layer: at width 100 there are 4 across, and
// index 3 spans x 96 to 99.
RECT blockRect(int64_t index, int blocksAcross, int width, int height)
{
    const int bx = int(index % blocksAcross);
    const int by = int(index / blocksAcross);
    const int left = bx * CImageInkBackup::kBlock;
    const int top = by * CImageInkBackup::kBlock;
    return RECT{left, top, std::min(width, left + CImageInkBackup::kBlock),
                std::min(height, top + CImageInkBackup::kBlock)};
}
} // namespace

bool CImageInkBackup::keep(CBitmap& layer, const RECT& area)
{
    const int width = layer.getWidth();
    const int height = layer.getHeight();
    // Another layer, or one of another size (it grew meanwhile), makes what was kept useless.
    if (&layer != m_layer || width != m_layerWidth || height != m_layerHeight)
    {
        m_blocks.clear();
        m_layer = &layer;
        m_layerWidth = width;
        m_layerHeight = height;
    }
    const RECT clipped{std::max(0, area.left), std::max(0, area.top), std::min(width, area.right),
                       std::min(height, area.bottom)};
    // An area wholly outside the layer has nothing to save, which counts as success.
    if (clipped.left >= clipped.right || clipped.top >= clipped.bottom)
        return true;
    const int across = (width + kBlock - 1) / kBlock;
    std::vector<int64_t> missing;
    // Starts inside out, so the first block's edges replace all four values.
    RECT reach{width, height, 0, 0};
    for (int by = clipped.top / kBlock; by <= (clipped.bottom - 1) / kBlock; ++by)
    {
        for (int bx = clipped.left / kBlock; bx <= (clipped.right - 1) / kBlock; ++bx)
        {
            const int64_t index = int64_t(by) * across + bx;
            // The first copy wins: a block reached again may already hold ink of this stroke, and
            // copying it anew would lose the original pixels.
            if (m_blocks.count(index))
                continue;
            missing.push_back(index);
            const RECT block = blockRect(index, across, width, height);
            reach = RECT{std::min(reach.left, block.left), std::min(reach.top, block.top),
                         std::max(reach.right, block.right), std::max(reach.bottom, block.bottom)};
        }
    }
    if (missing.empty())
        return true;
    // Blocks enter the map only after the lock succeeds, so after a failure the same area can be
    // tried again.
    if (!layer.lock(&reach))
        return false;
    for (int64_t index : missing)
    {
        const RECT block = blockRect(index, across, width, height);
        std::vector<uint32_t>& pixels = m_blocks[index];
        pixels.reserve(size_t(block.right - block.left) * size_t(block.bottom - block.top));
        for (int y = block.top; y < block.bottom; ++y)
            for (int x = block.left; x < block.right; ++x)
                pixels.push_back(layer.getPixel(x, y, true));
    }
    layer.unlock();
    return true;
}

void CImageInkBackup::restore(CBitmap& layer)
{
    if (m_blocks.empty() || &layer != m_layer || layer.getWidth() != m_layerWidth ||
        layer.getHeight() != m_layerHeight)
    {
        clear();
        return;
    }
    const int across = (m_layerWidth + kBlock - 1) / kBlock;
    RECT reach{m_layerWidth, m_layerHeight, 0, 0};
    for (const auto& [index, pixels] : m_blocks)
    {
        const RECT block = blockRect(index, across, m_layerWidth, m_layerHeight);
        reach = RECT{std::min(reach.left, block.left), std::min(reach.top, block.top),
                     std::max(reach.right, block.right), std::max(reach.bottom, block.bottom)};
    }
    if (layer.lock(&reach))
    {
        for (const auto& [index, pixels] : m_blocks)
        {
            const RECT block = blockRect(index, across, m_layerWidth, m_layerHeight);
            // Walks the pixels in the order keep stored them, row by row within the clipped block.
            size_t at = 0;
            for (int y = block.top; y < block.bottom; ++y)
                for (int x = block.left; x < block.right; ++x)
                    layer.setPixel(x, y, pixels[at++]);
        }
        layer.unlock();
    }
    clear();
}
