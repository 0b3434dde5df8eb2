/*
 * Keeps the named frames, fonts and icons behind one global table. Finding and registering go
 * through the header's templates, so the three maps follow one rule; taking and listing use the
 * two local templates. The table shares ownership of its objects, while finding gives a plain
 * pointer that is good only as long as some owner keeps the object.
 */
#include "render/ResourceTable.h"

#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/TextState.h"

CResourceTable gResourceTable;

namespace
{

// The reference is moved out before the entry is erased, so the object outlives its removal and
// the name is free again.
template <typename T>
std::shared_ptr<T> takeFrom(std::map<std::string, std::shared_ptr<T>>& map, const std::string& name)
{
    auto found = map.find(name);
    if (found == map.end())
        return nullptr;
    std::shared_ptr<T> object = std::move(found->second);
    map.erase(found);
    return object;
}
} // namespace

CBitmapFrame* CResourceTable::findFrame(const std::string& name) const
{
    return findRegistered(m_frames, name);
}

CTextState* CResourceTable::findFont(const std::string& name) const
{
    return findRegistered(m_fonts, name);
}

CBitmap* CResourceTable::findIcon(const std::string& name) const
{
    return findRegistered(m_icons, name);
}

void CResourceTable::registerFrame(const std::string& name, std::shared_ptr<CBitmapFrame> frame)
{
    registerByName(m_frames, name, std::move(frame));
}

void CResourceTable::registerFont(const std::string& name, std::shared_ptr<CTextState> font)
{
    registerByName(m_fonts, name, std::move(font));
}

void CResourceTable::registerIcon(const std::string& name, std::shared_ptr<CBitmap> icon)
{
    registerByName(m_icons, name, std::move(icon));
}

std::shared_ptr<CBitmapFrame> CResourceTable::takeFrame(const std::string& name)
{
    return takeFrom(m_frames, name);
}

std::shared_ptr<CTextState> CResourceTable::takeFont(const std::string& name)
{
    return takeFrom(m_fonts, name);
}

// Objects taken out earlier or shared elsewhere survive this; plain pointers to the others must
// not be used afterwards.
void CResourceTable::clear()
{
    m_frames.clear();
    m_fonts.clear();
    m_icons.clear();
}

namespace
{
// The map iterates in key order, which sorts the result. The names are copies, so the list stays
// valid when the table changes.
template <typename T> std::vector<std::string> namesOf(const std::map<std::string, std::shared_ptr<T>>& map)
{
    std::vector<std::string> names;
    names.reserve(map.size());
    for (const auto& entry : map)
        names.push_back(entry.first);
    return names;
}
} // namespace

std::vector<std::string> CResourceTable::frameNames() const
{
    return namesOf(m_frames);
}

std::vector<std::string> CResourceTable::fontNames() const
{
    return namesOf(m_fonts);
}

std::vector<std::string> CResourceTable::iconNames() const
{
    return namesOf(m_icons);
}
