// The text field's data, key map, editing operations, undo list and focus handling.
#include "controls/TextField.h"

#include "controls/TypingState.h"
#include "platform/Messages.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "windows/Clipboard.h"
#include "windows/ControlFactorySeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>

namespace
{
constexpr uint32_t kWmSysChar = 0x0106;

bool isWordSeparator(char c)
{
    return c == ' ' || c == '\n';
}

// Line breaks (CR, CR LF, LF) become the replacement; other control characters become spaces.
std::string cleanPastedText(const std::string& text, const char* lineBreak)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Without the unsigned cast, where char is signed, bytes above 127 would be negative, pass
        // the test below 32 and turn into spaces.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r')
        {
            // A CR LF pair is consumed as one break, so "a\r\nb" gets a single replacement.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += lineBreak;
        }
        else if (c == '\n')
            out += lineBreak;
        else if (c < 32)
            out += ' ';
        else
            out += char(c);
    }
    return out;
}
} // namespace

CSeam<ITypingState>& typingStateSeam()
{
    // Built on the first call, so it is ready whichever caller comes first.
    static CSeam<ITypingState> seam;
    return seam;
}

bool isUserTyping()
{
    return typingStateSeam().get() && typingStateSeam()->isUserTyping();
}

ITextField::ITextField(CWindowInstance* window)
    : CWindowControl(window), m_selectionColor(findTextSelectionColor())
{
}

ITextField::~ITextField() = default;

void ITextField::setFontName(const std::string& name)
{
    m_fontName = name;
    // Drops the cached font, so the next getFont looks the new name up.
    m_font = nullptr;
    m_fontLooked = false;
}

CTextState* ITextField::getFont()
{
    if (!m_fontLooked)
    {
        m_font = gResourceTable.findFont(m_fontName);
        // Only a successful lookup is remembered; an unknown name is searched again on the next
        // call.
        m_fontLooked = m_font != nullptr;
    }
    return m_font;
}

void ITextField::setColor(bool given, uint32_t argb)
{
    m_hasColor = given;
    if (given)
        m_color = argb;
}

void ITextField::setUnderline(bool on, const int* offset)
{
    m_underline = on;
    // A null offset keeps the one set earlier.
    if (offset)
        m_underlineOffset = *offset;
}

void ITextField::setRuledLines(bool on, const int* offset)
{
    m_ruledLines = on;
    if (offset)
        m_ruledLineOffset = *offset;
}

size_t ITextField::realLength()
{
    const std::string* text = getTextPointer(true);
    return text ? text->size() : 0;
}

unsigned ITextField::getCursorPosition()
{
    const size_t length = realLength();
    // The derived control can shorten its text without touching the caret, so the clamped value is
    // written back here; getSelectionPosition does the same for the anchor.
    if (m_caret > length)
        m_caret = unsigned(length);
    return m_caret;
}

unsigned ITextField::getSelectionPosition()
{
    const size_t length = realLength();
    if (m_anchor > length)
        m_anchor = unsigned(length);
    return m_anchor;
}

void ITextField::setCursorPosition(unsigned position, bool collapse)
{
    // The line and x belong to the old position. They are zeroed before the collapse below, which
    // copies them to the anchor together with the clamped caret.
    m_caretLine = 0;
    m_caretX = 0;
    m_caret = unsigned(std::min<size_t>(position, realLength()));
    if (collapse)
        collapseSelection();
    if (isMultiline() && m_visible)
        m_pendingReveal = true;
}

void ITextField::setSelectionPosition(unsigned position)
{
    m_anchorLine = 0;
    m_anchorX = 0;
    m_anchor = unsigned(std::min<size_t>(position, realLength()));
}

void ITextField::collapseSelection()
{
    m_anchor = m_caret;
    m_anchorLine = m_caretLine;
    m_anchorX = m_caretX;
}

ITextField::SModifiers ITextField::readModifiers()
{
    SModifiers mods;
    mods.shift = hostKeyDown(qmplat::kVkShift);
    // Ctrl with Alt held does not count as Ctrl: AltGr reports as that pair, and typing a
    // character with it would otherwise run a shortcut.
    mods.ctrl = hostKeyDown(qmplat::kVkControl) && !hostKeyDown(qmplat::kVkMenu);
    return mods;
}

