// The drawing layer's resource table: the frames, fonts and icons that the loaded content defines, by
// name. The resource registry in content/ fills it; drawing classes and windows look names up here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class CBitmap;
class CBitmapFrame;
class CTextState;

// The registration rule shared by every table of named resources: an empty name finds and registers
// nothing; registering a name again replaces the old object (the same object is kept); registering
// nothing under a name removes it.
template <typename T>
T* findRegistered(const std::map<std::string, std::shared_ptr<T>>& map, const std::string& name)
{
    if (name.empty())
        return nullptr;
    auto found = map.find(name);
    return found == map.end() ? nullptr : found->second.get();
}

template <typename T>
void registerByName(std::map<std::string, std::shared_ptr<T>>& map, const std::string& name,
                    std::shared_ptr<T> object)
{
    if (name.empty())
        return;
    auto found = map.find(name);
    if (found != map.end())
    {
        if (object && found->second == object)
            return;
        map.erase(found);
    }
    if (object)
        map.emplace(name, std::move(object));
}

class CResourceTable
{
public:
    // An empty or unknown name finds nothing.
    CBitmapFrame* findFrame(const std::string& name) const;
    CTextState* findFont(const std::string& name) const;
    CBitmap* findIcon(const std::string& name) const;
    // The registered names in name order.
    std::vector<std::string> frameNames() const;
    std::vector<std::string> fontNames() const;
    std::vector<std::string> iconNames() const;

    // The family rule: an empty name does nothing; an entry under the name is removed (its object deleted
    // unless it is the very object given); then a non-null object is stored.
    void registerFrame(const std::string& name, std::shared_ptr<CBitmapFrame> frame);
    void registerFont(const std::string& name, std::shared_ptr<CTextState> font);
    void registerIcon(const std::string& name, std::shared_ptr<CBitmap> icon);

    // Takes an entry out of the table (the load screen keeps its resources over a reset); null when none.
    std::shared_ptr<CBitmapFrame> takeFrame(const std::string& name);
    std::shared_ptr<CTextState> takeFont(const std::string& name);

    void clear();

private:
    std::map<std::string, std::shared_ptr<CBitmapFrame>> m_frames;
    std::map<std::string, std::shared_ptr<CTextState>> m_fonts;
    std::map<std::string, std::shared_ptr<CBitmap>> m_icons;
};

extern CResourceTable gResourceTable;
