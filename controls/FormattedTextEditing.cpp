// The formatted text control's editing: caret and selection, the key map, typing across paragraphs, styles,
// paragraph types, links and chat frames, the clipboard, drag and drop, the radial menu and undo, and how
// edits reach the node.
#include "controls/FormattedTextControl.h"

#include "base/Session.h"
#include "controls/FormattedTextControlHost.h"
#include "database/DataBaseNode.h"
#include "database/FormattedTextValue.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "render/ResourceTable.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "windows/Clipboard.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"
#include "windows/WindowInstance.h"
#include "windows/WindowReference.h"

#include <lua.hpp>

#include <algorithm>

namespace
{
constexpr uint32_t kWmSysChar = 0x0106;
constexpr uint32_t kVkPlus = 187;
constexpr uint32_t kVkMinus = 189;
// Marks the absence of an entry in the value's position queries. It is not a position, so each
// result that may hold it has to be tested before it is used as a key.
constexpr uint32_t kNone = CFormattedTextValue::kNoPosition;

// Ends a word for Ctrl+Left and Ctrl+Right. Only a space or a line break counts, so "a.b" is one
// word, and a tab belongs to the word it touches.
bool isSeparator(char c)
{
    return c == ' ' || c == '\n';
}

// Paragraph kinds whose neighbours an edit can change through normalisation (chat frames, tables).
bool isCluster(EParagraphType type)
{
    return type == EParagraphType::SpeakerLine || type == EParagraphType::FrameBody ||
           type == EParagraphType::RowStart || type == EParagraphType::Cell;
}

// An empty resource text counts as missing, so a menu entry gets its built-in English label rather
// than a blank one.
std::string menuLabel(const char* resource, const char* fallback)
{
    std::string text = findControlStringResource(resource);
    return text.empty() ? fallback : text;
}

// Returns the name of the first icon that the resource table really has, or an empty name when
// neither is there. Menus can thus ask for a specific icon and fall back to a more common one.
std::string pickIcon(const char* first, const char* second = nullptr)
{
    if (gResourceTable.findIcon(first))
        return first;
    if (second && gResourceTable.findIcon(second))
        return second;
    return std::string();
}
} // namespace

// Edits: the undo list and the layout learn which part of the text changes.

void CFormattedTextControl::editWindow(uint32_t from, uint32_t to, uint32_t& windowFrom,
                                       uint32_t& windowTo) const
{
    // Widens an edit to whole paragraphs plus one neighbour on each side, then across any chat
    // frame or table it touches, because normalisation may rewrite those. With body paragraphs
    // starting at 0, 10, 20, 30 and 40 in a longer text, an edit at 25 gives the window 10 to 40.
    // All positions refer to the text before the change.
    const CFormattedTextValue& v = *m_value;
    const uint32_t length = v.length();
    from = std::min(from, length);
    auto typeAt = [&v](uint32_t key) { return v.paragraphAt(key).m_type; };
    uint32_t lo = v.paragraphStart(from, true);
    uint32_t previous = v.previousEntryStart(lo, true);
    if (previous != kNone)
        lo = previous;
    // Walks back until the window starts at a paragraph outside a cluster, or at 0. Stopping
    // inside a chat frame or table would leave out records that the edit can still alter.
    while (lo > 0 && isCluster(typeAt(lo)))
    {
        previous = v.previousEntryStart(lo, true);
        lo = previous == kNone ? 0 : previous;
    }
    windowFrom = lo;
    if (to >= length)
    {
        windowTo = length;
        return;
    }
    // The first step finds the paragraph after the edit and the second takes that neighbour in
    // whole. Running out of entries at either step means the window reaches the end of the text.
    uint32_t hi = v.nextEntryStart(to, true);
    if (hi != kNone)
        hi = v.nextEntryStart(hi, true);
    while (hi != kNone && isCluster(typeAt(hi)))
        hi = v.nextEntryStart(hi, true);
    windowTo = hi == kNone ? length : hi;
}

// Changes to the text or its paragraph records that should be undoable go through here. It does
// not save an undo step, move the caret or tell the node: callers run pushUndo first, place the
// caret afterwards, and leave commitEdit to the event handler that started the command.
template <class Change> void CFormattedTextControl::edit(uint32_t from, uint32_t to, Change&& change)
{
    uint32_t lo = 0;
    uint32_t hi = 0;
    editWindow(from, to, lo, hi);
    // The undo list has to see the window while the old text is still in place, so this comes
    // before change(). The length is also read beforehand, since the difference is what shifts
    // everything behind the edit.
    m_undo.touch(*m_value, lo, hi);
    const int64_t before = m_value->length();
    change();
    const int64_t delta = int64_t(m_value->length()) - before;
    m_undo.grow(delta);
    // The window's end is moved into the new text. For a window of 10 to 40 and five deleted
    // characters, delta is -5 and the layout redoes 10 to 35. The lower bound keeps the end from
    // falling before the start.
    m_layout.invalidateEdit(lo, uint32_t(std::max<int64_t>(lo, int64_t(hi) + delta)), delta);
    m_contentChanged = true;
}

// Saves caret and anchor along with the value, so that undo() can bring back the selection too. It
// has to run before the selection is collapsed or the text altered.
void CFormattedTextControl::pushUndo()
{
    m_undo.push(*m_value, m_caret, m_anchor);
}

void CFormattedTextControl::undo()
{
    uint32_t caret = 0;
    uint32_t anchor = 0;
    if (!m_undo.undo(*m_value, caret, anchor))
        return;
    // The undo list does not report which part it restored, so the whole layout is dropped. Caret
    // and anchor are clamped to the length of the restored text.
    m_layout.invalidateAll();
    m_contentChanged = true;
    m_caret = std::min(caret, m_value->length());
    m_anchor = std::min(anchor, m_value->length());
}

