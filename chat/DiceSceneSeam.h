// What the main loop asks of the three-dimensional dice scene: its step on each idle pass and the return
// of every die to its resting place after a size change. The dice subsystem installs these entries;
// empty entries mean "no dice scene".
#pragma once

#include <functional>

struct SDiceSceneSeam
{
    // CScene::update, once per idle pass while the scene exists.
    std::function<void()> update;
    // CScene::returnDiceToRest with "all".
    std::function<void()> returnAllDiceToRest;
};

inline SDiceSceneSeam& diceSceneSeam()
{
    static SDiceSceneSeam seam;
    return seam;
}
