// The one mouse cursor: where the mouse is (desktop UI units), where the last button went down, whether a
// drag is running, what it carries, and which cursor shape shows. Scripts see it as the package "Input".
#pragma once

#include "base/Seam.h"
#include "script/ScriptBase.h"
#include "windows/MouseTarget.h"

#include <cstdint>
#include <memory>
#include <string>

class CGraphics;
class CTokenInstance;
class CTokenPrototype;
class IDragDropData;

// Cursor shapes: the program's own 155 arrow, 156 hand, 157 drag; sizing cursors for window edges.
constexpr int kCursorArrow = 155;
constexpr int kCursorHand = 156;
constexpr int kCursorDrag = 157;
constexpr int kCursorSizeNWSE = 32642;
constexpr int kCursorSizeNESW = 32643;
constexpr int kCursorSizeWE = 32644;
constexpr int kCursorSizeNS = 32645;

// What the cursor tells the main window: a die put into the drag data puts the dice in hand. app/ installs
// the implementation.
class ICursorOwner
{
public:
    virtual ~ICursorOwner() = default;
    virtual void setDiceInHand(bool inHand) = 0;
};
CSeam<ICursorOwner>& cursorOwnerSeam();

class CMouseCursor : public CScriptBase
{
public:
    CMouseCursor();
    ~CMouseCursor() override;

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareScriptEvents() override;

    // Position in client pixels; stored divided by the interface scale.
    void setPosition(int pixelX, int pixelY);
    // Mouse message data: x the signed low word, y the signed high word (client pixels).
    void onMouseMove(uint32_t keyData);
    void setPressPosition(uint32_t keyData);
    void setPressPoint(UiPoint point) { m_pressPosition = point; }
    bool isDragThresholdExceeded() const;

    UiPoint getPosition() const { return m_position; }
    UiPoint getPressPosition() const { return m_pressPosition; }
    UiPoint getGesturePoint() const { return m_gesturePoint; }
    void setGesturePoint(UiPoint point) { m_gesturePoint = point; }
    bool isChord() const { return m_chord != 0; }
    void setChord(bool flag) { m_chord = flag ? 1 : 0; }
    bool isDragging() const { return m_dragging != 0; }
    void setDragging(bool flag) { m_dragging = flag ? 1 : 0; }

    IDragDropData* getDragData() const { return m_dragData.get(); }
    void setDragData(std::unique_ptr<IDragDropData> data);
    void clearDragData();
    void releaseDragForToken(CTokenInstance* tokenInstance);
    void replaceTokenPrototype(CTokenPrototype* oldPrototype,
                               const std::shared_ptr<CTokenPrototype>& newPrototype);
    void addDragDie(const std::string& dieName, uint32_t colour);
    const RECT& getDragLabelArea() const { return m_dragLabelArea; }

    void setCursor(int resourceId);
    void setSystemCursor(int systemCursorId);
    int getCursorShape() const { return m_shape; }

    void drawDragLabel(CGraphics& graphics);
    // The label text of a drag: cut to 8 characters and "..." when longer than 10.
    static std::string cutDragLabel(const std::string& text);
    void fireModifierEvent(int virtualKey, bool pressed);
    void publishScriptPackage();
    void shutdownScript();

private:
    void updateDragLabelArea();
    // The drag label's area centred on the cursor (before growing), empty when nothing is shown.
    RECT measureDragLabel() const;

    UiPoint m_position;
    int m_chord = 0;
    int m_dragging = 0;
    UiPoint m_pressPosition;
    UiPoint m_gesturePoint;
    std::unique_ptr<IDragDropData> m_dragData;
    RECT m_dragLabelArea;
    int m_shape = kCursorArrow;
};

CMouseCursor& mouseCursor();
