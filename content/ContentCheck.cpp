/*
 * Reads a folder or an archive into one map of names and texts, then checks that map in two
 * passes. The first parses each .xml file, follows its script elements, compiles inline scripts
 * and .lua files, and gathers script texts and parsed trees. The second looks for controls that
 * hide window methods; it needs the scripts of the whole content, because the control and the call
 * can be in different files, so it starts when the map has been walked to its end. Findings are
 * counted in the caller's SContentCheckResult and logged, and a bad file does not stop the check
 * of the rest.
 */
#include "content/ContentCheck.h"

#include "base/Log.h"
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "io/DataFileSet.h"
#include "io/DataNode.h"
#include "script/ScriptBase.h"
#include "script/ScriptSyntax.h"
#include "windows/WindowInstance.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <system_error>

namespace
{
// Content file names are matched as archive lookups match them: "\" as "/", any letter case.
using ContentFiles = std::map<std::string, std::pair<std::string, std::string>>;

bool hasExtension(const std::string& name, const char* extension)
{
    // Only the name is folded, so the extension must be given in folded form already, as ".xml"
    // and ".lua" are.
    std::string key = archiveLookupKey(name);
    std::string ending = extension;
    // The name must be longer than the ending: this keeps the subtraction from wrapping below zero
    // and leaves out a file called just ".xml". For "a.xml" the last 4 of 5 characters are
    // compared, from position 1.
    return key.size() > ending.size() && key.compare(key.size() - ending.size(), ending.size(), ending) == 0;
}

void reportProblem(SContentCheckResult& result, const std::string& text)
{
    ++result.problems;
    logMessage("Content check: " + text, kLogRuleset, kLogError);
}

bool readFolder(const std::filesystem::path& folder, ContentFiles& files)
{
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    if (error)
        return false;
    for (; it != end; it.increment(error))
    {
        if (error)
            return false;
        if (!it->is_regular_file(error))
            continue;
        // Names are relative to the folder, with forward slashes, so that they can be compared
        // with the paths in script elements.
        std::string name = std::filesystem::relative(it->path(), folder, error).generic_string();
        CDataFile file;
        // An unreadable file stays out of the map: it is not counted, and a script element that
        // names it is reported as missing.
        if (name.empty() || !file.readFile(it->path().string()))
            continue;
        // The text is copied because the CDataFile ends with this pass of the loop. Names that
        // differ only in letter case share one key, so the later one replaces the earlier and they
        // count as one file.
        files[archiveLookupKey(name)] = {name, std::string(file.getText(), file.getSize())};
    }
    return true;
}

bool readArchive(const std::string& path, ContentFiles& files)
{
    if (!archiveFileExists(path))
        return false;
    // An archive without entries is readable content of zero files; it must be told apart here,
    // because the size test at the end would turn it down.
    if (isEmptyArchive(path))
        return true;
    CDataFileSet set("", path);
    for (CDataFile* file = set.current(); file; set.next(), file = set.current())
        files[archiveLookupKey(file->getName())] = {file->getName(),
                                                    std::string(file->getText(), file->getSize())};
    return set.size() > 0;
}

void checkScript(const std::string& text, const std::string& chunkName, SContentCheckResult& result)
{
    std::string error;
    if (!checkScriptSyntax(text, chunkName, error))
        reportProblem(result, error);
}

// Script elements anywhere in the tree: a file they name must be part of the content; inline text must
// compile.
void checkScriptElements(CDataNode& node, const std::string& xmlName, const ContentFiles& files,
                         SContentCheckResult& result)
{
    const char* name = node.getName();
    if (name != nullptr && std::string(name) == "script")
    {
        // A non-empty file attribute takes precedence: inline text in the same element is then not
        // compiled.
        const char* file = node.getAttribute("file");
        if (file != nullptr && *file != '\0')
        {
            if (files.find(archiveLookupKey(file)) == files.end())
                reportProblem(result, xmlName + " names a script file that is missing (" + file + ")");
        }
        else if (const char* text = node.getText(); text != nullptr && *text != '\0')
            checkScript(text, xmlName, result);
    }
    // The position of this walk is held by node itself; the recursion walks the child's own
    // children and so does not disturb it.
    for (CDataNodePtr child = node.firstChild(); child; child = node.nextChild())
    {
        if (child->getName() != nullptr)
            checkScriptElements(*child, xmlName, files, result);
    }
}
// The window methods that scripts call as window.name or self.name (a window's own script calls itself
// self), in inline scripts and script files alike.
void collectScriptTexts(CDataNode& node, std::vector<std::string>& texts)
{
    const char* name = node.getName();
    if (name != nullptr && std::string(name) == "script")
    {
        if (const char* text = node.getText(); text != nullptr && *text != '\0')
            texts.emplace_back(text);
    }
    for (CDataNodePtr child = node.firstChild(); child; child = node.nextChild())
    {
        if (child->getName() != nullptr)
            collectScriptTexts(*child, texts);
    }
}

std::set<std::string> calledWindowMethods(const std::vector<std::string>& texts)
{
    std::set<std::string> methods;
    int count = 0;
    // scriptMethods sets count to the length of the table, so this call must come before the loop.
    const SScriptMethod* table = CWindowInstance::scriptMethods(count);
    for (int i = 0; i < count; ++i)
        methods.insert(table[i].name);
    // Group 1 is the name after the dot or colon: "self : close(" gives "close", while
    // "mywindow.close" gives nothing, because window must start at a word boundary. The search is
    // purely textual, so calls inside script comments and strings count too. Being static, the
    // pattern is compiled once.
    static const std::regex kCall(R"(\b(?:window|self)\s*[.:]\s*([A-Za-z_][A-Za-z0-9_]*))");
    std::set<std::string> called;
    for (const std::string& text : texts)
    {
        for (std::sregex_iterator it(text.begin(), text.end(), kCall), end; it != end; ++it)
        {
            // Names outside the method table, such as controls reached through the window, are
            // dropped.
            if (methods.count((*it)[1].str()))
                called.insert((*it)[1].str());
        }
    }
    return called;
}

// A control is reached in its window's scripts under its name, before the window's own methods: a
// control named after a method that scripts call leaves the call with the control instead.
void checkControlNames(CDataNode& node, const std::string& xmlName, const std::set<std::string>& called,
                       SContentCheckResult& result)
{
    const char* name = node.getName();
    if (name != nullptr && std::string(name) == "windowclass")
    {
        const char* className = node.getAttribute("name");
        for (CDataNodePtr sheet = node.getChild("sheetdata"); sheet; sheet = node.nextNamedChild())
        {
            // Only the direct children of a sheetdata element are compared, by their name
            // attribute and with letter case counting.
            for (CDataNodePtr control = sheet->firstChild(); control; control = sheet->nextChild())
            {
                const char* controlName = control->getName() ? control->getAttribute("name") : nullptr;
                if (controlName != nullptr && called.count(controlName))
                    reportProblem(result, xmlName + ": the control (" + controlName + ") of window class (" +
                                              (className ? className : "") + ") hides the window's own " +
                                              controlName + ", which scripts call");
            }
        }
        return;
    }
    for (CDataNodePtr child = node.firstChild(); child; child = node.nextChild())
    {
        if (child->getName() != nullptr)
            checkControlNames(*child, xmlName, called, result);
    }
}
} // namespace

