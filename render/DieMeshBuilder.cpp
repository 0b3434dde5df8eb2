/*
 * Turns the reference solid of a die into a triangle mesh and a matching atlas of numbered faces.
 * buildFaces turns the shared tables into ordered faces, each with a normal, a centre and label
 * directions. geometry and texturePixels each call it and place face i through cellOf and toCell,
 * so the uv coordinates and the stamped labels agree only while both use the same face order and
 * mapping. texture packs the pixels into a bitmap, and create joins mesh and texture. Nothing is
 * kept between calls.
 */
#include "render/DieMeshBuilder.h"

#include "platform/FontRaster.h"
#include "render/Bitmap.h"
#include "render/DieGeometry.h"
#include "render/Vector3.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// One face to draw: its corners in order around the outward normal, and where its labels go.
struct SFace
{
    std::vector<Vec3> corners;
    Vec3 normal;
    // Average of the corners; toCell maps it to the middle of the atlas cell.
    Vec3 centre;
    // In the face plane, the direction the label's top points to, and the one to its right.
    Vec3 up;
    Vec3 right;
    // Distance of the farthest corner from the centre, and of the nearest edge.
    float radius = 0;
    float inradius = 0;
    // Stays 0 on the d4, whose faces use cornerValues instead.
    int value = 0;
    // d4: the value of each corner, in corner order.
    std::vector<int> cornerValues;
};

// A label raster: coverage rows and the box of its ink.
struct SLabel
{
    int width = 0;
    int height = 0;
    // One byte per pixel, row by row, width bytes to a row.
    std::vector<uint8_t> coverage;
    // The ink box is half open: inkRight and inkBottom lie one past the last inked pixel. A label
    // without ink has right below left, which stamp takes as nothing to draw.
    int inkLeft = 0;
    int inkTop = 0;
    int inkRight = 0;
    int inkBottom = 0;
};

// Gives makeFace a point inside the solid, from which it tells outward from inward. The solid
// needs at least one vertex, because the sum is divided by the count.
Vec3 solidCentroid(const DieSolid& s)
{
    Vec3 sum;
    for (int i = 0; i < s.vertexCount; ++i)
        sum += Vec3(s.vertex(i));
    return sum * (1.0f / float(s.vertexCount));
}

