/*
 * Builds module databases for the tests the way a loader would, marking the module as loaded,
 * fetching its root and then creating a dotted path below it one node at a time without notifying
 * handlers.
 */
#include "DataBaseTestSupport.h"

#include "content/ModuleManager.h"
#include "database/ModuleRoots.h"

CDataBaseNode* CDataBaseTest::moduleRoot(const std::string& name)
{
    CModuleRoots::setModuleLoaded(name, true);
    return CModuleRoots::getModuleRootNode(name, true, false);
}

CDataBaseNode* CDataBaseTest::loadModuleNode(const std::string& module, const std::string& path, int type,
                                             const std::string& text)
{
    CDataBaseNode* node = moduleRoot(module);
    std::string rest = path;
    while (true)
    {
        size_t dot = rest.find('.');
        bool last = dot == std::string::npos;
        // For "lib.x", 'lib' becomes a plain node and only 'x' gets the requested type.
        node = node->createChildNode(rest.substr(0, dot), last ? type : kValueNone, "", kModuleFromDb,
                                     kNotifyInternal);
        if (last)
            break;
        rest = rest.substr(dot + 1);
    }
    if (type == kValueString)
        static_cast<CStringValue*>(node->getValue())->setValue(text, true);
    return node;
}