// Moves the caret, and with extend leaves the anchor where it is so that the span between them is
// the selection. Caret and anchor at 5 and a call with 9 and extend select 5 to 9; without extend
// both end up at 9. Positions past the end are clamped.
void CFormattedTextControl::setCaret(uint32_t position, bool extend)
{
    if (!m_value)
        return;
    position = std::min(position, m_value->length());
    const uint32_t anchor = extend ? m_anchor : position;
    if (position == m_caret && anchor == m_anchor)
        return;
    // Both the old and the new selection are invalidated, since characters that leave the
    // highlight need redrawing as much as those that enter it. The members change only afterwards,
    // because the first call still needs the old values.
    m_layout.invalidatePositions(std::min(m_caret, m_anchor), std::max(m_caret, m_anchor));
    m_layout.invalidatePositions(std::min(position, anchor), std::max(position, anchor));
    m_caret = position;
    m_anchor = anchor;
    m_contentChanged = true;
}

// The counterpart of setCaret: the caret stays and the other end of the selection moves. Backspace
// and Delete use it to select a single character, which deleteSelection then removes.
void CFormattedTextControl::setAnchor(uint32_t position)
{
    if (!m_value)
        return;
    position = std::min(position, m_value->length());
    if (position == m_anchor)
        return;
    m_layout.invalidatePositions(std::min(m_caret, m_anchor), std::max(m_caret, m_anchor));
    m_layout.invalidatePositions(std::min(m_caret, position), std::max(m_caret, position));
    m_anchor = position;
    m_contentChanged = true;
}

void CFormattedTextControl::collapseSelection()
{
    setAnchor(m_caret);
}

// Returns false without saving an undo step when nothing is selected, so callers may run it
// unconditionally before inserting. The selection may run either way: caret 9 and anchor 4 remove
// 4 to 9 and leave both at 4.
bool CFormattedTextControl::deleteSelection()
{
    if (m_caret == m_anchor)
        return false;
    pushUndo();
    const uint32_t from = std::min(m_caret, m_anchor);
    const uint32_t to = std::max(m_caret, m_anchor);
    edit(from, to, [&] { m_value->deleteRange(from, to); });
    m_layout.invalidatePositions(from, from);
    m_caret = m_anchor = std::min(from, m_value->length());
    return true;
}

// Raises m_ownNotify while the control announces its own change, which lets that change be told
// apart from one made elsewhere. It is a counter, not a flag, so nested calls do not clear it
// early. The value is tested again after notifyChanged, since the notification can take it away.
void CFormattedTextControl::notifyOwn(uint32_t flags)
{
    ++m_ownNotify;
    if (m_value->notifyChanged(0, flags) < 0 && m_value)
        onValueChanged();
    --m_ownNotify;
}

// Hands a finished edit on, and is called once per handled event rather than inside edit(). With
// focus, or without a node, only the control's own onValueChanged runs; otherwise the change is
// announced through notifyOwn. Callbacks may destroy the control or detach its value, hence the
// checks between the steps.
void CFormattedTextControl::commitEdit()
{
    if (!m_value)
        return;
    CEventScope scope(this);
    m_value->markNodeModified();
    if (!scope.survives() || !m_value)
        return;
    if (hasFocus() || !m_value->getNode())
    {
        // Remembers that a node's text was edited without an announcement through notifyOwn. The
        // flag is only ever raised here, so a later edit cannot erase an earlier one.
        m_editedWhileFocused = m_editedWhileFocused || m_value->getNode();
        ++m_ownNotify;
        onValueChanged();
        --m_ownNotify;
    }
    else
        notifyOwn(kNotifyDefault);
    if (scope.survives())
        invalidate(true);
}

// With layout true the content is also marked as changed; with false only a repaint is requested.
// Caret moves can pass false because setCaret has already set the mark.
void CFormattedTextControl::invalidate(bool layout)
{
    if (layout)
        m_contentChanged = true;
    invalidateWindow();
}

// Inserts without replacing: callers delete the selection and save the undo step first. The
// position is copied so that the caret lands one past the place where the character went in.
void CFormattedTextControl::insertCharAtCaret(char c)
{
    const uint32_t at = m_caret;
    edit(at, at, [&] { m_value->insertChar(at, c); });
    setCaret(at + 1, false);
}

// The number is cast straight to EParagraphType, so callers must pass a valid one. The undo step
// is saved before the selection collapses, so undo brings the selection back. The result is what
// the value reports, not merely that the command ran.
bool CFormattedTextControl::setParagraphTypeAtCaret(int type)
{
    pushUndo();
    collapseSelection();
    bool changed = false;
    const uint32_t at = m_caret;
    edit(at, at, [&] { changed = m_value->setParagraphType(at, EParagraphType(type)); });
    return changed;
}

// The number is cast to ETextStyle and has to match one of its values. False means that nothing
// was selected; true means the toggle was carried out over the range.
bool CFormattedTextControl::toggleStyleOverSelection(uint32_t bit)
{
    if (m_caret == m_anchor)
        return false;
    pushUndo();
    const uint32_t from = std::min(m_caret, m_anchor);
    const uint32_t to = std::max(m_caret, m_anchor);
    edit(from, to, [&] { m_value->toggleStyle(from, to, ETextStyle(bit)); });
    return true;
}

void CFormattedTextControl::assignSpeaker()
{
    pushUndo();
    collapseSelection();
    uint32_t start = m_caret;
    const uint32_t at = m_caret;
    // ensureSpeakerLine returns where the speaker's line begins, and the caret goes there so that
    // the name can be typed at once.
    edit(at, at, [&] { start = m_value->ensureSpeakerLine(at); });
    setCaret(start, false);
}

void CFormattedTextControl::splitCell()
{
    deleteSelection();
    pushUndo();
    // The line break puts the caret at the start of the new paragraph, which is then made a cell:
    // a break at 12 gives a cell at 13. These are two edits because the second window has to be
    // worked out on the text that already holds the break.
    insertCharAtCaret('\n');
    const uint32_t at = m_caret;
    edit(at, at, [&] { m_value->setParagraphType(at, EParagraphType::Cell); });
}

