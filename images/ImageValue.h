// The database value of type 5 ("image"): one picture of the campaign (usually a map) with its fog-of-war
// mask, its drawing layer, the overlay that views draw, a grid, a client view, links to records, and the
// pointers on it. The host holds the truth; clients fetch the picture and snapshots of the layers.
#pragma once

#include "database/DataBaseNodeObserver.h"
#include "database/DataBaseValue.h"
#include "images/ImageStroke.h"
#include "images/PointerContainer.h"
#include "images/TokenContainer.h"
#include "render/DXCore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CBitmap;
struct SBackgroundFile;
class CPointerInstance;
class IImageView;

// Registers the image value as the database's value type 5 and its network messages.
void registerImageValue();
// The handlers of the image and pointer messages (part of registerImageValue).
void registerImageMessages();
void registerPointerMessages();
// Host: the layer snapshots written for clients and not yet acknowledged (one per user, image and layer).
size_t pendingSnapshotCount();
void forgetPendingSnapshots();
// Client, once reconnected to the host: what either side sent on the lost connection may never have
// arrived, so every layer this program holds or waits for is asked for again and the host's snapshot takes
// its place.
void askForLayersAfterReconnection();
// Host, once a frame: moves the snapshot requests on (a band of a layer copied, a finished file announced).
// The picture is encoded and written on a worker thread, so a large map never stalls the frame.
void stepLayerSnapshots();

// Whether a campaign file belongs to an image (its picture, a layer file, a layer snapshot) and, if so,
// whether it may go to one of the users (a snapshot only to the user it was made for).
enum class EImageFileAccess
{
    NotAnImageFile,
    Allowed,
    Refused,
};
// Host: path is relative to the campaign folder; a refusal is logged once per user and file.
EImageFileAccess imageFileAccess(const std::string& path, const std::vector<std::string>& users);
// Host: whether a picture of the module ("images/<map>.png", a token's picture) is shown to one of the
// users: the picture or a layer of a map of that module, or a token placed on a map, that the user sees.
bool isModulePictureShownTo(const std::string& module, const std::string& file,
                            const std::vector<std::string>& users);

enum class EGridType : int32_t
{
    Square = 0,
    HexColumn = 1,
    HexRow = 2,
};

enum class EGridSnap : int32_t
{
    NotSet = 0,
    Off = 1,
    CellCentres = 2,
    VerticesAndCentres = 3, // half cells on a square grid
};

struct SImagePoint
{
    int x = 0;
    int y = 0;
    bool operator==(const SImagePoint&) const = default;
};

struct SImageRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const SImageRect&) const = default;
};

// The flat side of a hex is 2a long; b is half a row.
struct SHexDimensions
{
    int a = 0;
    int b = 0;
};
SHexDimensions computeHexElementDimensions(int gridSize);

class CImageLink
{
public:
    int32_t m_id = 0;
    bool m_public = false;
    int32_t m_x = 0;
    int32_t m_y = 0;
    std::string m_windowClass; // or "url"
    std::string m_recordName;  // or the address of a "url" link
};

// Everything setState applies at once (the XML and DATAR forms).
struct SImageState
{
    std::string baseName;
    std::array<uint8_t, 20> digest{};
    std::string maskName;
    std::string drawingName;
    int32_t gridType = 0;
    int32_t gridSize = 0;
    int32_t gridOffsetX = 0;
    int32_t gridOffsetY = 0;
    int32_t gridSnap = 0;
    int32_t orientationMode = 0;
    int32_t orientationCount = 8;
    bool clientViewOn = false;
    SImageRect clientView;
};

// Plotting modes of drawAntialiasedLine.
enum class ELinePlot
{
    Ink = 0,
    GridShade = 2,
};
// Xiaolin Wu's line in 16-bit integer form into a bitmap (locked on the line's box unless already locked).
void drawAntialiasedLine(int x0, int y0, int x1, int y1, int value, CBitmap& bitmap, ELinePlot mode);

