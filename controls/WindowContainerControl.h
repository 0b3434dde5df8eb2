// The "subwindow" control: shows a window of another class inside a window, bound to the node the
// control was given, placed in the control's rectangle and scrolled vertically inside it.
#pragma once

#include "windows/WindowControl.h"

#include <memory>

class CWindowClass;

class CWindowContainerControl : public CWindowControl
{
public:
    explicit CWindowContainerControl(CWindowInstance* window);
    ~CWindowContainerControl() override;

    // The factory's creator for the "subwindow" tag.
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    bool parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);
    // Makes the inner window when the class is known and there is none yet.
    void createInstance();
    CWindowInstance* getInnerWindow() const { return m_inner; }

    IMouseTarget* hitTest(int x, int y) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    void removeChild(IMouseTarget* target) override;
    void scrollIntoView(const RECT& rect) override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    void moveContentsBy(int dx, int dy) override;
    void releaseFocusIfMinimized() override;
    void layoutContents() override;
    void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                        int& visibleHeight) override;
    bool setScrollPosition(int dx, int dy) override;
    CWindowControl* findFocusable(bool forward) override;
    const char* getTypeName() const override { return "subwindow"; }
    void onBeforeWindowInit() override;
    void nodeDeleted(CDataBaseNode* node) override;

private:
    // Whether the class is already open in this window or in one of the windows that hold it.
    bool classIsOpenAbove() const;
    void layoutInner();

    std::shared_ptr<CWindowClass> m_class;
    CWindowInstance* m_inner = nullptr;
    bool m_fastInit = false;
    int m_scrollX = 0;
    int m_scrollY = 0;
    CDataBaseNode* m_dataNode = nullptr;
    bool m_creating = false;
};
