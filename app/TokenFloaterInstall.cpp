/*
 * Lets the frame draw the desktop's token pictures through a seam, and turns a dropped token drag
 * into such a picture, taking a placed token off its container.
 */
#include "app/TokenFloaterInstall.h"

#include "content/TokenPrototype.h"
#include "images/TokenContainer.h"
#include "images/TokenFloater.h"
#include "images/TokenFloaterSeam.h"
#include "images/TokenInstance.h"
#include "windows/DragDataSeam.h"

namespace
{
class CTokenFloaters : public ITokenFloaters
{
public:
    void drawFloaters(CGraphics& graphics) override { CTokenFloater::drawAll(graphics); }
};

CTokenFloaters gTokenFloaters;
} // namespace

void installTokenFloaters()
{
    tokenFloaterSeam().install(&gTokenFloaters);
}

bool dropTokenOnDesktop(UiPoint point, IDragDropData* data)
{
    if (!data || !data->isType("token"))
        return false;
    std::shared_ptr<CTokenPrototype> prototype = data->getTokenPrototype();
    CTokenInstance* token = data->getTokenInstance();
    // A drag may carry only the placed token; the picture then comes from that token's own
    // prototype.
    if (!prototype && token)
        prototype = token->getPrototypeShared();
    // Creation comes before deletion, so a failure here leaves the placed token and the drag data
    // untouched.
    if (!CTokenFloater::create(prototype, point.x, point.y))
        return false;
    if (token)
    {
        // The drag data must not keep pointing at the token that is deleted now.
        data->setTokenInstance(nullptr);
        if (CTokenContainer* container = token->getContainer())
            container->deleteToken(token->getId(), false, true);
    }
    return true;
}
