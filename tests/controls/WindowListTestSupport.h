// Window lists in windows on the desktop's window stack, in the real script sandbox: entry classes of
// fixed heights, a record node whose "items" child is the usual data source, and readers of the list's
// entries as their node names.
#pragma once

#include "controls/ControlsTestSupport.h"
#include "controls/StringControl.h"
#include "controls/WindowListControl.h"

#include <string>

class CWindowListFixture : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        setControlCreator("windowlist", &CWindowListControl::create);
        setControlCreator("stringcontrol", &CStringControl::create);
        setControlCreator("stringfield", &CStringControl::create);
        addFont("defaultstringcontrol");
        // Entries 10 units high; "tall" ones 30.
        defineEntryClass("entry", 10);
        defineEntryClass("tall", 30);
    }

    void defineEntryClass(const std::string& name, int height, const std::string& extra = "",
                          const std::string& script = "")
    {
        defineClass("<windowclass name='" + name + "'>" +
                    (script.empty() ? "" : "<script>" + script + "</script>") +
                    "<sheetdata><genericcontrol name='body'><bounds>0,0,20," + std::to_string(height) +
                    "</bounds></genericcontrol>" + extra + "</sheetdata></windowclass>");
    }

    // Children of the record's "items" node, made before the list opens.
    CDataBaseNode* addItem(const std::string& name)
    {
        return m_record->findOrCreateNode("items." + name, true, 0, nullptr, kNotifyDefault);
    }
    CDataBaseNode* items() { return m_record->findOrCreateNode("items", true, 0, nullptr, kNotifyDefault); }

    // A window holding the list "list" (200 by 100 at 10,10) with the definition's other elements.
    CWindowListControl* openList(const std::string& elements, bool bound = true, int version = 3003,
                                 const std::string& script = "", const std::string& sheetExtra = "")
    {
        m_window = openSheet("<windowlist name='list'><bounds>10,10,200,100</bounds>" + elements +
                                 (script.empty() ? "" : "<script>" + script + "</script>") + "</windowlist>" +
                                 sheetExtra,
                             bound, version);
        return m_window ? find<CWindowListControl>(m_window, "list") : nullptr;
    }

    // The entries' node names in list order ("-" for an entry without node); with shownOnly, only those
    // shown.
    static std::string names(CWindowListControl* list, bool shownOnly = false)
    {
        std::string out;
        for (CWindowInstance* window : list->entryWindows())
        {
            if (shownOnly && list->getHiddenWord(window) != 0)
                continue;
            CDataBaseNode* node = window->getBoundNode();
            out += (out.empty() ? "" : " ") + (node ? node->getName() : std::string("-"));
        }
        return out;
    }

    // Lays the list out, as its window's layout pass does.
    static void layout(CWindowListControl* list) { list->getWindow()->layoutControls(false); }

    // The entries' rectangles relative to the list's content (x,y,height), shown ones only.
    static std::string placement(CWindowListControl* list)
    {
        UiPoint content;
        list->getPosition(content);
        std::string out;
        for (CWindowInstance* window : list->entryWindows())
        {
            if (list->getHiddenWord(window) != 0)
                continue;
            out += (out.empty() ? "" : " ") + std::to_string(window->m_rect.left - content.x) + "," +
                   std::to_string(window->m_rect.top - content.y) + "," +
                   std::to_string(rectHeight(window->m_rect));
        }
        return out;
    }

    CWindowInstance* m_window = nullptr;
};
