/*
 * Instantiates the point lookup for int values at three-float positions.
 */
#include "mesh/KXMapKDTree.h"

namespace Zun {

template class KXMapKDTree<int, float, 3, 4000>;

}  // namespace Zun
