// Frames: a picture cut into four corners, four edges, a middle and an optional centred decal, drawn so
// that it fits any rectangle (edges and middle tiled, not stretched). "framedef" elements define them;
// controls, windows and widgets refer to one by name through a CFrame.
#pragma once

#include "base/Rect.h"

#include <cstdint>
#include <memory>
#include <string>

class CBitmap;
class CDataNode;
class CGraphics;

class CBitmapFrame
{
public:
    enum EPart
    {
        kTopLeft,
        kTop,
        kTopRight,
        kLeft,
        kMiddle,
        kRight,
        kBottomLeft,
        kBottom,
        kBottomRight,
        kDecal,
        kPartCount,
    };
    static const char* const kPartNames[kPartCount];

    CBitmapFrame();
    virtual ~CBitmapFrame();
    CBitmapFrame(const CBitmapFrame&) = delete;
    CBitmapFrame& operator=(const CBitmapFrame&) = delete;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const RECT& getInsideOffset() const { return m_insideOffset; }
    void setInsideOffset(const RECT& offset) { m_insideOffset = offset; }
    int getVersion() const { return m_version; }
    void setVersion(int version) { m_version = version; }
    CBitmap* getBitmap() const { return m_bitmap.get(); }
    void setBitmap(std::unique_ptr<CBitmap> bitmap);
    const RECT& getPart(EPart part) const { return m_parts[part]; }
    void setPart(EPart part, const RECT& rect) { m_parts[part] = rect; }
    // The nine parts from margins over the whole picture (only with a picture).
    void setPartsFromOffset(int left, int top, int right, int bottom);

    // Draws into the destination in the modulation colour 0xAARRGGBB.
    void draw(CGraphics& graphics, const RECT& dest, uint32_t argb, const RECT* clip = nullptr) const;

private:
    void drawPiece(CGraphics& graphics, const RECT& source, const RECT& dest, uint32_t argb,
                   const RECT* clip) const;
    // Repeats a part over an area, row by row from the top and each row from the left.
    void tile(CGraphics& graphics, const RECT& source, const RECT& area, uint32_t argb,
              const RECT* clip) const;

    std::string m_name;
    RECT m_insideOffset;
    int m_version = 3003;
    std::unique_ptr<CBitmap> m_bitmap;
    RECT m_parts[kPartCount];
};

// Reads a "framedef" element and registers the frame; null (with a warning) when it has no name.
std::shared_ptr<CBitmapFrame> parseFramedefElement(CDataNode& element, const std::string& fileName);

// A reference to a frame by name, with an offset (how far the frame reaches outside the rectangle).
class CFrame
{
public:
    virtual ~CFrame() = default;
    virtual void reset();
    virtual void readXml(CDataNode& element);

    // Looks the definition up on first use; false when the name is unknown.
    bool draw(CGraphics& graphics, const RECT& rect, uint32_t argb, const RECT* clip = nullptr);
    void growByOffset(RECT& rect) const;
    void growMarginsToOffset(RECT* margins) const;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name)
    {
        m_name = name;
        m_definition = nullptr;
    }
    const RECT& getOffset() const { return m_offset; }
    void setOffset(const RECT& offset) { m_offset = offset; }
    CBitmapFrame* getDefinition() const { return m_definition; }

protected:
    CBitmapFrame* m_definition = nullptr;
    std::string m_name;
    RECT m_offset;
};

// A control's frame reference, with the flags nobaseframe and hidereadonly.
class CFrameExt : public CFrame
{
public:
    void reset() override;
    void readXml(CDataNode& element) override;
    bool noBaseFrame() const { return m_noBaseFrame; }
    bool hideReadOnly() const { return m_hideReadOnly; }
    void setNoBaseFrame(bool flag) { m_noBaseFrame = flag; }
    void setHideReadOnly(bool flag) { m_hideReadOnly = flag; }

private:
    bool m_noBaseFrame = false;
    bool m_hideReadOnly = false;
};
