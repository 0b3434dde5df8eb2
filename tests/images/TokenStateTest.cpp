// The state of tokens on an image: ids, motion, orientation, pending paths, targets, visibility, the
// image-wide settings and the XML form.
#include "images/TokenTestSupport.h"

#include "io/DataNode.h"

#include <functional>
#include <sstream>

namespace
{
CDataNodePtr parse(const std::string& text)
{
    return parseXmlText(text.c_str(), "tokens.xml");
}
} // namespace

TEST_F(CTokenFixture, IdsKeepGrowingAndTheCounterIsSaved)
{
    CFakeImage image;
    std::ostringstream empty;
    image.writeXml(empty, 0, nullptr);
    EXPECT_EQ(empty.str(), "") << "a new image with default settings writes nothing";

    auto picture = prototype();
    // An id of -1 asks the image for the next number, while a positive one names a particular
    // token.
    CTokenInstance* first = image.addToken(picture, 1, 1, -1, false, true);
    CTokenInstance* second = image.addToken(picture, 2, 2, -1, false, true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->getId(), 1);
    EXPECT_EQ(second->getId(), 2);
    EXPECT_EQ(image.addToken(picture, 9, 9, 2, true, true), second) << "an existing id returns that token";
    image.deleteToken(2, false, true);
    // The freed id 2 is not given out again, so a number kept elsewhere can't come to mean a new
    // token.
    EXPECT_EQ(image.addToken(picture, 3, 3, -1, false, true)->getId(), 3);
    image.deleteAllTokens(false);

    // The counter is written even with no tokens left; without it a reloaded image would start
    // again at 1.
    std::ostringstream out;
    image.writeXml(out, 0, nullptr);
    EXPECT_EQ(out.str(), "<tokens>\n\t<idcounter>3</idcounter>\n</tokens>\n");
}

