// A desktop panel: a ruleset's "panel" definition of a fixed part of the desktop, a window class shown at
// an anchored or given place in the roles it is defined for; and the registry of panels in definition
// order, from which the desktop builds one window per panel.
#pragma once

#include "io/DataNode.h"
#include "windows/AnchorRecord.h"
#include "windows/MouseTarget.h"

#include <memory>
#include <string>
#include <vector>

class CDesktopPanel : public IMouseTarget
{
public:
    // Reads one "panel" element of a ruleset or extension (version: major * 1000 + minor) and registers,
    // merges or deletes the panel it defines; panels of other roles are skipped.
    static void parseDefinition(const CDataNodePtr& element, int version, const std::string& fileName);
    // The role bits of "modes" (host 1, client 2, local 4, all 7; no attribute: every role).
    static uint32_t parseModes(const char* modes);
    // The role bit of this process: host or launcher 1, client in game 2, local 4, a joining client 0.
    static uint32_t currentModeBit();

    CAnchorRecord& anchor(EAnchorSide side) { return m_anchors[int(side)]; }
    const CAnchorRecord& anchor(EAnchorSide side) const { return m_anchors[int(side)]; }

    bool m_moved = false;
    bool m_dynamic = false;
    bool m_locked = false;
    bool m_hasBounds = false;
    // Left, top, width, height as written (negative: from the far edge).
    RECT m_bounds;
    RECT m_lastLayoutRect;
    CAnchorRecord m_anchors[kAnchorCount];
    int32_t m_width = -1;
    int32_t m_height = -1;
    std::string m_className;
    std::string m_name;
    int m_version = 3003;
    CDataNodePtr m_definition;
};

// The registry: adding removes a panel of the same name and appends the new one at the end.
void addDesktopPanel(const std::string& name, std::shared_ptr<CDesktopPanel> panel);
void removeDesktopPanel(const std::string& name);
CDesktopPanel* findDesktopPanel(const std::string& name);
void clearDesktopPanels();
// In definition order.
std::vector<std::shared_ptr<CDesktopPanel>> desktopPanels();
