// The one mapping from a name as a script, a file or a peer gives it to the name of a database node and of
// the XML element that stores it. Every place that creates, finds, matches, requests or writes such a name
// goes through here, so that one text always reaches one record.
#pragma once

#include <string>
#include <string_view>

// A name made a valid node and element name: "id-" before a leading digit ("3rd" is "id-3rd"), "_" before a
// leading "xml" (any case), and every character that a node name may not hold ("." and "@" included)
// becomes "_". It only puts a prefix in front and replaces characters, never makes a name shorter, and a
// node name stays as it is. Empty stays empty: no name can be made of it.
std::string makeNodeName(std::string_view name);
// Whether makeNodeName leaves the name as it is (a name a node can have).
bool isNodeName(std::string_view name);
// A dotted node path with each of its names through makeNodeName: leading dots (steps to parents), empty
// names and the module part from the first "@" on stay as they are.
std::string makeNodePath(std::string_view path);
// A handler pattern the same way; a name that holds a "*" stays as well: "*" is any one name, and a name
// such as "ab*" is compared literally, so it matches no node.
std::string makeNodePattern(std::string_view pattern);