class CImageValue : public CDXObject,
                    public IDataBaseNodeObserver,
                    public IDataBaseValue,
                    public CTokenContainer,
                    public CPointerContainer
{
public:
    static constexpr int kDefaultSize = 200;
    // A stroke or snapshot that arrives before its layer can take it waits; at most this many strokes.
    static constexpr size_t kMaxQueuedStrokes = 1024;
    // Strokes a host remembers per layer for the snapshots under way.
    static constexpr size_t kJournalStrokes = 512;
    // A client asks again when the host has announced no snapshot for its request within this long, or
    // when the announced snapshot's download failed or has moved nothing for kSnapshotStallMs: longer than
    // a download waits for data before it gives up its connection, so the host, which deletes the file the
    // old request was answered with, never deletes one a download is still reading.
    static constexpr uint64_t kSnapshotRequestTimeoutMs = 30000;
    static constexpr uint64_t kSnapshotStallMs = 120000;
    // A snapshot waits at most this long for a local stroke under way to end.
    static constexpr uint64_t kStrokeInProgressWaitMs = 5000;

    explicit CImageValue(CDataBaseNode* node);
    ~CImageValue() override;

    // --- value operations ---
    IDataBaseValue* clone() const override;
    void copyStateFrom(const IDataBaseValue& other) override;
    int getTypeId() const override { return kValueImage; }
    const char* getTypeName() const override { return "image"; }
    void collectLinkedPaths(std::set<std::string>& paths) const override;
    void clearForDelete() override;
    void writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo* exportInfo,
                  const CNodePathRemap* remap) const override;
    void readXml(CDataNode& element, CDataBaseImportInfo* import) override;
    void writeNetPayload(CNetMessage& message) const override;
    // Safe on a value without node: the state is only read and kept.
    bool readNetMessage(CNetMessage& message) override;
    // DATAR, then (host) the public links, the tokens, the pointers and (host) the drawing lock.
    void sendToUser(CNetUser* user) const override;
    std::string getPath() const override;
    CDataBaseNode* getNode() const override { return IDataBaseValue::getNode(); }

    // --- what the token container asks of its image ---
    void onTokensChanged(bool fromNetwork) override;
    bool isPointUnmasked(int x, int y) const override;
    bool hasMask() const override { return !m_maskName.empty(); }
    // Host: the image node is public or the user holds it.
    bool isSharedWith(const std::string& userName) const override;
    // Host: shared with the user, or a module's image whose data the module manager gives that user.
    bool isVisibleTo(const std::string& userName) const;
    // Every image value that lives in a database node.
    static const std::set<CImageValue*>& liveImages();
    void sendValueToHolders() override;

    // --- state ---
    void setState(const SImageState& state);
    SImageState getState() const;
    bool loadLayers();
    // Marks and sends the node on the host; rebuilds the overlay everywhere.
    void notifyImageChanged();
    bool addView(IImageView* view);
    void removeView(IImageView* view);
    int getViewCount() const { return m_viewCount; }
    void redrawViews();
    void notifyDrawingSizeChanged();

    SImagePoint getSize() const { return {m_width, m_height}; }
    void setDefaultSize(int width, int height);
    bool getDrawingLock() const { return m_drawingLock; }
    bool getEveryoneHasImage() const { return m_everyoneHasImage; }
    const std::string& getBaseName() const { return m_baseName; }
    const std::string& getMaskName() const { return m_maskName; }
    const std::string& getDrawingName() const { return m_drawingName; }
    const std::array<uint8_t, 20>& getBaseDigest() const { return m_baseDigest; }
    bool isBaseDownloadPending() const { return m_baseDownloadPending; }

    CBitmap* getBaseBitmap() const { return m_base.get(); }
    CBitmap* getMaskBitmap() const { return m_mask.get(); }
    CBitmap* getDrawingBitmap() const { return m_drawing.get(); }
    CBitmap* getOverlayBitmap() const { return m_overlay.get(); }

    // --- grid and client view ---
    int getGridSize() const { return m_gridSize; }
    int getGridOffsetX() const { return m_gridOffsetX; }
    int getGridOffsetY() const { return m_gridOffsetY; }
    EGridType getGridType() const { return EGridType(m_gridType); }
    int getGridSnap() const { return m_gridSnap; }
    bool setGridSize(int size);
    bool setGridOffset(int x, int y);
    bool setGridType(EGridType type);
    // On: the square or hex snap value by the grid type; off: 1.
    void setGridSnapOn(bool on);
    void setSnapValues(int square, int hex);
    bool isClientViewOn() const { return m_clientViewOn; }
    const SImageRect& getClientView() const { return m_clientView; }
    bool toggleClientView(const SImageRect& rect);
    int setClientViewRect(const SImageRect& rect);

    // --- layers ---
    void createMaskLayer();
    void deleteMaskLayer();
    void createDrawingLayer();
    void deleteDrawingLayer();
    void loadMaskFile();
    void loadDrawingFile();
    // False (and the old file kept) when the layer could not be written.
    bool saveMaskFile();
    bool saveDrawingFile();
    // Host: writes the layers every image holds in memory (those of open maps), so that a database file
    // written next names only layer files that hold what the maps show; false when one could not be. With
    // later, each layer is copied now and its file added there, to be encoded and written off the main loop
    // (a failure is logged when it is known).
    static bool saveOpenLayers(std::vector<SBackgroundFile>* later = nullptr);
    void applyStroke(const CImageStroke& stroke);
    void rebuildOverlay();
    void resizeDrawing(int left, int top, int right, int bottom);
    SHexDimensions getHexElementDimensions() const { return computeHexElementDimensions(m_gridSize); }

    // --- grid snapping and measuring ---
    SImagePoint snapToGrid(SImagePoint point) const;
    void snapPoint(SImagePoint& point) const { point = snapToGrid(point); }
    float measureDistance(const std::vector<SImagePoint>& vectors) const;
    std::string formatPointerDistance(const CPointerInstance& pointer) const;
    std::string formatDistance(SImagePoint start, SImagePoint end) const;
    std::string formatPathDistance(const std::vector<SImagePoint>& vectors) const;

    // --- links ---
    void addLink(int32_t id, bool isPublic, int32_t x, int32_t y, const std::string& windowClass,
                 const std::string& recordName, bool quiet);
    void deleteLinkById(int32_t id);
    void deleteLink(int32_t id);
    // A null id applies the flag to every link.
    void setLinkPublic(bool isPublic, const int32_t* id);
    const std::vector<CImageLink>& getLinks() const { return m_links; }

    // --- replication (ImageReplication.cpp) ---
    void sendAvailability(bool loaded) const;
    void setUserHasImage(CNetUser* user, bool loaded);
    void updateEveryoneHasImage();
    // Host: a user who left has no picture any more (a login under the name later reports its own), and the
    // users still here may all have it now.
    static void forgetUserEverywhere(const std::string& userName);
    // Whether every one of these users has reported the picture.
    void updateEveryoneHasImage(const std::vector<std::string>& names);
    void setDrawingLock(bool lock);
    void sendDrawingLock(CNetUser* user) const;
    void sendLinkAdd(const CImageLink& link, CNetUser* user) const;
    void sendLinkDelete(const CImageLink& link, CNetUser* user) const;
    void sendPublicLinksToUser(CNetUser* user) const;
    // A finished gesture: sent (unless quiet), and a polygon applied here at once.
    void sendStroke(const CImageStroke& stroke, bool quiet);
    void requestLayerSnapshot(EImageLayer layer);
    void sendLayerSnapshot(EImageLayer layer, CNetUser* user);
    void mergeLayerSnapshot(EImageLayer layer, const std::string& snapshotPath, const uint8_t* bytes,
                            size_t size);
    void onBaseImageLoaded();
    // Client: the host announced the snapshot it wrote for this layer; ink that arrives from now on waits
    // for that snapshot and is applied over it.
    void onLayerSnapshotAnnounced(EImageLayer layer, const std::string& snapshotPath);
    // Client, once a frame: asks again for a snapshot the host did not announce in time or whose download
    // failed or stalled (never for one that is only slow), and merges one that waited for the local stroke
    // under way to end.
    void stepLayerRequests();
    // Client: drops whatever request of a layer is under way and asks the host for each layer this image
    // holds or waits for anew.
    void askAgainForLayers();
    // Host: the layer as a snapshot for a client must show it: strokes that waited for the picture applied,
    // and a drawing the image has none of yet made empty. Null when there is no such layer.
    CBitmap* layerForSnapshot(EImageLayer layer);
    // Runs the work with the unsent ink of the strokes the views are drawing out of the drawing layer, and
    // puts that ink back after it.
    void withoutUnsentInk(const std::function<void()>& work);
    // Host: how many strokes the layer has taken, and those taken after the given count (false when they
    // are no longer all remembered).
    uint64_t layerStrokeCount(EImageLayer layer) const;
    bool strokesSince(EImageLayer layer, uint64_t count, std::vector<CImageStroke>& strokes) const;
    // A view's user is drawing a stroke whose ink is in the layer but not yet sent.
    bool isLocalStrokeInProgress() const;

    // A file name that arrives from a peer: a base name must be a relative path inside the campaign, and a
    // layer name must have the layer's own form ("maskedimages/<name>.png", "drawings/drawing_<name>.png").
    static bool isAcceptableBaseName(const std::string& name);
    static bool isAcceptableLayerName(EImageLayer layer, const std::string& name);
    // Grid numbers as a peer, a file or a script gives them, reduced into their range: a cell size from 0
    // (no grid) up to the longest side a picture can have, an offset into 0 .. size - 1 (as it is without a
    // grid). The overlay's grid loops then run no more often than the picture has cells.
    static int gridSizeInRange(int size);
    static int gridOffsetInRange(int offset, int size);

