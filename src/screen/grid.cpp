#include "screen/grid.h"
ScreenGrid grid;
DirtyRegion dirtyRegion;
ViewMetrics viewMetrics;
void initialiseGrid() {}
