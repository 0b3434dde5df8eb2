/*
 * Stores and serves the payload of a drag or throw. The root object owns a chain of base data and
 * remembers which object selectType picked; current() leads the per-slot methods to that object
 * and its own slot position, while description, icon name and database path go through root().
 * Getters look a slot up with findSlot and leave the map alone, setters go through slot(), which
 * creates what is missing. Script values are held as Lua registry references that must be released
 * in the state that made them, so reset, copying and destruction handle them with care. writeXml
 * and readXml turn the bundle into nested data elements and back, and copy makes an independent
 * object for keeping.
 */
#include "chat/DragDropToken.h"

#include "base/Log.h"
#include "base/NodeName.h"
#include "base/Session.h"
#include "base/Util.h"
#include "chat/ChatWindow.h"
#include "chat/DieShapeSeam.h"
#include "chat/Scene.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "io/DataNode.h"
#include "platform/Messages.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"
#include "windows/DiceInputSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/TokenDragPictureSeam.h"
#include "windows/WindowClass.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>

// The range is tested on the double because converting a value outside int's range is undefined.
// Fractions are cut off: 2.9 gives 2, 5000 gives 999, and -1 or NaN gives 0.
int saturatedSlot(double index)
{
    // NaN needs its own test, since it compares false with everything and would fall through to
    // the conversion.
    if (std::isnan(index) || index < 0)
        return 0;
    if (index >= double(CDragDropToken::kMaxSlots - 1))
        return CDragDropToken::kMaxSlots - 1;
    return int(index);
}

CDragDropToken::CDragDropToken() : CScriptBase("dragdata")
{
    // Rulesets made before 3.0 expect dice to roll in secret unless a drag says otherwise.
    m_secret = gSession.getRulesetVersion() < 3000;
    setScriptOwner(this);
}

// Frees the payload first, while the script state can still take back the registry references,
// then separates the script object from this one.
CDragDropToken::~CDragDropToken()
{
    reset();
    lua_State* L = gScriptState;
    // The script object has to be on the stack before destroyScriptObject runs, so that
    // makeFaceInert can still reach it afterwards. With no script state, or no script object made
    // yet, nothing is pushed and nothing is popped.
    const bool hadFace = L && pushExistingScriptObject();
    destroyScriptObject();
    if (hadFace)
    {
        makeFaceInert(L);
        lua_pop(L, 1);
    }
}

// Returns how many values were pushed: 1, or 0 with the stack untouched when L is null or is not
// the global script state.
int CDragDropToken::pushScriptObject(lua_State* L)
{
    if (!L || L != gScriptState)
        return 0;
    CScriptBase::pushScriptObject();
    return 1;
}

std::string CDragDropToken::getType() const
{
    return current().m_type;
}

// Ends a selection made by selectType, so per-slot calls on the root reach the root's own slots
// again.
void CDragDropToken::resetType()
{
    root().m_current = &root();
}

// The position belongs to the selected object. Selecting another type therefore also switches to
// that object's own slot position.
void CDragDropToken::setCurrentSlot(int slotIndex)
{
    current().m_slot = std::clamp(slotIndex, 0, kMaxSlots - 1);
}

// Visits the dice of the selected object's slots in ascending slot order, not just those of the
// current slot. Names are passed as stored, including a leading minus, and the colour is passed as
// 0.
void CDragDropToken::forEachDie(const std::function<void(const std::string&, uint32_t)>& visit) const
{
    for (const auto& entry : current().m_slots)
        for (const std::string& name : entry.second.dice)
            visit(name, 0);
}

void CDragDropToken::addHeldDie(const std::string& name)
{
    // slot() creates the slot even when the name is then refused, so a slot's presence in the map
    // does not mean it holds anything.
    SSlot& target = slot();
    if (target.dice.size() < kMaxDicePerSlot && !name.empty())
        target.dice.push_back(name);
}

