// The editable text behind every text-entry control: caret, selection, undo list, single-line or
// multi-line layout, keyboard editing with the clipboard, drawing, scrolling and hit testing, and the
// script methods and events every text field offers. The text itself lives in the derived control.
#pragma once

#include "windows/WindowControl.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CGraphics;
class CTextState;

class ITextField : public CWindowControl
{
public:
    // The longest text a field holds; typing and pasting stop there.
    static constexpr size_t kMaxTextLength = 1024 * 1024;
    static constexpr size_t kMaxUndoEntries = 100;
    // The wrap width of a single-line field.
    static constexpr int kSingleLineWrapWidth = 10000;

    explicit ITextField(CWindowInstance* window);
    ~ITextField() override;

    // The text as the derived control keeps it; noPlaceholder asks for the real text only.
    virtual const std::string* getTextPointer(bool noPlaceholder) = 0;
    virtual std::string getText(bool noPlaceholder) = 0;
    // The text or its placeholder, when there is one to read.
    bool showsText() override { return !getText(false).empty(); }
    // Stores the text; edited: the change comes from an edit and is committed and announced.
    virtual void setText(const std::string& text, bool edited) = 0;
    virtual bool isEmpty() = 0;
    virtual void onTextEdited() {}
    virtual void redraw() {}
    // Stores an edited text as setText (text, true) does; a derived control may take the text's buffer
    // instead of copying it. True when text then holds the text as it was before (for the undo list).
    virtual bool commitEdit(std::string& text);

    // Reads the text attributes of a control definition (after the common ones).
    void parseTextAttributes(CDataNode& definition);
    // The key entry point for the derived control's onKey; always 0 (the derived control answers).
    int onKeyMessage(uint32_t message, uint32_t key, uint32_t scanCode);

    // Caret and anchor, clamped to the text whenever read.
    unsigned getCursorPosition();
    unsigned getSelectionPosition();
    void setCursorPosition(unsigned position, bool collapse);
    void setSelectionPosition(unsigned position);
    void collapseSelection();

    void saveUndoState();
    // The newest entry (or, with all, the oldest one, emptying the list) becomes the text again.
    void undo(bool all);
    void clearUndo() { m_undo.clear(); }
    size_t getUndoCount() const { return m_undo.size(); }

    // Editing operations (the key map calls them; derived controls may too).
    bool insertCharacter(unsigned char code);
    bool deleteSelection(bool edited);
    void copySelection();
    bool pasteClipboard();
    void joinLines();
    void handleEnter();

    // Layout, drawing, scrolling and hit testing.
    void layoutLines(CGraphics& graphics, int wrapWidth);
    void updateLayout();
    void drawText(CGraphics& graphics, const RECT* clip, int dx, int dy, int* widestLine);
    unsigned getIndexAt(int x, int y);
    bool scrollBy(int ignored, int delta);
    void scrollCaretIntoView();

    // CWindowControl.
    RECT getRevealRect() override;
    void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                        int& visibleHeight) override;
    bool setScrollPosition(int dx, int dy) override;
    void setFocus() override;
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    // IKeyboardFocusTarget.
    void onFocusLost() override;
    void onFocusGained() override;

    // What derived controls and scripts read and set.
    unsigned getLineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(unsigned spacing) { m_lineSpacing = spacing; }
    bool isMultiline() const { return m_lineSpacing != 0; }
    // A hidden text (a password) is drawn as a row of dots and is never copied out of the field.
    bool isHidden() const { return m_hidden; }
    // The dot that stands for each character of a hidden text: a bullet in code page 1252.
    static constexpr char kHiddenCharacter = '\x95';
    bool isCentered() const { return m_centered; }
    const std::string& getFontName() const { return m_fontName; }
    void setFontName(const std::string& name);
    // The font of the name, looked up on first use; none for an unknown name.
    CTextState* getFont();
    bool hasColor() const { return m_hasColor; }
    uint32_t getColor() const { return m_color; }
    void setColor(bool given, uint32_t argb);
    uint32_t getSelectionColor() const { return m_selectionColor; }
    void setUnderline(bool on, const int* offset);
    void setRuledLines(bool on, const int* offset);
    int getScrollOffset() const { return m_scrollOffset; }
    void setScrollOffset(int offset) { m_scrollOffset = offset; }
    size_t getLineCount() const { return m_lineStarts.size(); }
    const std::vector<unsigned>& getLineStarts() const { return m_lineStarts; }
    unsigned getCaretLine() const { return m_caretLine; }
    int getCaretX() const { return m_caretX; }
    unsigned getAnchorLine() const { return m_anchorLine; }
    int getAnchorX() const { return m_anchorX; }
    bool isRevealPending() const { return m_pendingReveal; }

    // The script methods of a text field, in the order they are added (for tests pinning names).
    static const SScriptMethod* textFieldScriptMethods(int& count);