void ITextField::fireEvent(const char* name)
{
    callScriptFunction(name);
}

int ITextField::onKeyMessage(uint32_t message, uint32_t key, uint32_t /*scanCode*/)
{
    if (message == qmplat::kWmKeyDown || message == qmplat::kWmSysKeyDown)
    {
        const SModifiers mods = readModifiers();
        // Editing keys come first; a key goes to the shortcuts only when handleEditingKey does not
        // claim it.
        if (!handleEditingKey(key, mods))
            handleShortcut(key, mods);
    }
    else if (message == qmplat::kWmChar || message == kWmSysChar)
    {
        // Enter, Backspace and Ctrl combinations also arrive as character codes below 32; they
        // were handled at key down and would be inserted a second time here.
        if (key < 32)
            return 0;
        // Text is 8-bit inside the system: a wider character code has no place in it.
        const unsigned char code = key < 256 ? static_cast<unsigned char>(key) : '?';
        // onChar fires after the character is in the text, and not for a system character, a
        // refused one or one replaced by '?'.
        if (insertCharacter(code) && message == qmplat::kWmChar && key < 256)
        {
            lua_State* L = gScriptState;
            if (L && lua_checkstack(L, 8) &&
                pushScriptHandler(L, static_cast<CWindowControl*>(this), "onChar"))
            {
                lua_pushnumber(L, code);
                callScriptProtected(L, 1, 0);
                lua_pop(L, 1);
            }
        }
    }
    return 0;
}

void ITextField::moveCaret(unsigned position, const SModifiers& mods)
{
    // With Shift the anchor stays put, so the move extends the selection; without it the selection
    // collapses onto the caret.
    setCursorPosition(position, !mods.shift);
}

unsigned ITextField::indexAtLine(int x, long line)
{
    if (line < 0)
        line = 0;
    return getIndexAt(x, int(line * long(m_lineSpacing)) + m_scrollOffset);
}

unsigned ITextField::wordStartBefore(const std::string& text, unsigned from) const
{
    unsigned i = std::min<unsigned>(from, unsigned(text.size()));
    // Blanks before the position are skipped first, then the word: in "one two  " from 9, the
    // first loop stops at 7 and the second at 4.
    while (i > 0 && isWordSeparator(text[i - 1]))
        --i;
    while (i > 0 && !isWordSeparator(text[i - 1]))
        --i;
    return i;
}

unsigned ITextField::wordStartAfter(const std::string& text, unsigned from) const
{
    unsigned i = std::min<unsigned>(from, unsigned(text.size()));
    // The rest of the word goes first, then the blanks after it: in "one  two" from 1, the loops
    // stop at 3 and then 5.
    while (i < text.size() && !isWordSeparator(text[i]))
        ++i;
    while (i < text.size() && isWordSeparator(text[i]))
        ++i;
    return i;
}