// Looks inside the slots rather than at the size of the map, because setters and kept results
// leave slots without dice.
bool CDragDropToken::hasDice() const
{
    for (const auto& entry : current().m_slots)
        if (!entry.second.dice.empty())
            return true;
    return false;
}

std::shared_ptr<CTokenPrototype> CDragDropToken::getTokenPrototype() const
{
    const SSlot* found = findSlot();
    return found ? found->prototype : nullptr;
}

void CDragDropToken::setTokenPrototype(std::shared_ptr<CTokenPrototype> prototype)
{
    slot().prototype = std::move(prototype);
}

CTokenInstance* CDragDropToken::getTokenInstance() const
{
    const SSlot* found = findSlot();
    return found ? found->token : nullptr;
}

void CDragDropToken::setTokenInstance(CTokenInstance* token)
{
    slot().token = token;
}

// Dice the shape source does not know are left out, so the list can be shorter than the dice and
// its positions do not match them.
std::vector<const CBitmap*> CDragDropToken::getDieIcons() const
{
    std::vector<const CBitmap*> icons;
    IDieShapeSource* shapes = dieShapeSeam().get();
    if (!shapes)
        return icons;
    for (const auto& entry : current().m_slots)
        for (const std::string& name : entry.second.dice)
        {
            // A leading minus marks a die whose result is subtracted; it is not part of the shape
            // name, so "-d6" looks up the icon of "d6".
            const std::string bare = !name.empty() && name[0] == '-' ? name.substr(1) : name;
            if (const CBitmap* icon = shapes->hasDieShape(bare) ? shapes->dieShapeIcon(bare) : nullptr)
                icons.push_back(icon);
        }
    return icons;
}

const CBitmap* CDragDropToken::getTokenPicture() const
{
    const std::shared_ptr<CTokenPrototype> prototype = getTokenPrototype();
    return prototype ? prototype->getBitmap() : nullptr;
}

// Gathers the dice of all slots of the other data's selected object into this data's current slot.
// Other implementations of the interface are ignored.
void CDragDropToken::addDiceFrom(const IDragDropData& other)
{
    const auto* token = dynamic_cast<const CDragDropToken*>(&other);
    if (!token)
        return;
    // A copy of the names first: the other data may be this one.
    std::vector<std::string> names;
    for (const auto& entry : token->current().m_slots)
        names.insert(names.end(), entry.second.dice.begin(), entry.second.dice.end());
    for (const std::string& name : names)
        if (!name.empty())
            addDie(name);
}

// Asks the placed token first and falls back to the prototype's bitmap when there is no token, no
// picture seam or no measurement. drawTokenPicture makes the choice in the same order; keep the
// two in step so that the size matches what is drawn.
bool CDragDropToken::getTokenPictureSize(int& width, int& height) const
{
    if (const CTokenInstance* token = getTokenInstance())
        if (ITokenDragPicture* picture = tokenDragPictureSeam().get();
            picture && picture->measure(*token, width, height))
            return true;
    const std::shared_ptr<CTokenPrototype> prototype = getTokenPrototype();
    const CBitmap* picture = prototype ? prototype->getBitmap() : nullptr;
    if (!picture)
        return false;
    width = picture->getWidth();
    height = picture->getHeight();
    return true;
}

void CDragDropToken::drawTokenPicture(CGraphics& graphics, int x, int y) const
{
    constexpr uint32_t kDragTint = 0xafffffff;
    if (const CTokenInstance* token = getTokenInstance())
        if (ITokenDragPicture* picture = tokenDragPictureSeam().get();
            picture && picture->draw(graphics, *token, x, y, kDragTint))
            return;
    const std::shared_ptr<CTokenPrototype> prototype = getTokenPrototype();
    // The bitmap is centred on the point: one 50 wide drawn at x 100 starts at 75.
    if (const CBitmap* picture = prototype ? prototype->getBitmap() : nullptr)
        graphics.drawBitmap(picture, x - picture->getWidth() / 2, y - picture->getHeight() / 2, kDragTint);
}

