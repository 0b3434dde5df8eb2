// Loading a generated ruleset of 500 window classes and 2,000 script files (500 script packages and three
// scripted controls per class) through the whole ruleset load, against reading the same files, a bare
// TinyXML parse of the definition file and luaL_loadbuffer of every script, measured in one run; the
// median of nine runs is reported.
#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/ContentLoadHost.h"
#include "content/DefinitionLoader.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "io/DataFile.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFileSource.h"
#include "windows/WindowClass.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <tinyxml.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// A generator writes base.xml and its Lua scripts into a scratch directory, and the benchmark
// installs its own file source, script source and host through the seams before any load. Each
// iteration times the baseline first, then the script state, ruleset load and window class
// preparation. It unloads after the clock has been read, so the next iteration builds everything
// again. Data directory, seams and net mode are process-wide, so the function sets them once
// before the loop and changes them back at its end.
constexpr int kWindowClasses = 500;
constexpr int kControlsPerClass = 3;
constexpr int kPackages = 500;

// Ruleset and extension reads go to the managers' own openers, so the load is timed with their
// file handling included.
class CContentSource : public IContentFileSource
{
public:
    // The generated definition names no module, so a null file is answer enough here.
    CDataFilePtr openModuleFile(const std::string&, const std::string&) override { return nullptr; }
    bool hasHostRights() override { return true; }
    bool readRulesetFile(const std::string& ruleset, const std::string& name, std::string& text) override
    {
        return CRulesetManager::openRulesetFile(ruleset, name, text);
    }
    bool readExtensionFile(const std::string& extension, const std::string& name, std::string& text) override
    {
        return CExtensionManager::openExtensionFile(extension, name, text);
    }
};

// Script texts come through gAssetManager, which unload() resets between iterations.
class CScripts : public IScriptFileSource
{
public:
    bool readScriptFile(const std::string& ruleset, const std::string& extension, const std::string& file,
                        std::string& text) override
    {
        return gAssetManager.getScriptText(ruleset, extension, file, text);
    }
};

class CQuietHost : public IContentLoadHost
{
public:
    void pumpWindowMessages() override {}
    // Returns at once with a fixed answer, so a question raised during a load cannot stall the
    // timing.
    int showMessageBox(const std::string&, const std::string&, unsigned) override { return 7; }
    void deliverAnnouncement(const std::string&, const std::string&, const std::string&,
                             const std::string&) override
    {
    }
};

// The index makes each text different: 12 gives "local limit = 12", and describe() then returns
// "script 12 of 12".
std::string scriptText(int index)
{
    std::string n = std::to_string(index);
    return "-- generated script " + n + "\nlocal limit = " + n +
           "\n\nfunction onInit()\n\tlocal total = 0;\n\tfor i = 1, limit do\n\t\ttotal = total + i;\n\tend\n"
           "\treturn total;\nend\n\nfunction onValueChanged(source)\n\tif source and source.getValue then\n"
           "\t\tlocal value = source.getValue();\n\t\tif value > limit then\n\t\t\treturn "
           "\"high\";\n\t\tend\n"
           "\tend\n\treturn \"low\";\nend\n\nfunction describe()\n\treturn string.format(\"script %d of "
           "%d\", " +
           n + ", limit);\nend\n";
}

