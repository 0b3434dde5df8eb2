// Reads the XML definition files of rulesets and extensions: one file opened, parsed and retried on the
// user's word, and the root's children handed by element name to the code that understands them. The
// few small settings records that no other unit owns are filled here.
#pragma once

#include "io/DataNode.h"

#include <set>
#include <string>
#include <vector>

// The roots of every definition file loaded (window classes and templates point into them); emptied when
// the ruleset unloads.
extern std::vector<CDataNodePtr> gDefinitionDocuments;
// The frame drawn behind the whole desktop; empty for none.
extern std::string gDesktopFrameName;
// Rulesets whose modules the session accepts besides its own.
extern std::set<std::string> gAcceptedRulesets;

// Loads one definition file of the content being loaded. False when the user declined a retry or an
// included file failed.
bool loadRulesetFile(const std::string& ownerName, int definingVersion, const std::string& path,
                     bool isExtension);
// The same for a definition file that the caller has read and parsed already (a ruleset's base.xml).
bool loadRulesetDocument(const CDataNodePtr& root, const std::string& ownerName, int definingVersion,
                         const std::string& path);
// Dispatches the children of root in document order; false for an empty root or a failed include.
bool loadRulesetElements(const CDataNodePtr& root, const std::string& ownerName, int definingVersion,
                         const std::string& path, bool isExtension);
// A file read while content loads (definitions, icons, frames, fonts, scripts) goes into the file set of
// the ruleset or extension being loaded, which the host announces to joining clients.
void recordLoadedContentFile(const std::string& path);
// Every file recorded with the session (scripts of window classes among them, which are read only when a
// window first opens) joins the file set of the ruleset or extension being loaded, which the host offers
// to joining clients.
void installLoadedFileRecorder();
// The settings records of this unit back to their defaults (ruleset unload).
void resetDefinitionSettings();