// Slots hold placed tokens as plain pointers without ownership. The search starts at the root and
// covers the whole chain, so the token is forgotten whichever type is selected, and it goes on
// after a match because several slots may hold the same one.
bool CDragDropToken::removeTokenInstance(CTokenInstance* tokenInstance)
{
    bool found = false;
    for (CDragDropToken* object = &root(); object; object = object->m_baseData.get())
        for (auto& entry : object->m_slots)
            if (tokenInstance && entry.second.token == tokenInstance)
            {
                entry.second.token = nullptr;
                found = true;
            }
    return found;
}

void CDragDropToken::replaceTokenPrototype(CTokenPrototype* oldPrototype,
                                           const std::shared_ptr<CTokenPrototype>& newPrototype)
{
    // A null old prototype would match the slots without a picture and give them the new one.
    if (!oldPrototype)
        return;
    for (CDragDropToken* object = &root(); object; object = object->m_baseData.get())
        for (auto& entry : object->m_slots)
            if (entry.second.prototype.get() == oldPrototype)
                entry.second.prototype = newPrototype;
}

void CDragDropToken::setTokenPrototypeByName(const std::string& path)
{
    if (std::shared_ptr<CTokenPrototype> prototype = CTokenPrototype::findOrCreate(path))
        setTokenPrototype(std::move(prototype));
}

// Null means that nothing was ever stored at this position; the getters turn that into an empty
// value. The pointer stays valid while other slots are added, since map nodes do not move, but not
// once its slot is erased.
const CDragDropToken::SSlot* CDragDropToken::findSlot() const
{
    const CDragDropToken& object = current();
    auto found = object.m_slots.find(object.m_slot);
    return found == object.m_slots.end() ? nullptr : &found->second;
}

// Creates the slot when it is missing, so this is for writing only; a getter using it would leave
// empty slots behind.
CDragDropToken::SSlot& CDragDropToken::slot()
{
    CDragDropToken& object = current();
    return object.m_slots[object.m_slot];
}

// The description wins over the slot's string, and the string over its number. A zero number gives
// no text, and the number's sign follows the keys held at the moment of the call.
std::string CDragDropToken::getDisplayText() const
{
    if (!root().m_description.empty())
        return root().m_description;
    const std::string text = getStringData();
    if (!text.empty())
        return text;
    const float number = getNumberData(false);
    return number != 0 ? formatDecimal(number, false, -1, 5) : std::string();
}

bool CDragDropToken::getShortcut(std::string& className, std::string& recordPath) const
{
    return getShortcutData(className, recordPath);
}

// Adds a die to the current slot if there is room and its shape is known. Compare addHeldDie,
// which checks no shape and never touches the tray.
void CDragDropToken::addDie(const std::string& name)
{
    SSlot& target = slot();
    if (target.dice.size() >= kMaxDicePerSlot)
        return;
    std::string dieName = name;
    // An empty name asks for another die like the one the dice tray holds.
    if (dieName.empty())
    {
        const CDieBody* held = gScene ? gScene->tray().heldDie() : nullptr;
        // A slot that already has a d100 takes no further die by this route.
        if (!held || std::find(target.dice.begin(), target.dice.end(), "d100") != target.dice.end())
            return;
        dieName = held->name();
    }
    if (dieName.empty() || !dieShapeSeam().get() || !dieShapeSeam()->hasDieShape(dieName))
        return;
    target.dice.push_back(dieName);
    // The drag in progress also carries the die in the tray, under the mouse.
    if (mouseCursor().getDragData() == this)
        diceInputSeam()->addDieAtPoint(mouseCursor().getPosition(), dieName, 0);
}

// The search starts at this object and goes down the chain, so the first match wins. When nothing
// matches, the earlier selection stays in force.
bool CDragDropToken::selectType(const std::string& type)
{
    for (CDragDropToken* object = this; object; object = object->m_baseData.get())
    {
        if (object->m_type == type)
        {
            root().m_current = object;
            return true;
        }
    }
    return false;
}

