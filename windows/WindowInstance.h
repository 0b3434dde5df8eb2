// One window made from a window class: its rectangle, the controls its class's "sheetdata" describes (in
// draw order, owned), the node it is bound to, its script object and the anchored layout of its controls.
// The desktop (window stack), moving, sizing, minimizing, closing and the window's script methods build
// on this class.
#pragma once

#include "database/DataBaseNodeObserver.h"
#include "io/DataNode.h"
#include "render/Frame.h"
#include "windows/MouseTarget.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CDataBaseNode;
class CDesktopPanel;
class CGraphics;
class CWindowClass;
class CWindowControl;

class CWindowInstance : public IMouseTarget, public IDataBaseNodeObserver
{
public:
    CWindowInstance(std::shared_ptr<CWindowClass> windowClass, CDesktopPanel* panel = nullptr);
    ~CWindowInstance() override;

    // Binds the node (the campaign root counts as none), builds the script object, the controls and
    // (for a top-level window) the first layout, then runs the init sequence.
    void initialize(CDataBaseNode* node, bool embedded);
    // The control factory: the control of the element's tag, or of the template the tag names.
    CWindowControl* createControls(CDataNode& element, CDataBaseNode* node, int version);
    void buildControls(CDataNode& sheet, CDataBaseNode* node, int version);
    // Adds a control to the control list and the child-target list: appended without an insert-before
    // name, first for an empty one, else before the first control of that name.
    void insertControl(CWindowControl* control, const char* insertBefore);
    CWindowControl* findControl(const std::string& name) const;
    CWindowControl* getControlAt(int index) const;
    int getControlIndex(const CWindowControl* control) const;
    const std::vector<CWindowControl*>& controls() const { return m_controls; }
    // Draw order (script bringToFront and sendToBack of a control).
    void moveControlToFront(CWindowControl* control);
    void moveControlToBack(CWindowControl* control);

    // The anchored layout of the controls (initial: the first layout of a top-level window).
    void layoutControls(bool initial);
    void applySizeLimits(RECT& rect) const;
    // Asks the outermost window for a layout before its next draw.
    void requestLayout();
    bool isLayoutPending() const { return m_layoutPending; }
    void invalidate();
    void draw(CGraphics& graphics, const RECT* clip);

    void logDefinitionError(const std::string& text) const;
    void logDefinitionWarning(const std::string& text) const;

    // Script object: the face ("windowinstance"), and the table named controls are published in.
    void pushScriptObject();
    bool pushScriptScope();
    void setScriptGlobal(const std::string& name, CWindowControl* control);

    // IMouseTarget.
    IMouseTarget* hitTest(int x, int y) override;
    void getPosition(UiPoint& out) override;
    void removeChild(IMouseTarget* target) override;
    // IDataBaseNodeObserver.
    void nodeDeleted(CDataBaseNode* node) override;

    CWindowClass* getClass() const { return m_class.get(); }
    const std::shared_ptr<CWindowClass>& getClassShared() const { return m_class; }
    CDesktopPanel* getPanel() const { return m_panel; }
    CDataBaseNode* getBoundNode() const { return m_boundNode; }
    const std::string& getNodePath() const { return m_nodePath; }
    bool isEmbedded() const { return m_embedded; }
    bool isMinimized() const { return m_minimized; }
    // The window's normal rectangle (its shown rectangle unless minimized).
    RECT& normalRect() { return m_minimized ? m_otherRect : m_rect; }

protected:
    void createScriptObject();
    void releaseScriptObject();

    std::shared_ptr<CWindowClass> m_class;
    std::string m_nodePath;
    // In draw order: first drawn first; owned.
    std::vector<CWindowControl*> m_controls;
    CDataBaseNode* m_boundNode = nullptr;
    bool m_minimized = false;
    CDesktopPanel* m_panel = nullptr;
    bool m_embedded = false;
    bool m_layoutPending = false;
    // While normal: the last minimize-icon rectangle; while minimized: the saved normal rectangle.
    RECT m_otherRect;
    std::map<std::string, CWindowControl*> m_scriptNames;
    bool m_hasScriptObject = false;
    bool m_hasBackColor = false;
    // 0xAABBGGRR for the shape functions.
    uint32_t m_backColor = 0;
    CFrame m_frame;
};
