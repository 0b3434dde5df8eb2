/*
 * Gives access to one shared host seam, created on the first call.
 */
#include "database/DataBaseHost.h"

CSeam<IDataBaseHost>& dataBaseHostSeam()
{
    static CSeam<IDataBaseHost> seam;
    return seam;
}