protected:
    // Fires a no-result event of the control's script by name (see the event list).
    void fireEvent(const char* name);

private:
    // One undo step: the whole text, caret and anchor.
    struct SUndoEntry
    {
        std::string text;
        unsigned caret = 0;
        unsigned anchor = 0;
    };

    // Modifier keys as the key map reads them.
    struct SModifiers
    {
        bool shift = false;
        bool ctrl = false;
    };
    static SModifiers readModifiers();
    // The length of the real text (without placeholder).
    size_t realLength();

    bool handleEditingKey(uint32_t key, const SModifiers& mods);
    void handleShortcut(uint32_t key, const SModifiers& mods);
    void saveUndoStateFrom(const std::string& text);
    // Whether saveUndoStateFrom would keep this text (it differs from the newest entry).
    bool undoWouldSave(const std::string& text) const;
    // Puts the text (taken) with a caret and anchor at the front of the undo list; the buffer of an
    // entry that falls off the end becomes the scratch buffer.
    void pushUndoEntry(std::string&& text, unsigned caret, unsigned anchor);
    // The edit of one keystroke: the text with [at, at + removed) replaced by the inserted character
    // (none when insert is 0), committed, with an undo step unless noUndo; the caret goes to caret.
    void applyKeystroke(unsigned at, unsigned removed, char insert, bool noUndo, unsigned caret);
    void moveCaret(unsigned position, const SModifiers& mods);
    // The index under the point given in line slot terms (for the vertical moves).
    unsigned indexAtLine(int x, long line);
    unsigned wordStartBefore(const std::string& text, unsigned from) const;
    unsigned wordStartAfter(const std::string& text, unsigned from) const;
    // Rewraps only the paragraphs that changed since the last layout (the font and width unchanged).
    void relayout(CGraphics& graphics, const std::string& text, int wrapWidth);
    void wrapAll(CGraphics& graphics, int wrapWidth);
    void placeEnd(unsigned index, unsigned& line, int& x) const;
    // scrollCaretIntoView, on the lines of the last layout when laidOut.
    void revealCaret(bool laidOut);
    RECT revealRectOfLayout() const;
    int lineOffsetX(int lineWidth) const;
    int verticalTextOffset(int fontHeight) const;
    unsigned lineEnd(size_t line, size_t textLength) const;

    unsigned m_lineSpacing = 0;
    bool m_centered = false;
    bool m_hidden = false;
    // 0xAABBGGRR.
    uint32_t m_selectionColor;
    std::string m_fontName = "defaultstringcontrol";
    CTextState* m_font = nullptr;
    bool m_fontLooked = false;
    bool m_hasColor = false;
    // 0xAARRGGBB.
    uint32_t m_color = 0xff000000;
    unsigned m_caret = 0;
    unsigned m_caretLine = 0;
    int m_caretX = 0;
    unsigned m_anchor = 0;
    unsigned m_anchorLine = 0;
    int m_anchorX = 0;
    bool m_underline = false;
    int m_underlineOffset = 0;
    bool m_ruledLines = false;
    int m_ruledLineOffset = 0;
    int m_scrollOffset = 0;
    bool m_pendingReveal = false;
    std::vector<unsigned> m_lineStarts;
    std::deque<SUndoEntry> m_undo;
    // Where a keystroke builds the edited text.
    std::string m_scratch;

    // The text of the last layout with the character edges of each of its lines, kept so that the next
    // layout rewraps only what changed.
    std::string m_layoutText;
    std::vector<std::vector<int>> m_lineEdges;
    const CTextState* m_layoutFont = nullptr;
    int m_layoutWidth = -1;
    bool m_layoutValid = false;
};
