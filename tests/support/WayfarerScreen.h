// The launcher and the shipped ruleset Wayfarer on a 1024 x 768 screen, as scenario tests drive them with
// real input: where their controls lie (from their window definitions), the colours that tell one screen
// from the other, and the steps a person takes over and over.
#pragma once

#include "support/ProcessGroup.h"
#include "support/TestSupport.h"
#include "support/XInputDriver.h"

#include <cstdint>
#include <string>

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

struct SPoint
{
    int x;
    int y;
};

// The launcher: the first ruleset, the first campaign, the new campaign's name and button, the player's
// name, the host address and the game's password, and the ways in along the bottom.
constexpr SPoint kLauncherFirstRuleset{180, 140};
constexpr SPoint kLauncherFirstCampaign{511, 140};
constexpr SPoint kLauncherNewCampaignName{511, 500};
constexpr SPoint kLauncherNewCampaign{511, 550};
constexpr SPoint kLauncherUsername{844, 162};
constexpr SPoint kLauncherAddress{844, 270};
constexpr SPoint kLauncherPassword{844, 338};
constexpr SPoint kLauncherPlayAlone{429, 718};
constexpr SPoint kLauncherHost{594, 718};
constexpr SPoint kLauncherJoin{844, 718};
constexpr SPoint kLauncherExit{102, 718};

// Wayfarer's desktop: the sidebar's buttons down the right edge with their tooltip to the left, a new
// character's sheet (560 x 620) centred at 232, 74, and a free point of the desktop. The program menu
// opens where the right button is released; radial slots lie 80 units from the centre.
constexpr SPoint kSidebarCharacters{980, 46};
constexpr SPoint kSidebarNewCharacter{980, 96};
constexpr SPoint kSidebarMaps{980, 146};
constexpr SPoint kSidebarTokens{980, 196};
constexpr SPoint kSidebarModules{980, 246};
constexpr SPoint kSidebarTooltip{940, 52};
constexpr SPoint kSheetName{551, 140};
constexpr SPoint kDesktopFree{120, 680};
// The resting dice lie in the bottom right corner, 52 units apart: five in a row above the hot-key bar with
// the d20 at its right end, and two above the row's right end.
constexpr SPoint kRestingD20{980, 690};
constexpr int kRestingDiceStep = 52;
constexpr int kRadialRadius = 80;
// The map list (at 80, 80): its first row's name opens the map. The map window (720 x 560, centred at 152,
// 104) shows the map from 176, 164 at zoom 100. The token bag (340 x 500 at 420, 60): the centre of the
// first cell of its token area, whose cells are 64 wide.
constexpr SPoint kMapListFirstRow{248, 167};
constexpr SPoint kMapOrigin{176, 164};
constexpr SPoint kBagFirstCell{484, 264};
constexpr int kBagCell = 64;
// A free point of the map, clear of the scenarios' tokens and of the token bag, for the map's radial menu.
constexpr SPoint kMapMenu{kMapOrigin.x + 330, kMapOrigin.y + 300};

// Wayfarer's slate desktop shows blue over red; the launcher's parchment red over blue; the chosen row
// of a launcher list the accent's pale green-blue.
bool isSlate(uint32_t rgb);
bool isParchment(uint32_t rgb);
bool isChosenRow(uint32_t rgb);
// Within a small distance of the colour in each channel (the software renderer's blending may differ by a
// step between two draws of one thing).
bool isNear(uint32_t rgb, uint32_t colour);
// Riverford's grass is green above red and blue.
bool isGrass(uint32_t rgb);

// Waits until the free desktop shows Wayfarer's slate and the program takes input, then until the sidebar's
// tooltip answers the pointer resting on a button (it is moved off and on again until it does).
testing::AssertionResult waitForWayfarerDesktop(CXInputDriver& input, int seconds = 60);
// Waits until the free desktop shows the launcher's parchment and the program takes input.
testing::AssertionResult waitForLauncher(CXInputDriver& input, int seconds = 60);
// Clicks a button of the sidebar (or anything else that opens a window) and waits until the program says
// that the window of the class opened.
testing::AssertionResult openFromSidebar(CXInputDriver& input, SPoint button, const std::string& windowClass);
// Replaces what a field holds with the text: a click into it, End, and up to 24 characters taken back.
void typeInto(CXInputDriver& input, SPoint field, const std::string& text);
// A left-button drag between two screen points, in steps as a hand moves.
void dragOnScreen(CXInputDriver& input, SPoint from, SPoint to);
// Waits until the open map window shows Riverford's grass (at a point no token of the scenarios covers).
testing::AssertionResult waitForRiverford(CXInputDriver& input, int seconds);
// Opens the first map of the open map list and waits for Riverford. A list's rows are laid out by the pass
// after the list opened, so a click that came before them found no row: it is made again while no map
// window has opened.
testing::AssertionResult openFirstMap(CXInputDriver& input, int seconds);
// Clicks a row of a list that has just opened until the window of the class opens (see above).
testing::AssertionResult openFromRow(CXInputDriver& input, SPoint row, const std::string& windowClass);
// Makes sure the launcher's first campaign is chosen. The launcher chooses the campaign played last as it
// starts, and clicking a chosen row takes the choice away: the row is clicked only when it has not shown
// as chosen within a few seconds.
void chooseFirstCampaign(CXInputDriver& input);
// Right-click on the free desktop, then the program menu's way back to the launcher.
void returnToLauncher(CXInputDriver& input);
// From the desktop back to the launcher and out by its Exit button: a failure, with the program's output
// and log, unless the process of the group ended with 0 and a console.log without problems. The log is
// handed back for more checks.
testing::AssertionResult leaveThroughLauncher(CXInputDriver& input, CProcessGroup& group, size_t index,
                                              const CTempDir& home, std::string* log = nullptr);
// From the desktop out by the program menu's "Exit Program", with the same checks as above.
testing::AssertionResult exitThroughProgramMenu(CXInputDriver& input, CProcessGroup& group, size_t index,
                                                const CTempDir& home);
// Presses the Print key and waits until the program has written its next screenshot in the home's data
// directory, which is kept in the build folder under the name; its path there, or empty (a failure).
std::string keepScreenshot(CXInputDriver& input, const CTempDir& home, const std::string& name);