void writeFile(const std::string& path, const std::string& text)
{
    // An ofstream does not create missing folders, so the parent path is made first; one that
    // already exists is no error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The ruleset in a scratch data directory: base.xml and the script files; their paths for the baseline.
struct SGeneratedRuleset
{
    std::string dataDir;
    std::vector<std::string> files;

    // One counter numbers the scripts through both loops, packages first: control c of class w
    // gets text 500 + 3 * w + c, so class2_1.lua holds script 507.
    SGeneratedRuleset()
    {
        // The process id keeps concurrent runs apart. The closing slash matters, because later
        // paths are appended by plain concatenation.
        dataDir = (access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") +
                  std::string("qm-bench-rulesets-") + std::to_string(getpid()) + "/";
        // The folder name must stay equal to the "Generated" passed to setSessionRulesetName and
        // loadRuleset.
        const std::string folder = dataDir + "rulesets/Generated/";
        std::string base =
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\" release=\"1\">\n";
        int script = 0;
        for (int p = 0; p < kPackages; ++p, ++script)
        {
            std::string file = "scripts/package" + std::to_string(p) + ".lua";
            base += "\t<script name=\"Package" + std::to_string(p) + "\" file=\"" + file + "\" />\n";
            writeFile(folder + file, scriptText(script));
            files.push_back(folder + file);
        }
        for (int w = 0; w < kWindowClasses; ++w)
        {
            base += "\t<windowclass name=\"class" + std::to_string(w) +
                    "\">\n\t\t<frame>sheet</frame>\n\t\t<sizelimits><minimum width=\"200\" height=\"150\" />"
                    "</sizelimits>\n\t\t<sheetdata>\n";
            for (int c = 0; c < kControlsPerClass; ++c, ++script)
            {
                std::string file = "scripts/class" + std::to_string(w) + "_" + std::to_string(c) + ".lua";
                // Field names repeat in every class, while script file names carry the class
                // number. Top offsets are 0, 20 and 40, so controls 20 high stack without
                // overlapping.
                base += "\t\t\t<numberfield name=\"field" + std::to_string(c) +
                        "\">\n\t\t\t\t<anchored><left offset=\"10\" /><top offset=\"" +
                        std::to_string(20 * c) +
                        "\" /><size width=\"40\" height=\"20\" /></anchored>\n\t\t\t\t<script file=\"" +
                        file + "\" />\n\t\t\t</numberfield>\n";
                writeFile(folder + file, scriptText(script));
                files.push_back(folder + file);
            }
            base += "\t\t</sheetdata>\n\t</windowclass>\n";
        }
        base += "</root>\n";
        writeFile(folder + "base.xml", base);
        // base.xml is complete only after both loops, yet it must sit at index 0, where the
        // baseline expects the one file to parse as XML.
        files.insert(files.begin(), folder + "base.xml");
    }
    ~SGeneratedRuleset() { std::filesystem::remove_all(dataDir); }
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pairs with createScriptState and loadRuleset: each iteration calls it once, outside both timed
// spans.
void unload()
{
    closeScriptState();
    resetDefinitionSettings();
    gAssetManager.reset();
    CRulesetManager::resetRulesets();
    gSession.clearLoadedFiles();
}

// The ruleset load as the mode switch runs it (script state, definitions, window class preparation)
// against the same files read, parsed and compiled without anything else.
void BM_RulesetLoad(benchmark::State& state)
{
    // Static, so the files are written once even if the framework calls this function again, and
    // the pointers given to the seams stay valid. The directory is removed at process exit.
    static SGeneratedRuleset ruleset;
    static CContentSource source;
    static CScripts scripts;
    static CQuietHost host;
    const std::string oldDataDir = gDataDir;
    gDataDir = ruleset.dataDir;
    // install() hands back the previous pointer, kept so that the end of the function can put it
    // back.
    IContentFileSource* previousSource = contentFileSourceSeam().install(&source);
    IScriptFileSource* previousScripts = scriptFileSourceSeam().install(&scripts);
    IContentLoadHost* previousHost = contentLoadHostSeam().install(&host);
    gSession.setNetMode(kNetModeLocal);
    CRulesetManager::discoverRulesets();
    gRulesetManager.setSessionRulesetName("Generated");

    std::vector<double> loads, baselines;
    bool loaded = true;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        // No Lua libraries are opened: the chunks are compiled but never run.
        lua_State* L = luaL_newstate();
        for (size_t i = 0; i < ruleset.files.size(); ++i)
        {
            CDataFile file;
            file.readFile(ruleset.files[i]);
            if (i == 0)
            {
                TiXmlDocument document;
                // The legacy encoding reads bytes singly rather than as UTF-8, in line with the
                // iso-8859-1 that base.xml declares.
                document.Parse(file.getText(), nullptr, TIXML_ENCODING_LEGACY);
                benchmark::DoNotOptimize(document.RootElement());
                continue;
            }
            // Success leaves one compiled function on the stack; popping it keeps the stack from
            // growing over 2,000 scripts.
            if (luaL_loadbuffer(L, file.getText(), file.getSize(), ruleset.files[i].c_str()) == 0)
                lua_pop(L, 1);
        }
        lua_close(L);
        baselines.push_back(secondsSince(start));

        start = std::chrono::steady_clock::now();
        createScriptState();
        // The call stands left of &&, so every iteration really loads even after a failure, and
        // one failure keeps the flag false.
        loaded = CRulesetManager::loadRuleset("Generated") && loaded;
        prepareWindowClasses();
        loads.push_back(secondsSince(start));
        unload();
    }
    if (!loaded)
        state.SkipWithError("the generated ruleset did not load");
    // Sorting puts the median in the middle: with nine samples, index 9 / 2 = 4 has four on either
    // side.
    std::sort(loads.begin(), loads.end());
    std::sort(baselines.begin(), baselines.end());
    const double load = loads[loads.size() / 2];
    const double baseline = baselines[baselines.size() / 2];
    state.counters["ruleset_load_ms"] = load * 1000;
    state.counters["parse_and_compile_ms"] = baseline * 1000;
    // A ratio of two separate medians, not a median of per-iteration ratios: 90 ms against 60 ms
    // gives 1.5.
    state.counters["ruleset_load_vs_parse_ratio"] = load / baseline;

    contentFileSourceSeam().install(previousSource);
    scriptFileSourceSeam().install(previousScripts);
    contentLoadHostSeam().install(previousHost);
    gSession.setNetMode(kNetModeNone);
    gDataDir = oldDataDir;
}
BENCHMARK(BM_RulesetLoad)->Iterations(9)->Unit(benchmark::kMillisecond);
} // namespace
