// Following a window reference (a window class and a record path, from a link control, a peer or a
// database value): both are checked before anything opens, and a link to a record that does not exist
// makes the record and opens it, as the desktop does. Links of the class "url" hand a web link to the
// system instead.
#pragma once

#include <string>

class CDataBaseNode;
class CWindowInstance;

// The record a reference names: the path below the class's data source when the class is registered,
// else from the database root; none for an empty path or a record that does not exist. Never creates.
CDataBaseNode* findReferencedRecord(const std::string& className, const std::string& recordPath);

// Opens (toggle false) or toggles the window of the class on the record, as the desktop's toggling does;
// none (with a log line) for an unregistered class or a path beyond the node path limits. A missing record
// is made (CWindowStack::createWindow); one in a module that is not loaded gives the module's event its
// chance first. An empty path opens the class without a record.
CWindowInstance* openWindowReference(const std::string& className, const std::string& recordPath,
                                     bool toggle);