private:
    // While it lives, the strokes the views are drawing have their unsent ink out of the drawing layer, and
    // its end puts that ink back over the layer: whatever changes the layer from outside (another user's
    // stroke, a snapshot, a new layer) changes it as every peer has it, and a stroke cancelled afterwards
    // takes back its own ink and nothing else. Only the outermost of nested changes lifts the ink.
    class CDrawingChange
    {
    public:
        CDrawingChange(CImageValue& image, bool drawing);
        ~CDrawingChange();
        CDrawingChange(const CDrawingChange&) = delete;
        CDrawingChange& operator=(const CDrawingChange&) = delete;

    private:
        CImageValue* m_image = nullptr;
    };

    struct SQueuedSnapshot
    {
        std::vector<uint8_t> bytes;
        std::string path;
        bool present = false;
    };
    // Client: where a layer's snapshot request stands. Asked until a snapshot is merged; once the host has
    // announced its file, the strokes that arrive are kept for it (the snapshot holds every earlier one, or
    // the host sends those again after the announcement).
    struct SLayerRequest
    {
        bool asked = false;
        bool announced = false;
        // When asked, announced, or last seen moving, and the download bytes seen then.
        uint64_t since = 0;
        uint64_t downloaded = 0;
        std::string announcedPath;
        std::vector<CImageStroke> kept;
        // A downloaded snapshot that waits for the local stroke under way to end, and since when.
        SQueuedSnapshot waiting;
        uint64_t waitingSince = 0;
    };
    // Host: the strokes a layer took lately, numbered, so a snapshot's user gets those it does not hold.
    struct SStrokeJournal
    {
        uint64_t count = 0;
        std::vector<CImageStroke> recent;
    };

    bool isClientSide() const;
    bool isHostSide() const;
    bool loadBaseImage();
    void deleteLayerFile(std::string& name, const char* folder);
    bool saveLayerFile(CBitmap* layer, std::string& name, EImageLayer kind,
                       std::vector<SBackgroundFile>* later = nullptr);
    void clampContentsToSize();
    void freeBitmaps();
    void applyPolygon(const CImageStroke& stroke, CBitmap& layer);
    // Right and bottom exclusive; null: the whole picture.
    void rebuildOverlayArea(const SImageRect* area);
    void applyQueuedStrokes(std::vector<CImageStroke>& queue);
    // A stroke that comes before the picture: kept for it (true), or, once too many wait, taken in another
    // way; false when the picture is here now and the stroke goes on.
    bool waitsForPicture(const CImageStroke& stroke, std::vector<CImageStroke>& queue, EImageLayer layer);
    SLayerRequest& layerRequest(EImageLayer layer)
    {
        return layer == EImageLayer::Mask ? m_maskRequest : m_drawingRequest;
    }
    // Host: a stroke applied to a layer (or inked there by a local tool) joins its journal.
    void noteHostStroke(const CImageStroke& stroke);
    void replaceLayerContent(CBitmap& target, CBitmap* snapshot);

    std::unique_ptr<CBitmap> m_base;
    std::unique_ptr<CBitmap> m_mask;
    std::unique_ptr<CBitmap> m_drawing;
    std::unique_ptr<CBitmap> m_overlay;
    std::string m_baseName;
    std::string m_maskName;
    std::string m_drawingName;
    std::array<uint8_t, 20> m_baseDigest{};
    int m_defaultWidth = kDefaultSize;
    int m_defaultHeight = kDefaultSize;
    bool m_baseDownloadPending = false;
    int m_gridSize = 0;
    int m_gridOffsetX = 0;
    int m_gridOffsetY = 0;
    int m_gridType = 0;
    int m_gridSnap = 0;
    int m_squareSnapValue = 3;
    int m_hexSnapValue = 2;
    bool m_clientViewOn = false;
    SImageRect m_clientView;
    std::vector<std::string> m_usersWithImage;
    std::vector<CImageLink> m_links;
    int m_viewCount = 0;
    bool m_everyoneHasImage = false;
    int m_width = kDefaultSize;
    int m_height = kDefaultSize;
    SQueuedSnapshot m_queuedMask;
    SQueuedSnapshot m_queuedDrawing;
    std::vector<CImageStroke> m_queuedMaskStrokes;
    std::vector<CImageStroke> m_queuedDrawingStrokes;
    std::set<IImageView*> m_views;
    int m_drawingChanges = 0;
    bool m_drawingLock = false;
    SLayerRequest m_maskRequest;
    SLayerRequest m_drawingRequest;
    SStrokeJournal m_maskJournal;
    SStrokeJournal m_drawingJournal;
    int32_t m_nextLinkId = 0;
};
