#include "FuzzEntries.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/Session.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatMessage.h"
#include "chat/ChatWindow.h"
#include "chat/DieBox.h"
#include "chat/DieShapeSeam.h"
#include "chat/DieStateRecord.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseReplication.h"
#include "database/DataBaseValue.h"
#include "database/FormattedTextValue.h"
#include "images/ImageValue.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "io/DataFileSet.h"
#include "io/DataNode.h"
#include "io/DefinitionMerge.h"
#include "io/SettingsStore.h"
#include "io/XmlDepthScan.h"
#include "network/IdentityManager.h"
#include "network/NetFiles.h"
#include "platform/FontRaster.h"
#include "platform/GlRecorder.h"
#include "platform/HttpReply.h"
#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/DieType.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <FreeImage.h>
#include <lua.hpp>
#include <tinyxml.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace
{
// Scratch files of the entries that read from disk; removed when the process ends.
std::string gScratch;

void removeScratch()
{
    std::error_code ignored;
    if (!gScratch.empty())
        std::filesystem::remove_all(gScratch, ignored);
}

// Warnings and errors logged since the entry began its input.
int gLoggedProblems = 0;

void countLogLine(const std::string& line, ELogLevel level)
{
    if (level != kLogNotice)
        ++gLoggedProblems;
    // Whatever a reader logs of its input stays one line of the log.
    if (std::find_if(line.begin(), line.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; }) !=
        line.end())
    {
        std::fprintf(stderr, "a logged line holds a control character: %s\n", line.c_str());
        std::abort();
    }
}

bool takenWithoutProblems(bool succeeded, int problemsBefore)
{
    return succeeded && gLoggedProblems == problemsBefore;
}
void countRegistryError(const std::string&)
{
    ++gLoggedProblems;
}

// What every entry needs: a quiet log, a scratch folder, and the recording drawing device (pictures and
// fonts become textures on it; no display is needed).
void setUpCommon()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    setLogSink(countLogLine);
    char folder[] = "/tmp/qm-fuzz.XXXXXX";
    if (mkdtemp(folder))
        gScratch = std::string(folder) + "/";
    std::atexit(removeScratch);
    gUiScale = 1.0f;
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 800, 600);
    setRegistryErrorHandler(countRegistryError);
}