bool ITextField::handleEditingKey(uint32_t key, const SModifiers& mods)
{
    const bool multiline = isMultiline();
    switch (key)
    {
    case qmplat::kVkBack:
    case qmplat::kVkDelete:
    {
        // With a selection, Backspace and Delete do the same thing and the character next to the
        // caret stays.
        if (getCursorPosition() != getSelectionPosition())
        {
            deleteSelection(true);
            return true;
        }
        const unsigned caret = getCursorPosition();
        const bool back = key == qmplat::kVkBack;
        // At the start (Backspace) or the end (Delete) there is nothing to remove, so the script
        // gets an event and the text is left alone.
        if (back ? caret == 0 : caret >= realLength())
        {
            fireEvent(back ? "onDeleteUp" : "onDeleteDown");
            return true;
        }
        // With the caret at 5, Backspace removes index 4 and leaves the caret at 4; Delete removes
        // index 5 and leaves it at 5.
        const unsigned at = back ? caret - 1 : caret;
        applyKeystroke(at, 1, 0, false, at);
        return true;
    }
    case qmplat::kVkReturn:
        handleEnter();
        return true;
    case qmplat::kVkPrior:
    case qmplat::kVkNext:
    {
        if (!multiline)
            return true;
        // setCursorPosition zeroes the caret's line and x, so the layout is brought up to date
        // before they are read.
        updateLayout();
        // A page is the number of whole lines that fit: 210 high at spacing 20 moves 10 lines. The
        // division needs the multiline check above, since a single-line field has spacing 0.
        const long visible = long(m_rect.bottom - m_rect.top) / long(m_lineSpacing);
        long line = long(m_caretLine);
        if (key == qmplat::kVkPrior)
            line = std::max(0L, line - visible);
        else
            line = std::min(long(m_lineStarts.size()), line + visible);
        moveCaret(indexAtLine(m_caretX, line), mods);
        return true;
    }
    case qmplat::kVkHome:
    case qmplat::kVkEnd:
    {
        const bool home = key == qmplat::kVkHome;
        // A single-line field, or Ctrl, goes to the ends of the whole text; otherwise the move
        // stays on the caret's line.
        if (!multiline || mods.ctrl)
        {
            moveCaret(home ? 0 : unsigned(getText(true).size()), mods);
            return true;
        }
        updateLayout();
        moveCaret(indexAtLine(home ? 0 : int(m_rect.right - m_rect.left), long(m_caretLine)), mods);
        return true;
    }
    case qmplat::kVkLeft:
    case qmplat::kVkRight:
    {
        // Without Shift or Ctrl, an arrow first collapses a selection to its edge: for 2 to 6,
        // Left goes to 2 and Right to 6. The navigate events fire only when a plain or Shift move
        // has no character left to cross.
        const bool left = key == qmplat::kVkLeft;
        const std::string text = getText(true);
        const unsigned caret = getCursorPosition();
        const unsigned anchor = getSelectionPosition();
        // A hidden text is one word: its word breaks would tell where its blanks are.
        if (mods.ctrl && m_hidden)
            moveCaret(left ? 0 : unsigned(text.size()), mods);
        else if (mods.ctrl)
            moveCaret(left ? wordStartBefore(text, caret) : wordStartAfter(text, caret), mods);
        else if (!mods.shift && caret != anchor)
            setCursorPosition(left ? std::min(caret, anchor) : std::max(caret, anchor), true);
        else if (left ? caret > 0 : caret < text.size())
            moveCaret(left ? caret - 1 : caret + 1, mods);
        else
            fireEvent(left ? "onNavigateLeft" : "onNavigateRight");
        return true;
    }
    case qmplat::kVkUp:
    case qmplat::kVkDown:
    {
        if (multiline)
            updateLayout();
        const bool up = key == qmplat::kVkUp;
        const size_t lines = m_lineStarts.size();
        // Up needs a line above the caret and Down a line below; otherwise the script gets the
        // navigate event and the caret stays.
        if (up ? m_caretLine > 0 : lines > 1 && m_caretLine + 1 < lines)
            moveCaret(indexAtLine(m_caretX, long(m_caretLine) + (up ? -1 : 1)), mods);
        else
            fireEvent(up ? "onNavigateUp" : "onNavigateDown");
        return true;
    }
    default:
        return false;
    }
}

void ITextField::handleShortcut(uint32_t key, const SModifiers& mods)
{
    if (!mods.ctrl)
        return;
    switch (key)
    {
    case 'A':
        // The caret goes to the end without collapsing and the anchor to 0, which selects the
        // whole text.
        setCursorPosition(unsigned(getText(true).size()), false);
        setSelectionPosition(0);
        break;
    case 'C':
        copySelection();
        break;
    case 'J':
        joinLines();
        break;
    case 'V':
    {
        // The selection is removed without an announcement because the paste announces the
        // combined change. If nothing gets pasted, the removal still has to be announced here.
        const bool deleted = deleteSelection(false);
        if (!pasteClipboard() && deleted)
            onTextEdited();
        break;
    }
    case 'X':
        // Copying must come before the deletion. For a hidden text nothing is copied, yet the
        // selection is still deleted.
        copySelection();
        deleteSelection(true);
        break;
    case 'Z':
        undo(false);
        break;
    default:
        break;
    }
}

