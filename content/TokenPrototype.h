// Token prototypes, in the small form the resource registry needs so far: a picture known by its path,
// its kind and module, shared by reference count. The images subsystem grows it.
#pragma once

#include <memory>
#include <string>

class CBitmap;

enum ETokenPrototypeKind
{
    kTokenKindShared = 0,   // "tokens/shared/..."
    kTokenKindHost = 1,     // "tokens/host/..."
    kTokenKindCampaign = 2, // "campaign/tokens/..."
    kTokenKindModule = 3,   // a path with "@" and a module name
    kTokenKindPortrait = 4, // "portrait_..."
    kTokenKindOther = 5,
};

class CTokenPrototype
{
public:
    explicit CTokenPrototype(const std::string& path);
    virtual ~CTokenPrototype();

    // The registered prototype of the path, or a new one registered under it.
    static std::shared_ptr<CTokenPrototype> findOrCreate(const std::string& path);
    // Registers a prototype for every image file below the folder, under prefix + "/" + relative path,
    // and confirms those that exist already.
    static void scanFolder(const std::string& folder, ETokenPrototypeKind kind, const std::string& prefix);

    // Takes the prototype out of the registry.
    void release();

    const std::string& getPath() const { return m_path; }
    ETokenPrototypeKind getKind() const { return m_kind; }
    const std::string& getModuleName() const { return m_moduleName; }
    // The path without its file name and module part.
    std::string getFolderName() const;

    void setBitmap(std::shared_ptr<CBitmap> bitmap) { m_bitmap = std::move(bitmap); }
    CBitmap* getBitmap() const { return m_bitmap.get(); }

    bool isConfirmed() const { return m_confirmed; }
    void setConfirmed(bool confirmed) { m_confirmed = confirmed; }

private:
    std::string m_path;
    ETokenPrototypeKind m_kind;
    std::string m_moduleName;
    std::shared_ptr<CBitmap> m_bitmap;
    bool m_confirmed = true;
};
