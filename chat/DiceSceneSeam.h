// What the main loop asks of the three-dimensional dice scene: its step on each idle pass and the return
// of every die to its resting place after a size change. app/ installs the implementation.
#pragma once

#include "base/Seam.h"

class IDiceScene
{
public:
    virtual ~IDiceScene() = default;
    // CScene::update, once per idle pass while the scene exists.
    virtual void update() = 0;
    // CScene::returnDiceToRest with "all".
    virtual void returnAllDiceToRest() = 0;
};

inline CSeam<IDiceScene>& diceSceneSeam()
{
    static CSeam<IDiceScene> seam;
    return seam;
}
