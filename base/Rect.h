// The rectangle of the drawing layer and the window machinery: left and top inclusive, right and bottom
// exclusive, in signed integer units.
#pragma once

struct RECT
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

inline bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline bool isRectEmpty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// The common part of a and b; false (and an empty out) when they do not overlap.
inline bool intersectRect(RECT& out, const RECT& a, const RECT& b)
{
    RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
           a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    if (isRectEmpty(r))
    {
        out = RECT();
        return false;
    }
    out = r;
    return true;
}

// The smallest rectangle holding both; an empty side is ignored.
inline RECT unionRect(const RECT& a, const RECT& b)
{
    if (isRectEmpty(a))
        return isRectEmpty(b) ? RECT() : b;
    if (isRectEmpty(b))
        return a;
    return RECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

inline void offsetRect(RECT& r, int dx, int dy)
{
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
}

inline void inflateRect(RECT& r, int dx, int dy)
{
    r.left -= dx;
    r.right += dx;
    r.top -= dy;
    r.bottom += dy;
}
