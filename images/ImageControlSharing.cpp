// The host's view of a map for its clients: a client that opens an image window asks for it (CTLVQ), and
// the host answers with the centre and zoom of its own control (CTLVR), to one user or to all. The desktop
// receives both messages and hands them to the control its window holds.
#include "images/ImageControl.h"

#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

namespace
{
void writeAddress(CNetMessage& message, const CImageControl& control)
{
    CWindowInstance* window = control.getWindow();
    message.writeString(window && window->getClass() ? window->getClass()->m_name : std::string());
    message.writeString(window ? window->getNodePath() : std::string());
    message.writeString(control.getName());
}
} // namespace

void CImageControl::queryHostView()
{
    CNetMessage message("CTLVQ");
    writeAddress(message, *this);
    CNetManager::sendToHost(message);
}

void CImageControl::answerValueQuery(CNetUser* user)
{
    syncImageSize();
    const float zoom = m_view.zoom();
    CNetMessage message("CTLVR");
    writeAddress(message, *this);
    message.writeInt(int32_t((m_view.controlWidth() / 2 - m_view.scrollX()) / zoom));
    message.writeInt(int32_t((m_view.controlHeight() / 2 - m_view.scrollY()) / zoom));
    message.writeInt(m_view.zoomPercent());
    if (user)
        CNetManager::send(message, user);
    else
        CNetManager::broadcast(message, nullptr);
}

void CImageControl::receiveValueReply(CNetMessage& message)
{
    const int32_t x = message.readInt();
    const int32_t y = message.readInt();
    // A peer's zoom is brought into the view's range like any other outside value, and zoomed out as far as
    // this window opened smaller than the sender's.
    double percent = CImageViewport::sanitizeZoomPercent(message.readInt());
    if (CWindowInstance* window = getWindow())
        percent *= window->sharedViewScale();
    setViewpointCenter(x, y, CImageViewport::sanitizeZoomPercent(percent));
}
