// The die box of a chat entry: the dice with their results, a modifier and a total shown in one of the
// display modes, and the one layout that the ruleset's "diebox" element gives every die box.
#pragma once

#include "chat/ChatMessage.h"

#include <cstdint>
#include <string>
#include <vector>

class CBitmapFrame;
class CDataNode;
class CTextState;

// How a die box shows its total.
enum class EDiceDisplay : int32_t
{
    None = 0,
    Sum = 1,
    Negated = 2,
    Doubled = 3,
    Halved = 4,
};

struct SDieBoxLayout
{
    std::string frameName;
    int margin = 0;
    int tailMargin = 0;
    std::string secretIconName;
    std::string modifierFontName = "diemod";
    std::string totalFontName = "diemod";
    std::string resultFontName = "dieresult";
};

extern SDieBoxLayout gDieBoxLayout;

class CDieBox : public IChatBox
{
public:
    // A peer's box holds at most this many dice; a script's box as many as it gives.
    static constexpr size_t kMaxWireDice = 1000;
    // The result of a die a script put into a message without one.
    static constexpr int32_t kNoResult = -1;

    // A die counted against the total is held with a leading '-' before its shape's name.
    static bool isNegated(const std::string& die) { return !die.empty() && die[0] == '-'; }
    static std::string shapeOf(const std::string& die) { return isNegated(die) ? die.substr(1) : die; }

    EChatBoxKind getKind() const override { return EChatBoxKind::Dice; }
    void draw(CChatEntry* entry, CGraphics& graphics, const RECT& box, const RECT* clip) override;
    void measure(CChatEntry* entry, int& width, int& height, int availableWidth) override;

    // Nothing for a name that is no registered die shape.
    void addDie(int32_t result, const std::string& shape, bool atFront);
    void addShape(const std::string& shape, bool atFront);
    void setModifier(int32_t value) { m_modifier = value; }
    void setDisplayMode(int32_t mode) { m_displayMode = mode; }
    int32_t getModifier() const { return m_modifier; }
    int32_t getDisplayMode() const { return m_displayMode; }
    const std::vector<std::string>& getDice() const { return m_dice; }
    const std::vector<int32_t>& getResults() const { return m_results; }
    int32_t computeTotal() const;

    // "d20=17,d6=3:2:0": the dice with their results, the modifier and the display mode.
    std::string toDiceText() const;
    // The box of a received dice text; none for an empty text. malformed is set for a text a peer could
    // not have meant (too long, too many dice).
    static std::shared_ptr<CDieBox> fromDiceText(const std::string& text, bool& malformed);
    // Whether each result is one its die can show: a face of the shape's solid (negated for a die named
    // with a leading "-"), or -1, a script's die without a result. A shape with a script gives whatever
    // its "onValue" makes, which is not checked. Names the first die that fails.
    bool resultsWithinFaces(std::string& failed) const;

    // The modifier and total texts and their width (0 when they are not shown).
    bool showsTexts() const;
    std::string modifierText() const;
    std::string totalText(const CChatEntry* entry) const;
    int textWidth(const CChatEntry* entry) const;

private:
    std::vector<std::string> m_dice;
    std::vector<int32_t> m_results;
    int32_t m_modifier = 0;
    int32_t m_displayMode = 0;
};

// A decimal integer as the chat reads numbers: leading blanks and a sign, digits up to the first other
// character; false without digits or beyond 32 bits.
bool parseChatInteger(const std::string& text, int32_t& value);

void parseDieBoxDefinition(CDataNode& element);
// The defaults again, except the secret icon name.
void resetDieBoxLayout();