bool checkContent(const std::string& path, SContentCheckResult& result)
{
    result = SContentCheckResult();
    ContentFiles files;
    std::error_code error;
    // A path that does not exist is no directory either, so it goes to readArchive and is turned
    // down there.
    bool readable =
        std::filesystem::is_directory(path, error) ? readFolder(path, files) : readArchive(path, files);
    if (!readable)
    {
        reportProblem(result, "nothing to check at " + path);
        return false;
    }
    // Holding the roots here makes the trees last until the second pass.
    std::vector<std::pair<std::string, CDataNodePtr>> parsed;
    std::vector<std::string> scripts;
    for (const auto& [key, file] : files)
    {
        // Counts files of any kind, not just the XML and Lua files examined below.
        ++result.files;
        const std::string& name = file.first;
        if (hasExtension(name, ".xml"))
        {
            std::string parseError;
            CDataNodePtr root = parseXmlText(file.second.c_str(), name, &parseError);
            if (!root)
            {
                // The parser has logged the error with the file's name and line.
                ++result.problems;
                continue;
            }
            checkScriptElements(*root, name, files, result);
            collectScriptTexts(*root, scripts);
            parsed.emplace_back(name, root);
        }
        else if (hasExtension(name, ".lua"))
        {
            checkScript(file.second, name, result);
            scripts.push_back(file.second);
        }
    }
    // Must follow the loop: a call found in the last file can concern a control in the first.
    const std::set<std::string> called = calledWindowMethods(scripts);
    for (const auto& [name, root] : parsed)
        checkControlNames(*root, name, called, result);
    logMessage("Content check of " + path + ": " + std::to_string(result.files) + " files, " +
                   std::to_string(result.problems) + " problems",
               kLogRuleset, kLogNotice);
    // True says only that the content could be read; the problems found in it are in
    // result.problems.
    return true;
}