bool ITextField::insertCharacter(unsigned char code)
{
    {
        // The limit applies to the length once the selection is replaced: a full field with 3
        // characters selected still accepts a character. Both positions are clamped, so the
        // subtraction cannot wrap.
        const unsigned caret = getCursorPosition();
        const unsigned anchor = getSelectionPosition();
        const size_t selected = caret > anchor ? caret - anchor : anchor - caret;
        if (realLength() - selected >= kMaxTextLength)
            return false;
    }
    // Not announced as an edit, since the keystroke below commits the result. The removed
    // selection gets its own undo step even while typing suppresses the one for the character.
    deleteSelection(false);
    const unsigned caret = getCursorPosition();
    applyKeystroke(caret, 0, char(code), isUserTyping(), caret + 1);
    return true;
}

bool ITextField::deleteSelection(bool edited)
{
    const unsigned caret = getCursorPosition();
    const unsigned anchor = getSelectionPosition();
    if (caret == anchor)
        return false;
    std::string text = getText(true);
    if (text.empty())
        return false;
    // Saved before the erase, so the entry pairs the old text with the caret and anchor that
    // selected it.
    saveUndoStateFrom(text);
    const unsigned low = std::min(caret, anchor);
    text.erase(low, std::max(caret, anchor) - low);
    setText(text, edited);
    setCursorPosition(low, true);
    return true;
}

void ITextField::copySelection()
{
    if (m_hidden)
        return;
    const unsigned caret = getCursorPosition();
    const unsigned anchor = getSelectionPosition();
    if (caret == anchor)
        return;
    const std::string text = getText(false);
    // The positions are measured on the real text, while getText(false) may return a placeholder
    // of another length; substr would throw on a start past its end.
    const size_t low = std::min<size_t>(std::min(caret, anchor), text.size());
    const size_t high = std::min<size_t>(std::max(caret, anchor), text.size());
    setClipboardText(text.substr(low, high - low));
}

bool ITextField::pasteClipboard()
{
    std::string clip;
    // False means the text was left untouched, which the Ctrl+V shortcut relies on to announce a
    // selection it has already removed.
    if (!getClipboardText(clip) || clip.empty())
        return false;
    std::string insert = cleanPastedText(clip, isMultiline() ? "\n" : " ");
    std::string text = getText(true);
    // A paste never takes the field past its limit; what does not fit is left out.
    const size_t room = text.size() < kMaxTextLength ? kMaxTextLength - text.size() : 0;
    if (insert.size() > room)
        insert.resize(room);
    if (insert.empty())
        return false;
    saveUndoStateFrom(text);
    // Clamped to the real text, so the insert cannot start past its end.
    const unsigned caret = getCursorPosition();
    text.insert(caret, insert);
    setText(text, true);
    setCursorPosition(unsigned(caret + insert.size()), true);
    return true;
}

void ITextField::joinLines()
{
    std::string text = getText(true);
    const unsigned caret = getCursorPosition();
    const unsigned anchor = getSelectionPosition();
    bool changed = false;
    if (caret == anchor)
    {
        // Without a selection only the first line break at or after the caret is joined; with one,
        // each break inside it. A break is swapped for a space, so the length and the caret
        // position stay valid.
        const size_t at = text.find('\n', caret);
        if (at != std::string::npos)
        {
            text[at] = ' ';
            changed = true;
        }
    }
    else
    {
        for (size_t i = std::min(caret, anchor); i < std::max(caret, anchor) && i < text.size(); ++i)
        {
            if (text[i] == '\n')
            {
                text[i] = ' ';
                changed = true;
            }
        }
    }
    if (!changed)
        return;
    setText(text, true);
    setCursorPosition(caret, true);
}

void ITextField::handleEnter()
{
    // A true result from the script call replaces the default action, a new line or a move to the
    // next control.
    if (callScriptFunction("onEnter"))
        return;
    if (isMultiline())
        insertCharacter('\n');
    else
        tabToNext(ETabDirection::kKeyboard);
}

bool ITextField::commitEdit(std::string& text)
{
    std::string previous = getText(true);
    setText(text, true);
    // Hands the old text back through the parameter, which is what returning true promises to
    // applyKeystroke.
    text.swap(previous);
    return true;
}