void CDragDropToken::setIconByName(const std::string& name)
{
    CDragDropToken& r = root();
    r.m_icon = gResourceTable.findIcon(name);
    // The name is kept only together with an icon that was found, so an unknown name clears both
    // and writeXml emits no icon element for it.
    r.m_iconName = r.m_icon ? name : std::string();
}

// Only the path is stored, and getDatabaseNode looks it up anew on each call. No node pointer is
// held that could outlive its node. A null node clears the path.
void CDragDropToken::setDatabaseNode(CDataBaseNode* node)
{
    root().m_databasePath = node ? node->getFullPath(true) : std::string();
}

CDataBaseNode* CDragDropToken::getDatabaseNode() const
{
    const std::string& path = root().m_databasePath;
    if (path.empty() || gCampaignRoot == nullptr)
        return nullptr;
    return gCampaignRoot->findNodeByPath(path, false);
}

void CDragDropToken::addShortcut(const std::string& className, const std::string& recordName)
{
    m_shortcuts.emplace_back(className, recordName);
}

// One more than the highest filled index, and at least 1. Gaps count too: with only slots 0 and 4
// filled the result is 5, and with none filled highest stays -1 and the result is 1.
int CDragDropToken::getSlotCount() const
{
    int highest = -1;
    for (const auto& [index, data] : m_slots)
        if (data.counts())
            highest = std::max(highest, index);
    return std::max(1, highest + 1);
}

// Whatever chain hung below the selected object is destroyed, so pointers into it become invalid.
// The new object points to the shared root but is its own current object.
CDragDropToken* CDragDropToken::createBaseData()
{
    CDragDropToken& object = current();
    object.m_baseData = std::make_unique<CDragDropToken>();
    object.m_baseData->m_root = &root();
    object.m_baseData->m_current = object.m_baseData.get();
    return object.m_baseData.get();
}

// A reference number has meaning only in the registry that issued it. If the script state has been
// replaced since, the number is just forgotten, because releasing it there could free another
// owner's value.
void CDragDropToken::releaseCustomData()
{
    lua_State* L = gScriptState;
    for (auto& [index, data] : m_slots)
    {
        if (data.custom != -2 && L && L == m_customState)
            luaL_unref(L, LUA_REGISTRYINDEX, data.custom);
        data.custom = -2;
    }
}

void CDragDropToken::reset()
{
    m_baseData.reset();
    // A selection may have pointed into the chain just destroyed, so it has to come back to this
    // object before current() is used again.
    m_current = this;
    m_type = "none";
    m_icon = nullptr;
    m_description.clear();
    m_shortcuts.clear();
    // Must come before the slots are rebuilt below, which would lose the reference numbers and
    // leave the values in the registry.
    releaseCustomData();
    // The die results stay (a throw's results outlive a reset of what it carried).
    for (auto it = m_slots.begin(); it != m_slots.end();)
    {
        SSlot kept;
        kept.results = std::move(it->second.results);
        it->second = std::move(kept);
        // A slot that held dice and the results 3 and 5 remains with just those results; a slot
        // without results disappears. erase returns the next position, which keeps the iteration
        // valid.
        it = it->second.results.empty() ? m_slots.erase(it) : std::next(it);
    }
}

