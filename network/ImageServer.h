// The host's file server on the game port: connections that begin with the "FILEX" frame are handed to
// it, and it answers their GET requests with the files the session publishes. Everything else, and
// anything that does not pass the path helper, is answered "not found".
#pragma once

#include "platform/WebServer.h"

#include <memory>
#include <string>
#include <vector>

class CServedFile;

// What a request path names, once it passed the allow-list.
enum class EFileRequestKind
{
    None,
    Module,    // a file of a loaded module: "file@module"
    Ruleset,   // "ruleset/<name>/<path>" of a loaded ruleset
    Extension, // "extension/<name>/<path>" of a loaded extension
    Campaign,  // "campaign/<path>": the campaign's pictures, portraits and layer snapshots only
    Token,     // "tokens/<path>" from the token folder
    Portrait,  // "portraits/<path>" from the portrait folder
};

struct SFileRequestTarget
{
    EFileRequestKind kind = EFileRequestKind::None;
    // The module, ruleset or extension name; empty for the other kinds.
    std::string owner;
    // The normalised path inside the owner or the folder.
    std::string path;
};

class CImageServer : public qmplat::CWebServer
{
public:
    // Takes a request path apart (surrounding "/" and "\" removed) and checks its form against what a
    // session may publish; false, with kind None, for anything else. Whether the named ruleset, extension
    // or module is loaded is checked when the file is opened.
    static bool parseRequestPath(const std::string& requestPath, SFileRequestTarget& out);
    // The file the path names when the session publishes it to any of the users (a module's files, a
    // map's picture and layers, a snapshot); null otherwise.
    static std::unique_ptr<CServedFile> openPublishedFile(const std::string& requestPath,
                                                          const std::vector<std::string>& users = {});

    // Sends the file in the pieces the connection has room for, read from disk as it goes.
    class ImagePageGenerator : public qmplat::IPageGenerator
    {
    public:
        ImagePageGenerator(std::unique_ptr<CServedFile> file, std::string path);
        ~ImagePageGenerator() override;
        uint32_t GetData(uint8_t* buffer, uint32_t size) override;

    private:
        std::unique_ptr<CServedFile> m_file;
        std::string m_path;
        uint32_t m_position = 0;
    };

protected:
    std::unique_ptr<qmplat::IPageGenerator> onConnection(const qmplat::CHttpRequest& request, int port,
                                                         const std::string& remoteAddress,
                                                         qmplat::SHttpReply& reply) override;
};
