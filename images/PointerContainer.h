// The pointers of one image (a base of the image value): adding, replacing and deleting them by owner and
// id, their wire messages and XML form, and the process-wide pointer colours of their owners.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CNetMessage;
class CNetUser;
class CPointerInstance;
class CDataNode;
class CXmlOutput;

// What a view of the pointers is told: a pointer is about to go, drop every reference to it.
class IPointerView
{
public:
    virtual ~IPointerView() = default;
    virtual void onPointerRemoved(CPointerInstance* pointer) = 0;
};

class CPointerContainer
{
public:
    // Far more than any image shows; more pointers in a file or from a peer are refused.
    static constexpr size_t kMaxPointers = 4096;

    CPointerContainer();
    virtual ~CPointerContainer();
    CPointerContainer(const CPointerContainer&) = delete;
    CPointerContainer& operator=(const CPointerContainer&) = delete;

    // The image node's path with its module part; empty for a value without node.
    virtual std::string getPath() const = 0;

    // An existing pointer of that owner and id gets the points and type (not the custom type) and a dirty
    // shape; otherwise a new one is appended. Null when the container is full.
    CPointerInstance* addOrReplace(const std::string& owner, int32_t id, int32_t startX, int32_t startY,
                                   int32_t endX, int32_t endY, int32_t type, const std::string& customType);
    CPointerInstance* find(const std::string& owner, int32_t id) const;
    // Views are told; unless quiet the deletion is sent (PNTDR on the host, PNTDQ on a client).
    void deletePointer(const std::string& owner, int32_t id, bool quiet);
    // Removes what this side may remove: all on the host, the current identity's on a client.
    void clear(bool quiet);
    void sendPointer(const CPointerInstance& pointer, CNetUser* user) const;
    void sendDelete(const CPointerInstance& pointer, CNetUser* user) const;
    void sendAllToUser(CNetUser* user) const;
    void addView(IPointerView* view);
    void removeView(IPointerView* view);

    void readPointersXml(CDataNode& element);
    void writePointersXml(CXmlOutput& out, int indent, bool exporting) const;

    const std::vector<std::unique_ptr<CPointerInstance>>& pointers() const { return m_pointers; }
    int32_t getNextId() const { return m_nextId; }
    void setNextId(int32_t id) { m_nextId = id; }

    // A received PNTR (already read and checked): colour for a new owner, the pointer, and the next id
    // pushed past an id of the local user's own identities.
    void receivePointer(const std::string& owner, uint32_t colour, int32_t id, int32_t type,
                        const std::string& customType, int32_t startX, int32_t startY, int32_t endX,
                        int32_t endY);

private:
    void removeAt(size_t index, bool quiet);

    int32_t m_nextId = 1;
    std::vector<std::unique_ptr<CPointerInstance>> m_pointers;
    std::set<IPointerView*> m_views;
};

// Pointer colours by owner name, red in the low byte. An owner without one gets 0 when first asked.
uint32_t getPointerColor(const std::string& owner);
bool hasPointerColor(const std::string& owner);
// Stores the colour and invalidates the screen; unless quiet, PNTCR to all (host) or PNTCQ (client).
void setPointerColor(uint32_t colour, const std::string& owner, bool quiet);
void clearPointerColors();
// Host: every pointer of every image and every colour to a client that has finished joining.
void sendPointerStateToUser(CNetUser* user);
// Host and local play, after the dice tray exists: the "DiceColor" setting as the local pointer colour.
// Returns the setting's value; the caller passes it on to the dice tray.
uint32_t applyDiceColor();