// The other object must not be this one or part of its chain, since the reset at the start would
// empty or destroy the source. The selection is not taken over: the copy starts on its own root.
void CDragDropToken::copyFrom(const CDragDropToken& other)
{
    reset();
    m_type = other.m_type;
    m_icon = other.m_icon;
    m_iconName = other.m_iconName;
    m_description = other.m_description;
    m_databasePath = other.m_databasePath;
    m_speaker = other.m_speaker;
    m_secret = other.m_secret;
    m_rawNumbers = other.m_rawNumbers;
    m_shortcuts = other.m_shortcuts;
    lua_State* L = gScriptState;
    for (const auto& [index, data] : other.m_slots)
    {
        SSlot& mine = m_slots[index];
        // Results belong to the object that was thrown, so this object's own are set aside and put
        // back after the assignment, and the source's are not taken.
        const std::vector<int32_t> results = std::move(mine.results);
        mine = data;
        mine.results = results;
        // The assignment has copied the source's reference number. Two slots releasing one number
        // would free it twice, so it is dropped here and a new reference to the same value is made
        // below.
        mine.custom = -2;
        // A kept copy outlives the drag: it never points at a placed token.
        mine.token = nullptr;
        if (data.custom != -2 && L && L == other.m_customState)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, data.custom);
            mine.custom = luaL_ref(L, LUA_REGISTRYINDEX);
            m_customState = L;
        }
    }
    if (other.m_baseData)
    {
        CDragDropToken* base = createBaseData();
        // Recursion copies the rest of the chain. copyFrom resets the new base first, which leaves
        // its root pointer alone, so deeper objects also get the shared root.
        base->copyFrom(*other.m_baseData);
        base->m_root = &root();
    }
}

// Hands the settled results to the dice in slot order, each die taking the first unclaimed result
// of its shape. For dice "d6" and "-d6" with the pairs (d6, 4) and (d6, 2), the values are 4 and
// -2 before the shape's own adjustment. The chat window is told last, once the slots are complete.
void CDragDropToken::applyDieResults(std::vector<std::pair<std::string, int32_t>> results)
{
    for (auto& [index, data] : m_slots)
        data.results.clear();
    for (auto& [index, data] : m_slots)
    {
        for (const std::string& name : data.dice)
        {
            const std::string shape = !name.empty() && name[0] == '-' ? name.substr(1) : name;
            auto found = std::find_if(results.begin(), results.end(),
                                      [&shape](const auto& pair) { return pair.first == shape; });
            if (found == results.end())
            {
                // A die without a result still gets an entry, so results and dice keep the same
                // positions.
                data.results.push_back(-1);
                continue;
            }
            int result = name[0] == '-' ? -found->second : found->second;
            if (dieShapeSeam().get())
                result = dieShapeSeam()->applyDieShapeOnValue(shape, result);
            data.results.push_back(result);
            // A claimed result is removed, otherwise two dice of the same shape would both show
            // the first one.
            results.erase(found);
        }
    }
    if (gChatWindow)
        gChatWindow->reportDiceResults(*this);
}

// Gives 0 when the slot has no number; hasNumberData tells that apart from a stored 0. Unless raw
// numbers are asked for, the sign depends on the keyboard at the time of the call, so two calls
// may differ.
float CDragDropToken::getNumberData(bool raw) const
{
    const SSlot* data = findSlot();
    if (!data || !data->hasNumber)
        return 0;
    if (raw || current().m_rawNumbers)
        return data->number;
    // Ctrl alone turns 3 into -3. With Alt down as well, which is how Windows reports AltGr, the
    // number keeps its sign.
    const bool negate = hostKeyDown(qmplat::kVkControl) && !hostKeyDown(qmplat::kVkMenu);
    return negate ? -data->number : data->number;
}

void CDragDropToken::setNumberData(float number)
{
    SSlot& data = slot();
    data.number = number;
    data.hasNumber = true;
}

bool CDragDropToken::hasNumberData() const
{
    const SSlot* data = findSlot();
    return data && data->hasNumber;
}

bool CDragDropToken::isNumberDrag() const
{
    for (const CDragDropToken* object = this; object; object = object->m_baseData.get())
        if (object->m_type == "number")
            return true;
    const SSlot* data = findSlot();
    return data && data->hasNumber && data->dice.empty();
}

std::string CDragDropToken::getStringData() const
{
    const SSlot* data = findSlot();
    return data ? data->text : std::string();
}

void CDragDropToken::setStringData(const std::string& text)
{
    slot().text = text;
}

std::string CDragDropToken::getSlotType() const
{
    const SSlot* data = findSlot();
    return data ? data->type : std::string();
}

