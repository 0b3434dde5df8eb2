// The element depth that TinyXML's parse of a text reaches, found without recursion and without building
// anything: TinyXML recurses once per level and has no bound of its own, so every parse is measured first.
#pragma once

#include <cstddef>

struct SXmlDepth
{
    // The deepest element the parse enters (the root element is 1), as far as the scan went.
    int depth = 0;
    // An element with content lies deeper than the limit: the scan stopped there.
    bool tooDeep = false;
    // Where that element starts (its '<'); unset otherwise.
    size_t deepAt = 0;
};

// Reads the zero-terminated text as TinyXML reads it in its 8-bit mode (the same grammar, the same
// character classes of the current locale, the same way of giving up on an error) and stops at the first
// element with content deeper than limit. An empty element ("<a/>") one level further costs the parser no
// further level of recursion and is let be. Element depth is counted as the parse enters an element, also
// one it then refuses. The one check it leaves out is TinyXML's refusal of a repeated attribute: after such
// an error it reads on, so it may count deeper than the parse would go, never less deep.
SXmlDepth scanXmlDepth(const char* text, int limit);