// Orders the corners around their centre (counter-clockwise seen from outside) and fills the frame.
SFace makeFace(std::vector<Vec3> corners, const Vec3& bodyCentre, bool edgeUp)
{
    SFace face;
    Vec3 c;
    for (const Vec3& p : corners)
        c += p;
    c = c * (1.0f / float(corners.size()));
    const Vec3 outward = normalize(c - bodyCentre);
    // e1 points at the first corner, so that corner has angle 0 in the sort below, and e2
    // completes the plane's axes.
    const Vec3 e1 = normalize(corners[0] - c);
    const Vec3 e2 = cross(outward, e1);
    // The first corner stays first: it sets the label's direction.
    const Vec3 first = corners[0];
    // atan2 runs from -pi to pi, so the first corner usually lands in the middle of the sorted
    // list. For a triangle with angles 0, 120 and -120 degrees the sort gives -120, 0, 120, and
    // the rotation after it restores 0, 120, -120.
    std::sort(
        corners.begin(), corners.end(),
        [&](const Vec3& a, const Vec3& b)
        { return std::atan2(dot(a - c, e2), dot(a - c, e1)) < std::atan2(dot(b - c, e2), dot(b - c, e1)); });
    // The sort has moved the corners, so the saved copy is looked up by position, with a small
    // tolerance.
    std::rotate(corners.begin(),
                std::find_if(corners.begin(), corners.end(),
                             [&](const Vec3& p) { return length(p - first) < 1e-6f; }),
                corners.end());
    // Newell's normal: exact for flat faces, the best plane for a slightly bent one.
    Vec3 n;
    for (size_t i = 0; i < corners.size(); ++i)
    {
        const Vec3& a = corners[i];
        const Vec3& b = corners[(i + 1) % corners.size()];
        n += Vec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    // The sign is checked against the outward direction, so the normal leaves the solid whichever
    // way the corners run.
    n = normalize(n);
    if (dot(n, outward) < 0)
        n = -n;
    face.corners = corners;
    face.normal = n;
    face.centre = c;
    // The label's top points at the first corner or, with edgeUp, at the middle of the edge
    // between the first two. The first corner in a face table row therefore decides how the number
    // is turned.
    Vec3 toward = corners[0] - c;
    if (edgeUp)
        toward = (corners[0] + corners[1]) * 0.5f - c;
    // Removing the part along the normal keeps up in the face plane even when the corners are not
    // quite flat.
    face.up = normalize(toward - n * dot(toward, n));
    face.right = cross(n, face.up);
    face.inradius = 1e9f;
    for (size_t i = 0; i < corners.size(); ++i)
    {
        face.radius = std::max(face.radius, length(corners[i] - c));
        const Vec3 a = corners[i], b = corners[(i + 1) % corners.size()];
        const Vec3 edge = normalize(b - a);
        // What remains of the line from corner to centre after taking off its part along the edge
        // is the perpendicular, whose length is the distance to that edge. A square of side 2 gets
        // inradius 1 and radius about 1.41.
        const Vec3 offset = (c - a) - edge * dot(c - a, edge);
        face.inradius = std::min(face.inradius, length(offset));
    }
    return face;
}

// The d4 needs its own path because its table rows name the single corner that points up, not the
// corners of a drawn face. The other types draw each row's top corners as one face.
std::vector<SFace> buildFaces(EDieType type)
{
    const DieSolid& s = dieSolid(type);
    const Vec3 centre = solidCentroid(s);
    std::vector<SFace> faces;
    if (type == EDieType::D4)
    {
        // The face opposite each corner; its corners carry their own values.
        int cornerValue[4] = {};
        // A d4 row holds one corner index followed by its value, so this inverts the table into a
        // value for each corner.
        for (int row = 0; row < s.faceCount; ++row)
            cornerValue[s.faceRow(row)[0]] = s.faceValue(row);
        for (int opposite = 0; opposite < 4; ++opposite)
        {
            std::vector<Vec3> corners;
            for (int v = 0; v < 4; ++v)
                if (v != opposite)
                    corners.emplace_back(s.vertex(v));
            SFace face = makeFace(corners, centre, false);
            // makeFace has reordered the corners, so each is matched back to its vertex by
            // position to find its value. This keeps cornerValues parallel to corners.
            for (const Vec3& p : face.corners)
                for (int v = 0; v < 4; ++v)
                    if (length(p - Vec3(s.vertex(v))) < 1e-6f)
                        face.cornerValues.push_back(cornerValue[v]);
            faces.push_back(face);
        }
        return faces;
    }
    // Only a solid with eight vertices and four-cornered faces gets labels parallel to an edge.
    // Four-cornered faces of solids with another vertex count still point the label at a corner.
    const bool edgeUp = s.topCount == 4 && s.vertexCount == 8;
    for (int row = 0; row < s.faceCount; ++row)
    {
        std::vector<Vec3> corners;
        for (int c = 0; c < s.topCount; ++c)
            corners.emplace_back(s.vertex(s.faceRow(row)[c]));
        SFace face = makeFace(corners, centre, edgeUp);
        face.value = s.faceValue(row);
        faces.push_back(face);
    }
    return faces;
}

// The atlas cell of face i: its left, top and size in pixels.
void cellOf(int i, int faceCount, int& left, int& top, int& size)
{
    // Finds the smallest square grid that holds all faces. With 20 faces it has 5 columns of 512 /
    // 5 = 102 pixels, so face 7 starts at left 204, top 102, and 2 pixels stay unused at the right
    // and bottom.
    int columns = 1;
    while (columns * columns < faceCount)
        ++columns;
    size = CDieMeshBuilder::kTextureSize / columns;
    left = (i % columns) * size;
    top = (i / columns) * size;
}

// A point of the face plane in atlas pixels: the cell holds the circle through the face's corners.
void toCell(const SFace& face, const Vec3& p, int left, int top, int size, float& x, float& y)
{
    // The factor 0.96 keeps the corners off the cell's border: in a 102 pixel cell the farthest
    // corner lies 48.96 pixels from the middle, not 51. Atlas rows count downwards, hence the
    // minus for y.
    const float half = size * 0.5f * 0.96f;
    const Vec3 d = p - face.centre;
    x = left + size * 0.5f + dot(d, face.right) / face.radius * half;
    y = top + size * 0.5f - dot(d, face.up) / face.radius * half;
}

// Sets the glyphs side by side, then measures the ink. It returns false as soon as one glyph
// fails, leaving label untouched. Empty text succeeds with a blank raster one pixel wide, which
// serves the blank dF face.
bool renderLabel(qmplat::CFontRaster& font, const std::string& text, SLabel& label)
{
    std::vector<qmplat::SGlyphImage> glyphs;
    int width = 0;
    for (char ch : text)
    {
        qmplat::SGlyphImage glyph;
        if (!font.renderGlyph(uint8_t(ch), 0, glyph))
            return false;
        width += glyph.advance;
        glyphs.push_back(std::move(glyph));
    }
    label.width = std::max(width, 1);
    label.height = font.cellHeight();
    label.coverage.assign(size_t(label.width) * label.height, 0);
    int x0 = 0;
    for (const qmplat::SGlyphImage& glyph : glyphs)
    {
        for (int y = 0; y < std::min(glyph.height, label.height); ++y)
            for (int x = 0; x < glyph.width && x0 + x < label.width; ++x)
            {
                uint8_t& out = label.coverage[size_t(y) * label.width + x0 + x];
                // Taking the larger value keeps ink of the previous glyph where two glyph boxes
                // overlap.
                out = std::max(out, glyph.coverage[size_t(y) * glyph.width + x]);
            }
        x0 += glyph.advance;
    }
    // The box starts inside out, so the first inked pixel sets all four sides.
    label.inkLeft = label.width;
    label.inkTop = label.height;
    label.inkRight = label.inkBottom = 0;
    for (int y = 0; y < label.height; ++y)
        for (int x = 0; x < label.width; ++x)
            if (label.coverage[size_t(y) * label.width + x] > 0)
            {
                label.inkLeft = std::min(label.inkLeft, x);
                label.inkRight = std::max(label.inkRight, x + 1);
                label.inkTop = std::min(label.inkTop, y);
                label.inkBottom = std::max(label.inkBottom, y + 1);
            }
    return true;
}

// Blends the four nearest pixels, whose centres lie at half coordinates: x = 3.0 mixes columns 2
// and 3 equally. Positions outside the raster count as 0, so ink at its border fades out.
float sampleLabel(const SLabel& label, float x, float y)
{
    x -= 0.5f;
    y -= 0.5f;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) -> float
    {
        if (px < 0 || py < 0 || px >= label.width || py >= label.height)
            return 0;
        return label.coverage[size_t(py) * label.width + px];
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Stamps the label's ink into the alpha of the atlas: centred on (cx, cy), inkHeight pixels tall (or
// narrower when maxWidth asks), its top toward (upX, upY).
void stamp(std::vector<uint8_t>& bgra, const SLabel& label, float cx, float cy, float inkHeight,
           float maxWidth, float upX, float upY)
{
    const int inkW = label.inkRight - label.inkLeft, inkH = label.inkBottom - label.inkTop;
    if (inkW <= 0 || inkH <= 0)
        return;
    // Atlas pixels per label pixel; the tighter limit wins. Ink 100 wide and 60 tall with
    // inkHeight 60 and maxWidth 90 gets min(1, 0.9) = 0.9. (upX, upY) must have length 1, or the
    // label is scaled a second time.
    const float scale = std::min(inkHeight / float(inkH), maxWidth / float(inkW));
    // A quarter turn of up, with y running downwards: up (0, -1) gives right (1, 0).
    const float rightX = -upY, rightY = upX;
    const float labelCx = (label.inkLeft + label.inkRight) * 0.5f;
    const float labelCy = (label.inkTop + label.inkBottom) * 0.5f;
    // Half the ink's diagonal covers the label at any rotation; the 2 extra pixels leave room for
    // the soft edge.
    const float reach = 0.5f * std::sqrt(float(inkW * inkW + inkH * inkH)) * scale + 2;
    const int size = CDieMeshBuilder::kTextureSize;
    for (int y = std::max(0, int(cy - reach)); y < std::min(size, int(cy + reach) + 1); ++y)
        for (int x = std::max(0, int(cx - reach)); x < std::min(size, int(cx + reach) + 1); ++x)
        {
            // Works backwards from each atlas pixel centre to a label position, so turned or
            // enlarged labels get no holes.
            const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            const float lx = (dx * rightX + dy * rightY) / scale + labelCx;
            const float ly = -(dx * upX + dy * upY) / scale + labelCy;
            const float a = sampleLabel(label, lx, ly);
            uint8_t& alpha = bgra[(size_t(y) * size + x) * 4 + 3];
            // The maximum keeps ink stamped earlier, such as a neighbouring corner number of the
            // d4. Adding 0.5 rounds, and the cap stops 255.5 from overflowing the byte.
            alpha = std::max<uint8_t>(alpha, uint8_t(std::min(255.0f, a + 0.5f)));
        }
}
} // namespace

// For dF only the sign of the value counts. The dot is added for exactly 6 or 9, so 16 and 19 stay
// plain.
std::string CDieMeshBuilder::faceLabel(EDieType type, int value)
{
    if (type == EDieType::DF)
        return value < 0 ? "-" : value > 0 ? "+" : "";
    if (type == EDieType::D100)
        return value == 0 ? "00" : std::to_string(value);
    std::string text = std::to_string(value);
    // 6 and 9 look alike upside down: a dot after them tells which way is up.
    if ((value == 6 || value == 9) && type != EDieType::D6 && type != EDieType::D4)
        text += ".";
    return text;
}

// Corners are repeated for each face they touch, because every face needs its own normal and uv
// there.
MeshGeometry CDieMeshBuilder::geometry(EDieType type)
{
    const std::vector<SFace> faces = buildFaces(type);
    MeshGeometry mesh;
    for (size_t i = 0; i < faces.size(); ++i)
    {
        const SFace& face = faces[i];
        int left = 0, top = 0, size = 0;
        cellOf(int(i), int(faces.size()), left, top, size);
        const uint32_t base = uint32_t(mesh.vertices.size());
        for (const Vec3& p : face.corners)
        {
            qmplat::MeshVertex v;
            p.store(v.position);
            face.normal.store(v.normal);
            float x = 0, y = 0;
            toCell(face, p, left, top, size, x, y);
            v.uv[0] = x / kTextureSize;
            v.uv[1] = y / kTextureSize;
            mesh.vertices.push_back(v);
        }
        // A fan from the first corner, which relies on convex faces: four corners give triangles
        // 0-1-2 and 0-2-3.
        for (uint32_t k = 1; k + 1 < face.corners.size(); ++k)
        {
            mesh.indices.push_back(base);
            mesh.indices.push_back(base + k);
            mesh.indices.push_back(base + k + 1);
        }
    }
    // Comes after the loop because it records the final index count.
    mesh.subsets.push_back({0, int(mesh.indices.size())});
    return mesh;
}

std::vector<uint8_t> CDieMeshBuilder::texturePixels(EDieType type)
{
    qmplat::CFontRaster font;
    qmplat::SFontRequest request;
    request.cellHeight = 96;
    request.weight = 700;
    if (!font.openFallback(request))
        return {};
    std::vector<uint8_t> bgra(size_t(kTextureSize) * kTextureSize * 4, 255);
    // Only alpha is cleared. The colour stays white under transparent pixels, so filtering at a
    // label's edge cannot blend in a dark fringe.
    for (size_t i = 3; i < bgra.size(); i += 4)
        bgra[i] = 0;
    const std::vector<SFace> faces = buildFaces(type);
    for (size_t i = 0; i < faces.size(); ++i)
    {
        const SFace& face = faces[i];
        int left = 0, top = 0, size = 0;
        cellOf(int(i), int(faces.size()), left, top, size);
        // The same scale as in toCell; the two must change together, or label sizes no longer fit
        // the mapped face.
        const float pixelsPerUnit = size * 0.5f * 0.96f / face.radius;
        float cx = 0, cy = 0;
        toCell(face, face.centre, left, top, size, cx, cy);
        if (type == EDieType::D4)
        {
            for (size_t k = 0; k < face.corners.size(); ++k)
            {
                SLabel label;
                if (!renderLabel(font, std::to_string(face.cornerValues[k]), label))
                    return {};
                float x = 0, y = 0;
                // Each number sits 55% of the way from the centre to its corner with its top
                // toward that corner. In a 256 pixel d4 cell that is about 68 pixels out and 37
                // tall. The width limit of 1e9 never takes effect.
                toCell(face, face.centre + (face.corners[k] - face.centre) * 0.55f, left, top, size, x, y);
                const float len = std::hypot(x - cx, y - cy);
                stamp(bgra, label, x, y, face.radius * 0.3f * pixelsPerUnit, 1e9f, (x - cx) / len,
                      (y - cy) / len);
            }
            continue;
        }
        SLabel label;
        if (!renderLabel(font, faceLabel(type, face.value), label))
            return {};
        // Sizes follow the inscribed circle: ink at most 0.95 by 1.5 inradii has a half diagonal
        // of about 0.89, so it stays inside the face. Up is (0, -1) because toCell maps face.up to
        // decreasing y.
        const float inradius = face.inradius * pixelsPerUnit;
        stamp(bgra, label, cx, cy, inradius * 0.95f, inradius * 1.5f, 0, -1);
    }
    return bgra;
}

std::shared_ptr<CBitmap> CDieMeshBuilder::texture(EDieType type)
{
    const std::vector<uint8_t> pixels = texturePixels(type);
    if (pixels.empty())
        return nullptr;
    auto bitmap = std::make_shared<CBitmap>();
    if (!bitmap->create(kTextureSize, kTextureSize, false, false) || !bitmap->lock())
        return nullptr;
    for (int y = 0; y < kTextureSize; ++y)
        for (int x = 0; x < kTextureSize; ++x)
        {
            const uint8_t* p = &pixels[(size_t(y) * kTextureSize + x) * 4];
            // Blue goes in the lowest byte and alpha in the highest, so white at alpha 128 becomes
            // 0x80FFFFFF.
            bitmap->setPixel(
                x, y, uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        }
    bitmap->unlock();
    return bitmap;
}

// A missing texture does not stop the build: the mesh is returned even when texture gives null.
std::unique_ptr<CD3DMesh> CDieMeshBuilder::create(EDieType type, const std::string& name)
{
    auto mesh = std::make_unique<CD3DMesh>(name);
    mesh->createFromGeometry(geometry(type), 1);
    mesh->addTexture(texture(type));
    return mesh;
}