void CDragDropToken::setSlotType(const std::string& type)
{
    slot().type = type;
}

bool CDragDropToken::getShortcutData(std::string& className, std::string& recordName) const
{
    const SSlot* data = findSlot();
    if (!data || !data->hasShortcut)
        return false;
    className = data->shortcutClass;
    recordName = data->shortcutRecord;
    return true;
}

// Stores the shortcut and then tries to derive the drag's database path from it. If the record
// cannot be resolved, the shortcut still stands and the earlier database path is unchanged.
void CDragDropToken::setShortcutData(const std::string& className, const std::string& recordName)
{
    SSlot& data = slot();
    data.hasShortcut = true;
    data.shortcutClass = className;
    data.shortcutRecord = recordName;
    if (className == "url" || recordName.empty() || gCampaignRoot == nullptr)
        return;
    CWindowClass* windowClass = findWindowClass(className);
    if (!windowClass)
        return;
    // The record name is taken relative to the window class's data source, or to the campaign root
    // when the class names none. A data source that is not found leaves no base and so no node.
    CDataBaseNode* base = windowClass->m_dataSource.empty()
                              ? gCampaignRoot
                              : gCampaignRoot->findNodeByPath(windowClass->m_dataSource, false);
    CDataBaseNode* node = base ? base->findNodeByPath(recordName, true) : nullptr;
    if (node && node != gCampaignRoot)
        setDatabaseNode(node);
}

std::vector<std::string> CDragDropToken::getDieNames() const
{
    const SSlot* data = findSlot();
    return data ? data->dice : std::vector<std::string>();
}

std::vector<int32_t> CDragDropToken::getDieResults() const
{
    const SSlot* data = findSlot();
    return data ? data->results : std::vector<int32_t>();
}

// Both lists go together because results are matched to dice by position.
void CDragDropToken::clearDice()
{
    SSlot& data = slot();
    data.dice.clear();
    data.results.clear();
}

std::string CDragDropToken::getMetaData(const std::string& key) const
{
    const SSlot* data = findSlot();
    if (!data)
        return std::string();
    auto found = data->metadata.find(key);
    // A key comes back from a saved copy as the element name it was written under ("7" as id-7).
    if (found == data->metadata.end())
        found = data->metadata.find(makeNodeName(key));
    // A missing key and an empty value look the same to the caller.
    return found == data->metadata.end() ? std::string() : found->second;
}

void CDragDropToken::setMetaData(const std::string& key, const std::string& value)
{
    slot().metadata[key] = value;
}

std::map<std::string, std::string> CDragDropToken::getMetaDataMap() const
{
    const SSlot* data = findSlot();
    return data ? data->metadata : std::map<std::string, std::string>();
}

// The old reference is released first if it came from this state, so replacing a value does not
// leave it in the registry.
void CDragDropToken::setCustomData(lua_State* L)
{
    CDragDropToken& object = current();
    SSlot& data = slot();
    if (data.custom != -2 && L == object.m_customState)
        luaL_unref(L, LUA_REGISTRYINDEX, data.custom);
    // luaL_ref pops what it stores, so a copy is pushed first and the caller's value stays on the
    // stack.
    lua_pushvalue(L, -1);
    data.custom = luaL_ref(L, LUA_REGISTRYINDEX);
    object.m_customState = L;
}

// Exactly one value is pushed in each case, nil when there is none or when it belongs to another
// state, so callers can rely on the stack height.
void CDragDropToken::pushCustomData(lua_State* L) const
{
    const SSlot* data = findSlot();
    if (!data || data->custom == -2 || L != current().m_customState)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, data->custom);
}

// --- The hot-key file form -----------------------------------------------------------------------------

namespace
{
// The lower bound keeps a negative count from turning into a huge size_t; the upper bound limits
// the indentation of deep chains, not their nesting.
std::string tabs(int count)
{
    return std::string(size_t(std::clamp(count, 0, 64)), '\t');
}

} // namespace