void ITextField::applyKeystroke(unsigned at, unsigned removed, char insert, bool noUndo, unsigned caret)
{
    const std::string* current = getTextPointer(true);
    const std::string empty;
    // Refers to the control's own text without copying it. The commit replaces that text, so the
    // undo decision and the old positions are worked out beforehand.
    const std::string& old = current ? *current : empty;
    const bool saveUndo = !noUndo && undoWouldSave(old);
    const unsigned caretBefore = std::min<unsigned>(m_caret, unsigned(old.size()));
    const unsigned anchorBefore = std::min<unsigned>(m_anchor, unsigned(old.size()));
    // The new text is built in one pass in a kept buffer, and the control takes that buffer, giving its
    // old text back for the undo list: a long text is copied once per keystroke.
    std::string& text = m_scratch;
    text.clear();
    text.reserve(old.size() + 1);
    text.append(old, 0, at);
    if (insert)
        text += insert;
    // Skips the removed part: "abcd" with at 1 and removed 1 becomes "a" plus "cd". The clamp
    // keeps append from throwing when the start lies past the end.
    text.append(old, std::min<size_t>(at + removed, old.size()), std::string::npos);
    // Undo is stored only if commitEdit gave the old text back; otherwise the buffer does not hold
    // it.
    if (commitEdit(text) && saveUndo)
        pushUndoEntry(std::move(text), caretBefore, anchorBefore);
    setCursorPosition(caret, true);
}

bool ITextField::undoWouldSave(const std::string& text) const
{
    // Only the newest entry is compared, so a caret move alone adds no step, while a text seen
    // earlier can be saved again.
    return m_undo.empty() || m_undo.front().text != text;
}

void ITextField::pushUndoEntry(std::string&& text, unsigned caret, unsigned anchor)
{
    SUndoEntry entry;
    // Takes the text before the loop below refills m_scratch, because applyKeystroke passes that
    // very buffer.
    entry.text = std::move(text);
    entry.caret = caret;
    entry.anchor = anchor;
    m_undo.push_front(std::move(entry));
    while (m_undo.size() > kMaxUndoEntries)
    {
        m_scratch = std::move(m_undo.back().text);
        m_undo.pop_back();
    }
}

void ITextField::saveUndoState()
{
    saveUndoStateFrom(getText(true));
}

void ITextField::saveUndoStateFrom(const std::string& text)
{
    if (!undoWouldSave(text))
        return;
    // Copies the text because the caller goes on to edit its own string.
    pushUndoEntry(std::string(text), std::min<unsigned>(m_caret, unsigned(text.size())),
                  std::min<unsigned>(m_anchor, unsigned(text.size())));
}

void ITextField::undo(bool all)
{
    if (m_undo.empty())
        return;
    // Moved out of the list before the entry is dropped, so it outlives the removal.
    SUndoEntry entry = all ? std::move(m_undo.back()) : std::move(m_undo.front());
    if (all)
        m_undo.clear();
    else
        m_undo.pop_front();
    // The text must be back before the positions, since both setters clamp to the current length.
    // The caret is set without collapsing because the anchor is restored separately.
    setText(entry.text, true);
    setCursorPosition(entry.caret, false);
    setSelectionPosition(entry.anchor);
}

void ITextField::onFocusGained()
{
    lua_State* L = gScriptState;
    if (L && lua_checkstack(L, 8) && pushScriptHandler(L, static_cast<CWindowControl*>(this), "onGainFocus"))
    {
        callScriptProtected(L, 0, 0);
        lua_pop(L, 1);
    }
    // Runs after the handler, so a caret or text the script changed is the one brought into view.
    scrollCaretIntoView();
}

void ITextField::onFocusLost()
{
    collapseSelection();
    // A new layout is requested unless the static bounds have both right and bottom at zero or
    // more.
    const bool fixedBounds =
        hasStaticBounds() && getStaticBounds().right >= 0 && getStaticBounds().bottom >= 0;
    if (!fixedBounds)
        requestWindowLayout();
    lua_State* L = gScriptState;
    if (L && lua_checkstack(L, 8) && pushScriptHandler(L, static_cast<CWindowControl*>(this), "onLoseFocus"))
    {
        callScriptProtected(L, 0, 0);
        lua_pop(L, 1);
    }
}

void ITextField::setFocus()
{
    m_scrollOffset = 0;
    // An anchor at 0 with the caret at the end selects the whole text, set up before the focus is
    // taken so that onGainFocus handlers find it in place.
    m_anchor = 0;
    m_anchorLine = 0;
    m_anchorX = 0;
    setCursorPosition(unsigned(getText(true).size()), false);
    takeFocus();
}
