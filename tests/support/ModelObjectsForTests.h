// Clearing the whole model between tests (no test framework needed, for the fuzz targets too).
#ifndef TARSEL_TESTS_MODELOBJECTSFORTESTS_H
#define TARSEL_TESTS_MODELOBJECTSFORTESTS_H

#include "Delmora/io/XMLFile.h"

namespace tarsel_test
{

/// Deletes every top-level object of the global registries (newest first).
inline void DeleteAllModelObjects()
{
   Delmora::DeleteAllObjects();
}

} // namespace tarsel_test

#endif
