/*
 * Whichever release takes the count from one to zero ends the object.
 */
#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

void ReferenceCount::ReleaseReference() {
  if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) DeleteThis();
}

void ReferenceCount::DeleteThis() { delete this; }

}  // namespace Zun
