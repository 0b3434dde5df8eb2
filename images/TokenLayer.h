// The token layer of an image control: the link between the control and the tokens of the image it shows.
// It finds the token under the mouse, takes token drops, keeps the control's own selection, applies
// targeting by click and by outline, snaps token positions, draws the tokens with their overlays, paths
// and target lines, and gives the control's script object its token functions.
#pragma once

#include "base/Rect.h"
#include "images/TokenInterface.h"
#include "script/ScriptBase.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CBitmap;
class CGraphics;
class CImageControl;
class CImageValue;
class CTokenPrototype;
struct SPoint;

class CTokenLayer : public CTokenInterface
{
public:
    explicit CTokenLayer(CImageControl& control);
    ~CTokenLayer() override;
    CTokenLayer(const CTokenLayer&) = delete;
    CTokenLayer& operator=(const CTokenLayer&) = delete;

    // Binds the layer to the tokens of the image the control shows (none: no image). The previous
    // container forgets this view; the selection stays.
    void setContainer(CTokenContainer* container);
    CTokenContainer* getContainer() const { return m_container; }

    // --- CTokenInterface ------------------------------------------------------------------------------
    void onTokenAdded(CTokenInstance* token) override;
    int deselectToken(int id) override;
    void selectTokenOnClick(CTokenInstance* token, bool additive) override;
    void toggleTargetOnClick(int id) override;
    void snapPosition(CTokenInstance* token, int& x, int& y) override;
    const std::set<int>& getSelection() const override { return m_selection; }
    void clearSelection() override;
    float getViewZoom() const override;
    void getViewOrigin(int& x, int& y) const override;
    RECT getViewRect() const override;
    bool isViewSharable() const override;
    IMouseTarget* getViewTarget() override;
    void pushViewScriptObject(lua_State* L) override;
    bool dropOnView(IDragDropData* data, int x, int y) override;
    bool isTokenAt(const CTokenInstance& token, int x, int y) override;

    // --- What the control asks ------------------------------------------------------------------------
    // The token under a desktop point, which then records this view; none when no token is hit.
    CTokenInstance* hitToken(int x, int y);
    // A token drag dropped at a desktop point; true when the drop is taken (or swallowed).
    bool dropAt(IDragDropData* data, int x, int y);
    // Snaps the point and asks the container for a new token there (host, or a sharable window).
    CTokenInstance* addTokenAt(const std::shared_ptr<CTokenPrototype>& prototype, int x, int y);
    // Outlines in picture coordinates, from the control's select and target modes.
    void selectTokensInShape(const std::vector<SPoint>& polygon);
    void targetTokensInShape(const std::vector<SPoint>& polygon);
    // The point from which distances towards another token are counted on a square grid.
    void getMeasurePoint(const CTokenInstance* from, const CTokenInstance* to, int& x, int& y) const;

    void drawTokens(CGraphics& graphics, const RECT* clip);
    // The coloured squares under tokens, for an image with a square grid (desktop origin of the picture).
    void drawUnderlays(CGraphics& graphics, const RECT& clip, int gridSize, int originX, int originY);

    // The functions the layer adds to "imagecontrol", for tests pinning the names.
    static const SScriptMethod* tokenLayerScriptMethods(int& count);
    // A hit anywhere in a token's rectangle counts, not only on its opaque pixels (the "r" switch).
    static void setRectangleHits(bool on);
    static bool rectangleHits();

    // Script functions' access to the selection by id.
    void selectTokenId(CTokenInstance* token, bool selected);

private:
    // A token's drawn geometry in the current frame; no picture: the token is not drawn.
    struct SGeometry
    {
        CBitmap* picture = nullptr;
        unsigned width = 0;
        unsigned height = 0;
        int centreX = 0;
        int centreY = 0;
        float scale = 1.0f;
    };
    // What one drawing of the layer reads once rather than for every token.
    struct SFrame
    {
        float zoom = 1.0f;
        float scaleFactor = 1.0f;
        int originX = 0;
        int originY = 0;
        bool host = false;
        CImageValue* image = nullptr;
        CBitmap* arrowhead = nullptr;
        RECT clip{};
        // The container's count of changes to its list when the frame began: a script that changes the
        // list during the drawing ends it (the change asks for a new one).
        uint64_t listChanges = 0;
    };

    bool isHost() const;
    // The control redraws: the layer's look changed.
    void onTokenLayerChanged();
    // The control's onTargetSelect with the tokens of the ids; true when the script handled it.
    bool fireTargetSelect(const std::set<int>& ids);
    bool shapeMask(const std::vector<SPoint>& polygon, struct SPolygonMask& mask) const;
    void moveDroppedToken(CTokenInstance* token, int x, int y);
    void dropSlot(IDragDropData* data, int x, int y);
    float tokenScaleFactor() const;
    bool isSelected(const CTokenInstance* token) const;
    // Target lines and the target ring show at a token with targets that is hovered or selected, or that
    // shows its targets while nothing is selected.
    bool showsTargets(const CTokenInstance* token) const;
    // Records the token's geometry; false when it is not drawn.
    bool measureToken(const CTokenInstance* token, const SFrame& frame, SGeometry& geometry) const;
    // False when a script changed the token list meanwhile: the drawing stops.
    bool drawTokenOverlays(CGraphics& graphics, CTokenInstance* token, const SGeometry& geometry,
                           const SFrame& frame);
    void drawTargetLines(CGraphics& graphics, const SFrame& frame);

    CImageControl& m_control;
    CTokenContainer* m_container = nullptr;
    std::set<int> m_selection;
    // The tokens of the current drawing whose target lines may be drawn, in drawing order.
    std::vector<CTokenInstance*> m_lineSources;
};
