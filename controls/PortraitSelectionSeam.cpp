/*
 * Holds the one portrait host seam, created on first use.
 */
#include "controls/PortraitSelectionSeam.h"

CSeam<IPortraitSelectionHost>& portraitSelectionHostSeam()
{
    static CSeam<IPortraitSelectionHost> seam;
    return seam;
}