// An empty selection returns early and so leaves the clipboard's present content alone, also for
// Ctrl+X.
void CFormattedTextControl::copySelection()
{
    if (m_caret == m_anchor)
        return;
    std::string text;
    m_value->writePlainTextRange(text, std::min(m_caret, m_anchor), std::max(m_caret, m_anchor));
    setClipboardText(text);
}

void CFormattedTextControl::paste()
{
    deleteSelection();
    std::string text;
    if (!getClipboardText(text) || text.empty())
        return;
    pushUndo();
    const uint32_t at = m_caret;
    uint32_t inserted = 0;
    edit(at, at, [&] { inserted = m_value->insertText(at, text); });
    // The caret advances by the count that insertText reports, not by the size of the clipboard
    // text, as the two need not agree.
    setCaret(at + inserted, false);
}

// Keys.

int CFormattedTextControl::onKey(uint32_t message, uint32_t key, uint32_t /*scanCode*/)
{
    // A read-only control returns 0 for every key. Otherwise the result is 1 even for a key that
    // did nothing here; whether a key was handled only decides if commitEdit runs.
    if (!m_value || isReadOnly())
        return 0;
    CEventScope scope(this);
    const bool shift = hostKeyDown(qmplat::kVkShift);
    // Control counts only without Alt, because Windows reports AltGr as Ctrl+Alt. Without this
    // test, characters typed with AltGr would be taken for commands and never reach the text.
    const bool control = hostKeyDown(qmplat::kVkControl) && !hostKeyDown(qmplat::kVkMenu);
    bool handled = false;
    if (message == qmplat::kWmKeyDown || message == qmplat::kWmSysKeyDown)
    {
        // onKeyDown comes first and deals with Ctrl itself for the arrows, Home and End. Only keys
        // it leaves alone are looked up as Ctrl shortcuts, and only if the control and its value
        // are still there.
        handled = onKeyDown(key, shift, control);
        if (!handled && control && scope.survives() && m_value)
            handled = onControlKey(key);
    }
    else if (message == qmplat::kWmChar || message == kWmSysChar)
        handled = onCharTyped(key, control);
    if (handled && scope.survives() && m_value)
        commitEdit();
    return 1;
}

// Takes coordinates in the layout's own space, the one the caret's position is given in, so no
// conversion through toContent is needed.
SHitResult CFormattedTextControl::hitAtCaret(int x, int y, bool nearestAfter)
{
    return m_layout.hitTest(x, y, nearestAfter, false);
}

void CFormattedTextControl::moveCaretTo(uint32_t position, bool shift)
{
    setCaret(position, shift);
}

bool CFormattedTextControl::onKeyDown(uint32_t key, bool shift, bool control)
{
    const uint32_t length = m_value->length();
    const std::string& text = m_value->getText();
    // The caret's place and height are read from the layout just below, so pending edits have to
    // be laid out first. Up, Down, Home, End and the page keys would otherwise start from an
    // outdated line.
    updateLayout();
    const int caretX = m_layout.getCaretX();
    const int middle = m_layout.getCaretMiddleY();
    const int caretHeight = m_layout.getCaretRect().bottom - m_layout.getCaretRect().top;
    switch (key)
    {
    case qmplat::kVkBack:
        // Without a selection, Backspace selects the character before the caret and lets
        // deleteSelection do the rest, including the undo step. At the start of the text the
        // selection stays empty and nothing happens.
        if (m_caret == m_anchor && m_caret > 0)
            setAnchor(m_caret - 1);
        deleteSelection();
        return true;
    case qmplat::kVkReturn:
        deleteSelection();
        pushUndo();
        insertCharAtCaret('\n');
        return true;
    case qmplat::kVkDelete:
        if (m_caret == m_anchor && m_caret < length)
            setAnchor(m_caret + 1);
        deleteSelection();
        return true;
    case qmplat::kVkLeft:
        // There is nowhere further left to go, but a plain Left still drops the selection.
        // Elsewhere a plain Left steps from the caret, not from the edge of the selection: caret 5
        // and anchor 2 give 4.
        if (m_caret == 0)
        {
            if (!shift)
                collapseSelection();
        }
        else if (control)
        {
            // Skips separators first and then the word before them, to land on a word's start. In
            // "one two" the caret goes from 7 to 4, then from 4 to 0.
            uint32_t p = m_caret;
            while (p > 0 && isSeparator(text[p - 1]))
                --p;
            while (p > 0 && !isSeparator(text[p - 1]))
                --p;
            moveCaretTo(p, shift);
        }
        else
            moveCaretTo(m_caret - 1, shift);
        return true;
    case qmplat::kVkRight:
        if (m_caret >= length)
        {
            if (!shift)
                collapseSelection();
        }
        else if (control)
        {
            // The order is the reverse of Ctrl+Left: the rest of the word, then the separators
            // behind it. In "one two" the caret goes from 0 to 4, the start of the next word.
            uint32_t p = m_caret;
            while (p < length && !isSeparator(text[p]))
                ++p;
            while (p < length && isSeparator(text[p]))
                ++p;
            moveCaretTo(p, shift);
        }
        else
            moveCaretTo(m_caret + 1, shift);
        return true;
    case qmplat::kVkUp:
    {
        // Aims one caret height above the middle of the present line. On the first line, with
        // middle 8 and height 16, y is -8 and the caret goes to the start of the text.
        const int y = middle - caretHeight;
        const SHitResult hit = hitAtCaret(caretX, y, false);
        moveCaretTo(y < 0 || !hit.found ? 0 : hit.position, shift);
        return true;
    }
    case qmplat::kVkDown:
    {
        const SHitResult hit = hitAtCaret(caretX, middle + caretHeight, true);
        moveCaretTo(hit.found ? hit.position : length, shift);
        return true;
    }
    case qmplat::kVkPrior:
    {
        // A page is the control's height less 40, so some lines stay in view as context. With
        // height 300 and the caret's middle at 500 the target is 240; Page Down would aim at 760.
        // A miss goes to the start or end of the text.
        const SHitResult hit = hitAtCaret(caretX, middle - height() + 40, false);
        moveCaretTo(hit.found ? hit.position : 0, shift);
        return true;
    }
    case qmplat::kVkNext:
    {
        const SHitResult hit = hitAtCaret(caretX, middle + height() - 40, true);
        moveCaretTo(hit.found ? hit.position : length, shift);
        return true;
    }
    case qmplat::kVkHome:
        if (control)
            moveCaretTo(0, shift);
        else
        {
            // Hits the caret's own laid-out line at its left edge, so Home stops at the start of a
            // wrapped line and not of the whole paragraph. End does the same at the control's
            // width.
            const SHitResult hit = hitAtCaret(0, middle, false);
            moveCaretTo(hit.found ? hit.position : 0, shift);
        }
        return true;
    case qmplat::kVkEnd:
        if (control)
            moveCaretTo(length, shift);
        else
        {
            const SHitResult hit = hitAtCaret(width(), middle, true);
            moveCaretTo(hit.found ? hit.position : length, shift);
        }
        return true;
    case qmplat::kVkEscape:
        collapseSelection();
        return true;
    default:
        return false;
    }
}

