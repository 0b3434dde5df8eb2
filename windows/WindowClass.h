// A window class: a ruleset's "windowclass" definition of a kind of window, with its frame, tooltip,
// placement and size rules, behaviour flags, scripts and, in "sheetdata", the controls it holds. The
// registry of classes by name lives here too; the resource registry forwards to it.
#pragma once

#include "io/DataNode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CBitmap;

// Resize direction of a "dynamic" window class.
enum class EWindowResize : int32_t
{
    kNone = 0,
    kVertical = 1,
    kHorizontal = 2,
};

class CWindowClass
{
public:
    CWindowClass() = default;
    virtual ~CWindowClass() = default;
    CWindowClass(const CWindowClass&) = delete;
    CWindowClass& operator=(const CWindowClass&) = delete;

    // Reads one "windowclass" element of a ruleset or extension (version: major * 1000 + minor) and
    // registers, merges or deletes the class it defines.
    static void parseDefinition(const CDataNodePtr& element, int version, const std::string& fileName);
    // Builds a class from an element without registering it; null without a name.
    static std::shared_ptr<CWindowClass> build(const CDataNodePtr& element, int version);

    // Size limits of a window of this class (-1: no maximum).
    void getMinimumSize(int& width, int& height, bool embedded, bool panelWindow) const;
    void getMaximumSize(int& width, int& height, bool embedded) const;
    // The passes run over every class after a ruleset and its extensions have loaded.
    void expandSheetDataTemplates();
    void compileControlScripts();

    std::string m_dataSource;
    std::string m_name;
    std::string m_shareName;
    bool m_hasBackColor = false;
    uint32_t m_backColor = 0;
    std::string m_frameName;
    int32_t m_defaultWidth = 0;
    int32_t m_defaultHeight = 0;
    int32_t m_minimumWidth = -1;
    int32_t m_minimumHeight = -1;
    int32_t m_maximumWidth = -1;
    int32_t m_maximumHeight = -1;
    int32_t m_defaultX = 0;
    int32_t m_defaultY = 0;
    int32_t m_marginLeft = 0;
    int32_t m_marginTop = 0;
    int32_t m_marginRight = 0;
    int32_t m_marginBottom = 0;
    std::string m_minimizeIcon;
    // The minimize icon, looked up when the window first needs it.
    CBitmap* m_minimizeIconBitmap = nullptr;
    bool m_minimize = false;
    bool m_sharable = false;
    bool m_playerControl = false;
    bool m_softClose = false;
    bool m_noDelete = false;
    bool m_movable = true;
    bool m_closable = true;
    bool m_hasSize = false;
    bool m_hasPosition = false;
    bool m_dynamic = false;
    EWindowResize m_resize = EWindowResize::kNone;
    bool m_noSave = false;
    std::string m_tooltipField;
    std::string m_tooltipText;
    std::string m_tooltipTextRes;
    CDataNodePtr m_sheetData;
    CDataNodePtr m_definition;
    int m_version = 3003;
};

// The registry of window classes by name.
CWindowClass* findWindowClass(const std::string& name);
std::shared_ptr<CWindowClass> findWindowClassShared(const std::string& name);
// Replaces a class of the same name; none removes it. An empty name does nothing.
void registerWindowClass(const std::string& name, std::shared_ptr<CWindowClass> windowClass);
void clearWindowClasses();
void forEachWindowClass(const std::function<void(CWindowClass&)>& visit);
// Template expansion and the early script compile over every registered class.
void prepareWindowClasses();