// Writes this object's own fields, whichever type is selected. The fields above the data element
// are written here only; base objects go through writeData and contribute just type and slots.
void CDragDropToken::writeXml(std::ostream& out, int indent) const
{
    const std::string t = tabs(indent);
    if (!m_description.empty())
        out << t << "<description>" << escapeXml(m_description) << "</description>\n";
    if (!m_iconName.empty())
        out << t << "<icon>" << escapeXml(m_iconName) << "</icon>\n";
    if (!m_databasePath.empty())
        out << t << "<dbref>" << escapeXml(m_databasePath) << "</dbref>\n";
    for (const auto& [className, record] : m_shortcuts)
        out << t << "<shortcut>\n"
            << t << "\t<class>" << escapeXml(className) << "</class>\n"
            << t << "\t<datasource>" << escapeXml(record) << "</datasource>\n"
            << t << "</shortcut>\n";
    writeData(out, indent);
}

// Script values and placed tokens have no file form and are not written. An index without a stored
// slot still gets an empty element, so the slot numbers run without gaps.
void CDragDropToken::writeData(std::ostream& out, int indent) const
{
    const std::string d = tabs(indent);
    out << d << "<data>\n" << d << "\t<type>" << escapeXml(m_type) << "</type>\n";
    const int count = getSlotCount();
    for (int index = 0; index < count; ++index)
    {
        out << d << "\t<slot number=\"" << index << "\">\n";
        auto found = m_slots.find(index);
        if (found != m_slots.end())
        {
            const SSlot& s = found->second;
            const std::string in = d + "\t\t";
            if (!s.type.empty())
                out << in << "<type>" << escapeXml(s.type) << "</type>\n";
            // A stored 0 is not written; reading back without the element also makes getNumberData
            // give 0.
            if (s.hasNumber && s.number != 0)
                out << in << "<number>" << floatText(s.number) << "</number>\n";
            if (!s.text.empty())
                out << in << "<string>" << escapeXml(s.text) << "</string>\n";
            if (s.hasShortcut && !s.shortcutClass.empty())
                out << in << "<shortcut>\n"
                    << in << "\t<class>" << escapeXml(s.shortcutClass) << "</class>\n"
                    << in << "\t<datasource>" << escapeXml(s.shortcutRecord) << "</datasource>\n"
                    << in << "</shortcut>\n";
            if (s.prototype)
                out << in << "<token>" << escapeXml(s.prototype->getPath()) << "</token>\n";
            if (!s.dice.empty())
            {
                out << in << "<dice>\n";
                for (const std::string& die : s.dice)
                    out << in << "\t<die>" << escapeXml(die) << "</die>\n";
                out << in << "</dice>\n";
            }
            if (!s.metadata.empty())
            {
                out << in << "<metadata>\n";
                for (const auto& [key, value] : s.metadata)
                {
                    // Keys may hold characters that are not allowed in an element name, so the
                    // converted name is written. One that converts to nothing is logged and
                    // skipped, as it would break the markup.
                    const std::string name = makeNodeName(key);
                    if (name.empty())
                    {
                        logMessage("Drag data entry without a name not written", kLogScript, kLogWarning);
                        continue;
                    }
                    out << in << "\t<" << name << ">" << escapeXml(value) << "</" << name << ">\n";
                }
                out << in << "</metadata>\n";
            }
        }
        out << d << "\t</slot>\n";
    }
    // The next object of the chain goes inside this data element, after the slots, which is where
    // readData looks for it.
    if (m_baseData)
        m_baseData->writeData(out, indent + 1);
    out << d << "</data>\n";
}

void CDragDropToken::writeXml(std::string& out, int indent) const
{
    std::ostringstream text;
    writeXml(text, indent);
    out += text.str();
}

// The result shares no script references or chain with this object and holds no placed tokens, so
// it can outlive the drag.
std::unique_ptr<IDragDropData> CDragDropToken::copy() const
{
    auto copied = std::make_unique<CDragDropToken>();
    copied->copyFrom(*this);
    return copied;
}