bool CFormattedTextControl::onControlKey(uint32_t key)
{
    // Maps Ctrl+1 to Ctrl+6 to EParagraphType numbers. There is no key for 2, so '3' gives 3 and
    // '6' gives 6. onMenuCommand holds the same table, and the two need to stay alike.
    static const int kTypeKeys[] = {0, 1, 3, 4, 5, 6};
    if (key >= '1' && key <= '6')
    {
        setParagraphTypeAtCaret(kTypeKeys[key - '1']);
        return true;
    }
    switch (key)
    {
    case qmplat::kVkTab:
    {
        // Ctrl+Tab depends on the paragraph at the caret: in a chat frame it goes to the speaker's
        // line, in a table it splits the cell. Elsewhere the key is swallowed. Plain Tab arrives
        // as a character and moves to the next control instead.
        const EParagraphType type = m_value->paragraphAt(m_caret).m_type;
        if (type == EParagraphType::SpeakerLine || type == EParagraphType::FrameBody)
            assignSpeaker();
        else if (isTableCell(type))
            splitCell();
        return true;
    }
    case 'A':
        // The anchor goes to 0 first, and the caret then extends from it to the end. A setCaret
        // call without extend would pull the anchor along.
        setAnchor(0);
        setCaret(m_value->length(), true);
        return true;
    case 'B':
        toggleStyleOverSelection(uint32_t(ETextStyle::Bold));
        return true;
    case 'I':
        toggleStyleOverSelection(uint32_t(ETextStyle::Italic));
        return true;
    case 'U':
        toggleStyleOverSelection(uint32_t(ETextStyle::Underline));
        return true;
    case 'C':
        copySelection();
        return true;
    case 'X':
        copySelection();
        deleteSelection();
        return true;
    case 'V':
        paste();
        return true;
    case 'J':
    {
        pushUndo();
        const uint32_t from = std::min(m_caret, m_anchor);
        const uint32_t to = std::max(m_caret, m_anchor);
        if (from == to)
        {
            // Without a selection the join pulls in the following paragraph, so the edit range has
            // to reach that entry's start. At the last entry there is none, and the range stays at
            // the caret.
            const uint32_t next = m_value->nextEntryStart(from, false);
            edit(from, next == kNone ? from : next, [&] { m_value->joinWithNext(from); });
        }
        else
            edit(from, to, [&] { m_value->joinParagraphs(from, to); });
        return true;
    }
    case 'Z':
        undo();
        return true;
    case kVkPlus:
    case kVkMinus:
    {
        pushUndo();
        collapseSelection();
        const uint32_t at = m_caret;
        edit(at, at, [&] { m_value->adjustColspan(at, key == kVkPlus ? 1 : -1); });
        return true;
    }
    default:
        return false;
    }
}

bool CFormattedTextControl::onCharTyped(uint32_t key, bool control)
{
    if (control)
        return false;
    if (key == 9)
    {
        tabToNext(ETabDirection::kKeyboard);
        return true;
    }
    // Backspace, Return and Escape also arrive as characters 8, 13 and 27 after their key-down
    // message. onKeyDown has already dealt with them, so they must not be inserted here.
    if (key < 32)
        return false;
    // Text is 8-bit inside the system.
    const char c = key < 256 ? char(key) : '?';
    deleteSelection();
    // The length is tested after the selection is gone, so a full text still accepts a character
    // that replaces others. If it is still full, the character is dropped but the key counts as
    // handled.
    if (m_value->length() >= CFormattedTextValue::kMaxTextLength)
        return true;
    pushUndo();
    insertCharAtCaret(c);
    return true;
}

// Mouse.

