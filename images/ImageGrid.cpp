// Grid geometry of the image value: snapping points to square and hex grids, measuring distances in grid
// cells by the ruleset's distance rules, and the labels of measured distances.
#include "images/ImageValue.h"

#include "content/DistanceSettings.h"
#include "images/PointerInstance.h"

#include <cmath>
#include <sstream>

namespace
{
// The hex centre a point snaps to, on a grid of hexes standing in columns (`a` across, `b` down), in
// cells: {column times a, row times b}. A grid of rows is the same grid turned: its point comes with X
// and Y swapped and `turned` set, and its result swapped back.
SImagePoint snapHexCentre(int X, int Y, int a, int b, bool turned)
{
    int i = X / a;
    int rX = X % a;
    int j = Y / b;
    int rY = Y % b;
    int k = i % 6;
    int E = rY * a + rX * b;
    int D = turned ? rY * a - rX * b : rX * b - rY * a;
    int p = i;
    int q = j;
    switch (k)
    {
    case 0:
    case 1:
        p = k == 0 ? i + 1 : i;
        q = j % 2 == 0 ? j + 1 : j;
        break;
    case 3:
    case 4:
        p = k == 3 ? i + 1 : i;
        q = j % 2 != 0 ? j + 1 : j;
        break;
    case 2:
    case 5:
        // The slanted edge runs one way in odd rows of column 2 and even rows of column 5, the other way
        // elsewhere.
        if ((j % 2 != 0) == (k == 2))
        {
            p = E >= a * b ? i + 2 : i - 1;
            q = E >= a * b ? j + 1 : j;
        }
        else
        {
            p = D >= 0 ? i - 1 : i + 2;
            q = D >= 0 ? j + 1 : j;
        }
        break;
    default:
        // Left of or above the snapping origin: no rule, the point stays in its cell's corner.
        break;
    }
    return {p * a, q * b};
}

const char* pointerTypeName(const CPointerInstance& pointer)
{
    switch (EPointerType(pointer.m_type))
    {
    case EPointerType::Arrow:
        return "arrow";
    case EPointerType::Circle:
        return "circle";
    case EPointerType::Cone:
        return "cone";
    case EPointerType::Rectangle:
        return "rectangle";
    case EPointerType::Custom:
        return pointer.m_customType.c_str();
    }
    return "";
}

std::string distanceLabel(double n)
{
    if (n <= 0)
        return std::string();
    std::ostringstream text;
    text << gDistanceSettings.m_baseUnit * float(n);
    return text.str() + gDistanceSettings.m_suffix;
}
} // namespace

SImagePoint CImageValue::snapToGrid(SImagePoint point) const
{
    int S = m_gridSize;
    if (S < 1 || (m_gridSnap != 2 && m_gridSnap != 3))
        return point;
    int ox = m_gridOffsetX + 1;
    int oy = m_gridOffsetY + 1;
    int X = point.x - ox;
    int Y = point.y - oy;
    if (m_gridType == 0)
    {
        if (m_gridSnap == 3)
        {
            auto half = [S](int v)
            {
                int r = v % S;
                int base = v - r;
                if (r > (3 * S) / 4)
                    return base + S;
                if (r > S / 4)
                    return base + S / 2;
                return base;
            };
            return {ox + half(X), oy + half(Y)};
        }
        return {ox + X - X % S + S / 2, oy + Y - Y % S + S / 2};
    }
    SHexDimensions hex = computeHexElementDimensions(S);
    int a = hex.a;
    int b = hex.b;
    if (a < 1 || b < 1)
        return point;
    if (m_gridSnap == 3)
    {
        if (m_gridType == 1)
        {
            int i = X / a;
            int rX = X % a;
            int j = Y / b;
            if ((i % 2 == 0) == (j % 2 == 0))
                return {ox + i * a, oy + (S * j) / 2};
            if (rX > 0)
                return {ox + (i + 1) * a, oy + (S * j) / 2};
            return {ox + i * a, oy + (S * (j + 1)) / 2};
        }
        int i = X / b;
        int j = Y / a;
        int t = Y % b;
        if ((i % 2 == 0) == (j % 2 == 0))
        {
            if (t < a)
                return {ox + (S * i) / 2, oy + j * a};
            return {ox + (S * (i + 1)) / 2, oy + (j + 1) * a};
        }
        if (t < a)
            return {ox + (S * (i + 1)) / 2, oy + j * a};
        return {ox + (S * i) / 2, oy + (j + 1) * a};
    }
    if (m_gridType == 1)
    {
        SImagePoint offset = snapHexCentre(X, Y, a, b, false);
        return {ox + offset.x, oy + offset.y};
    }
    SImagePoint offset = snapHexCentre(Y, X, a, b, true);
    return {ox + offset.y, oy + offset.x};
}

float CImageValue::measureDistance(const std::vector<SImagePoint>& vectors) const
{
    int S = m_gridSize;
    if (S <= 0)
        return 0.0f;
    if (m_gridType == 0)
    {
        float diagonal = 0.0f;
        float straight = 0.0f;
        for (const SImagePoint& v : vectors)
        {
            float c = std::fabs(float(v.x) / float(S));
            float d = std::fabs(float(v.y) / float(S));
            diagonal += std::min(c, d);
            straight += std::fabs(c - d);
        }
        return gDistanceSettings.m_diagonalMultiplier * diagonal + straight;
    }
    SHexDimensions hex = computeHexElementDimensions(S);
    if (hex.a <= 0 || hex.b <= 0)
        return 0.0f;
    float total = 0.0f;
    for (const SImagePoint& v : vectors)
    {
        float f = float(v.x);
        float g = float(v.y);
        if (m_gridType == 1)
        {
            f = f / float(3 * hex.a);
            g = g / float(2 * hex.b) - f * 0.5f;
        }
        else
        {
            g = g / float(3 * hex.a);
            f = f / float(2 * hex.b) - g * 0.5f;
        }
        if ((f >= 0) == (g >= 0))
            total += std::fabs(f) + std::fabs(g);
        else
            total += std::max(std::fabs(f), std::fabs(g));
    }
    return total;
}

std::string CImageValue::formatPointerDistance(const CPointerInstance& pointer) const
{
    float d = measureDistance({{pointer.m_endX - pointer.m_startX, pointer.m_endY - pointer.m_startY}});
    std::string name = pointerTypeName(pointer);
    auto found = gDistanceSettings.m_pointerMultipliers.find(name);
    float f = d;
    if (!name.empty() && found != gDistanceSettings.m_pointerMultipliers.end())
        f = found->second * d;
    // A square pointer reaches from its centre to a side: its side is twice that.
    if (pointer.m_type == int32_t(EPointerType::Rectangle))
        f *= 2.0f;
    return distanceLabel(std::floor(f + 0.25f));
}

std::string CImageValue::formatDistance(SImagePoint start, SImagePoint end) const
{
    return distanceLabel(std::floor(measureDistance({{end.x - start.x, end.y - start.y}})));
}

std::string CImageValue::formatPathDistance(const std::vector<SImagePoint>& vectors) const
{
    return distanceLabel(std::floor(measureDistance(vectors)));
}
