#include "app/ScenarioImageHooks.h"

#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Sha1.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageValue.h"
#include "images/ImageView.h"
#include "images/PointerContainer.h"
#include "images/PointerInstance.h"
#include "images/TokenInstance.h"
#include "images/TokenValue.h"
#include "io/AtomicFile.h"
#include "protocol/Identity.h"
#include "render/Bitmap.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Stands for an open map window: while it is attached the value keeps its layers loaded.
CUnseenImageView gScenarioView;

CImageValue* imageArg(lua_State* L, int index)
{
    const char* path = lua_tostring(L, index);
    CDataBaseNode* node = path ? gCampaignRoot->findNodeByPath(path, false) : nullptr;
    IDataBaseValue* value = node ? node->getValue() : nullptr;
    return value && value->getTypeId() == kValueImage ? static_cast<CImageValue*>(value) : nullptr;
}

// Scenario.imageView (path): attaches a view to the image (once).
int imageView(lua_State* L)
{
    CImageValue* image = imageArg(L, 1);
    if (!image)
        return failScript("imageView: Invalid parameter 1");
    image->addView(&gScenarioView);
    return 0;
}

// Scenario.imageSetup (path, picture name, source file [, shared [, held [, drawing file]]]): host; the file
// is copied into the campaign under the name, the node made an image showing it, shared with everyone
// unless shared is false, and its layers held loaded (as an open map window does) unless held is false. A
// drawing file (its red channel the ink) becomes the image's drawing layer, as a saved campaign's does.
int imageSetup(lua_State* L)
{
    const char* path = lua_tostring(L, 1);
    const char* name = lua_tostring(L, 2);
    const char* source = lua_tostring(L, 3);
    std::string target;
    if (!path || !name || !source || !joinSafePath(gSession.getCampaignFolder(), name, target))
        return failScript("imageSetup: Invalid parameters");
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
    CDataBaseNode* node = gCampaignRoot->findOrCreateNode(path, false, kValueImage, nullptr, kNotifyDefault);
    if (!node || error)
        return failScript("imageSetup: The image could not be made");
    if (lua_isnone(L, 4) || lua_toboolean(L, 4))
        node->setPublic(true, EAccessFlags::None);
    auto* image = static_cast<CImageValue*>(node->getValue());
    SImageState state = image->getState();
    state.baseName = name;
    if (const char* drawing = lua_tostring(L, 6))
    {
        state.drawingName = "drawings/drawing_scenario.png";
        std::filesystem::create_directories(gSession.getCampaignFolder() + "drawings", error);
        std::filesystem::copy_file(drawing, gSession.getCampaignFolder() + state.drawingName,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            return failScript("imageSetup: The drawing could not be copied");
    }
    image->setState(state);
    if (lua_isnone(L, 5) || lua_toboolean(L, 5))
        image->addView(&gScenarioView);
    image->notifyImageChanged();
    return 0;
}

// Scenario.imageStroke (path, layer, shape, mode, {x1, y1, x2, y2, ...}): a finished tool gesture.
int imageStroke(lua_State* L)
{
    CImageValue* image = imageArg(L, 1);
    if (!image || !lua_istable(L, 5))
        return failScript("imageStroke: Invalid parameters");
    CImageStroke stroke;
    stroke.m_layer = int32_t(lua_tointeger(L, 2));
    stroke.m_shape = int32_t(lua_tointeger(L, 3));
    stroke.m_mode = int32_t(lua_tointeger(L, 4));
    int count = int(lua_objlen(L, 5));
    for (int i = 1; i + 1 <= count; i += 2)
    {
        lua_rawgeti(L, 5, i);
        lua_rawgeti(L, 5, i + 1);
        stroke.m_points.push_back({int32_t(lua_tointeger(L, -2)), int32_t(lua_tointeger(L, -1))});
        lua_pop(L, 2);
    }
    // The ink tool draws a freehand line into the drawing while the mouse moves; the message follows.
    if (stroke.isFreehand())
    {
        if (!image->getDrawingBitmap())
            image->createDrawingLayer();
        if (CBitmap* drawing = image->getDrawingBitmap())
            for (size_t i = 0; i + 1 < stroke.m_points.size(); ++i)
                drawAntialiasedLine(stroke.m_points[i].x, stroke.m_points[i].y, stroke.m_points[i + 1].x,
                                    stroke.m_points[i + 1].y, 255, *drawing, ELinePlot::Ink);
    }
    image->sendStroke(stroke, false);
    return 0;
}

// Scenario.imageLayer (path, layer [, file]) -> "<width>x<height> <SHA-1 of the alphas>", or nil without the
// image or the layer. Given a file, the alphas are also written there, row by row after the line
// "<width> <height>", for a test to tell where two copies differ.
int imageLayer(lua_State* L)
{
    CImageValue* image = imageArg(L, 1);
    CBitmap* layer = nullptr;
    if (image)
        layer = lua_tointeger(L, 2) == 1 ? image->getMaskBitmap() : image->getDrawingBitmap();
    if (!layer || !layer->lock())
    {
        lua_pushnil(L);
        return 1;
    }
    std::vector<uint8_t> alphas;
    alphas.reserve(size_t(layer->getWidth()) * layer->getHeight());
    for (int y = 0; y < layer->getHeight(); ++y)
        for (int x = 0; x < layer->getWidth(); ++x)
            alphas.push_back(layer->getAlpha(x, y));
    layer->unlock();
    if (const char* file = lua_tostring(L, 3))
    {
        std::string bytes =
            std::to_string(layer->getWidth()) + " " + std::to_string(layer->getHeight()) + "\n";
        bytes.append(alphas.begin(), alphas.end());
        writeFileAtomically(file, bytes.data(), bytes.size());
    }
    uint8_t digest[20];
    computeSha1(alphas.data(), alphas.size(), digest);
    std::string text = std::to_string(layer->getWidth()) + "x" + std::to_string(layer->getHeight()) + " " +
                       digestToHex(digest);
    lua_pushstring(L, text.c_str());
    return 1;
}

// Scenario.imagePointer (path, type, startx, starty, endx, endy[, owner]): a pointer of the owner (else the
// current identity, else the host's own), made and sent as the pointer tool does.
int imagePointer(lua_State* L)
{
    CImageValue* image = imageArg(L, 1);
    if (!image)
        return failScript("imagePointer: Invalid parameter 1");
    std::string owner =
        gCurrentIdentity && gSession.isClientMode() ? gCurrentIdentity->getId() : std::string();
    if (lua_isstring(L, 7))
        owner = lua_tostring(L, 7);
    int32_t id = image->getNextId();
    image->setNextId(id + 1);
    CPointerInstance* pointer = image->addOrReplace(
        owner, id, int32_t(lua_tointeger(L, 3)), int32_t(lua_tointeger(L, 4)), int32_t(lua_tointeger(L, 5)),
        int32_t(lua_tointeger(L, 6)), int32_t(lua_tointeger(L, 2)), "");
    if (pointer)
        image->sendPointer(*pointer, nullptr);
    return 0;
}

// Scenario.imagePointers (path) -> "owner:id:type:sx,sy-ex,ey colour" for each pointer, joined by "; ",
// where colour is the one the pointer is drawn in, as eight hex digits.
int imagePointers(lua_State* L)
{
    CImageValue* image = imageArg(L, 1);
    std::string text;
    static const std::vector<std::unique_ptr<CPointerInstance>> kNone;
    for (const auto& p : image ? image->pointers() : kNone)
    {
        if (!text.empty())
            text += "; ";
        text += p->m_owner + ":" + std::to_string(p->m_id) + ":" + std::to_string(p->m_type) + ":" +
                std::to_string(p->m_startX) + "," + std::to_string(p->m_startY) + "-" +
                std::to_string(p->m_endX) + "," + std::to_string(p->m_endY);
        char colour[16];
        std::snprintf(colour, sizeof colour, " %08x", unsigned(getPointerColor(p->m_owner)));
        text += colour;
    }
    lua_pushstring(L, text.c_str());
    return 1;
}

CTokenInstance* tokenArg(lua_State* L, CImageValue* image, int index)
{
    return image ? image->findToken(int(lua_tointeger(L, index))) : nullptr;
}

// Scenario.tokenPlace (path, picture path, x, y) -> id: a token placed as a drop on the map places it (on a
// client only asked for: nil).
int tokenPlace(lua_State* L)
{
    CImageValue* image = imageArg(L, 1);
    const char* picture = lua_tostring(L, 2);
    std::shared_ptr<CTokenPrototype> prototype =
        picture ? CTokenPrototype::findOrCreate(picture) : std::shared_ptr<CTokenPrototype>();
    if (!image || !prototype)
        return failScript("tokenPlace: Invalid parameters");
    CTokenInstance* token =
        image->addToken(prototype, int(lua_tointeger(L, 3)), int(lua_tointeger(L, 4)), -1, false, false);
    if (!token)
        return 0;
    lua_pushinteger(L, token->getId());
    return 1;
}

// Scenario.tokenSet (path, id, what, value): "modifiable" 0 or 1, "visible" 0 or 1 (set by hand), "lock"
// the image's token lock (id ignored).
int tokenSet(lua_State* L)
{
    CImageValue* image = imageArg(L, 1);
    const char* what = lua_tostring(L, 3);
    const int value = int(lua_tointeger(L, 4));
    if (image && what && std::string(what) == "lock")
    {
        image->setTokenLock(value);
        return 0;
    }
    CTokenInstance* token = tokenArg(L, image, 2);
    if (!token || !what)
        return failScript("tokenSet: Invalid parameters");
    if (std::string(what) == "modifiable")
        token->setModifiable(value, false);
    else if (std::string(what) == "visible")
        token->setVisibility(value, 1, false);
    else
        return failScript("tokenSet: Invalid parameter 3");
    return 0;
}

// Scenario.tokenMove (path, id, x, y): the token dropped there, as the end of a drag places it.
int tokenMove(lua_State* L)
{
    CTokenInstance* token = tokenArg(L, imageArg(L, 1), 2);
    if (!token)
        return failScript("tokenMove: Invalid parameters");
    token->setPosition(int(lua_tointeger(L, 3)), int(lua_tointeger(L, 4)), false);
    return 0;
}

// Scenario.tokenTarget (path, id, target id): the token targets the other, as a Ctrl-click does.
int tokenTarget(lua_State* L)
{
    CTokenInstance* token = tokenArg(L, imageArg(L, 1), 2);
    if (!token)
        return failScript("tokenTarget: Invalid parameters");
    token->setTarget(int(lua_tointeger(L, 3)), true, false);
    return 0;
}

// "<width>x<height>" of the prototype's picture, "no picture" when it has none, the given text without one.
int pushPictureSize(lua_State* L, const CTokenPrototype* prototype, const char* withoutPrototype)
{
    const CBitmap* picture = prototype ? prototype->getBitmap() : nullptr;
    std::string text = withoutPrototype;
    if (picture)
        text = std::to_string(picture->getWidth()) + "x" + std::to_string(picture->getHeight());
    else if (prototype)
        text = "no picture";
    lua_pushstring(L, text.c_str());
    return 1;
}

// Scenario.tokenValue (path) -> "<width>x<height>" of the picture the node's token value holds, "unbound"
// while it holds no prototype, "no picture" when its prototype has none; nil without a token node.
int tokenValue(lua_State* L)
{
    const char* path = lua_tostring(L, 1);
    CDataBaseNode* node = path && gCampaignRoot ? gCampaignRoot->findNodeByPath(path, false) : nullptr;
    IDataBaseValue* value = node ? node->getValue() : nullptr;
    if (!value || value->getTypeId() != kValueToken)
    {
        lua_pushnil(L);
        return 1;
    }
    return pushPictureSize(L, static_cast<CTokenValue*>(value)->getPrototype(), "unbound");
}

// Scenario.tokenPicture (path, id) -> "<width>x<height>" of the placed token's picture, "no picture" when
// its prototype has none, "none" without a prototype; nil without the token.
int tokenPicture(lua_State* L)
{
    const CTokenInstance* token = tokenArg(L, imageArg(L, 1), 2);
    if (!token)
    {
        lua_pushnil(L);
        return 1;
    }
    return pushPictureSize(L, token->getPrototype(), "none");
}

// Scenario.tokens (path) -> "id:x,y:targets" for each token in id order (destinations; targets joined by
// ","), joined by "; ".
int tokens(lua_State* L)
{
    CImageValue* image = imageArg(L, 1);
    std::vector<CTokenInstance*> list;
    if (image)
        list = image->getTokens();
    std::sort(list.begin(), list.end(),
              [](const CTokenInstance* a, const CTokenInstance* b) { return a->getId() < b->getId(); });
    std::string text;
    for (const CTokenInstance* token : list)
    {
        std::string targets;
        for (int target : token->getTargets())
            targets += (targets.empty() ? "" : ",") + std::to_string(target);
        text += (text.empty() ? "" : "; ") + std::to_string(token->getId()) + ":" +
                std::to_string(token->getDestinationX()) + "," + std::to_string(token->getDestinationY()) +
                ":" + targets;
    }
    lua_pushstring(L, text.c_str());
    return 1;
}
} // namespace

const SScriptMethod kScenarioImageFunctions[] = {
    // clang-format off
    {"imageLayer", scriptEntry<imageLayer>},
    {"imagePointer", scriptEntry<imagePointer>},
    {"imagePointers", scriptEntry<imagePointers>},
    {"imageSetup", scriptEntry<imageSetup>},
    {"imageStroke", scriptEntry<imageStroke>},
    {"imageView", scriptEntry<imageView>},
    {"tokenMove", scriptEntry<tokenMove>},
    {"tokenPicture", scriptEntry<tokenPicture>},
    {"tokenPlace", scriptEntry<tokenPlace>},
    {"tokenSet", scriptEntry<tokenSet>},
    {"tokenTarget", scriptEntry<tokenTarget>},
    {"tokenValue", scriptEntry<tokenValue>},
    {"tokens", scriptEntry<tokens>},
    // clang-format on
};
const size_t kScenarioImageFunctionCount = std::size(kScenarioImageFunctions);