EMouseResult CFormattedTextControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    CEventScope scope(this);
    const EMouseResult common = CWindowControl::onMouseButton(code, keyFlags, point);
    if (common == EMouseResult::Handled || !scope.survives() || !m_value)
        return common;
    const UiPoint content = toContent(point);
    const bool readOnly = isReadOnly();
    if (code == qmplat::kWmRButtonDown)
    {
        if (!readOnly)
        {
            const SHitResult hit = hitTest(content, true, false);
            const uint32_t from = std::min(m_caret, m_anchor);
            const uint32_t to = std::max(m_caret, m_anchor);
            // A right click inside the selection, both ends included, keeps it so that the menu's
            // formatting entries can work on it. With 4 to 9 selected, a click at 9 keeps it and
            // one at 10 moves the caret there.
            if (from == to || hit.position < from || hit.position > to)
                setCaret(hit.position, false);
            takeFocus();
        }
        return common;
    }
    if (code == qmplat::kWmRButtonUp)
        return common;
    if (code == qmplat::kWmMButtonDown)
    {
        // Scrolling starts at speed zero. onDragStart and onDrag set the distance from the press
        // point, and onTick turns it into movement for as long as the control stays registered for
        // ticks.
        m_middleScrolling = true;
        m_middleDistance = 0;
        m_lastTick = qmplat::tickCount();
        addTickTarget(this);
        return EMouseResult::Handled;
    }
    if (code == qmplat::kWmMButtonUp)
    {
        if (m_middleScrolling)
            removeTickTarget(this);
        m_middleScrolling = false;
        return EMouseResult::Handled;
    }
    updateLayout();
    if (content.y > m_layout.getContentHeight())
        return common;
    if (code != qmplat::kWmLButtonDown && code != qmplat::kWmLButtonUp)
        return common;
    const bool release = code == qmplat::kWmLButtonUp;
    const SHitResult hit = hitTest(content, true, true);
    if (hit.hot == EHotKind::Link)
    {
        // Links and speech icons act on release, but the press is reported as handled too. It
        // therefore does not fall through to the caret placement below.
        if (release)
        {
            setCaret(hit.position, false);
            linkAction(false, hit.position, keyFlags);
        }
        return EMouseResult::Handled;
    }
    if (hit.hot == EHotKind::Speech)
    {
        if (release)
            speakerAction(false, hit.position);
        return EMouseResult::Handled;
    }
    if (!readOnly)
    {
        if (!release)
        {
            setCaret(hit.position, (keyFlags & qmplat::kMkShift) != 0);
            takeFocus();
            invalidate(false);
        }
        return EMouseResult::Handled;
    }
    // In a read-only text the caret has no use, so a click anywhere in a link paragraph follows
    // the link, not just one on its hot spot.
    if (release && m_value->paragraphAt(hit.position).m_type == EParagraphType::Link)
    {
        linkAction(false, hit.position, keyFlags);
        return EMouseResult::Handled;
    }
    return common;
}

EMouseResult CFormattedTextControl::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    const EMouseResult common = CWindowControl::onWheel(code, keyFlags, notches, point);
    if (common == EMouseResult::Handled || !m_value)
        return common;
    const long delta = std::clamp(long(notches) * kWheelStep, -1000000L, 1000000L);
    setScrollPosition(0, int(delta));
    return EMouseResult::Handled;
}

EMouseResult CFormattedTextControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2)
{
    CEventScope scope(this);
    const EMouseResult common = CWindowControl::onDragStart(code, keyFlags, press, press2);
    if (common == EMouseResult::Handled || !scope.survives() || !m_value)
        return common;
    // The middle press scrolls the text: its drag stays here and sets the speed, the window stays put.
    if (m_middleScrolling)
    {
        m_middleDistance = press2.y - press.y;
        return EMouseResult::Handled;
    }
    if (!(keyFlags & qmplat::kMkLButton))
        return common;
    const SHitResult hit = hitTest(toContent(press), true, true);
    if (hit.hot == EHotKind::Link)
    {
        setCaret(hit.position, false);
        linkAction(true, hit.position, keyFlags);
        return EMouseResult::Handled;
    }
    if (hit.hot == EHotKind::Speech)
    {
        speakerAction(true, hit.position);
        return EMouseResult::Handled;
    }
    if (!isReadOnly())
    {
        // The selection is anchored where the button went down and extended to where the pointer
        // is now, since it has already moved by the time a drag is recognised. onDrag goes on
        // moving only the caret.
        setCaret(hit.position, false);
        setCaret(hitTest(toContent(press2), true, false).position, true);
        takeFocus();
        invalidate(false);
        return EMouseResult::Handled;
    }
    // With a read-only text there is no selecting by drag, so the whole paragraph of a chat frame
    // or link can be picked up, not only its icon.
    const EParagraphType type = m_value->paragraphAt(hit.position).m_type;
    if (type == EParagraphType::SpeakerLine || type == EParagraphType::FrameBody)
    {
        speakerAction(true, hit.position);
        return EMouseResult::Handled;
    }
    if (type == EParagraphType::Link)
    {
        linkAction(true, hit.position, keyFlags);
        return EMouseResult::Handled;
    }
    return common;
}

void CFormattedTextControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    CEventScope scope(this);
    CWindowControl::onDrag(code, keyFlags, press, current);
    if (!scope.survives() || !m_value)
        return;
    if (m_middleScrolling)
    {
        if (code == qmplat::kWmMouseMove || code == kMouseCodeDragStart)
        {
            m_middleDistance = current.y - press.y;
            return;
        }
        // The drag's release ends the scrolling.
        removeTickTarget(this);
        m_middleScrolling = false;
        return;
    }
    if (code == qmplat::kWmMouseMove && (keyFlags & qmplat::kMkLButton) && !isReadOnly())
    {
        setCaret(hitTest(toContent(current), true, false).position, true);
        invalidate(false);
    }
}

void CFormattedTextControl::onCaptureCancelled(uint32_t keyFlags)
{
    // Forgets the link that the menu was opened on, so that a later share command cannot act on
    // it.
    m_menuLinkPosition = kNone;
    if (m_middleScrolling)
        removeTickTarget(this);
    m_middleScrolling = false;
    CWindowControl::onCaptureCancelled(keyFlags);
}

void CFormattedTextControl::onTick()
{
    if (!m_middleScrolling)
        return;
    const uint64_t now = qmplat::tickCount();
    const int64_t elapsed = int64_t(now - m_lastTick);
    m_lastTick = now;
    // The speed grows with the distance from the press point. With the pointer 40 below it and 50
    // ticks elapsed the step is -10, which moves the text up. The division drops fractions, so a
    // product under 200 does not move the text.
    const int64_t step = -(elapsed * m_middleDistance) / 200;
    // The offset runs from this limit up to 0. A height of 300 and content of 1000 give -700;
    // content that fits gives 0, and then neither direction scrolls.
    const int limit = std::min(0, height() - m_layout.getContentHeight());
    if (step == 0 || (step > 0 && m_scrollOffset >= 0) || (step < 0 && m_scrollOffset <= limit))
        return;
    m_scrollOffset = int(std::clamp<int64_t>(m_scrollOffset + step, limit, 0));
    invalidateWindow();
}