// A step covers 10 units on the straight line to the destination. Once the distance, cut to a
// whole number, is 10 or less, the token is put exactly on the destination.
TEST_F(CTokenFixture, MotionStepsTenUnitsAndSnapsTheRest)
{
    struct SCase
    {
        const char* name;
        int fromX, fromY, toX, toY;
        std::vector<std::pair<int, int>> steps;
    };
    // From 125 to 100 the token goes to 115 and 105, then the last 5 units at once, and a further
    // step leaves it there. The way (10, -4) is about 10.8 long and counts as 10, so one step does
    // it. The diagonal is 50 long, which makes each step (6, 8).
    const SCase cases[] = {
        {"25 to the left", 125, 0, 100, 0, {{115, 0}, {105, 0}, {100, 0}, {100, 0}}},
        {"distance 10.8 truncates to 10", 0, 0, 10, -4, {{10, -4}}},
        {"diagonal", 0, 0, 30, 40, {{6, 8}, {12, 16}, {18, 24}, {24, 32}, {30, 40}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFakeImage image;
        CFakeView view;
        CTokenInstance* token = image.addToken(prototype(), c.fromX, c.fromY, -1, false, true);
        // This sets the destination only; the shown place follows through the steps.
        token->setPosition(c.toX, c.toY, false);
        image.stepTokenMotion();
        EXPECT_EQ(token->getCurrentX(), c.fromX) << "no view shows the image: nothing moves";
        image.addObserver(&view);
        for (const auto& [x, y] : c.steps)
        {
            image.stepTokenMotion();
            EXPECT_EQ(std::make_pair(token->getCurrentX(), token->getCurrentY()), std::make_pair(x, y));
        }
        // The view is declared after the image and so destroyed first. Without this call the image
        // would still hold it at that moment.
        image.removeObserver(&view);
    }
}

TEST_F(CTokenFixture, WaypointsAreWalkedInOrderAfterAnAcceptedPath)
{
    CFakeImage image;
    CFakeView view;
    image.addObserver(&view);
    CTokenInstance* token = image.addToken(prototype(), 100, 100, -1, false, true);
    // Path points are offsets from the point before, not places: (10, 0) from (100, 100) gives
    // (110, 100), (0, 0) adds no waypoint, and (0, 5) gives (110, 105).
    token->addPathPoint(10, 0);
    token->addPathPoint(0, 0);
    token->addPathPoint(0, 5);
    // Accepting turns the pending offsets into waypoints, makes the last of them the destination
    // and empties the pending path.
    token->acceptMove();
    EXPECT_EQ(token->getWaypoints(), (std::vector<std::pair<int, int>>{{110, 100}, {110, 105}}));
    EXPECT_EQ(std::make_pair(token->getDestinationX(), token->getDestinationY()), std::make_pair(110, 105));
    EXPECT_TRUE(token->getPendingPath().empty());
    // The two legs, 10 and 5 long, take a step each; the other two steps must leave the token
    // where it is.
    for (int i = 0; i < 4; ++i)
        image.stepTokenMotion();
    EXPECT_EQ(std::make_pair(token->getCurrentX(), token->getCurrentY()), std::make_pair(110, 105));
    EXPECT_TRUE(token->getWaypoints().empty());
    image.removeObserver(&view);
}

TEST_F(CTokenFixture, EveryChangeOfPlaceSetsATokenAtRestInMotion)
{
    // A step passes tokens at rest by: each of these changes must bring the token back into the steps.
    struct SCase
    {
        const char* name;
        std::function<void(CTokenInstance&)> change;
    };
    // The changes differ in what moves away from what. The first two give a new destination, the
    // waypoints lead to (100, 130) and back to an unchanged destination, and setCurrentPosition
    // shifts the shown place to 60 while the destination stays at 100.
    const SCase cases[] = {
        {"a move", [](CTokenInstance& token) { token.setPosition(150, 100, false); }},
        {"an accepted path",
         [](CTokenInstance& token)
         {
             token.addPathPoint(0, 30);
             token.acceptMove();
         }},
        {"waypoints",
         [](CTokenInstance& token) {
             token.setWaypoints({{100, 130}});
         }},
        {"a shown place away from the destination",
         [](CTokenInstance& token) { token.setCurrentPosition(60, 100); }},
        {"a position update",
         [](CTokenInstance& token)
         {
             // The sibling only serves as the source of a position, (100, 160). It stands at its
             // own destination, so it doesn't add to the count of moving tokens checked below.
             CTokenInstance* sibling =
                 token.getContainer()->addToken(token.getPrototypeShared(), 100, 160, -1, false, true);
             CNetMessage update("TOKUR");
             // Only the position field is written, so the token takes over the sibling's place and
             // nothing else of it.
             sibling->writeUpdate(update, int(ETokenUpdateField::Position), false);
             CNetMessage message = received(update);
             token.applyUpdate(message, false);
         }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFakeImage image;
        CFakeView view;
        image.addObserver(&view);
        CTokenInstance* token = image.addToken(prototype(), 100, 100, -1, false, true);
        // This step settles whatever placing the token may have set going, so that the count of 1
        // below comes from the change alone.
        image.stepTokenMotion();
        EXPECT_EQ(image.getMovingTokenCount(), 0u) << "placed at its destination";
        c.change(*token);
        EXPECT_EQ(image.getMovingTokenCount(), 1u);
        image.stepTokenMotion();
        EXPECT_NE(std::make_pair(token->getCurrentX(), token->getCurrentY()), std::make_pair(100, 100));
        // Twenty steps are ample: the longest way in these cases is 60 units, which takes six.
        for (int i = 0; i < 20; ++i)
            image.stepTokenMotion();
        EXPECT_TRUE(token->isAtRest());
        EXPECT_EQ(std::make_pair(token->getCurrentX(), token->getCurrentY()),
                  std::make_pair(token->getDestinationX(), token->getDestinationY()));
        EXPECT_EQ(image.getMovingTokenCount(), 0u) << "at rest again";
        image.removeObserver(&view);
    }

    // Waypoints set at once are walked in their order, then the destination.
    CFakeImage image;
    CFakeView view;
    image.addObserver(&view);
    CTokenInstance* token = image.addToken(prototype(), 0, 0, -1, false, true);
    // The destination remains (0, 0), so the token returns there after the last waypoint.
    token->setWaypoints({{5, 0}, {5, 7}, {12, 7}, {12, 0}});
    EXPECT_EQ(token->getWaypoints(), (std::vector<std::pair<int, int>>{{5, 0}, {5, 7}, {12, 7}, {12, 0}}));
    std::vector<std::pair<int, int>> walked;
    // Each leg of 5 or 7 units uses up a whole step; what is left of the 10 is not carried into
    // the next leg. The way back from (12, 0) takes two steps, by way of (2, 0), and the seventh
    // step changes nothing.
    for (int i = 0; i < 7; ++i)
    {
        image.stepTokenMotion();
        walked.emplace_back(token->getCurrentX(), token->getCurrentY());
    }
    EXPECT_EQ(walked,
              (std::vector<std::pair<int, int>>{{5, 0}, {5, 7}, {12, 7}, {12, 0}, {2, 0}, {0, 0}, {0, 0}}));
    image.removeObserver(&view);
}

TEST_F(CTokenFixture, TokensLeavingDuringOrBetweenStepsAreNeverSteppedAgain)
{
    // The walker crosses the mask's edge on the first step; the redraw that its new visibility asks for
    // deletes a moving token (a script's doing), earlier or later in the order of setting off.
    class CDeletingImage : public CFakeImage
    {
    public:
        void onTokensChanged(bool fromNetwork) override
        {
            CFakeImage::onTokensChanged(fromNetwork);
            const int victim = m_victim;
            if (fromNetwork && victim > 0)
            {
                // Cleared before the deletion, so that a notice raised by the deletion itself
                // doesn't delete again. The id was copied above because this line wipes it.
                m_victim = 0;
                deleteToken(victim, true, true);
            }
        }
        int m_victim = 0;
    };
    struct SCase
    {
        const char* name;
        int victimIndex; // among the three moving tokens, in the order they set off
        bool duringStep;
    };
    const SCase cases[] = {
        {"set off before the walker, during a step", 0, true},
        {"set off after the walker, during a step", 2, true},
        {"set off first, between steps", 0, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDeletingImage image;
        image.m_unmasked = [](int x, int) { return x < 100; };
        CFakeView view;
        image.addObserver(&view);
        auto picture = prototype();
        CTokenInstance* first = image.addToken(picture, 0, 300, -1, false, true);
        CTokenInstance* walker = image.addToken(picture, 95, 0, -1, false, true);
        CTokenInstance* last = image.addToken(picture, 0, 600, -1, false, true);
        // These three calls, not the order of adding, decide the order of setting off that
        // victimIndex refers to. The walker goes from 95 to 105 on its first step and so crosses
        // the mask's edge at 100; the other two stop at 50 and stay in the open.
        first->setPosition(50, 300, false);
        walker->setPosition(200, 0, false);
        last->setPosition(50, 600, false);
        CTokenInstance* moving[3] = {first, walker, last};
        // The id is taken while the token lives; the victim's pointer is of no use once it is
        // deleted.
        const int victim = moving[c.victimIndex]->getId();
        if (c.duringStep)
            image.m_victim = victim;
        else
            image.deleteToken(victim, true, true);
        image.stepTokenMotion();
        EXPECT_EQ(image.findToken(victim), nullptr);
        // Exactly one step of 10: a deletion in the middle of the round must neither skip the
        // walker nor step it twice.
        EXPECT_EQ(walker->getCurrentX(), 105);
        EXPECT_FALSE(walker->isVisible());
        EXPECT_EQ(image.getMovingTokenCount(), 2u);
        // The walker has 95 units left and needs ten steps, the others fewer.
        for (int i = 0; i < 15; ++i)
            image.stepTokenMotion();
        // The loop asks the image for its tokens instead of using the moving array, which still
        // holds the deleted one.
        for (CTokenInstance* token : image.getTokens())
        {
            EXPECT_TRUE(token->isAtRest()) << token->getId();
            EXPECT_EQ(token->getCurrentX(), token->getDestinationX()) << token->getId();
        }
        EXPECT_EQ(image.getMovingTokenCount(), 0u);
        image.removeObserver(&view);
    }
}

TEST(TokenOrientation, FlooredModuloAndTurnAngles)
{
    struct SCase
    {
        int index, count, previous, expected;
    };
    // The remainder in C++ takes the sign of the index: -17 % 8 is -1, which has to be raised by 8
    // to give 7. The previous orientation plays no part while the count is positive, as the row
    // with -9 and 3 shows.
    const SCase cases[] = {
        {-1, 8, 0, 7},
        {8, 8, 0, 0},
        {17, 8, 0, 1},
        {-17, 8, 0, 7},
        {-9, 8, 3, 7},
        // A count of 0 or less would divide by zero: the previous orientation stays.
        {5, 0, 3, 3},
        {5, -4, 2, 2},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CTokenInstance::normaliseOrientation(c.index, c.count, c.previous), c.expected)
            << c.index << " of " << c.count;
    // The angle of one turn is cut to whole degrees before it is multiplied: 360 / 7 gives 51, and
    // three turns give -153, not -154. A count of 0 gives no turn at all.
    EXPECT_EQ(CTokenInstance::rotationDegrees(3, 7), -153);
    EXPECT_EQ(CTokenInstance::rotationDegrees(1, 8), -45);
    EXPECT_EQ(CTokenInstance::rotationDegrees(1, 0), 0);
}

TEST_F(CTokenFixture, OrientationCountAndRotatedPicture)
{
    CFakeImage image;
    CTokenInstance* token = image.addToken(prototype(), 0, 0, -1, false, true);
    // Kept to compare pointers: an unturned token hands out this very bitmap, a turned one a
    // different bitmap.
    CBitmap* original = token->getBitmap();
    token->setOrientation(-1, false, false);
    // A new image has eight orientations, so -1 wraps to the last, 7.
    EXPECT_EQ(token->getOrientation(), 7);
    EXPECT_NE(token->getBitmap(), original) << "turned";
    image.setDefaultOrientationMode(int(ETokenOrientationMode::Facing), true);
    EXPECT_EQ(token->getBitmap(), original) << "facing mode never turns the picture";
    image.setDefaultOrientationMode(0, true);
    token->setOrientation(0, false, false);
    EXPECT_EQ(token->getBitmap(), original);

    token->setOrientation(6, false, false);
    // A new count is applied to tokens already turned: 6 among 4 becomes 2.
    image.setOrientationCount(4, true);
    EXPECT_EQ(token->getOrientation(), 2) << "applied again under the new count";
    image.setOrientationCount(0, true);
    image.setOrientationCount(-3, true);
    EXPECT_EQ(image.getOrientationCount(), 4) << "counts below 1 are refused";
    token->setOrientation(5, false, false);
    EXPECT_EQ(token->getOrientation(), 1);
}

TEST_F(CTokenFixture, PictureRectangleAndDisplaySize)
{
    CFakeImage image;
    CFakeView view;
    CTokenInstance* token = image.addToken(prototype("tokens/shared/b.png", 40, 20), 50, 60, -1, false, true);
    // The position is the centre of the picture: 40x20 at (50, 60) reaches 20 to each side and 10
    // up and down. Right and bottom are left plus width and top plus height.
    EXPECT_EQ(token->m_rect.left, 30);
    EXPECT_EQ(token->m_rect.top, 50);
    EXPECT_EQ(token->m_rect.right, 70);
    EXPECT_EQ(token->m_rect.bottom, 70);
    token->setView(&view);
    view.m_zoom = 2.0f;
    EXPECT_EQ(token->getDisplaySize(), std::make_pair(40, 20))
        << "a fixed screen size without the scale lock";
    // With the lock on, the size follows the view's zoom relative to the lock scale: 40 * 1.5 *
    // 2.0 / 0.5 = 240, and 20 becomes 120 in the same way.
    image.setScaleLock(1, 0.5f);
    token->setScale(1.5f, false, true);
    EXPECT_EQ(token->getDisplaySize(), std::make_pair(240, 120));
    // The view is destroyed before the image that holds the token, so the token must let go of it
    // first.
    token->setView(nullptr);
}

TEST(TokenWheel, ScaleSteps)
{
    // A notch is worth 0.1, and the result stops at 0.1: 0.3 less five notches would be negative.
    EXPECT_FLOAT_EQ(CTokenInstance::wheelScale(0.3f, -5, false), 0.1f);
    EXPECT_FLOAT_EQ(CTokenInstance::wheelScale(1.0f, 2, false), 1.2f);
    // With the flag set the result is a whole number of at least 1: 2.5 less three notches stops
    // at 1, and 2.5 plus one gives 3, not 3.5.
    EXPECT_FLOAT_EQ(CTokenInstance::wheelScale(2.5f, -3, true), 1.0f);
    EXPECT_FLOAT_EQ(CTokenInstance::wheelScale(2.5f, 1, true), 3.0f);
}

TEST_F(CTokenFixture, TargetsFollowTheTokensThatExist)
{
    CFakeImage image;
    CFakeView view;
    image.addObserver(&view);
    auto picture = prototype();
    CTokenInstance* a = image.addToken(picture, 0, 0, -1, false, true);
    CTokenInstance* b = image.addToken(picture, 0, 0, -1, false, true);
    CTokenInstance* c = image.addToken(picture, 0, 0, -1, false, true);
    a->setTarget(b->getId(), true, false);
    a->setTarget(c->getId(), true, false);
    c->setTarget(b->getId(), true, false);
    view.m_selection = {b->getId()};
    std::set<int> targeting;
    // The reverse question, answered from the targets of the other tokens: who aims at b?
    image.getTargetingTokenIds(targeting, b->getId());
    EXPECT_EQ(targeting, (std::set<int>{a->getId(), c->getId()}));
    // The image removes the id from each token that targeted it and from the selection of its
    // views. From here on b is gone, and only the id 3 of c is left in a.
    image.deleteToken(b->getId(), false, true);
    EXPECT_EQ(a->getTargets(), std::set<int>{3});
    EXPECT_TRUE(c->getTargets().empty());
    EXPECT_TRUE(view.m_selection.empty()) << "views forget a deleted token";
    a->clearTargets();
    EXPECT_TRUE(a->getTargets().empty());
    image.removeObserver(&view);
}

TEST_F(CTokenFixture, VisibilityFollowsTheMaskUnlessSetExplicitly)
{
    CFakeImage image;
    image.m_unmasked = [](int x, int) { return x < 100; };
    CFakeView view;
    image.addObserver(&view);
    CTokenInstance* token = image.addToken(prototype(), 10, 0, -1, false, true);
    EXPECT_TRUE(token->isVisible());
    token->setPosition(200, 0, false);
    // From 10 to 200 takes 19 steps, and the mask hides the token as soon as it stands at 100 or
    // beyond.
    for (int i = 0; i < 20; ++i)
        image.stepTokenMotion();
    EXPECT_FALSE(token->isVisible()) << "walked under the mask";
    // The first number is the visibility and the second says whether it is explicit.
    token->setVisibility(1, 1, false);
    EXPECT_TRUE(token->isVisible());
    EXPECT_TRUE(token->isVisibilityExplicit());
    image.updateMaskVisibility();
    EXPECT_TRUE(token->isVisible()) << "explicit visibility ignores the mask";
    // Giving up the explicit setting lets the mask decide at once: the token stands at 200, so it
    // is hidden although the first number asks for visible.
    token->setVisibility(1, 0, false);
    EXPECT_FALSE(token->isVisible()) << "following the mask again";
    image.removeObserver(&view);
}

TEST_F(CTokenFixture, XmlRoundTripAndModuleExport)
{
    CFakeImage image;
    auto picture = prototype();
    CTokenInstance* a = image.addToken(picture, 10, 20, -1, false, true);
    CTokenInstance* b = image.addToken(picture, 30, 40, -1, false, true);
    // The name holds characters that XML reserves, so the round trip fails unless they are escaped
    // on writing and restored on reading.
    a->setName("Orc & <chief>", false);
    a->setScale(1.5f, false, true);
    a->setOrientation(3, false, false);
    a->setOwnOrientationMode(2);
    a->setModifiable(0, false);
    a->setTarget(b->getId(), true, false);
    // Hidden and explicit at once: if only the first were saved, the image read back would let its
    // mask decide again.
    b->setVisibility(0, 1, false);
    image.setTokenLock(1);
    image.setScaleLock(1, 2.5f);
    image.setOrientationCount(6, true);
    std::ostringstream out;
    image.writeXml(out, 1, nullptr);

    CFakeImage copy("image.id-00002");
    copy.readXml(parse(out.str()).get());
    ASSERT_EQ(copy.getTokens().size(), 2u);
    CTokenInstance* ca = copy.findToken(a->getId());
    CTokenInstance* cb = copy.findToken(b->getId());
    ASSERT_TRUE(ca && cb);
    EXPECT_EQ(ca->getName(), "Orc & <chief>");
    EXPECT_FLOAT_EQ(ca->getScale(), 1.5f);
    EXPECT_EQ(ca->getOrientation(), 3);
    EXPECT_EQ(ca->getOwnOrientationMode(), 2);
    EXPECT_FALSE(ca->isModifiable());
    EXPECT_EQ(ca->getTargets(), std::set<int>{b->getId()});
    EXPECT_TRUE(cb->isVisibilityExplicit());
    EXPECT_FALSE(cb->isVisible());
    EXPECT_EQ(copy.getTokenLock(), 1);
    EXPECT_FLOAT_EQ(copy.getLockScale(), 2.5f);
    EXPECT_EQ(copy.getOrientationCount(), 6);
    EXPECT_EQ(copy.getIdCounter(), 2);

    CDataBaseExportInfo* exportInfo = reinterpret_cast<CDataBaseExportInfo*>(&copy);
    std::ostringstream exported;
    image.writeXml(exported, 0, exportInfo);
    // An export carries the scale lock and the orientation count but no tokens, no id counter and
    // no token lock, although all of these are set on the image.
    EXPECT_EQ(
        exported.str(),
        "<tokens>\n\t<scalelock>2.5</scalelock>\n\t<orientationcount>6</orientationcount>\n</tokens>\n");
}

TEST_F(CTokenFixture, XmlReadingSkipsBrokenTokensAndPrunesTargets)
{
    // Only this picture is registered, so the token that names gone.png has nothing to show and is
    // skipped.
    prototype("tokens/shared/a.png");
    // Token 5 names its picture with backslashes and is still found. Its targets hold stray
    // blanks, a word, -1 and 0, which are dropped, and 7, which comes later in the text, so
    // targets can be pruned only once all tokens are read. Token 6 has no y and another has a
    // negative id, so both are skipped.
    const std::string text =
        "<tokens><idcounter>2</idcounter>"
        "<token><prototype>tokens\\shared\\a.png</prototype><id>5</id><x>1</x><y>2</y>"
        "<targets> 7, x, 6 ,-1,0</targets><visibilitylocked>maybe</visibilitylocked></token>"
        "<token><prototype>tokens/shared/a.png</prototype><id>6</id><x>1</x></token>"
        "<token><prototype>tokens/shared/a.png</prototype><id>-3</id><x>1</x><y>1</y></token>"
        "<token><prototype>tokens/shared/gone.png</prototype><id>8</id><x>1</x><y>1</y></token>"
        "<token><prototype>tokens/shared/a.png</prototype><id>7</id><x>1</x><y>1</y>"
        "<visibilitylocked>off</visibilitylocked></token>"
        "</tokens>";
    CFakeImage image;
    CLogCapture log;
    image.readXml(parse(text).get());
    // The lookups below use what findToken returns without a test, so the test stops here if the
    // count is wrong.
    ASSERT_EQ(image.getTokens().size(), 2u);
    EXPECT_EQ(image.findToken(5)->getTargets(), std::set<int>{7}) << "6 was skipped, so it is pruned";
    EXPECT_TRUE(image.findToken(5)->isVisible()) << "any text but off is visible";
    EXPECT_FALSE(image.findToken(7)->isVisible());
    // The text says 2, but token 7 was loaded, so the counter is raised to 7 and the next id can't
    // collide. The skipped token 8 doesn't count.
    EXPECT_EQ(image.getIdCounter(), 7);
    EXPECT_EQ(image.m_localChanges, 0) << "loading is no change of the campaign";
}
