// The node's script face: events fired on the node's own face.
#include "database/DataBaseNode.h"

bool CDataBaseNode::hasScriptFace() const
{
    return false;
}

void CDataBaseNode::fireScriptEvent(ENodeEvent /*event*/, CDataBaseNode* /*child*/, bool /*flag*/)
{
}

void CDataBaseNode::destroyScriptFace()
{
}