void CFormattedTextControl::onHoverUpdate(UiPoint point)
{
    if (m_value)
    {
        const SHitResult hit = hitTest(toContent(point), true, true);
        setHoverCursor(hit.hot != EHotKind::None ? kCursorHand : 0);
    }
    CWindowControl::onHoverUpdate(point);
}

// Links and chat frames.

void CFormattedTextControl::linkAction(bool drag, uint32_t position, uint32_t keyFlags)
{
    const uint32_t key = m_value->paragraphStart(position, true);
    const CParagraphRecord& record = m_value->paragraphAt(key);
    if (record.m_linkClass.empty())
        return;
    // The class and target are copied because the script handlers called further down can change
    // the value that the record belongs to.
    const std::string className = record.m_linkClass;
    std::string target = record.m_linkRecord;
    // A leading dot marks a path relative to the value's node. It becomes a full path here, so
    // that drags, scripts and windows work without knowing that node. If nothing is found, the
    // relative path is kept.
    if (!target.empty() && target[0] == '.')
        if (CDataBaseNode* node = m_value->getNode())
            if (CDataBaseNode* found = node->findNodeByPath(target, true))
                target = found->getFullPath(true);
    if (drag)
    {
        std::unique_ptr<IDragDropData> data = makeDragData();
        if (!data)
            return;
        const std::string text = m_value->lineTextFrom(key);
        data->setType("shortcut");
        data->setIcon(gResourceTable.findIcon(m_linkIconName));
        data->setDescription(text);
        data->setString(text);
        data->setShortcut(className, target);
        mouseCursor().setDragData(std::move(data));
        return;
    }
    // For the host, Shift+click switches the link between public and private instead of opening
    // it. The change does not go through edit(), so the layout has to be invalidated by hand.
    if ((keyFlags & qmplat::kMkShift) && gSession.isHosting())
    {
        m_value->setLinkPublic(!record.m_public, key);
        m_layout.invalidateAll();
        invalidate(true);
        return;
    }
    CEventScope scope(this);
    lua_State* L = gScriptState;
    bool handler = false;
    // The control's own onLinkActivated takes over the click: once it exists no window opens,
    // whatever it returns. The script may also close the window, so the scope is checked before
    // any member is used again.
    if (pushScriptFunction("onLinkActivated"))
    {
        handler = true;
        lua_pushlstring(L, className.data(), className.size());
        lua_pushlstring(L, target.data(), target.size());
        callEventFunction(2);
        if (!scope.survives())
            return;
    }
    // Handlers that other scripts assigned to the control run too, and they also keep the window shut.
    if (L && hasScriptObject() && lua_checkstack(L, 8))
    {
        const int top = lua_gettop(L);
        pushScriptTable();
        if (lua_type(L, -1) == LUA_TUSERDATA && lua_getmetatable(L, -1))
        {
            lua_getfield(L, -1, "handlers");
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, "onLinkActivated");
                if (lua_istable(L, -1))
                {
                    // lua_next with a nil key fetches the first entry, so this merely asks whether
                    // the handler list is non-empty. The key and value it leaves on the stack are
                    // removed by the lua_settop below.
                    lua_pushnil(L);
                    if (lua_next(L, -2))
                        handler = true;
                }
            }
            // Cuts the stack back to the control's script object, which has to lie beneath the two
            // arguments when the event is fired. The final lua_settop then restores the depth
            // found on entry, whichever branches ran.
            lua_settop(L, top + 1);
            lua_pushlstring(L, className.data(), className.size());
            lua_pushlstring(L, target.data(), target.size());
            ::fireEvent(L, "onLinkActivated", 2);
        }
        lua_settop(L, top);
        if (!scope.survives())
            return;
    }
    if (handler)
        return;
    // Text from files and peers names the window: it is checked as window references are.
    if (!CFormattedTextValue::isValidLinkTarget(className, target))
    {
        logDefinitionWarning("formattedtextcontrol: Link not opened (" + className + ")");
        return;
    }
    openWindowReference(className, target, false);
}

void CFormattedTextControl::speakerAction(bool drag, uint32_t position)
{
    const uint32_t start = m_value->paragraphStart(position, true);
    std::string speaker;
    uint32_t bodyStart = start;
    // On the speaker's line the body is the paragraph that follows: with "Ann" at 0 and "Hello" at
    // 4, a click on the name gives Ann and Hello. A speaker's line that ends the text gives an
    // empty body.
    if (m_value->paragraphAt(start).m_type == EParagraphType::SpeakerLine)
    {
        speaker = m_value->lineTextFrom(start);
        bodyStart = m_value->nextEntryStart(start, true);
    }
    else
    {
        const uint32_t previous = m_value->previousEntryStart(position, true);
        // Reached from outside a speaker's line, the clicked paragraph is itself the body. The
        // speaker stays empty unless the paragraph before it is a speaker's line.
        if (previous != kNone && m_value->paragraphAt(previous).m_type == EParagraphType::SpeakerLine)
            speaker = m_value->lineTextFrom(previous);
    }
    const std::string body = bodyStart == kNone ? std::string() : m_value->lineTextFrom(bodyStart);
    if (drag)
    {
        std::unique_ptr<IDragDropData> data = makeDragData();
        if (!data)
            return;
        data->setType("string");
        data->setString(body);
        data->setDescription(speaker);
        mouseCursor().setDragData(std::move(data));
        return;
    }
    if (formattedTextControlHostSeam().get())
        formattedTextControlHostSeam()->speakAs(speaker, body);
}