void writeScratch(const std::string& name, const uint8_t* data, size_t size)
{
    std::ofstream(gScratch + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

std::string frameOf(CNetMessage& message)
{
    const uint8_t* frame = message.prepareFrame();
    return std::string(reinterpret_cast<const char*>(frame), message.getFrameSize());
}

// Network frames: the frame is taken as received, then read field by field in an order that its own
// bytes choose, as the many message handlers would read it.
bool runNetMessage(const uint8_t* data, size_t size)
{
    CNetMessage message;
    if (!message.fillFrame(data, uint32_t(std::min<size_t>(size, UINT32_MAX))))
        return false;
    message.getCode();
    message.isQuery();
    for (int step = 0; step < 64 && !message.isAtEnd() && !message.isBad(); ++step)
    {
        uint8_t digest[CNetMessage::kDigestSize];
        switch (message.readByte() % 10)
        {
        case 0:
            message.readBool();
            break;
        case 1:
            message.readInt();
            break;
        case 2:
            message.readDword();
            break;
        case 3:
            message.readFloat();
            break;
        case 4:
            message.readDigest(digest);
            break;
        case 5:
            message.readBytes(message.readByte());
            break;
        case 6:
            message.readString();
            break;
        case 7:
            message.readCount(message.readDword());
            break;
        case 8:
            message.readBytes(message.readDword());
            break;
        default:
        {
            CNetMessage copy(message);
            copy.makeReply();
            copy.prepareFrame();
            break;
        }
        }
    }
    return !message.isBad();
}

std::vector<std::string> netMessageSeeds()
{
    CNetMessage fields("DATAR");
    fields.writeByte(6);
    fields.writeString("chars.c1.name");
    fields.writeByte(1);
    fields.writeInt(-5);
    fields.writeByte(7);
    fields.writeDword(10);
    fields.writeInt(3);
    fields.writeByte(5);
    fields.writeByte(4);
    fields.writeBytes("abcd", 4);
    CNetMessage empty("PINGQ");
    return {frameOf(fields), frameOf(empty)};
}

// The database receivers: a host with Ann, Bob and Cy connected and a character that Ann owns, or a
// client; the first byte picks the role and the receiver, the rest is the payload that a peer sent.
void resetDatabase(bool host)
{
    clearDatabase();
    gSession.setNetMode(host ? kNetModeHost : kNetModeClient);
    CNetManager::setHasSession(true);
    for (const char* name : {"Ann", "Bob", "Cy"})
        CNetManager::get()->addUser(CNetUser::findOrCreate(name), nullptr, UINT64_MAX);
    CDataBaseNode* character = gCampaignRoot->findOrCreateNode("chars.c1", false, kValueNone, nullptr, 0);
    gCampaignRoot->findOrCreateNode("chars.c1.name", false, kValueString, nullptr, 0);
    gCampaignRoot->findOrCreateNode("chars.c1.level", false, kValueNumber, nullptr, 0);
    gCampaignRoot->findOrCreateNode("notes.public", false, kValueString, nullptr, 0);
    if (character != nullptr)
    {
        character->addHolder("Ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
        character->addHolder("Bob", EAccessFlags::NoSend | EAccessFlags::Silent);
    }
}

bool runDatabaseReceivers(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    static const char* const kCodes[] = {"DATAR", "DATAQ", "DATDQ", "DATDR"};
    static void (*const kReceivers[])(CNetMessage&, CNetUser*) = {onNetNodeUpdate, onNetNodeRequest,
                                                                  onNetNodeDeleteRequest, onNetNodeDelete};
    bool host = (data[0] & 4) == 0;
    int which = data[0] & 3;
    resetDatabase(host);
    CNetMessage sent(kCodes[which]);
    sent.writeBytes(data + 1, uint32_t(std::min<size_t>(size - 1, CNetMessage::kMaxPayload)));
    std::string frame = frameOf(sent);
    CNetMessage received;
    if (!received.fillFrame(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size())))
        return false;
    int problems = gLoggedProblems;
    kReceivers[which](received, host ? CNetUser::findOrCreate((data[0] & 8) ? "Bob" : "Ann") : nullptr);
    bool taken = takenWithoutProblems(true, problems);
    clearDatabase();
    gSession.setNetMode(kNetModeNone);
    CNetManager::setHasSession(false);
    return taken;
}

std::vector<std::string> databaseSeeds()
{
    auto payload = [](char selector, CNetMessage& message)
    {
        std::string frame = frameOf(message);
        return std::string(1, selector) + frame.substr(CNetMessage::kHeaderSize);
    };
    CNetMessage text("DATAR");
    text.writeString("chars.c1.name");
    text.writeByte(kValueString);
    text.writeString("Ann");
    text.writeInt(0);
    text.writeString("new name");
    CNetMessage number("DATAR");
    number.writeString("chars.c1.inv.sword");
    number.writeByte(kValueNumber);
    number.writeString("Ann");
    number.writeInt(1);
    number.writeFloat(2.5f);
    CNetMessage link("DATAR");
    link.writeString("chars.c1.link");
    link.writeByte(kValueWindowReference);
    link.writeString("Ann");
    link.writeInt(0);
    link.writeString("item");
    link.writeString("items.id-00001@Core");
    CNetMessage path("DATAQ");
    path.writeString("chars.c1");
    CNetMessage formatted("DATAR");
    formatted.writeString("chars.c1.notes");
    formatted.writeByte(kValueFormattedText);
    formatted.writeString("Ann");
    formatted.writeInt(0);
    formatted.writeByte(1);
    formatted.writeString("<p>a <b>b</b></p><list><li indent=\"2\">c</li></list>");
    // A player that broadcasts 60 KB writes under its own character.
    CNetMessage large("DATAR");
    large.writeString("chars.c1.name");
    large.writeByte(kValueString);
    large.writeString("Ann");
    large.writeInt(0);
    large.writeString(std::string(60000, 'w'));
    return {payload(0, text),      payload(4, text), payload(0, number), payload(0, link),
            payload(1, path),      payload(2, path), payload(7, path),   payload(0, formatted),
            payload(4, formatted), payload(0, large)};
}

// Formatted text XML from a file or a peer; the value is then written, edited at positions its own
// bytes choose, and written again.
bool runFormattedText(const uint8_t* data, size_t size)
{
    int problems = gLoggedProblems;
    std::string text(reinterpret_cast<const char*>(data), size);
    CFormattedTextValue value(nullptr);
    value.setXmlString(text);
    bool taken = takenWithoutProblems(!value.entries().empty(), problems);
    std::string xml = value.toXmlString(nullptr);
    value.toPlainText();
    uint32_t length = value.length() + 2;
    for (size_t i = 0; i + 2 < size && i < 24; i += 3)
    {
        uint32_t a = uint8_t(data[i]) % length;
        uint32_t b = uint8_t(data[i + 1]) % length;
        std::string plain;
        switch (data[i + 2] % 8)
        {
        case 0:
            value.insertChar(a, (data[i + 1] & 1) ? '\n' : 'x');
            break;
        case 1:
            value.deleteRange(a, b);
            break;
        case 2:
            value.toggleStyle(a, b, ETextStyle(1u << (data[i + 1] % 3)));
            break;
        case 3:
            value.setParagraphType(a, EParagraphType(data[i + 1] % 8));
            break;
        case 4:
            value.joinParagraphs(a, b);
            break;
        case 5:
            value.insertParagraph(a, EParagraphType(data[i + 1] % 8), "p\nq");
            break;
        case 6:
            value.ensureSpeakerLine(a);
            value.adjustColspan(a, int32_t(data[i + 1]) - 128);
            break;
        default:
            value.writePlainTextRange(plain, a, b);
            break;
        }
    }
    value.toXmlString(nullptr);
    value.toPlainText();
    CFormattedTextValue again(nullptr);
    again.setXmlString(xml);
    return taken;
}

std::vector<std::string> formattedTextSeeds()
{
    return {
        "<h>Title</h><p>one <b>two <i>three</i></b> <u>four</u></p><frame><frameid>Ann</frameid>Hi</frame>"
        "<list><li>a</li><li indent=\"2\">b</li></list>",
        "<linklist><link class=\"npc\" recordname=\"npc.a\" public=\"true\">A</link></linklist>"
        "<table><tr><td colspan=\"2\">x</td><td><b>y</b></td></tr><tr><td>z</td></tr></table>"};
}

// XML documents, as every ruleset, module and campaign file is read.
bool runXmlText(const uint8_t* data, size_t size)
{
    int problems = gLoggedProblems;
    std::string text(reinterpret_cast<const char*>(data), size);
    CDataNodePtr root = parseXmlText(text.c_str(), "fuzz.xml");
    if (root)
        root->getChild("script");
    parseXmlTextShallow(text.c_str(), "fuzz.xml");
    return takenWithoutProblems(root != nullptr, problems);
}

std::vector<std::string> xmlSeeds()
{
    return {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n<script name=\"a\" "
            "file=\"a.lua\" />\n<a type=\"string\">x &amp; &#233;</a>\n<!-- note -->\n</root>\n",
            "<root><b><c><d>deep</d></c></b><e/></root>", "</a></b><root/>"};
}

// --- The nesting measure and a peer's formatted text (their own block) ---

// The element depth of a TinyXML tree, walked without recursion.
int treeDepth(const TiXmlNode& top)
{
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> pending = {{&top, 0}};
    while (!pending.empty())
    {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
            pending.push_back({child, depth + (child->ToElement() ? 1 : 0)});
    }
    return deepest;
}

// The nesting measure against TinyXML itself, in both of its white-space modes: a text measured within the
// limit is parsed, and its tree may be no deeper than measured (the parse would have recursed past what
// was checked), and exactly as deep where the parse succeeds. A text past the limit is refused unparsed.
bool runXmlDepth(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    SXmlDepth measured = scanXmlDepth(text.c_str(), kMaxXmlDepth);
    if (measured.tooDeep)
        return false;
    bool taken = true;
    const bool condensed = TiXmlBase::IsWhiteSpaceCondensed();
    for (bool condense : {true, false})
    {
        TiXmlBase::SetCondenseWhiteSpace(condense);
        TiXmlDocument document;
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
        const int parsed = treeDepth(document);
        if (parsed > measured.depth || (!document.Error() && parsed != measured.depth))
        {
            std::fprintf(stderr, "nesting measured %d, TinyXML's tree %d deep (%s)\n", measured.depth, parsed,
                         document.Error() ? document.ErrorDesc() : "parsed");
            std::abort();
        }
        taken = taken && !document.Error();
    }
    TiXmlBase::SetCondenseWhiteSpace(condensed);
    return taken;
}

std::vector<std::string> xmlDepthSeeds()
{
    return {
        // Every kind of node, where the parser reads markup inside quotes, references and sections.
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<!DOCTYPE root>\n<root version=\"3.3\">\n"
        "<a x='&#x3c;b&gt;' y=\"/>\" z=plain>t &amp; &#233;<![CDATA[<c><c>]]><!-- <d> --><e/>\t</a>\n"
        "<f><g><h _i='1'/></g></f></root>\n",
        // Unknown tags end at the first '>', quotes or not; a declaration's attributes keep theirs.
        "<r><'>< '><\"x\"><!x '>text<s/></r>",
        "<?xml version='>'<x '><r><a><b/></a></r>",
        // A hexadecimal reference reaches to its ';' across markup.
        "<r>&#x<a><a>x;<b/></r>",
    };
}

bool dispatchFramesAndEnd(const uint8_t* stream, size_t left, CNetUser* sender, int problems);

// A peer's formatted text through the dispatcher of a host where Ann owns the character chars.c1 and Bob
// may only read it. The first byte picks the sender (bit 0: Bob) and how the text is cut (bit 1: into
// pieces of the size its other bits give, as a hostile peer may cut them; else as senders cut it); the
// rest is the XML, sent as the "DATAR" frames of one update of chars.c1.notes.
bool runPeerFormattedText(const uint8_t* data, size_t size)
{
    if (size < 2)
        return false;
    const int problems = gLoggedProblems;
    resetDatabase(true);
    const bool owner = (data[0] & 1) == 0;
    const size_t piece =
        (data[0] & 2) ? size_t(data[0] >> 2) * 1024 + 1 : size_t(CFormattedTextValue::kChunkSize);
    const std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string stream;
    for (size_t start = 0; start < xml.size(); start += piece)
    {
        CNetMessage message("DATAR");
        message.writeString("chars.c1.notes");
        message.writeByte(kValueFormattedText);
        message.writeString("Ann");
        message.writeInt(0);
        message.writeByte(start + piece >= xml.size() ? 1 : 0);
        message.writeString(xml.substr(start, piece));
        stream += frameOf(message);
    }
    return dispatchFramesAndEnd(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                CNetUser::findOrCreate(owner ? "Ann" : "Bob"), problems);
}

std::vector<std::string> peerFormattedTextSeeds()
{
    std::string body = "<h>Notes</h><p>one <b>two <i>three</i></b></p><list><li>a</li></list>";
    std::string longer;
    while (longer.size() < 3 * CFormattedTextValue::kChunkSize)
        longer += "<p>" + std::string(500, 'w') + " <b>bold</b></p>";
    return {std::string(1, '\0') + body, std::string(1, '\0') + longer,
            std::string(1, char(10 << 2 | 2)) + body};
}

// --- end of the nesting measure and a peer's formatted text ---

// The definition merge: a base and an override document, split at the first zero byte; the first byte
// picks the merge mode.
bool runDefinitionMerge(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    int problems = gLoggedProblems;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = text.find('\0');
    std::string base = text.substr(0, split);
    std::string over = split == std::string::npos ? std::string() : text.substr(split + 1);
    CDataNodePtr baseRoot = parseXmlText(base.c_str(), "base.xml");
    CDataNodePtr overRoot = parseXmlText(over.c_str(), "override.xml");
    return takenWithoutProblems(mergeDefinitionNodes(data[0] % 3, baseRoot, overRoot) != nullptr, problems);
}

std::vector<std::string> mergeSeeds()
{
    std::string base = "<windowclass name=\"w\"><sheetdata><label name=\"a\"><x>1</x></label>"
                       "<number name=\"b\"/></sheetdata><frame>f</frame></windowclass>";
    std::string byName =
        "<windowclass><sheetdata><label name=\"a\" merge=\"replace\"><y>2</y></label>"
        "<number name=\"b\" merge=\"delete\"/><string name=\"c\"/></sheetdata></windowclass>";
    std::string byElement = "<windowclass><frame merge=\"resetandadd\">g</frame><script merge=\"add\">x=1"
                            "</script></windowclass>";
    return {std::string(1, '\2') + base + std::string(1, '\0') + byName,
            std::string(1, '\0') + base + std::string(1, '\0') + byElement,
            std::string(1, '\1') + base + std::string(1, '\0') + byName};
}

// Glyph files of rulesets ("QMF").
bool runGlyphFile(const uint8_t* data, size_t size)
{
    int problems = gLoggedProblems;
    CTextState font;
    bool loaded = font.loadGlyphBytes(std::string(reinterpret_cast<const char*>(data), size));
    int width = 0;
    int height = 0;
    font.measureText("Ab\xE9 xyz", width, height);
    return takenWithoutProblems(loaded, problems);
}

std::vector<std::string> glyphSeeds()
{
    std::string file("\x01\x00\x00\x00", 4);
    const struct
    {
        char code, width, height;
    } glyphs[] = {{' ', 3, 8}, {'A', 5, 8}, {'b', 4, 8}};
    for (const auto& g : glyphs)
    {
        file += g.code;
        file += g.width;
        file += g.height;
        file.append(size_t(g.width) * size_t(g.height), char(200));
    }
    for (int i = 3; i < CTextState::kGlyphRecords; ++i)
        file.append(std::string("\x01\x00\x00", 3));
    return {file};
}

// TrueType faces that a ruleset ships: opened and a few glyphs rendered at a small size that the first
// byte chooses.
bool runTrueType(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    int problems = gLoggedProblems;
    qmplat::SFontRequest request;
    request.cellHeight = 6 + data[0] % 24;
    request.weight = (data[0] & 0x40) ? 700 : 400;
    request.italic = (data[0] & 0x80) != 0;
    qmplat::CFontRaster raster;
    std::string problem;
    if (!raster.open(std::string(reinterpret_cast<const char*>(data + 1), size - 1), request, problem))
        return false;
    qmplat::SGlyphImage glyph;
    bool rendered = true;
    for (uint8_t code : {uint8_t('A'), uint8_t('g'), uint8_t(0xE9), uint8_t(' ')})
        rendered = raster.renderGlyph(code, 1, glyph) && rendered;
    return takenWithoutProblems(rendered, problems);
}

std::vector<std::string> trueTypeSeeds()
{
    std::ifstream file(qmplat::fallbackFontPath(), std::ios::binary);
    std::string face((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return {std::string(1, '\x0A') + face};
}

// Pictures from memory, as tokens, portraits and images arrive.
bool runBitmap(const uint8_t* data, size_t size)
{
    int problems = gLoggedProblems;
    CBitmap bitmap;
    return takenWithoutProblems(bitmap.loadFromMemory(data, size, (size & 1) != 0), problems);
}

// The picture in the format, as a file would hold it; the picture is freed.
std::string encodedAndFreed(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags)
{
    if (image == nullptr)
        return {};
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, image, memory, flags);
    BYTE* bytes = nullptr;
    DWORD length = 0;
    FreeImage_AcquireMemory(memory, &bytes, &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(image);
    return out;
}

std::string encodePicture(FREE_IMAGE_FORMAT format, int bits, int flags)
{
    FIBITMAP* image = FreeImage_Allocate(5, 3, bits);
    if (image == nullptr)
        return {};
    for (unsigned y = 0; y < 3; ++y)
    {
        BYTE* row = FreeImage_GetScanLine(image, int(y));
        for (unsigned x = 0; x < 5 * unsigned(bits) / 8; ++x)
            row[x] = BYTE(x * 40 + y * 7);
    }
    return encodedAndFreed(image, format, flags);
}

// A grey PNG of the size, every pixel 0: small in bytes whatever its size in pixels.
std::string flatGreyPng(int width, int height)
{
    return encodedAndFreed(FreeImage_Allocate(width, height, 8), FIF_PNG, PNG_Z_BEST_COMPRESSION);
}

std::vector<std::string> bitmapSeeds()
{
    // Pictures a hostile host shares one after another at the size the session's budget allows: the
    // entry's budget is small, so that the mutations stay cheap.
    setSessionPictureBudget(int64_t(8) << 20);
    return {encodePicture(FIF_PNG, 32, PNG_Z_BEST_SPEED), encodePicture(FIF_BMP, 24, 0),
            encodePicture(FIF_TARGA, 32, 0), encodePicture(FIF_JPEG, 24, JPEG_QUALITYNORMAL),
            flatGreyPng(2048, 2048)};
}

// Archives (rulesets, extensions, modules, a client's cache): every entry read, and one looked up.
bool runArchive(const uint8_t* data, size_t size)
{
    int problems = gLoggedProblems;
    writeScratch("fuzz.pak", data, size);
    std::string path = gScratch + "fuzz.pak";
    CDataFileSet set("", path);
    bool found = openArchiveDataFile("base.xml", path) != nullptr;
    return takenWithoutProblems(found && set.size() == 2, problems);
}

std::vector<std::string> archiveSeeds()
{
    std::vector<std::string> seeds;
    for (const char* name : {"seed.pak", "+seedx.pak"})
    {
        std::string path = gScratch + name;
        void* archive = openArchiveForWriting(path, true);
        if (archive == nullptr)
            continue;
        std::string xml = "<root version=\"3.3\"/>";
        writeArchiveEntry(archive, "base.xml", reinterpret_cast<const uint8_t*>(xml.data()),
                          uint32_t(xml.size()));
        writeArchiveEntry(archive, "scripts\\a.lua", reinterpret_cast<const uint8_t*>("x = 1"), 5);
        closeArchiveForWriting(archive);
        std::ifstream file(archiveFilePath(path), std::ios::binary);
        seeds.emplace_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Settings files, which a user or another program may have written.
bool runSettingsFile(const uint8_t* data, size_t size)
{
    int problems = gLoggedProblems;
    writeScratch("settings.xml", data, size);
    setRegistryFiles(gScratch + "no-machine.xml", gScratch + "no-overlay.xml", gScratch + "settings.xml");
    SRegistryValue value;
    bool found = registryRead(kRegistryUser, "", "DataDir", value);
    found = registryRead(kRegistryUser, "History", "0", value) && found;
    std::error_code ignored;
    std::filesystem::remove(gScratch + "settings.xml.broken", ignored);
    return takenWithoutProblems(found, problems);
}

std::vector<std::string> settingsSeeds()
{
    return {"<settings><value name=\"DataDir\" type=\"string\">/tmp/d</value>"
            "<value name=\"ScaleUI\" type=\"dword\">100</value>"
            "<key name=\"History\"><value name=\"0\" type=\"string\">1.2.3.4:Ann</value></key></settings>"};
}

// The dispatcher: the first byte picks the receiving side (the host getting frames from its client Ann,
// a client getting frames from its host, or the host's step over a connection that has not logged in,
// through a real loopback socket); the rest is a stream of frames as the wire would carry them.
// Hands every whole frame of the stream to the dispatcher as the sender's, then ends the session the entry
// set up. The input is taken when it was whole frames only and nothing was logged as a problem.
bool dispatchFramesAndEnd(const uint8_t* stream, size_t left, CNetUser* sender, int problems)
{
    static qmplat::CConnection wire;
    bool whole = true;
    while (left >= CNetMessage::kHeaderSize)
    {
        int32_t length = int32_t(uint32_t(stream[0]) | uint32_t(stream[1]) << 8 | uint32_t(stream[2]) << 16 |
                                 uint32_t(stream[3]) << 24);
        size_t frameSize = size_t(std::max(length, 0)) + CNetMessage::kHeaderSize;
        // The manager closes a connection that announces a longer frame, and waits for a shorter one.
        if (length > int32_t(CNetMessage::kMaxPayload) || frameSize > left)
        {
            whole = false;
            break;
        }
        CNetMessage message;
        message.fillFrame(stream, uint32_t(frameSize));
        CNetManager::dispatch(message, &wire, sender);
        stream += frameSize;
        left -= frameSize;
    }
    bool taken = takenWithoutProblems(whole && left == 0, problems);
    clearDatabase();
    gSession.setNetMode(kNetModeNone);
    CNetManager::setHasSession(false);
    return taken;
}

bool runNetDispatch(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    int problems = gLoggedProblems;
    int side = data[0] % 3;
    const uint8_t* stream = data + 1;
    size_t left = size - 1;
    if (side == 2)
    {
        gSession.setNetMode(kNetModeHost);
        CNetManager::startSession(kNetModeHost);
        bool listening = CNetManager::startHosting(0);
        if (listening)
        {
            qmplat::CConnection peer;
            peer.connect("127.0.0.1", CNetManager::getListenPort());
            peer.send(stream, uint32_t(std::min<size_t>(left, qmplat::CConnection::kDefaultBufferSize)));
            for (int round = 0; round < 40; ++round)
            {
                peer.run();
                CNetManager::update();
            }
        }
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        CNetUser::deleteAll();
        return listening && takenWithoutProblems(true, problems);
    }
    bool host = side == 0;
    resetDatabase(host);
    return dispatchFramesAndEnd(stream, left, host ? CNetUser::findOrCreate("Ann") : nullptr, problems);
}

std::vector<std::string> netDispatchSeeds()
{
    CNetMessage login("CONNQ");
    login.writeString("Dee");
    login.writeString("");
    login.writeByte(3);
    login.writeByte(3);
    login.writeByte(5);
    CNetMessage change("DATAR");
    change.writeString("chars.c1.name");
    change.writeByte(kValueString);
    change.writeString("Ann");
    change.writeInt(0);
    change.writeString("new");
    CNetMessage chat("CHATQ");
    chat.writeString("hello");
    // What a client is sent is the host's copy of a line.
    CNetMessage chatReply(chat);
    chatReply.makeReply();
    CNetMessage keepAlive("NULLR");
    return {std::string(1, '\0') + frameOf(change) + frameOf(keepAlive),
            std::string(1, '\1') + frameOf(change) + frameOf(chatReply),
            std::string(1, '\2') + frameOf(chat) + frameOf(login) + frameOf(keepAlive)};
}

// Logins and file requests from many machines at once: records of [peer][length][bytes], each peer a
// connection of its own, peers 0 to 3 from one address and peers 4 to 7 from addresses of one IPv6 /64
// where the loopback has one (else from more IPv4 addresses). Whatever they send, the file server answers
// no connection that carries no token the host handed out, though the portrait it asks for is there.
bool runHostLogins(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    static CNetFiles files;
    INetFiles* oldFiles = netFilesSeam().install(&files);
    gSession.setNetMode(kNetModeHost);
    CNetManager::startSession(kNetModeHost);
    const std::string oldDataDir = gDataDir;
    gDataDir = gScratch;
    {
        std::filesystem::create_directories(gScratch + "portraits");
        std::ofstream(gScratch + "portraits/a.png", std::ios::binary)
            << std::string("\x89PNG\r\n\x1a\nportrait", 16);
    }
    const bool listening = CNetManager::startHosting(0);
    bool tokenless200 = false;
    if (listening)
    {
        const int port = CNetManager::getListenPort();
        static const bool ipv6 = []
        {
            qmplat::CConnection probe;
            probe.setLocalAddress("fd51:7100::2");
            probe.connect("::1", 9);
            return probe.getState() != qmplat::EConnectionState::Error;
        }();
        std::vector<std::unique_ptr<qmplat::CConnection>> peers;
        std::vector<std::string> sent(8), received(8);
        for (int i = 0; i < 8; ++i)
        {
            peers.push_back(std::make_unique<qmplat::CConnection>());
            const bool fromNetwork = ipv6 && i >= 4;
            peers.back()->setLocalAddress(fromNetwork ? "fd51:7100::" + std::to_string(i)
                                          : i < 4     ? std::string("127.0.7.2")
                                                      : "127.0.8." + std::to_string(i));
            peers.back()->connect(fromNetwork ? "::1" : "127.0.0.1", port);
        }
        for (size_t at = 0; at + 2 <= size;)
        {
            const size_t peer = data[at] % 8;
            const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
            sent[peer].append(reinterpret_cast<const char*>(data + at + 2), length);
            at += 2 + length;
        }
        // The peers speak in turn, a few steps apart: a file request can follow a login.
        for (int round = 0; round < 80; ++round)
        {
            for (size_t i = 0; i < peers.size(); ++i)
            {
                peers[i]->run();
                const uint32_t part =
                    std::min<uint32_t>(uint32_t(sent[i].size()), peers[i]->getSendBytesAvailable());
                if (part > 0 && round >= int(i) * 6 &&
                    peers[i]->getState() == qmplat::EConnectionState::Connected &&
                    peers[i]->send(sent[i].data(), part))
                    sent[i].erase(0, part);
                char buffer[4096];
                while (uint32_t got = peers[i]->receive(buffer, sizeof buffer))
                    received[i].append(buffer, got);
            }
            CNetManager::update();
        }
        // Tokens are 128 random bits: no input can carry one it was not given.
        for (const std::string& bytes : received)
            tokenless200 = tokenless200 || bytes.find("HTTP/1.1 200") != std::string::npos;
    }
    CNetManager::setHasSession(false);
    gSession.setNetMode(kNetModeNone);
    CNetUser::deleteAll();
    netFilesSeam().install(oldFiles);
    gDataDir = oldDataDir;
    if (tokenless200)
    {
        std::fprintf(stderr, "the file server answered a request without a token it handed out\n");
        std::abort();
    }
    return listening;
}

std::vector<std::string> hostLoginSeeds()
{
    auto login = [](const char* code, const char* name, const char* password)
    {
        CNetMessage message(code);
        message.writeString(name);
        message.writeString(password);
        for (int byte :
             {CNetManager::kProtocolMajor, CNetManager::kProtocolMinor, CNetManager::kProtocolBuild})
            message.writeByte(uint8_t(byte));
        return frameOf(message);
    };
    auto record = [](int peer, const std::string& bytes)
    {
        std::string out;
        for (size_t at = 0; at < bytes.size(); at += 255)
        {
            const std::string part = bytes.substr(at, 255);
            out += char(peer);
            out += char(part.size());
            out += part;
        }
        return out;
    };
    const std::string filex = std::string(4, '\xFF') + "FILEX";
    std::string many;
    for (int peer = 0; peer < 8; ++peer)
        many += record(peer, login("CONNQ", "Guesser", "wrong"));
    // Two users at one address, then file requests from there without a token and with a made-up one.
    const std::string sameAddress =
        record(0, login("CONNQ", "Ann", "")) + record(1, login("CONNQ", "Bob", "")) +
        record(2, filex + "GET /portraits/a.png HTTP/1.0\r\n\r\n") +
        record(3,
               filex + "GET /portraits/a.png HTTP/1.0\r\nLogin-Token: " + std::string(32, '0') + "\r\n\r\n");
    // The network's machines: a login, a reconnection to a seat that is not held, a file request.
    const std::string network = record(4, login("CONNQ", "Ivy", "")) + record(5, login("RCONQ", "Ivy", "")) +
                                record(6, filex + "GET /portraits/a.png HTTP/1.0\r\n\r\n") +
                                record(7, login("CONNQ", "Guesser", "wrong") + login("CONNQ", "Jo", ""));
    return {many, sameAddress, network};
}

void registerImagesOnce()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    registerImageValue();
    CTokenContainer::registerMessageHandlers();
}

// Image and pointer messages as a peer sends them, to a host (first byte even) or a client, with an image
// record "map" that has no picture: strokes queue or ink a drawing, snapshots and pointers are asked for.
bool runImageMessages(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    registerImagesOnce();
    int problems = gLoggedProblems;
    bool host = data[0] % 2 == 0;
    resetDatabase(host);
    forgetPendingSnapshots();
    // "map" is shared with everyone, "hidden" with no one.
    if (CDataBaseNode* map = gCampaignRoot->findOrCreateNode("map", false, kValueImage, nullptr, 0))
        map->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    gCampaignRoot->findOrCreateNode("hidden", false, kValueImage, nullptr, 0);
    return dispatchFramesAndEnd(data + 1, size - 1, host ? CNetUser::findOrCreate("Ann") : nullptr, problems);
}

std::vector<std::string> imageMessageSeeds()
{
    CNetMessage ink("IMSTQ");
    ink.writeString("map");
    CImageStroke stroke;
    stroke.m_points = {{1, 1}, {20, 9}, {5, 30}};
    stroke.m_weights = {200, 90};
    stroke.write(ink);
    CNetMessage erase("IMSTR");
    erase.writeString("map");
    stroke.m_mode = 1;
    stroke.m_shape = 1;
    stroke.write(erase);
    CNetMessage snapshot("IMSSQ");
    snapshot.writeString("map");
    snapshot.writeInt(1);
    CNetMessage lock("IMGLR");
    lock.writeString("map");
    lock.writeByte(1);
    return {std::string(1, '\0') + frameOf(ink) + frameOf(snapshot),
            std::string(1, '\1') + frameOf(erase) + frameOf(lock)};
}

// The die shapes the chat entry's dice name: the d6 and the d20, a custom die on the d6's solid, and one
// whose script gives its results.
class CFuzzDieShapes : public IDieShapeSource
{
public:
    bool hasDieShape(const std::string& name) override { return modelOf(bare(name)) >= 0; }
    CBitmap* dieShapeIcon(const std::string&) override { return nullptr; }
    int dieShapeModel(const std::string& name) override { return modelOf(name); }
    bool isBuiltInDieShape(const std::string& name) override { return name == "d6" || name == "d20"; }
    bool dieShapeHasScript(const std::string& name) override { return name == "dscript"; }
    void enableDieShapePosition(const std::string&) override {}
    bool dieShapePosition(const std::string&, int&, int&) override { return false; }
    int applyDieShapeOnValue(const std::string&, int result) override { return result; }

private:
    static std::string bare(const std::string& name)
    {
        return !name.empty() && name[0] == '-' ? name.substr(1) : name;
    }
    static int modelOf(const std::string& name)
    {
        if (name == "d6" || name == "d20")
            return dieTypeIndex(name);
        return name == "dcustom" || name == "dscript" ? dieTypeIndex("d6") : -1;
    }
};

// The chat entry's window: a chat window alone in a window of its own, open for the whole process (the
// chat handlers do nothing without one).
void setUpChat()
{
    setUpCommon();
    static bool done = false;
    if (done)
        return;
    done = true;
    createScriptState();
    static CFuzzDieShapes shapes;
    dieShapeSeam().install(&shapes);
    for (const char* name :
         {"chatfont", "systemfont", "oocfont", "emotefont", "narratorfont", "diemod", "dieresult"})
    {
        auto font = std::make_shared<CTextState>();
        font->setName(name);
        gResourceTable.registerFont(name, font);
    }
    for (const char* name : {"link", "portrait_Ann"})
    {
        auto icon = std::make_shared<CBitmap>();
        icon->create(16, 16, false, false);
        gResourceTable.registerIcon(name, icon);
    }
    installChatMessageHandlers();
    setControlCreator("chatwindow", &CChatWindow::create);
    const char* definition =
        "<windowclass name=\"fuzzchat\"><sheetdata><chatwindow name=\"chat\">"
        "<bounds>0,0,300,200</bounds><linkicon normal=\"link\" /></chatwindow></sheetdata></windowclass>";
    CDataNodePtr element = parseXmlText(definition, "fuzz.xml");
    CWindowClass::parseDefinition(element, 3003, "fuzz.xml");
    // Lives as long as the process, as the desktop's chat does.
    auto* window = new CWindowInstance(findWindowClassShared("fuzzchat"));
    window->initialize(nullptr, false);
}

// Chat messages through the dispatcher with a chat window open: the first byte picks the side (even: the
// host getting frames from its client Ann; odd: a client getting frames from its host), the rest is a
// stream of frames. Lines, whispers, dice boxes, polls and votes, out-of-band pairs, clearing and bells.
bool runChatMessages(const uint8_t* data, size_t size)
{
    if (size == 0 || gChatWindow == nullptr)
        return false;
    int problems = gLoggedProblems;
    bool host = data[0] % 2 == 0;
    resetDatabase(host);
    gChatWindow->clearEntries();
    return dispatchFramesAndEnd(data + 1, size - 1, host ? CNetUser::findOrCreate("Ann") : nullptr, problems);
}

std::vector<std::string> chatMessageSeeds()
{
    auto line = [](const char* code, const std::string& sender, const std::string& text, uint8_t box,
                   const std::string& dice, int32_t poll)
    {
        CNetMessage message(code);
        CChatMessage chat;
        chat.sender = sender;
        chat.text = text;
        chat.font = "chatfont";
        chat.mode = "chat";
        chat.icons = {"portrait_Ann"};
        chat.shortcuts.push_back(CChatShortcut{"Sword", "item", "items.sword"});
        chat.writeWire(message);
        // The box as a peer writes it (the message's own box would need the shapes of this side).
        std::string frame = frameOf(message);
        CNetMessage boxed(code);
        boxed.writeBytes(reinterpret_cast<const uint8_t*>(frame.data()) + CNetMessage::kHeaderSize,
                         uint32_t(frame.size() - CNetMessage::kHeaderSize - 1));
        boxed.writeByte(box);
        if (box == uint8_t(EChatBoxKind::Dice))
            boxed.writeString(dice);
        else if (box == uint8_t(EChatBoxKind::Poll))
            boxed.writeInt(poll);
        return frameOf(boxed);
    };
    CNetMessage vote("POLLQ");
    vote.writeInt(7);
    vote.writeInt(1);
    vote.writeString("Ann");
    CNetMessage result("POLLR");
    result.writeInt(7);
    result.writeInt(-1);
    result.writeString("Bob");
    CNetMessage outOfBand("COOBQ");
    outOfBand.writeInt(2);
    outOfBand.writeString("type");
    outOfBand.writeString("ping");
    outOfBand.writeString("value");
    outOfBand.writeString("3");
    CNetMessage clear("CHCLR");
    CNetMessage bell("BELLR");
    bell.writeByte(1);
    // A player's lines in the host's own forms: the system font, no sender, an emote, a longer sender.
    auto form = [](const std::string& sender, const std::string& font, const std::string& mode)
    {
        CNetMessage message("CHATQ");
        CChatMessage chat;
        chat.sender = sender;
        chat.text = "Ann waves";
        chat.font = font;
        chat.mode = mode;
        chat.writeWire(message);
        return frameOf(message);
    };
    return {std::string(1, '\4') + form("Ann", "systemfont", "chat") + form("", "chatfont", "chat") +
                form("", "emotefont", "emote") + form("Ann whispers", "chatfont", "chat"),
            std::string(1, '\0') +
                line("CHATQ", "Ann", "a roll", 1, "d20=17,-d6=-3,dcustom=6,dscript=40:2:0", 0) +
                line("MESGQ", "Ann", "psst", 0, "", 0) + frameOf(outOfBand),
            std::string(1, '\2') + line("CHATQ", "", "a plain line", 0, "", 0) + frameOf(vote),
            std::string(1, '\1') + line("CHATR", "Gm", "vote now", 2, "", 7) + frameOf(result) +
                line("CHATR", "Bob", "dice", 1, "d6=1,d6=6:0:1", 0) + frameOf(bell) + frameOf(clear)};
}

// Token messages on a shared map: the image "map" is shared with Ann and holds two tokens of a known
// picture. The first byte picks the side (even: the host getting Ann's placing, changes and deletions;
// odd: a client getting the host's tokens, changes, locks and deletions); the rest is a stream of frames.
const char* const kFuzzTokenPicture = "tokens/shared/fuzz.png";

void setUpTokens()
{
    setUpCommon();
    registerImagesOnce();
    static bool done = false;
    if (done)
        return;
    done = true;
    CDataFile file;
    file.setContents(encodePicture(FIF_PNG, 32, PNG_Z_BEST_SPEED));
    static std::shared_ptr<CTokenPrototype> picture = CTokenPrototype::findOrCreate(kFuzzTokenPicture, &file);
}

bool runTokenMessages(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    int problems = gLoggedProblems;
    bool host = data[0] % 2 == 0;
    resetDatabase(host);
    CDataBaseNode* map = gCampaignRoot->findOrCreateNode("map", false, kValueImage, nullptr, 0);
    auto* image = map ? dynamic_cast<CImageValue*>(map->getValue()) : nullptr;
    std::shared_ptr<CTokenPrototype> picture = CTokenPrototype::findOrCreate(kFuzzTokenPicture);
    if (image == nullptr || !picture)
        return false;
    if (host)
        map->addHolder("Ann", EAccessFlags::NoSend | EAccessFlags::Silent);
    image->addToken(picture, 10, 10, 1, !host, true);
    image->addToken(picture, 50, 20, 2, !host, true);
    return dispatchFramesAndEnd(data + 1, size - 1, host ? CNetUser::findOrCreate("Ann") : nullptr, problems);
}

std::vector<std::string> tokenMessageSeeds()
{
    CNetMessage place("TOKAQ");
    place.writeString("map");
    place.writeString(kFuzzTokenPicture);
    place.writeInt(30);
    place.writeInt(40);
    auto move = [](const char* code, int id)
    {
        CNetMessage message(code);
        message.writeString("map");
        message.writeInt(id);
        message.writeInt(ETokenUpdateField::Position | ETokenUpdateField::Name);
        message.writeInt(70);
        message.writeInt(80);
        message.writeInt(1);
        message.writeInt(3);
        message.writeInt(4);
        message.writeInt(0);
        message.writeString("Wolf");
        return frameOf(message);
    };
    auto byId = [](const char* code, int id)
    {
        CNetMessage message(code);
        message.writeString("map");
        message.writeInt(id);
        return frameOf(message);
    };
    CNetMessage added("TOKAR");
    added.writeString("map");
    added.writeInt(3);
    added.writeString(kFuzzTokenPicture);
    added.writeInt(5);
    added.writeInt(6);
    CNetMessage lock("TOKLR");
    lock.writeString("map");
    lock.writeInt(1);
    CNetMessage scale("TOKSR");
    scale.writeString("map");
    scale.writeInt(1);
    scale.writeFloat(1.5f);
    return {std::string(1, '\0') + frameOf(place) + move("TOKUQ", 1) + byId("TOKDQ", 2),
            std::string(1, '\1') + frameOf(added) + move("TOKUR", 3) + frameOf(lock) + frameOf(scale) +
                byId("TOKDR", 1)};
}

// Replies of a web service or any HTTP server, in two pieces split by the first byte, then the end of the
// connection.
bool runHttpReply(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t split = std::min<size_t>(data[0], size - 1);
    qmplat::CHttpReply reply(4096);
    reply.feed(bytes, split);
    reply.feed(bytes + split, size - 1 - split);
    return reply.finish() == qmplat::EHttpReplyState::Complete && reply.getBody().size() <= 4096;
}

std::vector<std::string> httpReplySeeds()
{
    return {std::string(1, '\x11') + "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nServer: x\r\n\r\nQX7\r\n",
            std::string(1, '\x03') + "HTTP/1.1 404 Not Found\nContent-Type: text/plain\n\nmissing",
            std::string(1, '\x40') + "HTTP/1.0 200 OK\r\n\r\n10.0.0.5"};
}

// The identity messages through the dispatcher: the first byte picks the side (bit 0: a host with Ann and
// Bob connected, Ann owning the character "c1" of the character list, or a client of it) and the code
// (the rest of the byte); the rest of the input is the payload that the peer sent.
bool runIdentityMessages(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    static const char* const kCodes[] = {"IDENQ", "IDENR", "IDLSQ", "IDLSR", "CHPDQ", "CHPRR"};
    const bool host = (data[0] & 1) == 0;
    const char* code = kCodes[(data[0] >> 1) % std::size(kCodes)];
    static bool installed = false;
    if (!installed)
    {
        CIdentityManager::installMessageHandlers();
        installed = true;
    }
    const std::string oldDataDir = gDataDir;
    gDataDir = gScratch;
    resetDatabase(host);
    gSession.setCampaign("Fuzz", "Fuzz");
    gCampaignRoot->findOrCreateNode("charsheet.c1.name", false, kValueString, nullptr, 0);
    gIdentityManager.addIdentityEntry("c1", host ? "Ann" : "");
    CNetMessage sent(code);
    sent.writeBytes(data + 1, uint32_t(std::min<size_t>(size - 1, CNetMessage::kMaxPayload)));
    std::string frame = frameOf(sent);
    CNetMessage received;
    bool taken = false;
    if (received.fillFrame(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size())))
    {
        int problems = gLoggedProblems;
        taken = takenWithoutProblems(CNetManager::dispatchMessage(received, host ? "Ann" : ""), problems);
    }
    gIdentityManager.clear();
    clearDatabase();
    gSession.setCampaign("", "");
    gSession.setNetMode(kNetModeNone);
    CNetManager::setHasSession(false);
    gDataDir = oldDataDir;
    return taken;
}

std::vector<std::string> identitySeeds()
{
    auto seed = [](int side, int code, const std::function<void(CNetMessage&)>& write)
    {
        CNetMessage message("IDENQ");
        write(message);
        return std::string(1, char(side | code << 1)) + frameOf(message).substr(CNetMessage::kHeaderSize);
    };
    uint8_t digest[CNetMessage::kDigestSize] = {1, 2, 3};
    return {
        seed(0, 0,
             [](CNetMessage& m)
             {
                 m.writeString("c1");
                 m.writeString("charsheet");
                 m.writeString("name");
                 m.writeInt(0);
             }),
        seed(1, 1,
             [](CNetMessage& m)
             {
                 m.writeInt(0);
                 m.writeString("c1");
                 m.writeString("c1");
                 m.writeInt(0);
             }),
        seed(0, 2,
             [](CNetMessage& m)
             {
                 m.writeInt(7);
                 m.writeString("charsheet");
                 m.writeString("name");
             }),
        seed(1, 3,
             [](CNetMessage& m)
             {
                 m.writeInt(7);
                 m.writeString("c1");
                 m.writeInt(0);
             }),
        seed(0, 4,
             [](CNetMessage& m)
             {
                 m.writeByte(1);
                 m.writeByte(2);
                 m.writeInt(10);
                 m.writeInt(5);
                 m.writeString("c1");
                 m.writeBytes(reinterpret_cast<const uint8_t*>("abcde"), 5);
             }),
        seed(1, 5,
             [&](CNetMessage& m)
             {
                 m.writeString("c1");
                 m.writeDigest(digest);
             }),
    };
}

// Die states of a peer's throw: the payload of a "DIETQ" as the receiver reads it.
bool runDieStates(const uint8_t* data, size_t size)
{
    CNetMessage message("DIETQ");
    message.writeBytes(data, uint32_t(std::min<size_t>(size, CNetMessage::kMaxPayload)));
    message.prepareFrame();
    message.beginRead();
    std::vector<CDieStateRecord> records;
    return readDieStateRecords(message, 60, records) == EDieStateRead::Ok && !records.empty();
}

std::vector<std::string> dieStateSeeds()
{
    CNetMessage message("DIETQ");
    CDieStateRecord record;
    record.dieType = 4;
    record.orientation[0] = record.orientation[5] = record.orientation[10] = record.orientation[15] = 1;
    record.relative[2] = -5;
    record.area[0] = -10;
    record.area[1] = 5;
    record.area[2] = 2;
    record.area[3] = -3;
    record.write(message);
    record.dieType = 0;
    record.spinMode = 1;
    record.write(message);
    message.prepareFrame();
    return {std::string(reinterpret_cast<const char*>(message.getBuffer()) + CNetMessage::kHeaderSize,
                        message.getPayloadLength())};
}

// An image value's state as the host sends it to a player ("DATAR" of an image record "map"): the input
// is the value's part of the message. Whatever its grid numbers, the value keeps them in range, and the
// player's overlay is rebuilt from them at once (a player rebuilds it for every state it receives).
bool runImageState(const uint8_t* data, size_t size)
{
    registerImagesOnce();
    int problems = gLoggedProblems;
    resetDatabase(false);
    CNetMessage sent("DATAR");
    sent.writeString("map");
    sent.writeByte(kValueImage);
    sent.writeString("");
    sent.writeInt(1);
    sent.writeBytes(data, uint32_t(std::min<size_t>(size, CNetMessage::kMaxPayload - 16)));
    std::string frame = frameOf(sent);
    CNetMessage received;
    bool taken = false;
    if (received.fillFrame(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size())))
    {
        onNetNodeUpdate(received, nullptr);
        taken = takenWithoutProblems(true, problems);
    }
    CDataBaseNode* map = gCampaignRoot->findNodeByPath("map", true);
    if (auto* image = map ? dynamic_cast<CImageValue*>(map->getValue()) : nullptr)
    {
        const int grid = image->getGridSize();
        const bool inRange = grid >= 0 && grid <= kMaxImageSide &&
                             (grid == 0 || (image->getGridOffsetX() >= 0 && image->getGridOffsetX() < grid &&
                                            image->getGridOffsetY() >= 0 && image->getGridOffsetY() < grid));
        if (!inRange)
        {
            std::fprintf(stderr, "an image kept grid numbers out of range: %d (%d, %d)\n", grid,
                         image->getGridOffsetX(), image->getGridOffsetY());
            std::abort();
        }
    }
    clearDatabase();
    gSession.setNetMode(kNetModeNone);
    CNetManager::setHasSession(false);
    return taken;
}

std::vector<std::string> imageStateSeeds()
{
    auto state = [](int gridSize, int gridType, int offsetX, int offsetY, bool clientView)
    {
        CNetMessage message("DATAR");
        message.writeString("");
        const uint8_t digest[20] = {};
        message.writeDigest(digest);
        message.writeString("");
        message.writeString("");
        for (int value : {gridSize, gridType, offsetX, offsetY, 0, gridType == 0 ? 8 : 6, 2})
            message.writeInt(value);
        message.writeInt(clientView ? 1 : 0);
        if (clientView)
            for (int value : {10, 20, 150, 180})
                message.writeInt(value);
        return frameOf(message).substr(CNetMessage::kHeaderSize);
    };
    return {state(50, 0, 10, 20, false), state(40, 1, 3, 7, true), state(30, 2, 0, 29, false),
            state(0, 0, 0, 0, false)};
}

// The sandbox's own string, table and os functions against Lua 5.1's own (the library of a plain state):
// the first byte picks the call, the rest is its text arguments split at byte 1. Any difference in results
// or error text aborts. Patterns are kept small enough for Lua's own matcher, which has no limit.
lua_State* gPlainLua = nullptr;

void setUpScriptLibrary()
{
    setUpCommon();
    if (gPlainLua != nullptr)
        return;
    createScriptState();
    gPlainLua = luaL_newstate();
    luaL_openlibs(gPlainLua);
}

// The call's status and results as text (a table as its sorted fields).
std::string runLibraryCall(lua_State* L, const char* table, const char* name,
                           const std::vector<std::string>& args, bool numbers)
{
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, table);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    for (const std::string& arg : args)
    {
        char* end = nullptr;
        const double number = std::strtod(arg.c_str(), &end);
        if (numbers && !arg.empty() && end == arg.c_str() + arg.size())
            lua_pushnumber(L, number);
        else
            lua_pushlstring(L, arg.data(), arg.size());
    }
    std::string out = lua_pcall(L, int(args.size()), LUA_MULTRET, 0) == 0 ? "ok" : "error";
    for (int i = top + 1; i <= lua_gettop(L); ++i)
    {
        out += '|';
        if (lua_istable(L, i))
        {
            std::vector<std::string> fields;
            lua_pushnil(L);
            while (lua_next(L, i) != 0)
            {
                lua_pushvalue(L, -2);
                fields.push_back(std::string(lua_tostring(L, -1)) + "=" + luaL_typename(L, -2) +
                                 (lua_isboolean(L, -2)
                                      ? std::to_string(lua_toboolean(L, -2))
                                      : std::string(lua_tostring(L, -2) ? lua_tostring(L, -2) : "")));
                lua_pop(L, 2);
            }
            std::sort(fields.begin(), fields.end());
            for (const std::string& field : fields)
                out += field + ",";
            continue;
        }
        size_t length = 0;
        const char* text = lua_tolstring(L, i, &length);
        out += std::string(luaL_typename(L, i)) + ":" + (text ? std::string(text, length) : "");
    }
    lua_settop(L, top);
    return out;
}

// table.sort of a list, as a call whose result is the list joined.
std::string runSortCall(lua_State* L, const std::vector<std::string>& items, bool byFunction)
{
    const int top = lua_gettop(L);
    lua_newtable(L);
    for (size_t i = 0; i < items.size(); ++i)
    {
        lua_pushlstring(L, items[i].data(), items[i].size());
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "table");
    lua_getfield(L, -1, "sort");
    lua_pushvalue(L, -3);
    if (byFunction)
        luaL_loadstring(L, "local a, b = ... return #a < #b");
    std::string out =
        lua_pcall(L, byFunction ? 2 : 1, 0, 0) == 0 ? "ok" : std::string("error ") + lua_tostring(L, -1);
    lua_settop(L, top + 1);
    if (out == "ok")
    {
        for (size_t i = 1; i <= items.size(); ++i)
        {
            lua_rawgeti(L, -1, int(i));
            out += std::string("|") + lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
    return out;
}

bool runScriptLibrary(const uint8_t* data, size_t size)
{
    if (size == 0 || gScriptState == nullptr || size > 4096)
        return false;
    std::vector<std::string> args(1);
    for (size_t i = 1; i < size; ++i)
    {
        if (data[i] == 1)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    struct SCall
    {
        const char* table;
        const char* name;
        bool numbers;
    };
    const SCall calls[] = {
        {"table", "concat", true},  {"string", "format", true}, {"os", "date", true},
        {"string", "upper", false}, {"string", "lower", false}, {"string", "reverse", false},
        {"string", "find", true},   {"string", "match", true},  {"string", "gsub", true},
    };
    const unsigned pick = data[0] % (std::size(calls) + 2);
    std::string ours;
    std::string theirs;
    if (pick >= std::size(calls))
    {
        const bool byFunction = pick == std::size(calls) + 1;
        ours = runSortCall(gScriptState, args, byFunction);
        theirs = runSortCall(gPlainLua, args, byFunction);
    }
    else
    {
        const SCall& call = calls[pick];
        if (call.table == std::string("table"))
        {
            // table.concat(list, separator, i, j): the list is the arguments after the first.
            std::vector<std::string> items(args.begin() + 1, args.end());
            for (lua_State* L : {gScriptState, gPlainLua})
            {
                lua_newtable(L);
                for (size_t i = 0; i < items.size(); ++i)
                {
                    lua_pushlstring(L, items[i].data(), items[i].size());
                    lua_rawseti(L, -2, int(i + 1));
                }
                lua_setfield(L, LUA_GLOBALSINDEX, "fuzzlist");
                luaL_loadstring(L, "local sep = ... return table.concat(fuzzlist, sep, 2)");
                lua_pushlstring(L, args[0].data(), args[0].size());
                std::string& out = L == gScriptState ? ours : theirs;
                out = lua_pcall(L, 1, 1, 0) == 0 ? "ok" : "error";
                out += lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
                lua_pop(L, 1);
            }
        }
        else
        {
            if (call.name == std::string("date"))
                args.resize(1);
            if (call.name == std::string("date"))
                args.push_back(std::to_string(1234567890 + int(data[0]) * 86399));
            if (call.name == std::string("find") || call.name == std::string("match") ||
                call.name == std::string("gsub"))
            {
                if (args.size() < 2 || args[0].size() > 64 || args[1].size() > 16 ||
                    std::count_if(args[1].begin(), args[1].end(),
                                  [](char c) { return c == '*' || c == '+' || c == '-' || c == '?'; }) > 3)
                    return false;
                args.resize(call.name == std::string("gsub") ? 3 : 2);
            }
            ours = runLibraryCall(gScriptState, call.table, call.name, args, call.numbers);
            theirs = runLibraryCall(gPlainLua, call.table, call.name, args, call.numbers);
        }
    }
    if (ours != theirs)
    {
        std::fprintf(stderr, "script library call %u differs from Lua's:\nours:   %s\ntheirs: %s\n", pick,
                     ours.c_str(), theirs.c_str());
        std::abort();
    }
    return ours.rfind("ok", 0) == 0;
}

std::vector<std::string> scriptLibrarySeeds()
{
    const auto join = [](char pick, std::initializer_list<std::string> args)
    {
        std::string out(1, pick);
        for (const std::string& arg : args)
            out += arg + '\x01';
        out.pop_back();
        return out;
    };
    return {join(0, {", ", "x", "a", "b", "12", "c"}),
            join(1, {"%5.2f|%q|%-3d|%x|%s", "3.14159", "a\n\0\"\r\\", "7", "255", "s"}),
            join(2, {"%Y-%m-%d %H:%M:%S %c %%", ""}),
            join(2, {"!*t", ""}),
            join(3, {"Hello, World"}),
            join(4, {"MiXeD 123"}),
            join(5, {"abc\0def"}),
            join(6, {"key = value", "(%w+) = (%w+)"}),
            join(7, {"hello world", "%a+$"}),
            join(8, {"a.b.c", "%.", "/"}),
            join(9, {"pear", "apple", "fig", "kiwi"}),
            join(10, {"pear", "apple", "fig", "kiwi", "banana"})};
}

const std::vector<SFuzzEntry> kEntries = {
    {"net_message", setUpCommon, runNetMessage, netMessageSeeds, 20000},
    {"database_receivers", setUpCommon, runDatabaseReceivers, databaseSeeds, 3000},
    {"xml_text", setUpCommon, runXmlText, xmlSeeds, 5000},
    {"formatted_text", setUpCommon, runFormattedText, formattedTextSeeds, 3000},
    // The nesting measure and a peer's formatted text.
    {"xml_depth", setUpCommon, runXmlDepth, xmlDepthSeeds, 5000},
    {"peer_formatted_text", setUpCommon, runPeerFormattedText, peerFormattedTextSeeds, 1000},
    {"definition_merge", setUpCommon, runDefinitionMerge, mergeSeeds, 3000},
    {"glyph_file", setUpCommon, runGlyphFile, glyphSeeds, 3000},
    {"truetype_font", setUpCommon, runTrueType, trueTypeSeeds, 150},
    {"bitmap_memory", setUpCommon, runBitmap, bitmapSeeds, 1500},
    {"archive", setUpCommon, runArchive, archiveSeeds, 1000},
    {"settings_file", setUpCommon, runSettingsFile, settingsSeeds, 1000},
    {"net_dispatch", setUpCommon, runNetDispatch, netDispatchSeeds, 1500},
    {"host_logins", setUpCommon, runHostLogins, hostLoginSeeds, 300},
    {"http_reply", setUpCommon, runHttpReply, httpReplySeeds, 5000},
    {"identity_messages", setUpCommon, runIdentityMessages, identitySeeds, 3000},
    {"image_messages", setUpCommon, runImageMessages, imageMessageSeeds, 1500},
    {"die_states", setUpCommon, runDieStates, dieStateSeeds, 3000},
    {"chat_messages", setUpChat, runChatMessages, chatMessageSeeds, 1500},
    {"token_messages", setUpTokens, runTokenMessages, tokenMessageSeeds, 1500},
    {"image_state", setUpCommon, runImageState, imageStateSeeds, 1500},
    {"script_library", setUpScriptLibrary, runScriptLibrary, scriptLibrarySeeds, 5000},
};
} // namespace

const std::vector<SFuzzEntry>& fuzzEntries()
{
    return kEntries;
}

const SFuzzEntry* findFuzzEntry(const std::string& name)
{
    for (const SFuzzEntry& entry : kEntries)
    {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}