bool CDragDropToken::hasCustomData() const
{
    for (const CDragDropToken* object = this; object; object = object->m_baseData.get())
        for (const auto& [index, s] : object->m_slots)
            if (s.custom != -2)
                return true;
    return false;
}

// Nothing is reset first: children that are absent leave the present values as they are, and
// shortcuts are added to those already listed.
bool CDragDropToken::readXml(CDataNode& element)
{
    if (const char* text = element.getChildText("description"))
        m_description = text;
    if (const char* text = element.getChildText("icon"))
        setIconByName(text);
    if (const char* text = element.getChildText("dbref"))
        m_databasePath = text;
    for (CDataNodePtr shortcut = element.getChild("shortcut"); shortcut; shortcut = element.nextNamedChild())
    {
        const char* className = shortcut->getChildText("class");
        const char* record = shortcut->getChildText("datasource");
        if (className || record)
            addShortcut(className ? className : "", record ? record : "");
    }
    if (CDataNodePtr data = element.getChild("data"))
        readData(*data, 0);
    return m_type != "none" || !m_description.empty() || !m_iconName.empty() || !m_databasePath.empty() ||
           !m_shortcuts.empty() || !m_slots.empty();
}

// m_slot serves as the working position, so setTokenPrototypeByName, which goes through slot(),
// fills the same slot that s refers to. This needs the object to be its own current one, as a new
// object is.
void CDragDropToken::readData(CDataNode& data, int depth)
{
    if (const char* type = data.getChildText("type"))
        m_type = type;
    for (CDataNodePtr slotElement = data.getChild("slot"); slotElement; slotElement = data.nextNamedChild())
    {
        const char* number = slotElement->getAttribute("number");
        // A missing or unreadable number means slot 0, and "5000" ends up in slot 999. Elements
        // that share a number are merged into one slot.
        m_slot = saturatedSlot(number ? std::strtod(number, nullptr) : 0);
        SSlot& s = m_slots[m_slot];
        if (const char* text = slotElement->getChildText("type"))
            s.type = text;
        if (const char* text = slotElement->getChildText("number"))
        {
            s.number = std::strtof(text, nullptr);
            s.hasNumber = true;
        }
        if (const char* text = slotElement->getChildText("string"))
            s.text = text;
        if (const char* text = slotElement->getChildText("token"))
            setTokenPrototypeByName(text);
        if (CDataNodePtr shortcut = slotElement->getChild("shortcut"))
        {
            if (const char* text = shortcut->getChildText("class"))
            {
                s.shortcutClass = text;
                s.hasShortcut = true;
            }
            if (const char* text = shortcut->getChildText("datasource"))
            {
                s.shortcutRecord = text;
                s.hasShortcut = true;
            }
        }
        // Names are taken as written without asking for their shape, and those beyond the 60th in
        // a slot are ignored.
        if (CDataNodePtr dice = slotElement->getChild("dice"))
            for (CDataNodePtr die = dice->getChild("die"); die && s.dice.size() < kMaxDicePerSlot;
                 die = dice->nextNamedChild())
                if (const char* text = die->getText())
                    s.dice.emplace_back(text);
        if (CDataNodePtr metadata = slotElement->getChild("metadata"))
            for (CDataNodePtr entry = metadata->firstChild(); entry; entry = metadata->nextChild())
            {
                const char* key = entry->getName();
                const char* value = entry->getText();
                if (key)
                    s.metadata.emplace(key, value ? value : "");
            }
    }
    // Reading moved the position to the last slot in the file; later per-slot calls expect to
    // start at the first.
    m_slot = 0;
    // Nested data are bounded by the file's own nesting; a chain longer than the slots is cut.
    if (CDataNodePtr nested = data.getChild("data"); nested && depth < kMaxSlots)
        createBaseData()->readData(*nested, depth + 1);
}