EMouseResult CFormattedTextControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    CEventScope scope(this);
    const EMouseResult common = CWindowControl::onDrop(code, keyFlags, point, data);
    if (common == EMouseResult::Handled || !scope.survives() || !data || !m_value || isReadOnly())
        return common;
    const UiPoint content = toContent(point);
    bool changed = false;
    // Text is tried before a shortcut, so data that offers both is inserted as text. Data with
    // neither keeps the base class's answer and leaves the value untouched.
    if (data->selectType("string"))
    {
        const std::string text = data->getString();
        if (!text.empty())
        {
            const uint32_t at = hitTest(content, true, false).position;
            pushUndo();
            uint32_t inserted = 0;
            edit(at, at, [&] { inserted = m_value->insertText(at, text); });
            setCaret(at + inserted, false);
            changed = true;
        }
    }
    else if (data->selectType("shortcut"))
        changed = dropShortcut(content, *data);
    else
        return common;
    invalidate(true);
    // A drop is an edit like a keystroke: the node hears of it even when the control has no focus.
    if (changed)
        commitEdit();
    return EMouseResult::Handled;
}

// Points an existing link paragraph at a new target. The description is filled in only when the
// line is empty, so a caption the user wrote survives a new target. Callers save the undo step.
void CFormattedTextControl::setLinkTarget(uint32_t paragraph, const std::string& className,
                                          const std::string& record, const std::string& description)
{
    edit(paragraph, paragraph,
         [&]
         {
             if (CParagraphRecord* entry = m_value->entryAt(paragraph))
             {
                 entry->m_linkClass = className;
                 entry->m_linkRecord = record;
             }
             if (m_value->lineTextFrom(paragraph).empty() && !description.empty())
                 m_value->insertText(paragraph, description);
         });
}

uint32_t CFormattedTextControl::insertLinkAt(uint32_t position, const std::string& description)
{
    setCaret(position, false);
    pushUndo();
    const uint32_t length = m_value->length();
    uint32_t at = position;
    edit(at, at,
         [&]
         {
             // At the end of a non-empty text there is no paragraph to insert before. With length
             // 20 the break goes in at 20 and the link starts at 21. Updating at inside the lambda
             // changes the returned position, not the window, because edit() received its range by
             // value.
             if (at >= length && length > 0)
             {
                 // After the last paragraph: the new link becomes the last paragraph, after a line break.
                 m_value->insertChar(length, '\n');
                 at = length + 1;
                 m_value->setParagraphType(at, EParagraphType::Link);
                 m_value->insertText(at, description);
             }
             else
                 m_value->insertParagraph(at, EParagraphType::Link, description);
         });
    setCaret(at, false);
    return at;
}

// Reuses a paragraph where it can: a link under the pointer gets the new target, a body paragraph
// becomes a link, and a link without a class is filled in. Otherwise a new link paragraph goes
// before or after the one hit. False means that the data held no shortcut.
bool CFormattedTextControl::dropShortcut(UiPoint content, IDragDropData& data)
{
    std::string className;
    std::string record;
    if (!data.getShortcut(className, record))
        return false;
    const std::string description = data.getDescription();
    const SHitResult hit = hitTest(content, true, true);
    if (hit.hot == EHotKind::Link)
    {
        const uint32_t paragraph = m_value->paragraphStart(hit.position, true);
        setCaret(paragraph, false);
        pushUndo();
        setLinkTarget(paragraph, className, record, description);
        return true;
    }
    const uint32_t position = hit.position;
    const uint32_t start = m_value->paragraphStart(position, true);
    const EParagraphType type = m_value->paragraphAt(start).m_type;
    // Gives the end of the text instead of kNone, so the result can go straight to insertLinkAt,
    // which knows how to append there.
    auto nextParagraph = [this](uint32_t from)
    {
        const uint32_t next = m_value->nextEntryStart(from, true);
        return next == kNone ? m_value->length() : next;
    };
    uint32_t target = 0;
    switch (type)
    {
    case EParagraphType::Body:
        setCaret(start, false);
        pushUndo();
        setParagraphTypeAtCaret(int(EParagraphType::Link));
        setLinkTarget(start, className, record, description);
        return true;
    case EParagraphType::Link:
        if (m_value->paragraphAt(start).m_linkClass.empty())
        {
            setCaret(start, false);
            pushUndo();
            setLinkTarget(start, className, record, description);
            return true;
        }
        target = position == start ? start : nextParagraph(start);
        break;
    case EParagraphType::SpeakerLine:
        // Steps over the speaker's line and the paragraph after it, so the link does not come
        // between the two. With paragraphs at 10, 20 and 30, a drop at 12 inserts at 30, while a
        // drop exactly at 10 inserts before the frame.
        target = position == start ? start : nextParagraph(nextParagraph(start));
        break;
    case EParagraphType::RowStart:
    case EParagraphType::Cell:
    {
        const uint32_t previous = m_value->previousEntryStart(start, true);
        // Only a drop at the very start of a table's first row, with another kind of paragraph
        // before it, goes in front of the table. Any other drop on a table goes behind it, so its
        // rows stay together.
        if (type == EParagraphType::RowStart && position == start && previous != kNone &&
            !isTableCell(m_value->paragraphAt(previous).m_type))
            target = start;
        else
        {
            // After the whole table: the first paragraph that is not a cell, or the end of the text.
            target = nextParagraph(start);
            while (target < m_value->length() && isTableCell(m_value->paragraphAt(target).m_type))
                target = nextParagraph(target);
        }
        break;
    }
    default:
        target = position == start ? start : nextParagraph(start);
        break;
    }
    // The paragraph is inserted with its description first. setLinkTarget then finds a line that
    // is not empty and sets only the class and record, so a description does not appear twice.
    const uint32_t link = insertLinkAt(target, description);
    setLinkTarget(link, className, record, description);
    return true;
}

// Radial menu and commands.

CRadialMenu* CFormattedTextControl::addRadialMenuItems(CRadialMenu* menu)
{
    if (!menu || isReadOnly())
        return CWindowControl::addRadialMenuItems(menu);
    // The link under the pointer is looked up now and kept for onMenuCommand, because the mouse
    // will have moved by the time an entry is picked. Only a host gets the sharing entries, so
    // otherwise the position stays kNone.
    m_menuLinkPosition = kNone;
    bool linkPublic = false;
    if (gSession.isHosting())
    {
        const SHitResult hit = hitTest(toContent(mouseCursor().getPosition()), true, true);
        if (hit.hot == EHotKind::Link)
        {
            m_menuLinkPosition = m_value->paragraphStart(hit.position, true);
            linkPublic = m_value->paragraphAt(m_menuLinkPosition).m_public;
        }
    }
    if (CRadialMenu* types = menu->addSubmenu(3, pickIcon("textparagraphtypes", "textnormal"),
                                              menuLabel("textparagraphtypes", "Paragraph Types"), false))
    {
        types->setItem(2, pickIcon("textbody", "textnormal"), kMenuBody, menuLabel("textbody", "Body Text"),
                       0, false);
        types->setItem(3, pickIcon("texttitle"), kMenuHeading, menuLabel("texttitle", "Heading"), 0, false);
        types->setItem(4, pickIcon("textlist"), kMenuList, menuLabel("textlist", "List"), 0, false);
        types->setItem(5, pickIcon("textlink"), kMenuLink, menuLabel("textlink", "Link"), 0, false);
        types->setItem(1, pickIcon("textchat"), kMenuChat, menuLabel("textchat", "Chat Frame"), 0, false);
        types->setItem(6, pickIcon("texttableh"), kMenuTable, menuLabel("texttableh", "Table"), 0, false);
        if (m_value->paragraphAt(m_caret).m_type == EParagraphType::FrameBody)
            types->setItem(0, pickIcon("assignspeaker"), kMenuAssignSpeaker,
                           menuLabel("textassignspeaker", "Assign Speaker"), 0, false);
    }
    if (m_menuLinkPosition != kNone)
    {
        if (linkPublic)
        {
            menu->setItem(5, pickIcon("linkprivate", "unshare"), kMenuUnshareLink,
                          menuLabel("linkprivate", "Make Link Private"), 0, false);
            menu->setItem(4, pickIcon("linkprivateall", "unshare"), kMenuUnshareAll,
                          menuLabel("linkprivateall", "Make All Link Private"), 0, false);
        }
        else
        {
            menu->setItem(5, pickIcon("linkshare", "broadcast"), kMenuShareLink,
                          menuLabel("linkshare", "Make Link Shareable"), 0, false);
            menu->setItem(4, pickIcon("linkshareall", "broadcast"), kMenuShareAll,
                          menuLabel("linkshareall", "Make All Links Shareable"), 0, false);
        }
    }
    else if (m_caret != m_anchor)
    {
        if (CRadialMenu* formatting = menu->addSubmenu(2, pickIcon("textformatting", "bold"),
                                                       menuLabel("textformatting", "Formatting"), false))
        {
            formatting->setItem(1, pickIcon("bold"), kMenuBold, menuLabel("textbold", "Bold"), 0, false);
            formatting->setItem(2, pickIcon("italics"), kMenuItalic, menuLabel("textitalics", "Italics"), 0,
                                false);
            formatting->setItem(3, pickIcon("underline"), kMenuUnderline,
                                menuLabel("textunderline", "Underline"), 0, false);
        }
    }
    return CWindowControl::addRadialMenuItems(menu);
}

void CFormattedTextControl::onMenuCommand(int itemId)
{
    if (!m_value || isReadOnly())
    {
        CWindowControl::onMenuCommand(itemId);
        return;
    }
    CEventScope scope(this);
    bool changed = false;
    switch (itemId)
    {
    case kMenuBody:
    case kMenuHeading:
    case kMenuChat:
    case kMenuList:
    case kMenuLink:
    case kMenuTable:
    {
        // Indexed by the distance from kMenuBody, so the six paragraph commands must keep
        // consecutive ids in the order of the cases above. The third, kMenuChat, gives type 3.
        static const int kTypes[] = {0, 1, 3, 4, 5, 6};
        changed = setParagraphTypeAtCaret(kTypes[itemId - kMenuBody]);
        break;
    }
    case kMenuBold:
    case kMenuItalic:
    case kMenuUnderline:
        // The numbers stand for bold, italic and underline as in ETextStyle, since
        // toggleStyleOverSelection casts them to that type. They have to change along with it.
        changed = toggleStyleOverSelection(itemId == kMenuBold ? 1u : itemId == kMenuItalic ? 2u : 4u);
        break;
    case kMenuAssignSpeaker:
        assignSpeaker();
        changed = true;
        break;
    case kMenuShareLink:
    case kMenuShareAll:
    case kMenuUnshareLink:
    case kMenuUnshareAll:
    {
        const bool share = itemId == kMenuShareLink || itemId == kMenuShareAll;
        const bool all = itemId == kMenuShareAll || itemId == kMenuUnshareAll;
        if (all || m_menuLinkPosition != kNone)
        {
            // kNone as the position addresses all links at once. The single-link commands
            // therefore need a remembered position, or they would act on every link.
            m_value->setLinkPublic(share, all ? kNone : m_menuLinkPosition);
            m_layout.invalidateAll();
            changed = true;
        }
        m_menuLinkPosition = kNone;
        break;
    }
    default:
        CWindowControl::onMenuCommand(itemId);
        return;
    }
    if (!scope.survives() || !m_value)
        return;
    // The edit is committed before focus is taken. If the control has no focus yet, commitEdit
    // announces the change at once instead of treating it as an edit made while focused.
    if (changed)
        commitEdit();
    takeFocus();
}
